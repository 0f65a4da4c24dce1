// What a channel's threads tell the window, as the window and its message sink receive it.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/core/FakeChannelWindow.h"
#include "viewer/core/ChannelEventSink.h"
#include "viewer/core/WindowMessages.h"

namespace {

using ws::core::ChannelEventSink;
using ws::core::testing::FakeChannelWindow;

// One posted message; the third argument of post is not kept, as no test here looks at it.
struct Posted {
    int message;
    int target;
    std::string text;
};

// Keeps the posted messages in the order they arrive. The mutex lets channel threads post while a
// test reads.
class RecordingSink : public ws::core::WindowMessageSink {
  public:
    void post(int message, int target, int, std::string text) override {
        std::lock_guard lock(mutex_);
        posted_.push_back({message, target, std::move(text)});
    }
    // Returns a copy made under the lock, so the caller can walk through it while further messages
    // arrive.
    std::vector<Posted> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Posted> posted_;
};

class ChannelEventSinkTest : public ::testing::Test {
  protected:
    // The sink is installed for code outside the fixture, which then holds a pointer to a fixture
    // member. TearDown has to withdraw it before sink_ is destroyed.
    void SetUp() override { ws::core::InstallWindowMessageSink(&sink_); }
    void TearDown() override { ws::core::InstallWindowMessageSink(nullptr); }

    static constexpr int kChannel = 3;
    RecordingSink sink_;
    FakeChannelWindow window_;
    ws::HeadlessMessageBoxService messages_;
    // Declared last because it is built from window_ and messages_: they exist before it and are
    // destroyed after it.
    ChannelEventSink events_{kChannel, window_, messages_};
};

TEST_F(ChannelEventSinkTest, AChannelIsShownInEveryGridAndInItsOwnSingleView) {
    struct Case {
        int layout;
        int selected;
        bool shown;
    };
    // With 16 or 4 tiles the channel counts as shown whatever is selected, even 9 in a grid of 4.
    // With a single tile the selection must be channel 3 itself.
    const Case cases[] = {
        {16, 0, true}, {4, 9, true}, {1, kChannel, true}, {1, kChannel + 1, false}, {1, 0, false},
    };
    for (const Case& c : cases) {
        window_.layout = c.layout;
        window_.selected = c.selected;
        EXPECT_EQ(events_.ShowsChannel(), c.shown) << c.layout << " tiles, selected " << c.selected;
    }
}

TEST_F(ChannelEventSinkTest, ARepeatedEventLineIsSkippedOnlyWhenAsked) {
    events_.AppendEventLine("Camera 04, Disconnect", true);
    // Same text as the line before and skipping asked for: this one is dropped. The next has the
    // same text but passes false, and the last differs, so three of the four calls post a line.
    events_.AppendEventLine("Camera 04, Disconnect", true);
    events_.AppendEventLine("Camera 04, Disconnect", false);
    events_.AppendEventLine("Camera 04, Connect", true);
    std::vector<std::string> lines;
    for (const Posted& p : sink_.posted()) {
        EXPECT_EQ(p.message, ws::core::kMessageEventLine);
        lines.push_back(p.text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Camera 04, Disconnect", "Camera 04, Disconnect",
                                               "Camera 04, Connect"}));
}

TEST_F(ChannelEventSinkTest, TheTileMessagesReachTheChannelsOwnTile) {
    events_.SetCaption("4 Connecting");
    events_.ReconnectTile();
    ASSERT_EQ(window_.captions.size(), 1u);
    EXPECT_EQ(window_.captions[0].channel, kChannel);
    EXPECT_EQ(window_.captions[0].text, "4 Connecting");
    // The reconnect is seen as a call on the window and not as a posted message, which is why two
    // calls leave one message, the repaint of tile 3.
    EXPECT_EQ(window_.tileConnects, std::vector<int>{kChannel});
    const std::vector<Posted> posted = sink_.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, ws::core::kMessageTileRepaint);
    EXPECT_EQ(posted[0].target, kChannel);
}

// The connection code shows its boxes through the sink as its message-box service: one
// button, whatever was asked, and the box reaches the service the sink was given.
TEST_F(ChannelEventSinkTest, ABoxOfTheChannelReachesTheServiceItWasGiven) {
    // Called through the base interface, as connection code sees it. The Yes/No question is
    // answered with Ok, so code that asks through a channel must not count on a real choice.
    ws::MessageBoxService& boxes = events_;
    EXPECT_EQ(boxes.show("Fail to connect RTSP server", "ignored", ws::MessageBoxButtons::YesNo),
              ws::MessageBoxAnswer::Ok);
    boxes.post("H264 init failed!", {});
    EXPECT_EQ(messages_.texts(),
              (std::vector<std::string>{"Fail to connect RTSP server", "H264 init failed!"}));
}

}  // namespace
