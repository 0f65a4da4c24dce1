// What a click on the pan/tilt pad sends, by the selected camera's connection kind.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "viewer/connections/CameraRequestQueue.h"
#include "viewer/connections/PanTiltCommands.h"

namespace ws {
namespace {

// Everything the commander sends, as text.
struct SentCommands {
    std::vector<std::string> sent;
    // The sinks hold a pointer to this object, so it must stay in place for as long as they are
    // used.
    PanTiltSinks Sinks() {
        return {[this](const std::string& direction) { sent.push_back("relay " + direction); },
                [this](int channel, uint8_t code) {
                    sent.push_back("motor " + std::to_string(channel) + " " + std::to_string(code));
                },
                [this](const std::string& body) { sent.push_back("post " + body); }};
    }
};

// The second value is the connection kind: 0 posts to the camera, 1 sends motor codes and 3 goes
// through the relay. The last value is the channel named in motor commands.
PanTiltChannel Direct(int status = 30, bool panTilt = true, int width = 1280) {
    return {2, 0, status, panTilt, width, 2};
}

std::vector<std::string> Times(int count, const std::string& text) {
    return std::vector<std::string>(static_cast<std::size_t>(count), text);
}

TEST(PanTiltCommander, EveryPadControlByConnectionKind) {
    struct Case {
        int control;
        const char* direction;
        // The motor codes in the order they are sent. A diagonal needs two, the sideways one
        // first: up-left is 8 for left, then 6 for up.
        std::vector<int> motors;
    };
    const Case cases[] = {
        {kPtzUpLeft, "upleft", {8, 6}},       {kPtzUp, "up", {6}},
        {kPtzUpRight, "upright", {9, 6}},     {kPtzLeft, "left", {8}},
        {kPtzCenter, "center", {5}},          {kPtzRight, "right", {9}},
        {kPtzDownLeft, "downleft", {8, 7}},   {kPtzDown, "down", {7}},
        {kPtzDownRight, "downright", {9, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        PanTiltCommander commander;
        SentCommands direct;
        commander.OnPtzControl(c.control, Direct(), direct.Sinks());
        // One click on a direct camera posts the same body five times, while the other two kinds
        // send each command once.
        EXPECT_EQ(direct.sent, Times(5, std::string("post move=") + c.direction + "&ptspeed=18"));

        SentCommands relay;
        // The pan/tilt flag is false here and the command still goes out, as only direct cameras
        // are held to it.
        commander.OnPtzControl(c.control, {2, 3, 30, false, 0, 2}, relay.Sinks());
        EXPECT_EQ(relay.sent, std::vector<std::string>{std::string("relay ") + c.direction});

        SentCommands qx;
        // The last value differs from the first, so the text shows which of them reaches the motor
        // command.
        commander.OnPtzControl(c.control, {2, 1, 30, false, 0, 7}, qx.Sinks());
        std::vector<std::string> motors;
        for (int code : c.motors) {
            motors.push_back("motor 7 " + std::to_string(code));
        }
        EXPECT_EQ(qx.sent, motors);
    }
}

TEST(PanTiltCommander, ZoomLevelIsSharedAndKeptWithinItsRange) {
    PanTiltCommander commander;
    EXPECT_EQ(commander.ZoomLevel(), 1);
    SentCommands wide;
    // The first click raises the level from 1 to 2, the next two leave it there but still post:
    // three clicks of five posts make 15.
    for (int i = 0; i < 3; ++i) {
        commander.OnPtzControl(kPtzZoomIn, Direct(30, true, 1280), wide.Sinks());
    }
    EXPECT_EQ(wide.sent, Times(15, "post zoom=2"));

    SentCommands narrow;  // a camera streaming 640 wide stays at level 1
    // The level belongs to the commander and not to a camera, so it comes in as 2 from the wide
    // camera and is brought down to this one's limit of 1.
    commander.OnPtzControl(kPtzZoomIn, Direct(35, true, 640), narrow.Sinks());
    commander.OnPtzControl(kPtzZoomIn, Direct(35, true, 640), narrow.Sinks());
    EXPECT_EQ(narrow.sent, Times(10, "post zoom=1"));

    SentCommands out;
    for (int i = 0; i < 3; ++i) {
        commander.OnPtzControl(kPtzZoomOut, Direct(), out.Sinks());
    }
    // The first click goes from 1 to 0; the other two stay at 0 and post it again, ten more in
    // all.
    std::vector<std::string> expected = Times(5, "post zoom=0");
    expected.insert(expected.end(), 10, "post zoom=0");
    EXPECT_EQ(out.sent, expected);
    EXPECT_EQ(commander.ZoomLevel(), 0);
}

TEST(PanTiltCommander, CommandsThatAreDropped) {
    struct Case {
        const char* name;
        int control;
        PanTiltChannel channel;
    };
    // What counts as not connected depends on the kind: a direct camera is refused at 20 and a
    // relay at 10, but a QX channel only at 0.
    const Case cases[] = {
        {"direct, not connected", kPtzUp, Direct(20)},
        {"direct, no pan/tilt model", kPtzUp, Direct(30, false)},
        {"direct zoom, not connected", kPtzZoomIn, Direct(5)},
        {"relay, not connected", kPtzUp, {2, 3, 10, false, 0, 2}},
        {"relay zoom", kPtzZoomIn, {2, 3, 30, false, 0, 2}},
        {"QX zoom", kPtzZoomOut, {2, 1, 30, false, 0, 2}},
        {"QX without a status", kPtzUp, {2, 1, 0, false, 0, 2}},
        {"not a pad control", 1179, Direct()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanTiltCommander commander;
        SentCommands sent;
        commander.OnPtzControl(c.control, c.channel, sent.Sinks());
        EXPECT_TRUE(sent.sent.empty());
        // A dropped zoom must not move the level either, or the next camera would start from a
        // wrong one.
        EXPECT_EQ(commander.ZoomLevel(), 1);
    }
    SentCommands sent;  // a QX channel that is not connected still sends its requests
    for (int status : {5, 10, 20}) {
        PanTiltCommander().OnPtzControl(kPtzLeft, {2, 1, status, false, 0, 4}, sent.Sinks());
    }
    EXPECT_EQ(sent.sent, Times(3, "motor 4 8"));
}

// With channels 3 and 9 selected the target is 9; with none selected there is no target.
TEST(PanTiltCommander, TheHighestSelectedChannelIsTheTarget) {
    std::vector<bool> selected(16, false);
    EXPECT_EQ(PanTiltTargetChannel(selected), std::nullopt);
    selected[3] = selected[9] = true;
    EXPECT_EQ(PanTiltTargetChannel(selected), 9);
}

TEST(CameraRequestQueue, RequestsRunInOrderAndAFullQueueDropsNewOnes) {
    // Both variables are declared outside the block so that they outlive the queue whose requests
    // refer to them.
    std::vector<int> order;
    std::atomic<bool> release{false};
    {
        CameraRequestQueue queue;
        // The first request holds up the queue until it is released, so the ones posted after it
        // pile up to the limit.
        ASSERT_TRUE(queue.Post([&] {
            while (!release) {
                std::this_thread::yield();
            }
        }));
        std::vector<int> accepted;
        for (int i = 0; i < 100; ++i) {
            // The index is captured by value, as the request runs after the loop has moved on.
            // order has no lock, so it is read only after Drain.
            if (queue.Post([&order, i] { order.push_back(i); })) {
                accepted.push_back(i);
            }
        }
        // The first request may or may not still wait in the queue meanwhile.
        EXPECT_GE(accepted.size(), CameraRequestQueue::kMaxPending - 1);
        EXPECT_LE(accepted.size(), CameraRequestQueue::kMaxPending);
        // The release has to come before Drain, which would otherwise wait for a request that
        // never ends.
        release = true;
        queue.Drain();
        // Compared with the accepted numbers and not with a plain range: if the first request
        // leaves the queue during the loop, a later number can still get in after a dropped one.
        EXPECT_EQ(order, accepted);
    }
}

}  // namespace
}  // namespace ws
