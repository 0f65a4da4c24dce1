/*
 * Plays one QX session's forwarded stream and then takes the session down. QX_DataThreadProc is
 * the thread's body: it enters PlayStream when the entry has a port and the run flag is still 1,
 * and calls EndSession in either case. PlayStream reads packets in a loop and passes them to the
 * recorder, the decoders, the tile and the sound output. One stop test, made of the run flag and
 * Ovrac's channel status, ends both the loop and a blocking read inside the input. The generation
 * read at the start decides at the end whether the Ovrac channel is still this thread's to give
 * back.
 */
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "viewer/connections/AvsObject.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/DirectCameraThreads.h"
#include "viewer/connections/OvraLink.h"
#include "viewer/connections/QxStreamInput.h"
#include "viewer/connections/QxThreads.h"
#include "viewer/shell/CameraEntry.h"
#include "viewer/shell/ChannelStatus.h"
#include "viewer/shell/DebugTrace.h"
#include "viewer/shell/TilePictureOutput.h"

namespace ws {

namespace {

// A packet that begins with a video object, visual object sequence or group-of-VOP start
// code: where a recording of the MPEG-4 stream may begin.
bool StartsWithMpeg4SyncCode(const uint8_t* data, std::size_t size) {
    // The size test comes first, so the four bytes exist. 00 00 01 B0 counts; 00 00 01 B6, a plain
    // picture, does not, nor does a start code further inside the packet.
    return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 &&
           (data[3] == 0x00 || data[3] == 0xB0 || data[3] == 0xB3);
}

void DrawPicture(AvsObject& session, const DecodedPicture& picture) {
    // Stored before the tile is looked at, so the session knows the picture size even while it has
    // no tile.
    session.width = picture.width;
    session.height = picture.height;
    TilePictureOutput* tile = session.Picture();
    if (tile == nullptr) {
        return;
    }
    const int channel = session.Channel();
    if (tile->UsesDirectDraw()) {
        tile->DrawPicture(channel, picture.width, picture.height, picture.pixelFormat,
                          picture.planes, 0);
    } else {
        tile->DrawPictureGdi(channel, picture.width, picture.height, picture.pixelFormat,
                             picture.planes, 0);
    }
}

// Called once per stream, for the first packet of whatever kind. Connected is therefore shown when
// data has arrived, not when the port was opened.
void OnFirstPacket(AvsObject& session) {
    session.status = kStatusConnected;
    session.Events().SetCaption("");
    session.Events().PostStatus(kStatusConnected);
    session.Events().StartScheduleRecording();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void OnVideoPacket(AvsObject& session, QxStreamInput& input, const QxStreamInput::Packet& packet) {
    // Either sign is enough: the demuxer's flag or the start code. The packet is recorded before
    // it is decoded, so a recording does not depend on the decoder accepting it.
    const bool keyFrame = packet.keyFrame || StartsWithMpeg4SyncCode(packet.data, packet.size);
    session.Events().RecordVideoFrame(packet.data, packet.size, keyFrame);
    input.DecodeVideo([&session](const DecodedPicture& picture) { DrawPicture(session, picture); });
}

// Records the undecoded packet and plays what it decodes to. A packet the decoder refuses
// (a datagram lost on the way) is dropped; the stream goes on.
void OnAudioPacket(AvsObject& session, QxStreamInput& input, const QxStreamInput::Packet& packet,
                   std::vector<int16_t>& pcm) {
    if (!input.DecodeAudio(pcm)) {
        DebugTraceFormat("QX channel %d: sound packet of %zu bytes not decoded\n",
                         session.Channel(), packet.size);
        return;
    }
    const CameraEntry& entry = session.Entry();
    // The two settings act apart: cam_video_only keeps sound out of the recording, while cam_mute
    // and SoundOn govern playback. A muted camera's sound is still recorded.
    if (entry.cam_video_only == 0) {
        session.Events().RecordAudioPacket(packet.data, packet.size);
    }
    // A decoder may accept a packet and give no samples yet, so pcm can be empty here after a
    // successful decode.
    if (!pcm.empty() && session.Events().SoundOn() && entry.cam_mute == 0) {
        session.Events().PlayPcm32k(pcm.data(), pcm.size());
    }
}

void PlayStream(AvsObject& session, int index, uint16_t port) {
    connections::OvraLink& link = session.Ovra();
    // Handed to the input as well, where libavformat polls it during blocking calls. Without that,
    // a silent port would hold the thread past a stop.
    auto stopped = [&session, &link, index] {
        return session.qxDataRun != 1 || link.channelStatus(index) != 0;
    };
    QxStreamInput input(stopped);
    if (input.Open(port) != QxStreamInput::OpenResult::Opened) {
        return;
    }
    std::vector<int16_t> pcm;
    bool first = true;
    while (!stopped()) {
        QxStreamInput::Packet packet;
        // A read broken off by the stop test comes back as Failed, so an ordinary stop can also
        // leave through that branch.
        const QxStreamInput::ReadResult read = input.Read(packet);
        if (read == QxStreamInput::ReadResult::EndOfInput) {
            DebugTrace("url_feof is true\n");
            break;
        }
        if (read == QxStreamInput::ReadResult::Failed) {
            DebugTrace("av_read_frame(pFormatCtx, &packet) < 0 \n");
            break;
        }
        if (first) {
            first = false;
            OnFirstPacket(session);
        }
        if (packet.kind == QxStreamInput::PacketKind::Video && packet.size > 0) {
            OnVideoPacket(session, input, packet);
        } else if (packet.kind == QxStreamInput::PacketKind::Audio && packet.size > 0) {
            OnAudioPacket(session, input, packet, pcm);
        }
    }
    DebugTrace("av_read_frame <= 0\n");
}

// Also runs when PlayStream was skipped or could not open the stream, so it does not rely on
// OnFirstPacket having run.
void EndSession(AvsObject& session, uint32_t generation) {
    ChannelEvents& events = session.Events();
    events.SetCaption(ChannelCaption(session, "Message_Disconnected"));
    events.PostRepaint();
    session.qxDataRun = 0;
    session.status = kStatusNoSignal;
    events.PostStatus(kStatusNoSignal);
    events.StopScheduleRecording();
    // A thread of an earlier connect leaves the entry of a newer one alone.
    const int index = session.qxGeneration == generation ? session.ovracChannel.exchange(-1) : -1;
    // The exchange left -1 behind, so this thread and QxResetConnectInfo cannot both get the
    // index, and STOP is sent once.
    if (index >= 0) {
        DebugTraceFormat("Reset %d Connect Info", index);
        session.Ovra().SendSTOP(index);
        session.Ovra().ResetChannelInfo(index);
    }
    events.AppendEventLine(QxDisconnectedLine(session.Channel(), std::time(nullptr)), true);
}

}  // namespace

int QX_DataThreadProc(AvsObject& session) {
    // Read before anything else. StartQxConnect raises the number, so a thread that outlives its
    // stop wait finds a different value in EndSession.
    const uint32_t generation = session.qxGeneration;
    DebugTraceFormat("Begin %d QX_DataThreadProc\n", session.Channel());
    const int index = session.ovracChannel;
    const uint16_t port = session.Ovra().channelStreamPort(index);
    // Port 0 is an expected case: the connect thread also starts this one after a refusal, and the
    // session then goes straight to its end.
    if (port != 0 && session.qxDataRun == 1) {
        PlayStream(session, index, port);
    }
    EndSession(session, generation);
    return 1;
}

std::string QxDisconnectedLine(int channel, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    // tm_mon counts from 0, as does the channel. For channel 0 on 5 March at 09:07:02 the text is
    // "3/5 9:7:2, Camera 1, Disconnected".
    std::snprintf(text, sizeof text, "%d/%d %d:%d:%d, Camera %d, Disconnected", local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, channel + 1);
    return text;
}

}  // namespace ws
