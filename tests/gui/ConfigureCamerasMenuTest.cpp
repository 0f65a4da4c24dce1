// The Configure Cameras dialog opened from the real program's setup menu.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "MainWindowHarness.h"

namespace {

namespace fs = std::filesystem;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kStartTimeoutMs = 60000;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number of windows the X server shows now.
int visibleWindows(const ViewerRun& run) {
    const std::string command =
        "DISPLAY=" + run.display() + " xdotool search --onlyvisible --class '.' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    int lines = 0;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        lines += c == '\n' ? 1 : 0;
    }
    ::pclose(pipe);
    return lines;
}

// Opens the dialog with the first entry of the setup button's menu: the entry is clicked
// once the menu shows (clicks only, so no key reaches the main window's language box).
std::optional<std::string> openConfigureCameras(const ViewerRun& run) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The pointer rests on the skin's surface first, where no tool tip opens a window
        // (this also closes a menu left open by a lost click).
        run.click(400, 740);
        run.findWindow("^no-such-window$", 1000);
        const int before = visibleWindows(run);
        run.click(618 + 42, 625 + 15);
        bool menuShown = false;
        for (int waited = 0; waited < 100 && !menuShown; ++waited) {
            menuShown = visibleWindows(run) > before;
            if (!menuShown) {
                run.findWindow("^no-such-window$", 100);  // a pause of 100 ms
            }
        }
        if (!menuShown) {
            continue;
        }
        run.click(618 + 42, 625 + 12);  // the menu's first line lies over the button
        if (auto dialog = run.findWindow("^Configure Cameras$", 20000)) {
            return dialog;
        }
    }
    return std::nullopt;
}

TEST(ConfigureCamerasMenuTest, CancelWritesNothingAndOkWritesTheSettings) {
    ViewerRun run;
    ASSERT_TRUE(run.hasDisplay()) << "no private X server";
    fs::create_directories(run.settingsFile().parent_path());
    const std::string initial = "[Global]\r\nviewer_division=16\r\n";
    std::ofstream(run.settingsFile(), std::ios::binary) << initial;
    run.start();
    ASSERT_TRUE(run.waitForState([](const WindowState& s) { return s.number("started") == 1; },
                                 kStartTimeoutMs)
                    .has_value());
    ASSERT_TRUE(run.findWindow("^Wardenscope$", kStartTimeoutMs).has_value());

    auto dialog = openConfigureCameras(run);
    ASSERT_TRUE(dialog.has_value());
    run.keyToWindow(*dialog, "Escape");
    for (int waited = 0; waited < 100 && run.findWindow("^Configure Cameras$", 0); ++waited) {
        run.keyToWindow(*dialog, "Escape");
    }
    EXPECT_FALSE(run.findWindow("^Configure Cameras$", 500).has_value());
    EXPECT_EQ(fileText(run.settingsFile()), initial);

    dialog = openConfigureCameras(run);
    ASSERT_TRUE(dialog.has_value());
    run.keyToWindow(*dialog, "Return");  // OK is the default button
    std::string written;
    for (int waited = 0; waited < 100; ++waited) {
        written = fileText(run.settingsFile());
        if (written.find("[cam0]") != std::string::npos) {
            break;
        }
        run.findWindow("^no-such-window$", 100);  // a pause of 100 ms
    }
    EXPECT_NE(written.find("[cam0]"), std::string::npos);
    EXPECT_FALSE(run.findWindow("^Configure Cameras$", 500).has_value());
    EXPECT_TRUE(run.running());
}

}  // namespace
