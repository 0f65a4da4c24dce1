/*
 * Checks a viewer tile at three levels: the menu built from a plain state value, the pan direction
 * worked out from a click position, and whole CViewerElement widgets driven by Qt events. The
 * widgets run against fakes for their services and channel control, so a test sets the fake's
 * state, triggers an operation or sends a mouse event, then reads back the recorded calls, the
 * tile's state or the logged signals. sendEvent delivers at once, while posted repaints wait for
 * processEvents, so the tests with a worker thread pump the event loop themselves.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QWidget>
#include <atomic>
#include <thread>
#include <tuple>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "tests/gui/TileFakes.h"
#include "viewer/shell/TileMenu.h"
#include "viewer/shell/gui/CViewerElement.h"

namespace ws {
namespace {

// Records the arguments of every emission of a tile signal.
template <typename... Args>
struct SignalLog {
    // The connection captures this log by address and has no context object that would end it, so
    // the log must stay in place, uncopied and unmoved, for as long as the tile may emit the
    // signal.
    template <typename Signal>
    SignalLog(CViewerElement* tile, Signal signal) {
        QObject::connect(tile, signal, [this](Args... args) { calls.push_back({args...}); });
    }
    int count() const { return static_cast<int>(calls.size()); }
    std::vector<std::tuple<Args...>> calls;
};

using TS = ThreadState;

// One row of the menu table. The name becomes part of the test's name, so it must be unique and
// made of letters and digits; an empty commands list would mean an empty menu, which is not the
// same as nullopt.
struct MenuCase {
    const char* name;
    TileMenuState state;
    std::optional<std::vector<int>> commands;  // nullopt: no menu
};

// The defaults describe a configured camera with no threads, no reconnect mark and no recording,
// so a table row spells out just what differs. Arguments are positional: to set a late one, such
// as dualInvalid, a row must repeat the defaults before it.
TileMenuState State(int status, int kind, TS data, TS waiting = TS::Absent, bool mark = false,
                    TS connect = TS::Absent, bool record = false, bool dualInvalid = false) {
    TileMenuState s;
    s.status = status;
    s.kind = kind;
    s.cameraConfigured = true;
    s.dataThread = data;
    s.waitingThread = waiting;
    s.autoReconnectMark = mark;
    s.connectThread = connect;
    s.manualRecording = record;
    s.dualModeInvalid = dualInvalid;
    return s;
}

// Short names keep an expected menu readable as one row, in the order the items appear.
constexpr int C = kCommandConfigureCamera;
constexpr int N = kCommandConnect;
constexpr int D = kCommandDisconnect;
constexpr int R = kCommandReset;
constexpr int S = kCommandSeparator;
constexpr int REC = kCommandStartRecord;
constexpr int STOP = kCommandStopRecord;

class TileMenus : public ::testing::TestWithParam<MenuCase> {};

// The state goes through BuildTileMenu and the result is reduced to its command numbers. A row
// without commands must yield no menu at all, and the test stops there because there is nothing to
// dereference.
TEST_P(TileMenus, ItemsFollowStatusKindAndThreads) {
    const auto menu = BuildTileMenu(GetParam().state);
    if (!GetParam().commands) {
        EXPECT_FALSE(menu.has_value());
        return;
    }
    ASSERT_TRUE(menu.has_value());
    std::vector<int> commands;
    for (const auto& item : *menu) {
        commands.push_back(item.command);
    }
    // Comparing whole vectors checks the order, the separators and the number of items together,
    // so an extra or misplaced item fails too.
    EXPECT_EQ(commands, *GetParam().commands);
}

// State always marks the camera as configured, so the flag has to be cleared afterwards.
TileMenuState Unconfigured() {
    TileMenuState s = State(kStatusNoSignal, kKindDirect, TS::Absent);
    s.cameraConfigured = false;
    return s;
}

// At status 30 and 35 the data thread decides: a running one offers D, an ended one offers N in
// the same place. An absent data thread still gives a relay tile the menu with N, but a direct
// tile gets none, unless the reconnect mark is set and the connect thread runs, which leaves D
// alone. In the rows at 10 and 20 the waiting thread varies instead, and an unreadable one leaves
// just C.
INSTANTIATE_TEST_SUITE_P(
    Table, TileMenus,
    ::testing::Values(
        MenuCase{"ConnectedRunning", State(30, kKindDirect, TS::Running),
                 std::vector<int>{C, D, R, S, REC}},
        MenuCase{"RecordingRunningManual",
                 State(35, kKindQx, TS::Running, TS::Absent, false, TS::Absent, true),
                 std::vector<int>{C, D, R, S, STOP}},
        MenuCase{"ConnectedEnded", State(30, kKindDirect, TS::Ended),
                 std::vector<int>{C, N, R, S, REC}},
        MenuCase{"RelayConnectedNoThread", State(30, kKindRelay, TS::Absent),
                 std::vector<int>{C, N, R, S, REC}},
        MenuCase{"QxConnectedUnreadable", State(30, kKindQx, TS::Unreadable), std::nullopt},
        MenuCase{"DirectAutoReconnecting",
                 State(30, kKindDirect, TS::Absent, TS::Absent, true, TS::Running),
                 std::vector<int>{D}},
        MenuCase{"DirectNoDataThread", State(30, kKindDirect, TS::Absent), std::nullopt},
        MenuCase{"DirectBadDualMode",
                 State(30, kKindDirect, TS::Running, TS::Absent, false, TS::Absent, false, true),
                 std::nullopt},
        MenuCase{"Unconfigured", Unconfigured(), std::vector<int>{C}},
        MenuCase{"KindNone", State(5, kKindNone, TS::Absent), std::vector<int>{C}},
        MenuCase{"RelayWaiting", State(20, kKindRelay, TS::Absent, TS::Running),
                 std::vector<int>{D}},
        MenuCase{"QxIdle", State(20, kKindQx, TS::Absent, TS::Absent), std::vector<int>{C, N, R}},
        MenuCase{"DirectIdle", State(5, kKindDirect, TS::Absent, TS::Absent),
                 std::vector<int>{C, N, R}},
        MenuCase{"DirectConnecting", State(10, kKindDirect, TS::Absent, TS::Ended),
                 std::vector<int>{D}},
        MenuCase{"DirectUnreadable", State(20, kKindDirect, TS::Absent, TS::Unreadable),
                 std::vector<int>{C}}),
    [](const ::testing::TestParamInfo<MenuCase>& param) { return std::string(param.param.name); });

// For a 300 by 240 tile the borders lie at x = 100 and 200 and y = 80 and 160. The border pixels
// belong to the outer zones: (100, 80) is still upleft while (101, 81) is centre, and x = 200
// already counts as right, y = 160 as down. The centre gives an empty direction.
TEST(TilePan, ZonesAreThirdsOfTheTile) {
    const struct {
        int x, y;
        const char* direction;
    } cases[] = {{100, 80, "upleft"},   {150, 0, "up"},     {299, 10, "upright"},
                 {0, 120, "left"},      {150, 120, ""},     {200, 120, "right"},
                 {10, 160, "downleft"}, {150, 239, "down"}, {250, 200, "downright"},
                 {101, 81, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(PanDirection(c.x, c.y, 300, 240), c.direction) << c.x << "," << c.y;
    }
}

// A ready tile with index 2, 300 by 240 in size. Captions show the index plus one, which is why
// the tests expect them to begin with 3.
struct Tile {
    Tile() {
        // The tile keeps company with the window and the fakes by pointer. Being the last member
        // it is destroyed first, while they still exist; keep that order when adding members.
        tile = std::make_unique<CViewerElement>(2, &window);
        tile->SetServices(&services);
        tile->SetChannelControl(&control);
        tile->InitRenderer();
        tile->MoveTile(0, 0, 300, 240);
    }
    // Comes before the window because Qt aborts when a QWidget is constructed without a
    // QApplication.
    test::AppReady app;
    QWidget window;
    test::FakeServices services;
    test::FakeControl control;
    std::unique_ptr<CViewerElement> tile;
};

TEST(TileOperations, ResetEndsWithNoSignalCaptionAndSettingsCleared) {
    Tile t;
    t.control.status = kStatusConnected;
    t.tile->OnReset();
    EXPECT_EQ(t.control.status, kStatusNoSignal);
    EXPECT_EQ(t.tile->Caption(), "3 <ViewerElement/Message_NoSignal>");
    const auto& calls = t.control.calls;
    // Gives the position of the first call with this name, or calls.size() when it was not made.
    const auto at = [&](const std::string& name) {
        return std::find(calls.begin(), calls.end(), name) - calls.begin();
    };
    // This bound also proves the earlier calls were made: a missing one would sit at calls.size()
    // and could not be less than its successor in the chain below, which ends at
    // ResetCameraSettings.
    ASSERT_LT(at("ResetCameraSettings"), static_cast<long>(calls.size()));
    EXPECT_LT(at("StopChannel"), at("ResetConnectInfo"));
    EXPECT_LT(at("ResetConnectInfo"), at("WaitThreadEnd"));
    EXPECT_LT(at("WaitThreadEnd"), at("ResetCameraSettings"));
}

TEST(TileOperations, ConnectChoosesThePathOfTheKind) {
    const struct {
        int kind;
        const char* call;
    } cases[] = {{kKindDirect, "ConnectDirect"},
                 {kKindQx, "ConnectQx"},
                 {kKindRelay, "StartRelayThread"},
                 {kKindNone, "DropConnection"}};
    for (const auto& c : cases) {
        // A fresh tile and fake for each kind, so that a call recorded for one kind cannot satisfy
        // the check of the next.
        Tile t;
        t.control.kind = c.kind;
        SignalLog<int> restart(t.tile.get(), &CViewerElement::ManualRecordRestartRequested);
        t.tile->OnConnect();
        const auto& calls = t.control.calls;
        EXPECT_NE(std::find(calls.begin(), calls.end(), c.call), calls.end()) << c.call;
        // A direct connection has two further effects to check: the connecting caption and exactly
        // one request to restart manual recording.
        if (c.kind == kKindDirect) {
            EXPECT_EQ(t.tile->Caption(), "3 <ViewerElement/Message_Connecting>");
            EXPECT_EQ(restart.count(), 1);
        }
        if (c.kind == kKindRelay) {
            // The relay channel is the tile's own index, counted from zero, and not the number
            // shown in the caption.
            EXPECT_EQ(t.tile->RelayChannel(), 2);
        } else {
            EXPECT_EQ(t.control.status, kStatusDisconnected);
        }
    }
}

// A disconnect with reconnectNeeded set must connect again by the path of the kind and clear the
// flag, so that one request is used up by one reconnection.
TEST(TileOperations, DisconnectOfAForwardedChannelReconnectsWhenAsked) {
    Tile t;
    t.control.kind = kKindQx;
    t.control.reconnectNeeded = true;
    t.tile->OnDisconnect();
    const auto& calls = t.control.calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ConnectQx"), calls.end());
    EXPECT_FALSE(t.control.reconnectNeeded);
}

// A relay tile holds a clicked direction until TakeRelayCommand fetches it, and there is room for
// one.
TEST(TileOperations, RelayClicksQueueOneCommandAtATime) {
    Tile t;
    t.control.kind = kKindRelay;
    t.control.status = kStatusConnected;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 80), QPointF(100, 80), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.tile.get(), &press);
    EXPECT_TRUE(t.tile->IsSelected());
    // This point lies in the downright zone, but upleft is still waiting, so the click must be
    // dropped.
    QMouseEvent second(QEvent::MouseButtonPress, QPointF(250, 200), QPointF(250, 200),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.tile.get(), &second);
    EXPECT_EQ(t.tile->TakeRelayCommand(), "upleft");
    // An empty result here shows that the second click neither replaced the first nor lined up
    // behind it.
    EXPECT_EQ(t.tile->TakeRelayCommand(), "");
    // The slot is empty by now, so getting nothing after this click is due to the centre zone and
    // not to a command still waiting.
    QMouseEvent centre(QEvent::MouseButtonPress, QPointF(150, 120), QPointF(150, 120),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.tile.get(), &centre);
    EXPECT_EQ(t.tile->TakeRelayCommand(), "");
}

TEST(TileOperations, DirectClickPansAndSetsZoomButtons) {
    Tile t;
    t.control.status = kStatusConnected;
    t.control.panTilt = true;
    t.control.zoom = true;
    SignalLog<bool> zoom(t.tile.get(), &CViewerElement::ZoomButtonsEnabled);
    // With the tile 300 by 240, x = 250 is in the right third and y = 120 in the middle one, which
    // gives the direction right.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(250, 120), QPointF(250, 120),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.tile.get(), &press);
    // Fatal on a mismatch, because the next line indexes the first entry.
    ASSERT_EQ(t.control.panTiltSent.size(), 1U);
    EXPECT_EQ(t.control.panTiltSent[0], "move=right&ptspeed=18");
    ASSERT_EQ(zoom.count(), 1);
    EXPECT_TRUE(std::get<0>(zoom.calls[0]));
    // Suppressed while an auto-reconnect runs: not even selected.
    t.tile->SetSelected(false);
    t.control.suppressed = true;
    QCoreApplication::sendEvent(t.tile.get(), &press);
    // The selection was cleared before this press, so a tile that is still unselected shows that
    // the press was ignored from the start. The pan count staying at 1 shows the same for the
    // camera command.
    EXPECT_FALSE(t.tile->IsSelected());
    EXPECT_EQ(t.control.panTiltSent.size(), 1U);
}

TEST(TileOperations, SelectionIsExclusiveAndDropSwapsTiles) {
    test::App();
    QWidget window;
    test::FakeServices services;
    test::FakeControl control;
    CViewerElement a(0, &window);
    CViewerElement b(1, &window);
    for (CViewerElement* tile : {&a, &b}) {
        tile->SetServices(&services);
        tile->SetChannelControl(&control);
    }
    a.MoveTile(0, 0, 100, 80);
    // The arguments are edges, not a size: left 100 and right 200 make a tile 100 wide, as the
    // rectangles expected below confirm.
    b.MoveTile(100, 0, 200, 80);
    SignalLog<int> selected(&b, &CViewerElement::TileSelected);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 40), QPointF(50, 40), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&a, &press);
    EXPECT_TRUE(a.IsSelected());
    // The press went to a and this release goes to b, which makes it a drop: the two tiles
    // exchange rectangles.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50, 40), QPointF(50, 40),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&b, &release);
    EXPECT_EQ(a.TileRect(), QRect(100, 0, 100, 80));
    EXPECT_EQ(b.TileRect(), QRect(0, 0, 100, 80));
    // A right-button release selects b without a press before it, and a must lose its selection in
    // turn.
    QMouseEvent right(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&b, &right);
    EXPECT_TRUE(b.IsSelected());
    EXPECT_FALSE(a.IsSelected());
    // One emission counted over both the drop and the right click.
    EXPECT_EQ(selected.count(), 1);
    // In full screen nothing is swapped.
    a.SetFullScreen(true);
    QCoreApplication::sendEvent(&a, &release);
    // This is the place a received in the swap above, so finding it there means the release moved
    // nothing.
    EXPECT_EQ(a.TileRect(), QRect(100, 0, 100, 80));
}

TEST(TileOperations, DoubleClickAsksForTheSingleView) {
    Tile t;
    SignalLog<int> single(t.tile.get(), &CViewerElement::SingleViewRequested);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.tile.get(), &dbl);
    ASSERT_EQ(single.count(), 1);
    // The signal carries the tile's index, 2, not the number 3 from its caption.
    EXPECT_EQ(std::get<0>(single.calls[0]), 2);
    EXPECT_TRUE(t.tile->IsSelected());
}

// Counts the repaint events (0x500, 0x520) that reach a tile.
class RepaintCounter : public QObject {
  public:
    // Filters see an event before the tile does, and in the thread the tile lives in, so count
    // needs no lock.
    explicit RepaintCounter(QObject* tile) { tile->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == kRepaintWindowEvent || e->type() == kRepaintTileEvent) {
            ++count;
        }
        // False passes the event on. If it were swallowed, the tile would not handle the repaint,
        // and a later post could not get through.
        return false;
    }
    int count = 0;
};

TEST(TileOperations, WorkerCaptionsAndRepaintsArriveCoalescedOnTheUserInterfaceThread) {
    Tile t;
    QCoreApplication::processEvents();  // what the tile's set-up posted
    RepaintCounter repaints(t.tile.get());
    // The main thread runs no event loop until the worker is joined, so nothing is handled in
    // between and the 101 requests, one caption and 100 posts, must collapse into a single event.
    std::thread worker([&] {
        t.tile->SetCaptionFromWorker("3 connecting");
        for (int i = 0; i < 100; ++i) {
            t.tile->PostRepaint();
        }
    });
    worker.join();
    // Checked before processEvents: the text is in place as soon as the worker has set it, and
    // just the repaint waits for the event loop.
    EXPECT_EQ(t.tile->Caption(), "3 connecting");
    QCoreApplication::processEvents();
    EXPECT_EQ(repaints.count, 1) << "one pending repaint stands for the caption and all posts";
    // A later post gets through again once the pending one was handled.
    t.tile->PostRepaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(repaints.count, 2);
}

}  // namespace
}  // namespace ws

namespace ws {
namespace {

// A decoder thread draws while the user-interface thread paints the tile.
TEST(TileOperations, DrawingThreadAndPaintingShareThePictureSafely) {
    // Apart from the size check at the end, this test passes by running through without a crash,
    // so it says most under a thread sanitizer.
    test::AppReady app;
    test::FakeServices services;
    test::FakeControl control;
    control.clock = true;
    CViewerElement tile(0, nullptr);
    tile.SetServices(&services);
    tile.SetChannelControl(&control);
    tile.InitRenderer();
    tile.MoveTile(0, 0, 320, 240);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 60; ++i) {
            // Frame size changes on each pass, 320x240 for even i and 160x120 for odd, so a paint
            // can fall between two pictures of different size.
            const int w = i % 2 == 0 ? 320 : 160;
            const int h = i % 2 == 0 ? 240 : 120;
            // The picture lives for one pass, so the tile must be done with its planes when
            // DrawPictureGdi returns. The largest value is 59 * 4 = 236, which still fits in a
            // uint8_t.
            const test::FlatPicture picture(w, h, static_cast<uint8_t>(i * 4));
            // The flag follows i % 3 while the size follows i % 2, so six passes cover both sizes
            // with both flag values.
            tile.DrawPictureGdi(0, w, h, AV_PIX_FMT_YUV420P, picture.planes, i % 3 == 0);
            if (i % 10 == 0) {
                tile.SetCaptionFromWorker("1 caption " + std::to_string(i));
            }
        }
        done = true;
    });
    // Painting is forced over and over on this thread to overlap with the drawing; processEvents
    // handles what the worker posts meanwhile.
    while (!done.load()) {
        tile.repaint();
        QCoreApplication::processEvents();
    }
    worker.join();
    QCoreApplication::processEvents();
    const QImage last = tile.ShownPicture();
    // The last frame, i = 59, is 160x120, yet a shown picture must have the tile's 320x240. No
    // picture at all is accepted too.
    EXPECT_TRUE(last.isNull() || last.size() == QSize(320, 240));
}

}  // namespace
}  // namespace ws
