// The connect and data threads of a camera reached through Ovrac, headless: a simulated
// Ovrac on the link and ffmpeg sending the forwarded stream, each test in a network
// namespace of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../interop/MailPeerProcess.h"
#include "QxStreamSource.h"
#include "common/LocalTime.h"
#include "tests/connections/RecordedChannelEvents.h"
#include "tests/integration/OvracNetns.h"
#include "tests/recording/RecordTestSupport.h"
#include "tests/support/ConditionWait.h"
#include "viewer/connections/AvsObject.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/connections/OvraLink.h"
#include "viewer/connections/QxThreads.h"
#include "viewer/recording/AviRecorder.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/DebugTrace.h"
#include "viewer/shell/TilePictureOutput.h"

namespace ws {
namespace {

using connections::OvraLink;
using recording::test::FakeEnvironment;
using recording::test::Probe;
using recording::test::Quote;
using recording::test::RunCommand;
using recording::test::TempFolder;
using std::chrono::milliseconds;

// This ID has nine characters and is accepted. The test of overlong IDs below uses twelve.
constexpr const char* kCameraId = "123456789";
constexpr const char* kPassword = "Secret-Pw7";

bool WaitUntil(const std::function<bool()>& condition, milliseconds limit = milliseconds(30000)) {
    return wstest::WaitUntil(condition, limit);
}

// The windows and the recording side as the QX threads see them.
class QxEvents : public test::RecordedChannelEvents {
  public:
    QxEvents() { soundOn = true; }

    // The packet is counted even when no recorder is attached, so tests can tell delivery from
    // recording. The pointer is loaded once, so the check and the write use the same recorder.
    void RecordVideoFrame(const uint8_t* data, std::size_t size, bool keyFrame) override {
        ++videoPackets;
        if (recording::AviRecorder* to = recorder.load(); to != nullptr && to->isRecording()) {
            to->WriteVideoFrame(data, size, keyFrame);
        }
    }
    void RecordAudioPacket(const uint8_t* data, std::size_t size) override {
        ++audioPackets;
        if (recording::AviRecorder* to = recorder.load(); to != nullptr && to->isRecording()) {
            to->WriteAudio(data, size);
        }
    }
    void PlayPcm32k(const int16_t*, std::size_t count) override { playedSamples += count; }
    // This doesn't ask isRecording() as the packet methods do, since it is the call that starts
    // the recording. Packets that arrive earlier are counted but not written.
    void StartScheduleRecording() override {
        ++scheduleStarts;
        if (recording::AviRecorder* to = recorder.load()) {
            to->StartScheduleRecord();
        }
    }
    void StopScheduleRecording() override {
        ++scheduleStops;
        if (recording::AviRecorder* to = recorder.load()) {
            to->StopScheduleRecord();
        }
    }

    std::atomic<recording::AviRecorder*> recorder{nullptr};
    std::atomic<int> videoPackets{0}, audioPackets{0}, scheduleStarts{0}, scheduleStops{0};
    std::atomic<std::size_t> playedSamples{0};
};

// A tile that counts the decoded pictures it is given.
class CountingTile : public TilePictureOutput {
  public:
    // Answering false sends pictures to DrawPictureGdi(). The other path has its own counter,
    // which the play test expects to stay at 0.
    bool UsesDirectDraw() const override { return false; }
    DrawResult DrawJpegPicture(int, int, int, const PicturePlanes&, int, int) override {
        return DrawResult::Dropped;
    }
    DrawResult DrawJpegPictureGdi(int, int, int, const PicturePlanes&, int, int) override {
        return DrawResult::Dropped;
    }
    DrawResult DrawPicture(int, int, int, int, const PicturePlanes&, int) override {
        ++directDraw;
        return DrawResult::Drawn;
    }
    DrawResult DrawPictureGdi(int channel, int width, int height, int, const PicturePlanes&,
                              int) override {
        // Channel and size are stored before the count goes up, so a test that has seen a new
        // picture also sees the values belonging to it.
        lastChannel = channel;
        lastWidth = width;
        lastHeight = height;
        ++pictures;
        return DrawResult::Drawn;
    }
    int SaveSnapshot(const uint8_t*, std::size_t) override { return 0; }
    void SetCaptionFromWorker(const std::string&) override {}
    void PostRepaint() override {}

    std::atomic<int> pictures{0}, directDraw{0}, lastChannel{-1}, lastWidth{0}, lastHeight{0};
};

// The local addresses of this namespace's UDP sockets on the port, as /proc lists them
// ("0100007F" is 127.0.0.1).
std::vector<std::string> UdpBindings(uint16_t port) {
    std::ifstream table("/proc/net/udp");
    char suffix[8];
    // The table shows ports as four uppercase hexadecimal digits: 40123 becomes ":9CBB", which
    // ends the entry "0100007F:9CBB". The heading line of the table doesn't end that way and drops
    // out.
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    std::vector<std::string> found;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        // The size check comes first because the subtraction is unsigned and would wrap around for
        // a shorter field.
        if (local.size() > 5 && local.compare(local.size() - 5, 5, suffix) == 0) {
            found.push_back(local.substr(0, local.size() - 5));
        }
    }
    return found;
}

uint16_t FreeUdpPort() {
    // The probe socket closes on return, which leaves the port free for the data thread to bind. A
    // result of 0 means that no socket could be bound.
    auto probe = platform::UdpSocket::bound(platform::Ipv4Endpoint::loopback(0));
    return probe ? probe->localEndpoint().port : 0;
}

// Joins the parts of one camera session: session_ asks the simulated Ovrac for a stream over
// link_, receives it on streamPort_, and passes pictures to tile_ and everything else to events_.
// A test starts the peer with StartOvrac(), then the threads with StartQxConnect(), and judges the
// outcome from these objects and from the requests in the peer's log.
class QxThreadsTest : public ::testing::Test {
  protected:
    // Counted from 0. Captions and event lines show the number plus one, so this channel appears
    // as 3 there and as 2 in the peer's log.
    static constexpr int kChannel = 2;

    void SetUp() override {
        // Comes before any socket is opened, because a socket stays in the network namespace in
        // which it was created.
        WS_USE_PRIVATE_NETWORK();
        streamPort_ = FreeUdpPort();
        ASSERT_NE(streamPort_, 0);
        CameraEntry& entry = config_.working.cameras[kChannel];
        entry.QX_Enable = 1;
        entry.QX_CameraID = kCameraId;
        entry.QX_Password = kPassword;
        session_.BindChannel(kChannel, config_, cameraLink_, media_, events_, &tile_);
        session_.SetOvraLink(&link_);
        // Short waits keep the cases in which no port ever arrives from taking long.
        session_.timings.qxPlayWaitMs = 1000;
        session_.timings.qxStartPauseMs = 100;
        // Ovrac closing the channel resets the tile, as the shell's handler does.
        link_.setChannelClosedHandler([this](int) {
            ++closedIndications_;
            QxResetConnectInfo(session_);
        });
        recorderEnv_.folder = recordRoot_.path();
        recorderEnv_.traits = {1, false, true, 0, false, 320, 240};
        recording::test::MakeCameraFolders(recordRoot_.path());
    }

    // The threads send through link_, so its socket is closed only after both have ended.
    void TearDown() override {
        session_.StopThreads();
        EXPECT_TRUE(WaitUntil([this] { return !QxThreadRunning(); }));
        link_.CloseSocket();
    }

    // Both roles are asked because a session can end in either thread: the connect thread when it
    // fails, otherwise the data thread.
    bool QxThreadRunning() const {
        return session_.WorkerRunning(AvsObject::Role::QxConnect) ||
               session_.WorkerRunning(AvsObject::Role::QxData);
    }

    // The simulated Ovrac in a mode, and the link registered with it.
    void StartOvrac(const std::string& mode) {
        // The peer runs as a separate process and its log is the tests' only view of what it
        // received. Its port must be known before the link can register with it.
        peer_ = std::make_unique<test::MailPeerProcess>(std::vector<std::string>{
            std::string(WS_PEERS_DIR) + "/ovrac_play_peer.py", "--log", peerLog_, "--mode", mode,
            "--stream-port", std::to_string(streamPort_)});
        ASSERT_NE(peer_->Port(), 0);
        link_.Init();
        link_.Connect("127.0.0.1", peer_->Port());
        ASSERT_TRUE(link_.registered());
    }

    std::vector<std::string> PeerLines(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : test::ReadLines(peerLog_)) {
            // The text must stand at the start of the line. A trailing space in the prefix, as in
            // "PLAY 2 ", also keeps channels such as 20 from matching.
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
    int PeerCount(const std::string& prefix) const {
        return static_cast<int>(PeerLines(prefix).size());
    }

    // True once the simulated Ovrac has read every request the link sent before this call:
    // a pan/tilt request of another channel, sent last on the same socket, has arrived.
    bool PeerReadAllSent() {
        // The count is taken before sending, so an OTHER line from an earlier call can't satisfy
        // the wait. Tests call this before they assert that a request was not sent, since a log
        // that is merely late would look the same.
        const int before = PeerCount("OTHER");
        if (link_.SendMotorCenter(kChannel + 1) <= 0) {
            return false;
        }
        return WaitUntil([&] { return PeerCount("OTHER") > before; });
    }

    // The end steps of the data thread: the channel is free again.
    void ExpectSessionEnded() {
        // Waiting for both threads first makes the fields below final.
        ASSERT_TRUE(WaitUntil([this] { return !QxThreadRunning(); }));
        EXPECT_EQ(session_.status, 5);
        EXPECT_EQ(session_.ovracChannel, -1);
        EXPECT_EQ(link_.channelStatus(kChannel), OvraLink::OVRA_NO_CONNECT_STATUS);
        EXPECT_EQ(link_.channelStreamPort(kChannel), 0);
        // The peer writes its log in its own time, so even a STOP already sent may show up late.
        // Tests that need an exact number count again themselves.
        EXPECT_TRUE(WaitUntil([this] { return PeerCount("STOP 2") >= 1; }));
        ASSERT_FALSE(events_.Captions().empty());
        EXPECT_EQ(events_.Captions().back(), "3 Message_Disconnected");
        const std::vector<std::string> lines = events_.Lines();
        // One session leaves exactly one line in the event list. The pattern allows one or two
        // digits per part because the time isn't padded.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(std::regex_match(
            lines[0],
            std::regex(R"(\d{1,2}/\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}, Camera 3, Disconnected)")))
            << lines[0];
    }

    TempFolder scratch_;
    TempFolder recordRoot_;
    // Built from scratch_, which therefore has to be declared before it.
    std::string peerLog_ = (scratch_.path() / "ovrac.log").string();
    uint16_t streamPort_ = 0;
    CameraConfig config_;
    CameraLink cameraLink_;
    MediaChannel media_;
    QxEvents events_;
    CountingTile tile_;
    FakeEnvironment recorderEnv_;
    std::atomic<int> closedIndications_{0};
    std::unique_ptr<test::MailPeerProcess> peer_;
    // The timing is passed to the constructor, so a lambda fills it in while the member is
    // initialized.
    OvraLink link_{[] {
        OvraLink::Timing timing;
        timing.synWaitMs = 2000;
        return timing;
    }()};
    // Declared last and so destroyed first, while the link, tile and events it was bound to still
    // exist.
    AvsObject session_;
};

// ---------------------------------------------------------------- playing

struct PlayCase {
    const char* name;
    const char* ovracMode;
    const char* videoCodec;
    bool mute;
    bool videoOnly;
    bool soundOn;
    bool checkRecording;  // the recording's video format is that of MPEG-4 streams
};

void PrintTo(const PlayCase& c, std::ostream* out) {
    *out << c.name;
}

class QxPlayTest : public QxThreadsTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(QxPlayTest, ShowsRecordsAndPlaysTheForwardedStreamUntilStopped) {
    const PlayCase& c = GetParam();
    CameraEntry& entry = config_.working.cameras[kChannel];
    entry.cam_mute = c.mute ? 1 : 0;
    entry.cam_video_only = c.videoOnly ? 1 : 0;
    events_.soundOn = c.soundOn;
    recording::AviRecorder recorder(kChannel, recording::RecordKind::Schedule, recorderEnv_);
    // Attached before the connect so that the session's request to start the schedule recording
    // reaches it.
    events_.recorder = &recorder;
    // UDP needs no listener, so the source may send before the data thread has bound the port.
    test::QxStreamSource source(streamPort_, c.videoCodec);
    ASSERT_TRUE(source.Running());
    StartOvrac(c.ovracMode);

    SetTraceEnabled(true);
    // Capturing begins before the connect because the first line of the connect thread is looked
    // for below.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(StartQxConnect(session_));
    // At 15 pictures a second, 30 take about two seconds. Audio and video packets are added
    // together because the video-only case has no audio: there, 60 packets mean about four seconds
    // of video.
    const bool played = WaitUntil([this] {
        return tile_.pictures >= 30 && events_.audioPackets + events_.videoPackets >= 60;
    });
    const bool recordedSound =
        c.videoOnly || WaitUntil([this] { return events_.audioPackets >= 20; });
    const std::string traces = testing::internal::GetCapturedStderr();
    SetTraceEnabled(false);
    // Asserted only after the capture and the tracing have ended, so a failed run doesn't leave
    // either switched on for the tests that follow.
    ASSERT_TRUE(played) << "pictures " << tile_.pictures;
    EXPECT_TRUE(recordedSound);
    EXPECT_EQ(traces.find(kPassword), std::string::npos) << "the password is never traced";
    EXPECT_NE(traces.find("Begin QX Connect Thread 2"), std::string::npos);

    // Exactly one socket holds the port, and it is bound to loopback, not to all addresses.
    EXPECT_EQ(UdpBindings(streamPort_), std::vector<std::string>{"0100007F"});
    EXPECT_EQ(session_.status, 30);
    EXPECT_EQ(events_.Statuses().front(), 30);
    EXPECT_EQ(tile_.lastChannel, kChannel);
    EXPECT_EQ(tile_.lastWidth, 320);
    EXPECT_EQ(tile_.lastHeight, 240);
    EXPECT_EQ(session_.width, 320);
    EXPECT_EQ(tile_.directDraw, 0);
    EXPECT_EQ(events_.scheduleStarts, 1);
    // Sound is heard only when it is switched on and the camera isn't muted. Neither setting
    // affects the recording, which must contain audio in both cases.
    EXPECT_EQ(events_.playedSamples > 0, c.soundOn && !c.mute);
    // Video-only drops the audio before it reaches the recorder. The file still has its MP2
    // stream, but with no packets in it.
    if (c.videoOnly) {
        EXPECT_EQ(events_.audioPackets, 0);
    }
    const std::vector<std::string> plays = PeerLines("PLAY ");
    ASSERT_FALSE(plays.empty());
    // The peer logs the channel, the camera ID and the password as it received them, which shows
    // that the link passed them on unchanged.
    EXPECT_EQ(plays[0], std::string("PLAY 2 ") + kCameraId + " " + kPassword);
    EXPECT_EQ(link_.channelStatus(kChannel), 0);
    EXPECT_EQ(link_.channelStreamPort(kChannel), streamPort_);
    const std::vector<std::string> captions = events_.Captions();
    ASSERT_GE(captions.size(), 2u);
    EXPECT_EQ(captions[0], "3 Message_Connecting");
    // The empty text takes away the connecting caption once the stream plays.
    EXPECT_EQ(captions.back(), "");

    // The sender falls silent; a stop still ends the thread, whose end steps follow.
    source.Stop();
    StopQxThreads(session_);
    ExpectSessionEnded();
    EXPECT_EQ(events_.scheduleStops, 1);

    // Read only after the session has ended, because the end steps stop the recording and the file
    // must be complete before it is probed.
    const std::filesystem::path file = recorder.lastFile();
    ASSERT_FALSE(file.empty());
    auto info = Probe(file);
    if (c.checkRecording) {
        EXPECT_EQ(info["streams.stream.0.codec_tag_string"], "XVID");
        EXPECT_EQ(info["streams.stream.0.codec_name"], "mpeg4");
    }
    EXPECT_EQ(info["streams.stream.1.codec_name"], "mp2");
    // Packets per stream; an empty stream counts "N/A".
    std::istringstream counts(RunCommand(
        "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
        Quote(file) + " 2>/dev/null"));
    // ffprobe prints one line per stream in file order, so video comes first. atoi turns "N/A"
    // into 0, which is what the video-only case expects.
    std::string videoText, audioText;
    counts >> videoText >> audioText;
    const int videoCount = std::atoi(videoText.c_str());
    const int audioCount = std::atoi(audioText.c_str());
    EXPECT_GE(videoCount, 15);
    if (c.videoOnly) {
        EXPECT_EQ(audioCount, 0);
    } else {
        EXPECT_GE(audioCount, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QxPlayTest,
    ::testing::Values(PlayCase{"Mpeg4WithSound", "play", "mpeg4", false, false, true, true},
                      PlayCase{"Muted", "play", "mpeg4", true, false, true, true},
                      PlayCase{"VideoOnly", "play", "mpeg4", false, true, true, true},
                      PlayCase{"SoundSwitchedOff", "play", "mpeg4", false, false, false, true},
                      PlayCase{"PortOnTheSecondPlay", "lateport", "mpeg4", false, false, true,
                               true},
                      PlayCase{"H264", "play", "libx264", false, false, true, false}),
    [](const ::testing::TestParamInfo<PlayCase>& param) { return param.param.name; });

// ---------------------------------------------------------------- Ovrac closes the channel

TEST_F(QxThreadsTest, OvracClosingThePlayingChannelResetsIt) {
    test::QxStreamSource source(streamPort_, "mpeg4");
    StartOvrac("play");
    ASSERT_TRUE(StartQxConnect(session_));
    ASSERT_TRUE(WaitUntil([this] { return tile_.pictures >= 10; }));
    // The signal makes the peer close the playing channel on its own, without a request from the
    // viewer. The handler set in SetUp() counts this and resets the session.
    ASSERT_EQ(kill(peer_->Pid(), SIGUSR1), 0);
    ASSERT_TRUE(WaitUntil([this] { return closedIndications_ == 1; }));
    // The stream still comes, but the thread ends.
    ExpectSessionEnded();
    EXPECT_EQ(PeerCount("STOP 2"), 1) << "one STOP, by whichever end took the channel";
}

TEST_F(QxThreadsTest, ASecondConnectReplacesThePlayingSession) {
    test::QxStreamSource source(streamPort_, "mpeg4");
    StartOvrac("play");
    ASSERT_TRUE(StartQxConnect(session_));
    ASSERT_TRUE(WaitUntil([this] { return tile_.pictures >= 10; }));
    // The first session still plays here. It must give its channel back with one STOP, and the new
    // connect then sends the second PLAY.
    ASSERT_TRUE(StartQxConnect(session_));
    EXPECT_TRUE(WaitUntil([this] { return PeerCount("STOP 2") == 1; }))
        << "the first session's channel was given back";
    ASSERT_TRUE(WaitUntil([this] { return PeerCount("PLAY 2 ") == 2; }));
    // Counted from after the second PLAY, so the ten further pictures show that the new session
    // delivers and not just that the old one did.
    const int before = tile_.pictures;
    ASSERT_TRUE(WaitUntil([&] { return session_.status == 30 && tile_.pictures >= before + 10; }));
    // The end steps of the first session set the channel to not connected. These values show that
    // they didn't strike the session that replaced it.
    EXPECT_EQ(link_.channelStatus(kChannel), 0);
    EXPECT_EQ(session_.ovracChannel, kChannel);
}

// ---------------------------------------------------------------- Ovrac gives no stream

struct FailureCase {
    const char* name;
    const char* ovracMode;
    int plays;           // PLAY requests sent
    bool dataThreadRan;  // the data thread ended the session (else the connect thread failed)
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class QxFailureTest : public QxThreadsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(QxFailureTest, EndsTheSessionAsOvracAnswered) {
    const FailureCase& c = GetParam();
    StartOvrac(c.ovracMode);
    ASSERT_TRUE(StartQxConnect(session_));
    // Longer than the default limit, since a case may go through several requests and their waits
    // before it gives up.
    ASSERT_TRUE(WaitUntil([this] { return !QxThreadRunning(); }, milliseconds(60000)));
    EXPECT_EQ(PeerCount("PLAY 2 "), c.plays);
    EXPECT_EQ(tile_.pictures, 0);
    EXPECT_EQ(events_.scheduleStarts, 0);
    // With no reply or a refusal, the data thread still runs and does the full end steps: status
    // 5, a STOP and an event line. When the replies never name a port, the connect thread gives up
    // after four requests with status 20 and leaves neither a STOP nor a line.
    if (c.dataThreadRan) {
        ExpectSessionEnded();
        return;
    }
    EXPECT_EQ(session_.status, 20);
    EXPECT_EQ(session_.ovracChannel, -1);
    EXPECT_EQ(link_.channelStatus(kChannel), OvraLink::OVRA_NO_CONNECT_STATUS);
    EXPECT_EQ(events_.Captions().back(), "3 Message_Disconnected");
    EXPECT_TRUE(events_.Lines().empty());
    ASSERT_TRUE(PeerReadAllSent());
    EXPECT_EQ(PeerCount("STOP"), 0) << "no STOP after PLAY went unanswered by a port";
}

INSTANTIATE_TEST_SUITE_P(Cases, QxFailureTest,
                         ::testing::Values(FailureCase{"NoReply", "silent", 1, true},
                                           FailureCase{"Refused", "refuse", 1, true},
                                           FailureCase{"PlayingWithoutPort", "noport", 4, false}),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                             return param.param.name;
                         });

// ---------------------------------------------------------------- stopping and limits

TEST_F(QxThreadsTest, AStopDuringThePlayWaitWithdrawsThePlay) {
    // Ten minutes is far beyond the ten seconds allowed below, so the threads can end in time only
    // if the stop interrupts the wait.
    session_.timings.qxPlayWaitMs = 600000;
    StartOvrac("silent");
    ASSERT_TRUE(StartQxConnect(session_));
    // Once the request is logged, the connect thread is waiting for the answer, which the silent
    // peer never gives.
    ASSERT_TRUE(WaitUntil([this] { return PeerCount("PLAY 2 ") == 1; }));
    session_.StopThreads();
    EXPECT_TRUE(WaitUntil([this] { return !QxThreadRunning(); }, milliseconds(10000)));
    // The peer may have taken the request even though it didn't answer, so the channel has to be
    // given back.
    EXPECT_TRUE(WaitUntil([this] { return PeerCount("STOP 2") == 1; }));
    EXPECT_EQ(session_.ovracChannel, -1);
    EXPECT_EQ(link_.channelStatus(kChannel), OvraLink::OVRA_NO_CONNECT_STATUS);
    EXPECT_FALSE(session_.WorkerRunning(AvsObject::Role::QxData));
}

TEST_F(QxThreadsTest, ACameraIdLongerThanTheEntryFailsWithoutAPlay) {
    // Twelve characters are too many for the entry. The connect must fail before anything is sent,
    // not go on with a shortened ID.
    config_.working.cameras[kChannel].QX_CameraID = "123456789012";
    StartOvrac("play");
    ASSERT_TRUE(StartQxConnect(session_));
    ASSERT_TRUE(WaitUntil([this] { return !QxThreadRunning(); }));
    EXPECT_EQ(session_.status, 20);
    EXPECT_EQ(events_.Captions().back(), "3 Message_Disconnected");
    EXPECT_EQ(link_.channelStatus(kChannel), OvraLink::OVRA_NO_CONNECT_STATUS);
    ASSERT_TRUE(PeerReadAllSent());
    // The prefix names no channel, so a request for any channel would count.
    EXPECT_EQ(PeerCount("PLAY"), 0);
}

TEST(QxDisconnectedLine, IsUnpadded) {
    // Channel 0 is shown as Camera 1, and the minute 5 and second 7 get no leading zero.
    EXPECT_EQ(QxDisconnectedLine(0, LocalTime(2011, 3, 4, 8, 5, 7)),
              "3/4 8:5:7, Camera 1, Disconnected");
}

}  // namespace
}  // namespace ws
