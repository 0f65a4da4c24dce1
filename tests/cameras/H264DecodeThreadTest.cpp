// The H.264 decode thread on units as the RTSP data thread hands them over: NAL units
// without start codes, IDR units as reassembled fragmentation units, parameter sets
// from the session description. The stream is made by ffmpeg.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/recording/RecordTestSupport.h"
#include "viewer/connections/AvsObject.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/DirectCameraThreads.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/recording/AviRecorder.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/TilePictureOutput.h"

namespace ws {
namespace {

using std::chrono::milliseconds;

// Stands in for the viewer's event sink. Every callback does nothing or returns a fixed answer,
// with two exceptions: a message to the user counts as a test failure, and video frames go on to
// the recorder if one is set.
class QuietEvents : public ChannelEvents {
  public:
    std::string Text(const std::string&, const std::string& key) const override { return key; }
    void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
    void SetCaption(const std::string&) override {}
    void PostRepaint() override {}
    void PostStatus(int) override {}
    void AppendEventLine(const std::string&, bool) override {}
    bool SoundOn() const override { return false; }
    bool ShowsChannel() const override { return true; }
    void ReleaseLastPicture() override {}
    void ReconnectTile() override {}
    // With no recorder set the frame is dropped, so the decode side works the same whether or not
    // the test records.
    void RecordVideoFrame(const uint8_t* data, std::size_t size, bool keyFrame) override {
        if (recorder != nullptr) {
            recorder->WriteVideoFrame(data, size, keyFrame);
        }
    }
    recording::AviRecorder* recorder = nullptr;  // set before the thread starts
};

// Counts decoded pictures instead of drawing them. Both H.264 draw calls end in Count, while the
// two JPEG calls report Dropped and count nothing, so a picture that came by the JPEG way cannot
// help the test to pass.
class CountingTile : public TilePictureOutput {
  public:
    bool UsesDirectDraw() const override { return false; }
    DrawResult DrawJpegPicture(int, int, int, const PicturePlanes&, int, int) override {
        return DrawResult::Dropped;
    }
    DrawResult DrawJpegPictureGdi(int, int, int, const PicturePlanes&, int, int) override {
        return DrawResult::Dropped;
    }
    DrawResult DrawPicture(int, int w, int h, int, const PicturePlanes&, int) override {
        return Count(w, h);
    }
    DrawResult DrawPictureGdi(int, int w, int h, int, const PicturePlanes&, int) override {
        return Count(w, h);
    }
    int SaveSnapshot(const uint8_t*, std::size_t) override { return 0; }
    void SetCaptionFromWorker(const std::string&) override {}
    void PostRepaint() override {}
    // Atomic because the test polls the counters while the worker is still running.
    std::atomic<int> drawn{0};
    std::atomic<int> wrongSize{0};

  private:
    DrawResult Count(int w, int h) {
        // The conditional picks one of the two counters and the increment applies to that one:
        // 320x240 raises drawn, any other size raises wrongSize. Both report Drawn, so a wrong
        // size shows up in the test's checks and not in the decode thread.
        ++(w == 320 && h == 240 ? drawn : wrongSize);
        return DrawResult::Drawn;
    }
};

// The NAL units of an Annex B stream, start codes removed.
std::vector<std::vector<uint8_t>> SplitNalUnits(const std::vector<uint8_t>& stream) {
    std::vector<std::size_t> starts;
    // Written as i + 3 <= size because size() - 3 would wrap to a huge value on a stream shorter
    // than three bytes.
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            // Together with the loop's own step this moves past the three bytes just matched.
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next start code begins, three bytes before the next unit's first
        // byte; the last one runs to the end of the stream.
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        // For 00 00 00 01 the search matches the last three bytes, so the first zero is still
        // attached to the unit before. H.264 does not let a NAL unit end in a zero byte, so the
        // trimming removes no payload.
        while (end > starts[k] && stream[end - 1] == 0) {
            --end;  // the zero of a four-byte start code
        }
        units.emplace_back(stream.begin() + static_cast<long>(starts[k]),
                           stream.begin() + static_cast<long>(end));
    }
    return units;
}

TEST(H264DecodeThread, DecodesUnitsAndReassembledFragments) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("h264-thread-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "clip.h264").string();
    // Thirty frames without B-frames, so pictures come out in decode order, and a keyframe at
    // least every ten frames, so a late start meets an IDR soon.
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10 "
        "-frames:v 30 -c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p -f h264 '" +
        file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), {});
    // The whole stream is in memory by now, so the clip is no longer needed.
    std::filesystem::remove_all(folder);

    CameraConfig config;
    config.working.cameras[0].cam_ip = "127.0.0.1";
    CameraLink link;
    link.Init(0);
    QuietEvents events;
    CountingTile tile;
    MediaChannel media;
    media.SetPictureOutput(&tile);
    AvsObject session;
    ASSERT_EQ(session.BindChannel(0, config, link, media, events, &tile), 0);
    session.width = 320;
    session.height = 240;

    std::vector<std::vector<uint8_t>> units;
    for (const auto& nal : SplitNalUnits(stream)) {
        // The low five bits hold the NAL unit type: 0x67 & 0x1F = 7 is a sequence parameter set, 8
        // a picture parameter set, 5 an IDR slice and 1 another slice. Repeated parameter sets and
        // other types match no branch and are left out.
        const int type = nal[0] & 0x1F;
        if (type == 7 && link.spsLength == 0) {
            std::copy(nal.begin(), nal.end(), link.sps.begin());
            link.spsLength = static_cast<int32_t>(nal.size());
        } else if (type == 8 && link.ppsLength == 0) {
            std::copy(nal.begin(), nal.end(), link.pps.begin());
            link.ppsLength = static_cast<int32_t>(nal.size());
        } else if (type == 5) {
            // As reassembled from FU-A packets: indicator, header, then the payload.
            std::vector<uint8_t> fragment(nal.size() + 1);
            // The one-byte NAL header becomes two bytes. For 0x65 the indicator is 0x60 | 28 =
            // 0x7C, which keeps the reference bits, and the fragment header is 0x80 | 5 = 0x85,
            // the start bit plus the real type. The payload therefore moves from offset 1 to
            // offset 2.
            fragment[0] = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
            fragment[1] = static_cast<uint8_t>(0x80 | type);
            std::copy(nal.begin() + 1, nal.end(), fragment.begin() + 2);
            units.push_back(std::move(fragment));
        } else if (type == 1) {
            units.push_back(nal);
        }
    }
    ASSERT_GT(link.spsLength, 0);
    ASSERT_GT(link.ppsLength, 0);
    ASSERT_GE(units.size(), 25u);

    // Recording from the start: the file opens with the parameter sets before its first IDR.
    recording::test::TempFolder records;
    recording::test::MakeCameraFolders(records.path());
    recording::test::FakeEnvironment env;
    env.folder = records.path();
    env.traits.isMpeg4Model = true;
    env.traits.dualMode = 2;
    env.traits.width = 320;
    env.traits.height = 240;
    recording::AviRecorder manual(0, recording::RecordKind::Manual, env);
    ASSERT_TRUE(manual.StartManualRecord());
    // Set before StartWorker, so the pointer does not change while the worker may read it.
    events.recorder = &manual;

    link.connected = 1;
    ASSERT_TRUE(
        session.StartWorker(AvsObject::Role::H264Decode, session.h264DecodeRun, H264DecThreadProc));
    // Start a few units late, inside a group of pictures: nothing shows before the IDR.
    for (std::size_t i = 3; i < units.size(); ++i) {
        // A nonzero result means the unit was not taken. It is offered again after a pause, since
        // a missing slice would spoil the pictures that refer to it.
        while (media.PushVideo(units[i].data(), units[i].size(), 320, 240) != 0) {
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Units 0 to 2 were left out, so decoding can start at the keyframe at frame 10 at the latest.
    // Frames 10 to 29 then give 20 pictures, above the 15 asked for. The deadline ends the wait if
    // they do not come.
    while (tile.drawn < 15 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_GE(tile.drawn, 15);
    EXPECT_EQ(tile.wrongSize, 0);
    // The worker stops before the recorder does, so that no frame is written to a recording that
    // is being closed. The file is probed only after both.
    EXPECT_TRUE(session.StopThreads());
    manual.StopManualRecord();

    auto probe = recording::test::Probe(manual.lastFile(), "-count_frames");
    EXPECT_EQ(probe["streams.stream.0.codec_name"], "h264");
    EXPECT_GE(std::atoi(probe["streams.stream.0.nb_read_frames"].c_str()), 15);
    EXPECT_EQ(recording::test::DecodeErrors(manual.lastFile()), "");
}

}  // namespace
}  // namespace ws
