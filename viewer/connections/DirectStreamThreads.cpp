/*
 * Runs the receive and decode loops of a directly addressed camera channel. One loop requests JPEG
 * pictures one by one and records and draws them itself. Another reads A/V packets into the media
 * rings, and a worker it starts takes the MPEG-4 frames out again. The H.264 loop empties the
 * video ring too, putting start codes in front of units before decoding them. The loops meet in
 * the session: run flags end them, size and motion are kept there, and the retry fields decide
 * whether a failed receive loop restarts the connection or shows the channel as disconnected.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "viewer/connections/AvsDataPacketHeader.h"
#include "viewer/connections/AvsFrameHeader.h"
#include "viewer/connections/AvsObject.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/ChannelStreams.h"
#include "viewer/connections/DirectCameraThreads.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/ModelKinds.h"
#include "viewer/shell/TilePictureOutput.h"

namespace ws {

namespace {

using Clock = std::chrono::steady_clock;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A buffer allocated at thread start without touching its pages.
std::unique_ptr<uint8_t[]> AllocateBuffer(std::size_t bytes) {
    // Gives null instead of throwing when memory is short, so each caller has to test the result.
    // The bytes are uninitialised; only what a receive or copy has filled may be read.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

// While an RTSP session plays, its motion mark becomes the channel's.
void TakeRtspMotion(AvsObject& session) {
    if (session.rtspSessionUp == 0) {
        return;
    }
    RtspStreamSession* stream = session.Streams().rtspData.Session();
    // The exchange takes the mark, so one mark raises the channel's flag once. This function never
    // lowers the flag; the decode loops do that after a frame.
    if (stream != nullptr && stream->Motion().exchange(0) == 1) {
        session.motion = 1;
    }
}

// The camera saw motion: the recording side starts a motion event when it should.
void SignalMotion(AvsObject& session) {
    if (session.motion == 1) {
        session.Events().MotionSignal();
    }
}

void AppendDisconnected(AvsObject& session, bool skipRepeat) {
    session.Events().AppendEventLine(CameraEventLine(session.Channel(), "Disconnected"),
                                     skipRepeat);
}

// Next keeps the pull loop going, also after an unanswered wait that is still within the idle
// limit. Leave means that limit was passed. DataThreadProc treats the three failures alike;
// PictureFailure also covers a length of zero or one above the picture buffer.
enum class PullStep { Next, Leave, SendFailure, HeaderFailure, PictureFailure };

// One request and its answer, under the command lock (released on every path).
PullStep PullOnePicture(AvsObject& session, uint8_t* picture, int& idle) {
    CameraLink& link = session.Link();
    // Keeps request, header and picture together on the control socket, so that no other holder of
    // this lock can put a command between them. It is held until the return, so recording and
    // drawing below run under it too.
    std::lock_guard lock(link.CommandLock());
    AvsCommandMessage request;
    request.type = AvsCommandMessage::kFrameRequest;
    const std::vector<uint8_t> bytes = request.Encode();
    platform::TcpSocket& socket = link.ControlSocket();
    if (tcp_send(socket, bytes.data(), static_cast<long>(bytes.size())) !=
        static_cast<long>(bytes.size())) {
        return PullStep::SendFailure;
    }
    std::array<uint8_t, AvsFrameHeader::kSize> head{};
    const long got = tcp_recv(socket, head.data(), static_cast<long>(head.size()),
                              link.Timeouts().commandReceive);
    if (got < 0) {
        return PullStep::HeaderFailure;
    }
    if (got == 0) {
        // An empty wait counts as 100 ms whatever the receive time-out is, and a header sets the
        // count back. With a limit of 1000 the tenth empty wait in a row still gives Next; the
        // eleventh reaches 1100 and gives Leave.
        idle += 100;
        return idle > session.timings.idleLimitMs ? PullStep::Leave : PullStep::Next;
    }
    const auto header = AvsFrameHeader::Decode(head);
    // The header alone counts as proof that the camera answers: it clears the idle and retry
    // counts and arms auto-reconnect before the picture is read, so a failure in the picture
    // itself finds reconnecting armed.
    idle = 0;
    session.KX2864_Connect_RetryNum = 0;
    session.kx2864LastError = 0;
    session.KX2864_AutoReConnect = 1;
    session.width = header->width;
    session.height = header->height;
    session.frameRate = header->frameRate;
    session.motion = header->motion != 0 ? 1 : 0;

    const uint32_t length = header->pictureLength;
    // The length comes from the camera, so it is checked before the receive writes into picture,
    // which has room for kPictureBufferBytes only. The order of the conditions matters.
    if (length == 0 || length > AvsObject::kPictureBufferBytes ||
        tcp_recv(socket, picture, static_cast<long>(length), link.Timeouts().commandReceive) !=
            static_cast<long>(length)) {
        return PullStep::PictureFailure;
    }
    // The exchange consumes the request, so one request saves at most one picture. The file gets
    // the JPEG bytes as received, without a decode.
    if (session.snapshotRequest.exchange(0) == 1 && session.Picture() != nullptr) {
        session.Picture()->SaveSnapshot(picture, length);
    }
    // Every JPEG picture is a key frame; recording goes on whatever the window shows.
    session.Events().RecordVideoFrame(picture, length, true);
    if (session.Events().ShowsChannel()) {
        session.Media().DecodeMjpegAndDraw(picture, length, session.motion);
    }
    SignalMotion(session);
    return PullStep::Next;
}

}  // namespace

void DataThreadProc(AvsObject& session) {
    std::unique_ptr<uint8_t[]> picture = AllocateBuffer(AvsObject::kPictureBufferBytes);
    if (!picture) {
        session.Events().ShowMessage("allocated buffer failed!");
        return;
    }
    session.Events().StartScheduleRecording();
    SleepMs(10);
    CameraLink& link = session.Link();
    int idle = 0;
    // Dated an hour back so that the first request need not wait for the spacing to pass.
    auto lastRequest = Clock::now() - std::chrono::hours(1);
    PullStep step = PullStep::Next;
    while (session.pullRun == 1) {
        // Spacing runs from request to request, not from the end of an answer: with 200 ms spacing
        // and an answer that took 150, about 50 ms are left. Waiting in steps of 10 ms lets the
        // loop notice a cleared pullRun soon.
        if (link.connected == 0 ||
            Clock::now() - lastRequest < std::chrono::milliseconds(session.timings.pullSpacingMs)) {
            SleepMs(10);
            continue;
        }
        lastRequest = Clock::now();
        step = PullOnePicture(session, picture.get(), idle);
        if (step == PullStep::Leave) {
            session.Events().ShowMessage("Receiving data is timeout!,Begin Reconnect to IPCam");
            break;
        }
        if (step != PullStep::Next) {
            break;
        }
        SleepMs(10);
    }
    session.Events().StopScheduleRecording();
    // Next here means that pullRun was cleared, and Leave that the idle limit was passed. Neither
    // goes through RestartConnection, unlike the failures below.
    if (step == PullStep::Next || step == PullStep::Leave) {
        AppendDisconnected(session, true);
        ShowDisconnected(session);
        FinishReconnect(session);
        return;
    }
    session.Events().StopManualRecording();
    link.connected = 0;
    // A camera that went away fails the next send as often as the next receive, so a
    // send failure reconnects like a header failure while auto-reconnect is armed.
    if (session.KX2864_AutoReConnect != 0) {
        session.kx2864LastError = errno;
        RestartConnection(session);
        // Leaves without the event line and the disconnected caption, because a fresh connect
        // thread has taken over.
        return;
    }
    AppendDisconnected(session, false);
    ShowDisconnected(session);
    FinishReconnect(session);
}

void KX7752_DataThreadProc(AvsObject& session) {
    MediaChannel& media = session.Media();
    CameraLink& link = session.Link();
    // The rings are emptied before the decode worker starts, so that it does not take frames left
    // from an earlier connection.
    media.ClearRings();
    media.ResetMpeg4Size();
    session.StartWorker(AvsObject::Role::Mpeg4Decode, session.mpeg4DecodeRun, VideoThreadProc);
    SleepMs(10);
    session.Events().StartScheduleRecording();
    SleepMs(10);
    if (session.Events().SoundOn()) {
        session.audioPlaybackRun = 1;
        session.Events().StartAudioThread();
    }
    std::unique_ptr<uint8_t[]> buffer = AllocateBuffer(AvsObject::kAvBufferBytes);
    session.motion = 0;
    // A failed allocation is handled as a receive failure: the loop is skipped, but the worker,
    // recording and sound started above still go through the clean-up below.
    bool receiveFailure = buffer == nullptr;
    int idle = 0;
    platform::TcpSocket& socket = link.DataSocket();
    while (!receiveFailure && session.avDataRun == 1) {
        // The short wait lets a cleared avDataRun be noticed within about 100 ms, and is the
        // reason why each time-out adds 100 to idle.
        const auto ready = socket.WaitReadable(std::chrono::milliseconds(100));
        if (ready != platform::TcpSocket::Wait::Ready) {
            if (ready == platform::TcpSocket::Wait::Failed) {
                SleepMs(100);  // a failed wait is ignored, but paced like a time-out
            }
            idle += 100;
            if (idle > session.timings.idleLimitMs) {
                receiveFailure = true;
            }
            continue;
        }
        // Data that is readable before connected is set stays in the socket until a later pass.
        if (link.connected == 0) {
            SleepMs(10);
            continue;
        }
        idle = 0;
        std::array<uint8_t, AvsDataPacketHeader::kSize> head{};
        if (link.RecvExact(socket, head.data(), static_cast<long>(head.size())) <= 0) {
            receiveFailure = true;
            break;
        }
        const auto header = AvsDataPacketHeader::Decode(head);
        // The flag is only raised here. VideoThreadProc lowers it after a frame, so a mark that
        // arrives with an audio packet lasts until a video frame has been handled.
        if (header->motion == 1 && session.motion == 0) {
            session.motion = 1;
        }
        const uint32_t length = header->payloadLength;
        // The length is checked against the buffer before anything is written to it. A length of
        // zero is valid here and skips the receive, while the JPEG path treats it as a failure.
        if (length > AvsObject::kAvBufferBytes ||
            (length > 0 && link.RecvExact(socket, buffer.get(), static_cast<long>(length)) <= 0)) {
            receiveFailure = true;
            break;
        }
        // The retry state is reset only after header and payload have both arrived, so a
        // connection that breaks inside its first packet does not clear the retry count.
        session.KX7752_MPEG4_AutoReConnect = 1;
        session.KX7752_MPEG4_Connect_RetryNum = 0;
        session.kx7752LastError = 0;
        if (header->kind == AvsDataPacketHeader::kVideo) {
            media.PushVideo(buffer.get(), length, header->width, header->height);
        } else if (header->kind == AvsDataPacketHeader::kAudio) {
            media.PushAudio(buffer.get(), length);
        }
        // Kind 2 is skipped; other kinds are a header error and dropped.
    }
    session.Events().StopScheduleRecording();
    session.Events().StopManualRecording();
    session.StopWorker(AvsObject::Role::Mpeg4Decode, session.mpeg4DecodeRun);
    // The sound thread started here ends on every way out.
    session.audioPlaybackRun = 0;
    session.Events().StopAudioThread();
    // avDataRun tells a lost camera from a requested stop: once it has been cleared, a failing
    // receive must not start a new connect thread and ends in the disconnected state instead.
    if (receiveFailure && session.KX7752_MPEG4_AutoReConnect != 0 && session.avDataRun == 1) {
        link.CloseDataSocket();
        session.kx7752LastError = errno;
        RestartConnection(session);
        return;
    }
    AppendDisconnected(session, true);
    ShowDisconnected(session);
    if (receiveFailure && session.avDataRun == 1) {
        session.Events().ShowMessage(
            "Camera " + std::to_string(session.Channel() + 1) + ": " +
            session.Events().Text("MessageBox", "Message_ReceivingDataTimeout"));
    }
    link.CloseDataSocket();
    FinishReconnect(session);
}

namespace {

// A frame that begins with a visual object, visual object sequence or group-of-VOP
// start code.
bool IsMpeg4KeyFrame(const std::vector<uint8_t>& frame) {
    // Only the first four bytes count: 00 00 01 B0 passes, while 00 00 01 B6, a frame that opens
    // directly with a VOP, does not.
    if (frame.size() < 4 || frame[0] != 0 || frame[1] != 0 || frame[2] != 1) {
        return false;
    }
    return frame[3] == 0x00 || frame[3] == 0xB0 || frame[3] == 0xB3;
}

}  // namespace

void VideoThreadProc(AvsObject& session) {
    MediaChannel& media = session.Media();
    std::vector<uint8_t> frame;
    frame.reserve(256 * 1024);
    while (session.mpeg4DecodeRun == 1) {
        int32_t frameWidth = 0;
        int32_t frameHeight = 0;
        if (session.Link().connected == 0 || !media.PopVideo(frame, frameWidth, frameHeight)) {
            SleepMs(10);
            continue;
        }
        session.width = frameWidth;
        session.height = frameHeight;
        TakeRtspMotion(session);
        SignalMotion(session);
        // Recording comes before the window check and does not depend on it, so a hidden channel
        // is still recorded but not decoded.
        session.Events().RecordVideoFrame(frame.data(), frame.size(), IsMpeg4KeyFrame(frame));
        if (session.Events().ShowsChannel()) {
            media.DecodeMpeg4(frame.data(), frame.size(), frameWidth, frameHeight,
                              session.Channel(), session.motion);
        }
        session.motion = 0;
    }
}

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
// The NAL type of an FU-A fragment in the RTP payload format for H.264.
constexpr uint8_t kFuA = 28;

// Rebuilds one unit behind a start code: a fragmentation unit gets its NAL header back.
std::size_t RebuildNalUnit(const std::vector<uint8_t>& unit, uint8_t* out, std::size_t room) {
    // Zero tells the caller to drop the unit. The test uses the full unit size, although a
    // fragment ends up one byte shorter.
    if (unit.empty() || unit.size() + sizeof kStartCode > room) {
        return 0;
    }
    std::copy(std::begin(kStartCode), std::end(kStartCode), out);
    // The first byte carries the reference bits and the second the real type: 7C 85 gives (85 &
    // 1F) | (7C & 60) = 65 hex, an IDR slice. The copy starts at the second byte, which the
    // rebuilt header then overwrites.
    if ((unit[0] & 0x1F) == kFuA && unit.size() >= 2) {
        std::copy(unit.begin() + 1, unit.end(), out + sizeof kStartCode);
        out[sizeof kStartCode] = static_cast<uint8_t>((unit[1] & 0x1F) | (unit[0] & 0x60));
        return sizeof kStartCode + unit.size() - 1;
    }
    std::copy(unit.begin(), unit.end(), out + sizeof kStartCode);
    return sizeof kStartCode + unit.size();
}

// Builds start code plus set in buffer, which must hold at least 4 + 128 bytes because no room is
// passed in. A length that is not positive or exceeds the array is ignored.
void FeedParameterSet(AvsObject& session, uint8_t* buffer, const std::array<uint8_t, 128>& set,
                      int32_t length) {
    if (length <= 0 || static_cast<std::size_t>(length) > set.size()) {
        return;
    }
    std::copy(std::begin(kStartCode), std::end(kStartCode), buffer);
    std::copy_n(set.begin(), length, buffer + sizeof kStartCode);
    session.Media().DecodeH264(buffer, sizeof kStartCode + static_cast<std::size_t>(length),
                               session.width, session.height, session.Channel(), 0);
}

// Puts 00 00 00 01 + set in front of out when it fits.
void PrependParameterSet(std::vector<uint8_t>& out, const std::array<uint8_t, 128>& set,
                         int32_t length) {
    if (length > 0 && static_cast<std::size_t>(length) <= set.size()) {
        // Both inserts go to the front, so the set has to go in before its start code.
        out.insert(out.begin(), set.begin(), set.begin() + length);
        out.insert(out.begin(), std::begin(kStartCode), std::end(kStartCode));
    }
}

// True when the Annex B data holds a NAL unit of the type.
bool ContainsNalType(const uint8_t* data, std::size_t length, int type) {
    // The bound keeps the byte after the start code readable. In 00 00 00 01 67 the match is at
    // index 1 and 67 & 1F gives type 7. After a match of another type the scan moves on to that
    // header byte.
    for (std::size_t i = 0; i + 3 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if ((data[i + 3] & 0x1F) == type) {
                return true;
            }
            i += 2;
        }
    }
    return false;
}

// Tells whole Annex B units from bare NAL units, accepting the three-byte and the four-byte start
// code.
bool StartsWithStartCode(const std::vector<uint8_t>& unit) {
    return unit.size() >= 4 && unit[0] == 0 && unit[1] == 0 &&
           (unit[2] == 1 || (unit[2] == 0 && unit[3] == 1));
}

// Records a whole Annex B access unit (as the RTSP data thread assembles them); an IDR
// access unit without parameter sets of its own gets the stored SPS and PPS in front.
void RecordH264AccessUnit(AvsObject& session, const std::vector<uint8_t>& unit,
                          std::vector<uint8_t>& sample) {
    const bool idr = ContainsIdrSlice(unit.data(), unit.size());
    // Units that need nothing added are passed on without a copy. An SPS found in the unit is
    // taken to mean that it brings its own parameter sets.
    if (!idr || ContainsNalType(unit.data(), unit.size(), 7)) {
        session.Events().RecordVideoFrame(unit.data(), unit.size(), idr);
        return;
    }
    sample.assign(unit.begin(), unit.end());
    const CameraLink& link = session.Link();
    // PPS goes first because each call inserts at the front; the result reads SPS, PPS, then the
    // picture.
    PrependParameterSet(sample, link.pps, link.ppsLength);
    PrependParameterSet(sample, link.sps, link.spsLength);
    session.Events().RecordVideoFrame(sample.data(), sample.size(), true);
}

// Records the rebuilt units as access units: parameter sets and SEI wait in sample for
// the next slice and go into the file with it, access unit delimiters are left out, and
// an IDR slice without parameter sets of its own gets the stored SPS and PPS in front,
// so that every file, whenever it starts, opens with its parameter sets.
void RecordH264Unit(AvsObject& session, const uint8_t* unit, std::size_t length,
                    std::vector<uint8_t>& sample, bool& sampleHasSps) {
    if (length <= sizeof kStartCode) {
        return;
    }
    const int type = unit[sizeof kStartCode] & 0x1F;
    if (type == 9) {
        return;
    }
    if (sample.size() + length > sample.capacity()) {
        sample.clear();  // no slice came for too long
        sampleHasSps = false;
    }
    const bool idr = type == 5;
    if (idr && !sampleHasSps) {
        const CameraLink& link = session.Link();
        PrependParameterSet(sample, link.pps, link.ppsLength);
        PrependParameterSet(sample, link.sps, link.spsLength);
    }
    sampleHasSps = sampleHasSps || type == 7;
    sample.insert(sample.end(), unit, unit + length);
    // Only slices, types 1 and 5, complete a sample. Anything else stays in sample, which is why
    // the caller must pass the same vector and flag each time.
    if (type != 1 && type != 5) {
        return;
    }
    session.Events().RecordVideoFrame(sample.data(), sample.size(), idr);
    sample.clear();
    sampleHasSps = false;
}

}  // namespace

void H264DecThreadProc(AvsObject& session) {
    MediaChannel& media = session.Media();
    CameraLink& link = session.Link();
    std::unique_ptr<uint8_t[]> buffer = AllocateBuffer(AvsObject::kAvBufferBytes);
    if (!buffer) {
        return;
    }
    if (media.OpenH264Decoder(session.width, session.height) != 0) {
        session.Events().ShowMessage("H264 init failed!");
        return;
    }
    if (link.connected != 0) {
        // The SPS has to reach the decoder before the PPS, which refers to it.
        FeedParameterSet(session, buffer.get(), link.sps, link.spsLength);
        FeedParameterSet(session, buffer.get(), link.pps, link.ppsLength);
    }
    std::vector<uint8_t> unit;
    unit.reserve(256 * 1024);
    std::vector<uint8_t> sample;
    // Room for the largest rebuilt unit plus both parameter sets with their start codes, 2 * (4 +
    // 128) = 264 bytes more. RecordH264Unit uses this capacity as its limit for waiting units.
    sample.reserve(AvsObject::kAvBufferBytes + 2 * (sizeof kStartCode + 128));
    bool sampleHasSps = false;
    while (session.h264DecodeRun == 1) {
        int32_t unitWidth = 0;
        int32_t unitHeight = 0;
        if (link.connected == 0 || !media.PopVideo(unit, unitWidth, unitHeight)) {
            SleepMs(10);
            continue;
        }
        const std::size_t length = RebuildNalUnit(unit, buffer.get(), AvsObject::kAvBufferBytes);
        if (length == 0) {
            continue;
        }
        session.width = unitWidth;
        session.height = unitHeight;
        // A whole access unit is recorded from unit, not from buffer, where RebuildNalUnit has put
        // a further start code in front. Recording comes before the sync check below, so it does
        // not wait for the display.
        if (StartsWithStartCode(unit)) {
            RecordH264AccessUnit(session, unit, sample);
        } else {
            RecordH264Unit(session, buffer.get(), length, sample, sampleHasSps);
        }
        // Until the picture is in step, only a unit with an IDR slice is decoded.
        if (media.displaySync == 0 && !ContainsIdrSlice(buffer.get(), length)) {
            continue;
        }
        TakeRtspMotion(session);
        SignalMotion(session);
        media.DecodeH264(buffer.get(), length, unitWidth, unitHeight, session.Channel(),
                         session.motion);
        // Lowered only after a decoded unit, so motion seen while units are being skipped is kept
        // for the first one that is decoded.
        session.motion = 0;
    }
}

}  // namespace ws
