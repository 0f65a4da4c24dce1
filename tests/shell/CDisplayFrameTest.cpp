// The channel scan's sequence with a timer that fires on demand.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/shell/CDisplayFrame.h"

namespace ws {
namespace {

struct Camera {
    int kind = 2;
    std::string address;
};

// The main window as the scan sees it; records the channels it was asked to show.
class FakeScanWindow : public ScanWindow {
  public:
    int VisibleTileCount() const override { return visibleTiles; }
    void SetVisibleTileCount(int tiles) override { visibleTiles = tiles; }
    int ChannelStatus(int channel) const override { return status[static_cast<size_t>(channel)]; }
    int ChannelConnectionKind(int channel) const override {
        return cameras[static_cast<size_t>(channel)].kind;
    }
    std::string ChannelAddress(int channel) const override {
        return cameras[static_cast<size_t>(channel)].address;
    }
    int ScanPeriodSeconds() const override { return period; }
    void HideAllTiles() override {
        ++hides;
        shownChannel.reset();
    }
    void ShowInSingleView(int channel) override {
        shown.push_back(channel);
        shownChannel = channel;
    }
    void ScanRunningChanged(bool running) override { runningChanges.push_back(running); }

    int visibleTiles = 16;
    int period = 3;
    std::array<int, 16> status{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    std::array<Camera, 16> cameras{};
    std::vector<int> shown;
    std::optional<int> shownChannel;
    int hides = 0;
    std::vector<bool> runningChanges;
};

// Fires only when the test says so; at most one pause is pending.
class ManualTimer : public ScanTimer {
  public:
    void Start(int milliseconds, std::function<void()> fire) override {
        pending = std::move(fire);
        lastMilliseconds = milliseconds;
        ++starts;
    }
    void Cancel() override { pending = nullptr; }
    bool fire() {
        if (!pending) {
            return false;
        }
        auto f = std::move(pending);
        pending = nullptr;
        f();
        return true;
    }

    std::function<void()> pending;
    int lastMilliseconds = 0;
    int starts = 0;
};

class ChannelScanTest : public ::testing::Test {
  protected:
    // Marks channels 0 (Ovrac), 2 (an address) and 5 (relay service).
    void markThreeChannels() {
        window.cameras[0] = {1, ""};
        window.cameras[2] = {0, "192.0.2.10"};
        window.cameras[5] = {3, ""};
        window.cameras[7] = {0, ""};  // direct kind without an address takes no part
    }
    std::vector<int> stepsShown(int steps) {
        window.shown.clear();
        for (int i = 0; i < steps; ++i) {
            EXPECT_TRUE(timer.fire());
        }
        return window.shown;
    }

    FakeScanWindow window;
    ManualTimer timer;
    CDisplayFrame frame{window, timer};
};

TEST(ChannelScanMarksTest, ChannelsThatTakePart) {
    struct Case {
        int kind;
        const char* address;
        bool marked;
    };
    const Case cases[] = {
        {0, "10.0.0.1", true}, {0, "", false},   {1, "", true},         {3, "", true},
        {2, "", false},        {2, "cam", true}, {1, "10.0.0.1", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CDisplayFrame::TakesPart(c.kind, c.address), c.marked)
            << c.kind << " '" << c.address << "'";
    }
}

TEST_F(ChannelScanTest, ShowsTheMarkedChannelsInTurnAtThePeriod) {
    markThreeChannels();
    window.period = 7;
    frame.ToggleScan();
    ASSERT_TRUE(frame.running());
    EXPECT_EQ(window.runningChanges, (std::vector<bool>{true}));
    EXPECT_EQ(frame.markedCount(), 3);
    // From sixteen tiles the first step is the single view on channel 0, then the scan shows
    // its first channel at once and waits one period for each next one.
    EXPECT_EQ(window.visibleTiles, 1);
    EXPECT_EQ(window.shown, (std::vector<int>{0, 0}));
    EXPECT_EQ(timer.lastMilliseconds, 7000);
    EXPECT_EQ(stepsShown(6), (std::vector<int>{2, 5, 0, 2, 5, 0}));
    EXPECT_EQ(window.shownChannel, 0);  // every other tile is hidden

    // The period is read for every pause.
    window.period = 1;
    stepsShown(1);
    EXPECT_EQ(timer.lastMilliseconds, 1000);
}

TEST_F(ChannelScanTest, APeriodOfZeroPausesTheDefaultPeriod) {
    markThreeChannels();
    for (int period : {0, -5}) {
        window.period = period;
        frame.ToggleScan();
        ASSERT_TRUE(frame.running());
        EXPECT_EQ(timer.lastMilliseconds, CDisplayFrame::kDefaultPeriodSeconds * 1000) << period;
        frame.ToggleScan();
        ASSERT_FALSE(frame.running());
    }
}

TEST_F(ChannelScanTest, TheButtonStopsTheScanAndAQuickRestartLeavesOneScanner) {
    markThreeChannels();
    frame.ToggleScan();
    stepsShown(1);  // 0, 2
    frame.ToggleScan();
    EXPECT_FALSE(frame.running());
    EXPECT_FALSE(timer.pending);  // nothing moves the tiles any more
    EXPECT_EQ(window.runningChanges, (std::vector<bool>{true, false}));

    window.shown.clear();
    frame.ToggleScan();
    ASSERT_TRUE(frame.running());
    // The visible tile count is 1 already: no single-view step; the cycle goes on at 5.
    EXPECT_EQ(window.shown, (std::vector<int>{5}));
    const int pausesBefore = timer.starts;
    EXPECT_EQ(stepsShown(3), (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(timer.starts - pausesBefore, 3);  // one step and one pause per period
}

TEST_F(ChannelScanTest, ALayoutChangeStopsTheScan) {
    markThreeChannels();
    frame.ToggleScan();
    frame.StopScan();
    EXPECT_FALSE(frame.running());
    EXPECT_FALSE(timer.pending);
    EXPECT_EQ(window.runningChanges, (std::vector<bool>{true, false}));
    frame.StopScan();  // a stopped scan reports nothing again
    EXPECT_EQ(window.runningChanges.size(), 2u);
}

TEST_F(ChannelScanTest, OneMarkedChannelNeitherStartsNorStopsAScan) {
    window.cameras[4] = {0, "192.0.2.4"};
    window.status[3] = 30;
    frame.ToggleScan();
    EXPECT_FALSE(frame.running());
    EXPECT_FALSE(timer.pending);
    EXPECT_TRUE(window.runningChanges.empty());
    // The click still switched to the single view, on the first active channel.
    EXPECT_EQ(window.visibleTiles, 1);
    EXPECT_EQ(window.shown, (std::vector<int>{3}));

    // A running scan whose channels went down to one goes on.
    window.cameras[9] = {1, ""};
    frame.ToggleScan();
    ASSERT_TRUE(frame.running());
    window.cameras[9] = {2, ""};
    frame.ToggleScan();
    EXPECT_TRUE(frame.running());
    EXPECT_EQ(frame.markedCount(), 1);
    EXPECT_EQ(stepsShown(2), (std::vector<int>{4, 4}));
}

TEST_F(ChannelScanTest, TheSingleViewStartsOnTheFirstActiveChannel) {
    struct Case {
        std::vector<std::pair<int, int>> statuses;  // channel, status
        int shown;
    };
    const Case cases[] = {
        {{}, 0},
        {{{6, 20}, {9, 30}}, 6},
        {{{2, 10}, {11, 35}}, 11},
        {{{1, 35}, {0, 5}}, 1},
    };
    for (const Case& c : cases) {
        FakeScanWindow w;
        ManualTimer t;
        CDisplayFrame f(w, t);
        for (auto [channel, status] : c.statuses) {
            w.status[static_cast<size_t>(channel)] = status;
        }
        f.ShowFirstActiveChannel();
        EXPECT_EQ(w.shown, (std::vector<int>{c.shown}));
        EXPECT_EQ(w.visibleTiles, 1);
        EXPECT_EQ(w.hides, 1);
    }
}

}  // namespace
}  // namespace ws
