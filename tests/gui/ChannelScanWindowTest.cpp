// The channel scan and the playback button of the real program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "MainWindowHarness.h"

namespace {

namespace fs = std::filesystem;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kTimeoutMs = 60000;

// Counts the tiles shown: one is expected while the scan runs, and four in the layout chosen
// afterwards.
int visibleTiles(const WindowState& s) {
    int visible = 0;
    for (const auto& tile : s.tiles) {
        visible += tile.visible ? 1 : 0;
    }
    return visible;
}

TEST(ChannelScanWindowTest, ScanShowsTheMarkedChannelsInTurnUntilALayoutIsChosen) {
    ViewerRun run;
    ASSERT_TRUE(run.hasDisplay()) << "no private X server";
    // Channels 2 and 5 have an address only, channel 7 is reached through Ovrac; a scan
    // step every second.
    fs::create_directories(run.settingsFile().parent_path());
    // An ofstream creates no folders, so the settings folder is made first, and the file is
    // complete before the program starts.
    std::ofstream(run.settingsFile(), std::ios::binary)
        << "[Global]\r\nscan_time=1\r\n[cam2]\r\ncam_ip=127.0.0.2\r\n[cam5]\r\n"
           "cam_ip=127.0.0.5\r\n[cam7]\r\nQX_Enable=1\r\nQX_CameraID=123456789\r\n"
           "QX_Password=secret\r\n";
    run.start();
    auto state =
        run.waitForState([](const WindowState& s) { return s.number("started") == 1; }, kTimeoutMs);
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(run.findWindow("^Wardenscope$", kTimeoutMs).has_value());
    ASSERT_EQ(state->number("scan"), 0);

    state = run.clickUntil(857 + 32, 444 + 27,
                           [](const WindowState& s) { return s.number("scan") == 1; });
    ASSERT_TRUE(state.has_value());
    // A returned state alone does not prove that the click worked, so the value itself is checked
    // again.
    ASSERT_EQ(state->number("scan"), 1);
    EXPECT_EQ(state->number("layout"), 1);

    // The single view goes round the marked channels in order.
    std::vector<int> seen{state->number("selected")};
    // Five entries for three channels, so the step from the last channel back to the first is
    // covered too.
    while (seen.size() < 5) {
        const int last = seen.back();
        state = run.waitForState(
            [last](const WindowState& s) {
                // The scan must still be on in the same state, or a selection changed by a stopped
                // scan would count as a step.
                return s.number("scan") == 1 && s.number("selected") != last;
            },
            10000);
        ASSERT_TRUE(state.has_value());
        ASSERT_NE(state->number("selected"), last) << "the scan did not move on";
        seen.push_back(state->number("selected"));
        EXPECT_EQ(visibleTiles(*state), 1);
        // The channel number is used directly as the index into the tiles.
        const auto& shown = state->tiles[static_cast<size_t>(seen.back())];
        EXPECT_TRUE(shown.visible);
        EXPECT_EQ(shown.rect, (ws::gui::TileRect{60, 60, 700, 540}));
    }
    const std::vector<int> order{2, 5, 7};
    // The first state seen may show any of the three channels, so the expected round starts there.
    // With 5 first, the offset is 1 and the five entries must be 5, 7, 2, 5, 7.
    const auto start = std::find(order.begin(), order.end(), seen.front());
    // Checked before the offset is used: a channel outside the list would give end() and a
    // meaningless round.
    ASSERT_NE(start, order.end()) << seen.front();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], order[(static_cast<size_t>(start - order.begin()) + i) % 3])
            << "step " << i;
    }

    // No snapshot while the scan runs.
    const auto askedToStop = [&run] {
        for (const std::string& line : run.messages()) {
            if (line.ends_with("Please stop the channel scan before taking a snapshot.")) {
                return true;
            }
        }
        return false;
    };
    // Looks for the message every 200 ms for about eight seconds and clicks again at attempts 0,
    // 10, 20 and 30, so one lost click does not fail the test.
    for (int attempt = 0; attempt < 40 && !askedToStop(); ++attempt) {
        if (attempt % 10 == 0) {
            run.click(618 + 42, 670 + 16);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(askedToStop());

    // A layout button stops it.
    state = run.clickUntil(857 + 32, 207 + 27,
                           [](const WindowState& s) { return s.number("layout") == 4; });
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->number("scan"), 0);
    EXPECT_EQ(visibleTiles(*state), 4);

    // The playback button opens the playback dialog; Esc closes it.
    std::optional<std::string> dialog;
    for (int attempt = 0; attempt < 4 && !dialog; ++attempt) {
        run.click(515 + 42, 670 + 16);
        dialog = run.findWindow("^Playback$", 10000);
    }
    ASSERT_TRUE(dialog.has_value());
    bool closed = false;
    // Escape is repeated until a search of about 300 ms finds no such window.
    for (int attempt = 0; attempt < 40 && !closed; ++attempt) {
        run.key("Escape");
        closed = !run.findWindow("^Playback$", 200).has_value();
    }
    EXPECT_TRUE(closed);

    std::optional<int> code;
    for (int attempt = 0; attempt < 4 && !code; ++attempt) {
        run.click(85 + 36, 622 + 37);  // power
        code = run.waitExit(10000);
    }
    // An empty optional differs from 0, so a program that never ended fails here as well as one
    // that ended with an error or by a signal.
    EXPECT_EQ(code, 0);
}

}  // namespace
