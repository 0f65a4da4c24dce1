// The main window's parts without the program: layouts, language box entries, image
// buttons, posted messages, thread records, the password check and message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/Md5.h"
#include "tests/support/TestApplication.h"
#include "viewer/shell/MessageBoxService.h"
#include "viewer/shell/gui/CAuthenticationDialog.h"
#include "viewer/shell/gui/ImageButton.h"
#include "viewer/shell/gui/LanguageComboTable.h"
#include "viewer/shell/gui/ThreadRecords.h"
#include "viewer/shell/gui/TileLayout.h"
#include "viewer/shell/gui/WindowMessageHub.h"

namespace {

using namespace ws::gui;

// The expected rectangles are left, top, right, bottom in window coordinates and start at a margin
// of 60. The side is cut into equal whole cells: 9 tiles at 640 x 480 make a 3 x 3 grid of 213 x
// 160, so tile 8 starts at 60 + 2 * 213 = 486 and ends at 699, leaving one pixel of the width
// unused. Some layouts hold larger tiles: with 6, tile 0 covers 2 x 2 cells, hence 486 and 380.
TEST(TileLayoutTest, RectanglesOfChosenTiles) {
    struct Case {
        int tiles, width, height;
        size_t tile;
        TileRect rect;
    };
    const Case cases[] = {
        {9, 640, 480, 0, {60, 60, 273, 220}},          {9, 640, 480, 8, {486, 380, 699, 540}},
        {6, 640, 480, 0, {60, 60, 486, 380}},          {6, 640, 480, 2, {486, 220, 699, 380}},
        {6, 640, 480, 3, {60, 380, 273, 540}},         {8, 640, 480, 0, {60, 60, 540, 420}},
        {8, 640, 480, 3, {540, 300, 700, 420}},        {8, 640, 480, 7, {540, 420, 700, 540}},
        {10, 640, 480, 1, {380, 60, 700, 300}},        {10, 640, 480, 2, {60, 300, 220, 420}},
        {13, 640, 480, 4, {540, 180, 700, 300}},       {13, 640, 480, 5, {60, 300, 220, 420}},
        {4, 640, 480, 3, {380, 300, 700, 540}},        {16, 640, 480, 5, {220, 180, 380, 300}},
        {16, 1280, 1024, 15, {1020, 828, 1340, 1084}}, {1, 1280, 1024, 0, {60, 60, 1340, 1084}},
    };
    for (const Case& c : cases) {
        const auto rects = LayoutRects(c.tiles, c.width, c.height);
        // Stops the test before the index below could run past the end, since an unsupported tile
        // count gives an empty list.
        ASSERT_GT(rects.size(), c.tile) << c.tiles;
        EXPECT_EQ(rects[c.tile], c.rect) << c.tiles << " tile " << c.tile;
    }
}

TEST(TileLayoutTest, EveryLayoutFillsItsGridWithoutOverlap) {
    for (int tiles : {1, 4, 6, 8, 9, 10, 13, 16}) {
        const auto rects = LayoutRects(tiles, 640, 480);
        ASSERT_EQ(rects.size(), static_cast<size_t>(tiles));
        const int side = LayoutGridSize(tiles);
        long area = 0;
        for (size_t i = 0; i < rects.size(); ++i) {
            area += static_cast<long>(rects[i].width()) * rects[i].height();
            for (size_t j = i + 1; j < rects.size(); ++j) {
                // Right and bottom are exclusive, so tiles that share an edge count as apart; one
                // separating side is enough.
                const bool apart =
                    rects[i].right <= rects[j].left || rects[j].right <= rects[i].left ||
                    rects[i].bottom <= rects[j].top || rects[j].bottom <= rects[i].top;
                EXPECT_TRUE(apart) << tiles << ": " << i << " and " << j;
            }
        }
        // The integer division comes first, so the pixels lost to rounding are left out: 9 tiles
        // must cover 639 * 480 = 306720, not 640 * 480. Together with the overlap check this
        // catches gaps as well as tiles of the wrong size.
        EXPECT_EQ(area, static_cast<long>(640 / side * side) * (480 / side * side)) << tiles;
    }
    // A tile count without a layout gives no rectangles instead of the nearest layout.
    EXPECT_TRUE(LayoutRects(5, 640, 480).empty());
    EXPECT_TRUE(LayoutRects(0, 640, 480).empty());
}

TEST(TileLayoutTest, FullScreenWindowGeometry) {
    // The offset of -60 cancels the margin at which tiles begin, so the first tile lands on the
    // screen's corner. The last two numbers are 1.6 times the screen size, rounded down: 1024 *
    // 1.6 = 1638.4 becomes 1638.
    EXPECT_EQ(FullScreenWindowGeometry(1280, 1024), (WindowGeometry{-60, -60, 2048, 1638}));
    EXPECT_EQ(FullScreenWindowGeometry(1024, 768), (WindowGeometry{-60, -60, 1638, 1228}));
    // This equals tile 5 of the 16-tile layout at 640 x 480 in the first test.
    EXPECT_EQ(InitialTileRect(5), (TileRect{220, 180, 380, 300}));
}

TEST(LanguageComboTableTest, SystemLanguageSelectsItsEntry) {
    // Each pair is a language id and its expected entry. Ids with equal low ten bits can share an
    // entry, as 3082, 1034 and 20490 do (all 10), but 4100 and 2052 (both 4) must stay apart.
    // Entry 0 also serves as the fallback, here for 0 and -1.
    const std::pair<int, int> cases[] = {{3082, 13}, {1034, 13}, {20490, 13}, {1042, 0},
                                         {1033, 0},  {1049, 1},  {2060, 2},   {1062, 5},
                                         {2070, 12}, {1046, 12}, {4100, 15},  {2052, 16},
                                         {2077, 21}, {1041, 23}, {0, 0},      {-1, 0}};
    for (auto [languageId, entry] : cases) {
        EXPECT_EQ(LanguageComboEntry(languageId), entry) << languageId;
    }
    // Pins the keys at the positions that 1062 and 1041 map to above, so reordering the table
    // without the mapping fails here.
    EXPECT_EQ(kLanguageComboKeys[5], "Language_Lativan");
    EXPECT_EQ(kLanguageComboKeys[23], "Language_Japanese");
}

// sendEvent delivers before it returns, so the event may live on the stack and the caller can
// check the widget at once. The held buttons are those after the event, which is why a release
// passes none.
void mouse(QWidget& widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)), button, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

TEST(ImageButtonTest, NormalModeLooksAndOneClickPerRelease) {
    // The application must exist before any widget is created.
    wstest::TestApplication();
    ImageButton button(1170, nullptr);
    int clicks = 0;
    int forwardedMoves = 0;
    // Adds one only when the signal carries the button's own id, so a click with a wrong id shows
    // up as a missing one.
    QObject::connect(&button, &ImageButton::clicked, [&](int id) { clicks += id == 1170; });
    QObject::connect(&button, &ImageButton::pointerMoved, [&](ImageButton*) { ++forwardedMoves; });

    mouse(button, QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(button.shownImage(), ImageButton::kHover);
    mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(button.shownImage(), ImageButton::kPressed);
    mouse(button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicks, 1);
    mouse(button, QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(button.shownImage(), ImageButton::kHover);
    mouse(button, QEvent::MouseMove, Qt::NoButton, Qt::NoButton);  // no change, no forward
    // Three moves were sent, but only the two that changed the look to hover were forwarded.
    EXPECT_EQ(forwardedMoves, 2);
    button.ResetImage();
    EXPECT_EQ(button.shownImage(), ImageButton::kNormal);
    EXPECT_EQ(button.look(), ImageButton::kNormal);
    // Releasing another button than the left must leave the click count alone.
    mouse(button, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(clicks, 1);
}

TEST(ImageButtonTest, ToggleModeStates) {
    wstest::TestApplication();
    ImageButton button(1177, nullptr);
    EXPECT_TRUE(button.SetToggleMode(1));
    EXPECT_EQ(button.GetToggleState(), ImageButton::kToggleOff);
    // State 0 shows the pressed face and 1 the normal one, while 2 leaves the picture as it was.
    button.SetToggleState(0);
    EXPECT_EQ(button.shownImage(), ImageButton::kPressed);
    button.SetToggleState(2);  // stored only
    EXPECT_EQ(button.shownImage(), ImageButton::kPressed);
    EXPECT_EQ(button.GetToggleState(), 2);
    button.SetToggleState(1);
    EXPECT_EQ(button.shownImage(), ImageButton::kNormal);

    // In toggle mode the press alone flips the state; no release is sent in this test.
    mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(button.GetToggleState(), ImageButton::kToggleOn);
    EXPECT_EQ(button.shownImage(), ImageButton::kPressed);
    mouse(button, QEvent::MouseMove, Qt::NoButton, Qt::NoButton);  // on: the face stays
    EXPECT_EQ(button.shownImage(), ImageButton::kPressed);
    // Switching off by a press leaves the pointer over the button, so the result is the hover
    // variant of off until ResetImage takes it back to plain off.
    mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(button.GetToggleState(), ImageButton::kToggleOffHover);
    EXPECT_EQ(button.shownImage(), ImageButton::kHover);
    button.ResetImage();
    EXPECT_EQ(button.GetToggleState(), ImageButton::kToggleOff);
    EXPECT_EQ(button.shownImage(), ImageButton::kNormal);
    EXPECT_FALSE(button.SetToggleMode(0));
}

TEST(WindowMessageHubTest, EventLinesFromThreadsArriveInOrderAndRepaintsCoalesce) {
    wstest::TestApplication();
    WindowMessageHub hub;
    ws::core::InstallWindowMessageSink(&hub);
    std::vector<std::string> lines;
    int repaints = 0;
    // Fills plain variables without a lock, which relies on the handler running on this thread,
    // inside sendPostedEvents.
    hub.setHandler([&](int message, int target, int, const std::string& text) {
        if (message == ws::core::kMessageEventLine) {
            lines.push_back(text);
        } else if (message == ws::core::kMessageRepaint && target == 3) {
            ++repaints;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                ws::core::PostEventLine("thread " + std::to_string(t) + " line " +
                                        std::to_string(i));
                ws::core::PostWindowMessage(ws::core::kMessageRepaint, 3);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // No event loop runs here, so the posts wait until this call. It comes after the joins so that
    // every post is already queued.
    QCoreApplication::sendPostedEvents(&hub);
    ASSERT_EQ(lines.size(), 150u);
    for (int t = 0; t < 3; ++t) {
        // Order is promised only within one thread; lines of different threads may interleave
        // freely, so each thread is counted on its own.
        int next = 0;
        for (const auto& line : lines) {
            if (line.starts_with("thread " + std::to_string(t) + " ")) {
                EXPECT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(next++));
            }
        }
        EXPECT_EQ(next, 50);
    }
    // The 150 repaint requests for tile 3 were all pending together and merge into one. Once that
    // one is delivered, the next request must get through again, or the tile would stop updating.
    EXPECT_EQ(repaints, 1);
    ws::core::PostWindowMessage(ws::core::kMessageRepaint, 3);
    QCoreApplication::sendPostedEvents(&hub);
    EXPECT_EQ(repaints, 2);
    // The hub is a local object, so it is taken out as sink before it goes out of scope.
    ws::core::InstallWindowMessageSink(nullptr);
    ws::core::PostEventLine("dropped");  // no sink: nothing happens
    // The current line is kept even when there is no sink to pass it to.
    EXPECT_EQ(ws::core::CurrentEventLine(), "dropped");
}

TEST(ThreadRecordsTest, StopWaitsBoundedAndClearsTheRecord) {
    ThreadRecords records;
    std::atomic<bool> release{false};
    ASSERT_TRUE(records.start(ThreadRole::Connect, 2, [&] {
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }));
    EXPECT_TRUE(records.isSet(ThreadRole::Connect, 2));
    EXPECT_FALSE(records.start(ThreadRole::Connect, 2, [] {})) << "the slot's thread still runs";
    // Slot 16 is refused although nothing runs there: it lies outside the range of slots.
    EXPECT_FALSE(records.start(ThreadRole::Connect, 16, [] {}));
    // The wait ends after 30 ms because release is still false. The result reports the timeout,
    // yet the record is cleared all the same, which frees the slot.
    EXPECT_FALSE(records.stop(ThreadRole::Connect, 2, 30)) << "a hung thread is left running";
    EXPECT_FALSE(records.isSet(ThreadRole::Connect, 2));
    release = true;

    std::atomic<bool> quit{false};
    ASSERT_TRUE(records.start(ThreadRole::RtspData, 0, [&] {
        while (!quit.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }));
    EXPECT_EQ(records.setCount(ThreadRole::RtspData), 1);
    // Set before stop, which waits for the thread but does not make this loop end. The 60000 ms
    // are an upper bound, not a delay.
    quit = true;
    EXPECT_TRUE(records.stop(ThreadRole::RtspData, 0, 60000));
    EXPECT_TRUE(records.stop(ThreadRole::RtspData, 0, 0)) << "no thread: nothing to wait for";
    EXPECT_EQ(records.runningCount(), 0);
}

TEST(AuthenticationTest, PasswordAgainstStoredDigest) {
    const std::string digest1234 = "81dc9bdb52d04dc20036dbd8313ed055";
    struct Case {
        QString typed;
        std::string stored;
        bool matches;
    };
    // The stored text must equal the lower-case hex digest exactly, so an extra digit or an empty
    // entry fails. The long password shows that input is not cut short, and the accented one that
    // it is hashed as UTF-8, where ä is the two bytes C3 A4.
    const Case cases[] = {
        {"1234", digest1234, true},
        {"12345", digest1234, false},
        {"", "d41d8cd98f00b204e9800998ecf8427e", true},
        {"", digest1234, false},
        {"1234", "81DC9BDB52D04DC20036DBD8313ED055", false},  // upper case never matches
        {"1234", "", false},
        {"1234", digest1234 + "0", false},
        {QString(300, 'a'), ws::Md5::hexDigest(std::string(300, 'a')), true},
        {QString::fromUtf8("pässwört"), ws::Md5::hexDigest("p\xc3\xa4ssw\xc3\xb6rt"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CAuthenticationDialog::PasswordMatches(c.typed, c.stored), c.matches)
            << c.typed.toStdString() << " / " << c.stored;
    }
}

TEST(MessageBoxServiceTest, HeadlessFormRecordsFromAnyThreadAndAnswersAtOnce) {
    ws::HeadlessMessageBoxService service;
    // No user is there to answer, so show returns at once with the accepting answer of its button
    // set: Ok, or Yes for a question.
    EXPECT_EQ(service.show("first", "Error", ws::MessageBoxButtons::Ok), ws::MessageBoxAnswer::Ok);
    EXPECT_EQ(service.show("question", "", ws::MessageBoxButtons::YesNo),
              ws::MessageBoxAnswer::Yes);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&service] {
            for (int i = 0; i < 25; ++i) {
                service.post("worker", "");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto records = service.records();
    // Both kinds of call are recorded: 2 from show and 4 * 25 = 100 from post. The first record is
    // predictable because the show calls finished before any thread started.
    ASSERT_EQ(records.size(), 102u);
    EXPECT_EQ(records[0].caption, "Error");
    EXPECT_EQ(records[0].text, "first");
}

}  // namespace
