// The main window of the real program: size, layouts, full screen, language box, close.
#include <gtest/gtest.h>

#include <filesystem>

#include "MainWindowHarness.h"
#include "platform/IniFile.h"
#include "viewer/shell/gui/TileLayout.h"

namespace {

namespace fs = std::filesystem;
using ws::gui::LayoutRects;
using ws::gui::TileRect;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kTimeoutMs = 60000;

// Places are window coordinates, valid as screen coordinates only while the window sits at 0,0, as
// it does at start. `tiles` is the number the viewer reports back as "layout".
struct LayoutButton {
    int tiles;
    int left;
    int top;
    int width;
    int height;
};

// The layout buttons at their places in the window.
const LayoutButton kLayoutButtons[] = {
    {4, 857, 207, 64, 54},  {6, 790, 262, 64, 55},  {8, 857, 262, 65, 55},  {9, 790, 319, 64, 58},
    {10, 857, 319, 65, 58}, {13, 790, 375, 64, 56}, {16, 857, 375, 65, 56}, {1, 790, 207, 64, 54},
};

// Checks all sixteen channels, the hidden ones too: the first `expected.size()` must be visible at
// the computed places, the rest invisible. One tile has its own rectangle here, offset by 60 as
// the tile area is: 640x480 gives {60, 60, 700, 540}. The ASSERT leaves only this helper, so the
// calling test runs on after it fails.
void expectLayout(const WindowState& state, int tiles, int videoWidth, int videoHeight) {
    ASSERT_EQ(state.tiles.size(), 16u);
    std::vector<TileRect> expected =
        tiles == 1 ? std::vector<TileRect>{{60, 60, 60 + videoWidth, 60 + videoHeight}}
                   : LayoutRects(tiles, videoWidth, videoHeight);
    for (size_t channel = 0; channel < 16; ++channel) {
        const auto& tile = state.tiles[channel];
        if (channel < expected.size()) {
            EXPECT_TRUE(tile.visible) << "layout " << tiles << " tile " << channel;
            EXPECT_EQ(tile.rect, expected[channel]) << "layout " << tiles << " tile " << channel;
        } else {
            EXPECT_FALSE(tile.visible) << "layout " << tiles << " tile " << channel;
        }
    }
}

// Captures from the screen's corner, so the default size holds the whole window only while it
// stands at 0,0. A failed capture is reported without ending the test.
void screenshot(const ViewerRun& run, const std::string& name, int width = 1024, int height = 768) {
    const fs::path file = wstest::ArtifactsDir() / ("MainWindow_" + name + ".png");
    EXPECT_TRUE(wstest::SaveScreenshot(run.display(), file, 0, 0, width, height)) << file;
}

TEST(MainWindowTest, LayoutsFullScreenLanguageBoxAndClose) {
    ViewerRun run;
    ASSERT_TRUE(run.hasDisplay()) << "no private X server";
    run.start();
    // The wait's result is checked again below, field by field: a returned state alone is not
    // taken as proof that the condition was met.
    auto state =
        run.waitForState([](const WindowState& s) { return s.number("started") == 1; }, kTimeoutMs);
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(run.findWindow("^Wardenscope$", kTimeoutMs).has_value());
    EXPECT_EQ(state->numbers("window"), (std::vector<int>{0, 0, 1024, 768}));
    EXPECT_EQ(state->number("language"), 0);
    EXPECT_EQ(state->number("languages"), 24);
    expectLayout(*state, 16, 640, 480);
    screenshot(run, "layout16_start");

    // Enter does nothing and Esc only leaves full screen: the window stays.
    run.click(400, 740);  // the skin's surface
    run.key("Return");
    run.key("Escape");
    // An empty result means that the process was still running after half a second.
    EXPECT_FALSE(run.waitExit(500).has_value());

    // The run starts at sixteen tiles and each entry differs from the one before it (16, 4, 6, ...
    // 16, 1), so the awaited layout cannot already be there before the click.
    for (const LayoutButton& button : kLayoutButtons) {
        // The click goes to the button's middle: for four tiles 857 + 32 = 889 and 207 + 27 = 234.
        state = run.clickUntil(
            button.left + button.width / 2, button.top + button.height / 2,
            [&](const WindowState& s) { return s.number("layout") == button.tiles; });
        ASSERT_TRUE(state.has_value());
        ASSERT_EQ(state->number("layout"), button.tiles);
        EXPECT_EQ(state->number("selected"), 0);
        expectLayout(*state, button.tiles, 640, 480);
        screenshot(run, "layout" + std::to_string(button.tiles));
    }

    // Back to sixteen tiles, then full screen: the tile area covers the 1280x1024 screen.
    run.clickUntil(857 + 32, 375 + 28,
                   [](const WindowState& s) { return s.number("layout") == 16; });
    state = run.clickUntil(790 + 32, 444 + 27,
                           [](const WindowState& s) { return s.number("fullscreen") == 1; });
    ASSERT_TRUE(state.has_value());
    ASSERT_EQ(state->number("fullscreen"), 1);
    // Moving the window to -60,-60 puts the tile area, which begins at 60,60 inside it, on the
    // screen's corner. The window grows with the video: 1024 * 1280 / 640 = 2048 and 768 * 1024 /
    // 480 = 1638.
    EXPECT_EQ(state->numbers("window"), (std::vector<int>{-60, -60, 2048, 1638}));
    expectLayout(*state, 16, 1280, 1024);
    screenshot(run, "layout16_fullscreen", 1280, 1024);

    // A repeated Esc does no harm if the first one was only slow to show: outside full screen the
    // window stays, as checked above.
    for (int attempt = 0; attempt < 4; ++attempt) {
        run.key("Escape");
        state = run.waitForState([](const WindowState& s) { return s.number("fullscreen") == 0; },
                                 10000);
        if (state && state->number("fullscreen") == 0) {
            break;
        }
    }
    ASSERT_TRUE(state.has_value());
    ASSERT_EQ(state->number("fullscreen"), 0);
    // Centred on the 1280x1024 screen: (1280 - 1024) / 2 = 128 and (1024 - 768) / 2 = 128. Every
    // later click has to add this offset.
    EXPECT_EQ(state->numbers("window"), (std::vector<int>{128, 128, 1024, 768}));
    expectLayout(*state, 16, 640, 480);

    // The language box: open it (the window is centred now) and take the next entry.
    for (int attempt = 0; attempt < 4; ++attempt) {
        run.click(128 + 815 + 40, 128 + 165 + 7);
        run.key("Down");
        run.key("Return");
        state =
            run.waitForState([](const WindowState& s) { return s.number("language") > 0; }, 10000);
        if (state && state->number("language") > 0) {
            break;
        }
        // Leaves a list that may still be open, so that the next attempt's click starts from a
        // closed box.
        run.key("Escape");
    }
    ASSERT_TRUE(state.has_value());
    // The box began at entry 0, so a single Down must give exactly 1.
    EXPECT_EQ(state->number("language"), 1);

    std::optional<int> code;
    // `code` stays empty while the program runs, which is what allows another click. If it never
    // exits, the comparison below fails too, as an empty optional is not equal to 0.
    for (int attempt = 0; attempt < 4 && !code; ++attempt) {
        run.click(128 + 85 + 36, 128 + 622 + 37);  // power
        code = run.waitExit(10000);
    }
    EXPECT_EQ(code, 0);
#if __has_include("viewer/shell/CameraConfig.h")
    // Read only after the process has ended, so the file holds what the viewer left at exit. The
    // fallback of 0 makes a missing key fail the checks; 16 is the layout chosen last.
    const auto settings = ws::platform::IniFile::load(run.settingsFile());
    EXPECT_EQ(settings.getInt("Global", "viewer_division", 0), 16);
    EXPECT_EQ(settings.getInt("cam0", "cam_webport", 0), 80);
#endif
}

}  // namespace
