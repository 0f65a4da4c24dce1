/*
 * Carries camera media from a record's socket to the viewer. A datagram is sorted by the record's
 * mode and its magic; sequenced packets go into the window's receiver, which calls back with
 * frames in play-out, and these pass through playback, recorder and forwarder. State is kept per
 * window number in g_media, while records are looked up afresh for each use. A send failure only
 * marks the window, and the marked windows are closed at the end of a receive or play-out pass.
 */
#include "p2pclient/MediaPath.h"

#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <memory>

#include "p2pclient/CameraPlayback.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/MediaForwarding.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracRecording.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/RobustReceiver.h"
#include "p2pclient/TunnelCommand.h"

namespace ws::ovrac {

namespace {

constexpr uint8_t kKeyFrameIndication = WIN_PLAYOUT;

// The receiver is made on the first sequenced packet. closePending is set by a failed send and
// consumed by closePendingWindows.
struct MediaWindow {
    std::unique_ptr<RobustReceiver> receiver;
    MediaForwarder forwarder;
    bool closePending = false;
};

std::array<MediaWindow, kViewerWindows> g_media;

// The record that carries a window's sequenced media: the media record, else a tunnel's video
// record.
SockInfo* mediaRecordOf(int window) {
    if (SockInfo* media = WindowSockInfo(window, VIDEO_MEDIA_SOCK))
        return media;
    SockInfo* video = WindowSockInfo(window, VIDEO_P2PD_SOCK);
    return (video != nullptr && video->isTunnel()) ? video : nullptr;
}

bool sendToCamera(int window, std::span<const uint8_t> packet) {
    SockInfo* s = mediaRecordOf(window);
    if (s == nullptr || !s->sock.isOpen())
        return false;
    if (!s->isTunnel())
        return s->sock.sendTo(packet, s->peer) == static_cast<long>(packet.size());
    // Through a tunnel the packet travels behind a prefix naming the channel type and tunnel id;
    // success then means that the whole prefixed datagram was sent.
    const auto datagram =
        PrefixedTunnelDatagram({TUNNEL_OP_MEDIA_ACK, s->ch_type, s->tunnelId, 0, 1}, packet);
    return s->sock.sendTo(datagram, s->peer) == static_cast<long>(datagram.size());
}

void setFlag(uint8_t& flags, uint8_t bit, bool on) {
    flags = static_cast<uint8_t>(on ? flags | bit : flags & ~bit);
}

// A frame (or the part of it up to the ring's end) that play-out hands on.
int playedFrame(int window, std::span<const uint8_t> bytes, const PlayedFrame& frame) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    SockInfo* s = mediaRecordOf(window);
    // Without a record the frame is still forwarded; ForwardVideo2OSR then skips the recorder.
    if (s != nullptr)
        s->lastFrameNo = frame.frameNo;
    w.lastFrameMs = GetMonotonicMs();
    if (const RobustReceiver* rx = g_media[static_cast<size_t>(window)].receiver.get())
        setFlag(w.flags, kKeyFrameIndication, rx->keyFrameIndication());
    return ForwardVideo2OSR(s, bytes, window, &frame);
}

RobustReceiver& receiverOf(int window) {
    auto& slot = g_media[static_cast<size_t>(window)].receiver;
    if (!slot) {
        // The callbacks capture the window number, not a record, so the receiver can outlive a
        // record: each callback looks up the window's current one.
        RobustReceiverPorts ports;
        ports.nowMs = [] { return GetMonotonicMs(); };
        ports.sendToCamera = [window](std::span<const uint8_t> p) {
            return sendToCamera(window, p);
        };
        ports.forward = [window](std::span<const uint8_t> bytes, const PlayedFrame& frame) {
            return playedFrame(window, bytes, frame);
        };
        slot = std::make_unique<RobustReceiver>(std::move(ports));
    }
    return *slot;
}

// A send can fail inside a receiver's callback, where freeing the window's receiver would destroy
// the object that is still running. The close therefore waits until the receiver has returned.
void closePendingWindows() {
    for (size_t w = 0; w < kViewerWindows; ++w) {
        if (!g_media[w].closePending)
            continue;
        // The mark is cleared before the close, so one failure leads to one close.
        g_media[w].closePending = false;
        CloseWindowInfo(static_cast<int>(w));
    }
}

// Frames of camera-storage playback whose file id the window ignores are not forwarded.
bool ignoredPlaybackFrame(windowInfo& w, const PlayedFrame& frame) {
    if (w.ignoreFileId && frame.fileId == w.ignoredFileId) {
        LogMsgIf(LOG_PLAYBACK, "\n Ignore this file_id %d\n", frame.fileId);
        return true;
    }
    // Only a frame that is let through updates the current file id; an ignored one leaves it as it
    // was.
    w.currentFileId = frame.fileId;
    return false;
}

// True when another viewer window forwards to that port (the viewer may not have bound it yet).
bool streamedToByOtherWindow(int window, uint16_t port) {
    for (size_t w = 0; w < kViewerWindows; ++w) {
        const MediaForwarder& other = g_media[w].forwarder;
        // Comparing ports is enough because CreateBindingWithOSR aims the windows at the viewer's
        // address and only the port tells them apart.
        if (static_cast<int>(w) != window && other.isOpen() && other.target().port == port)
            return true;
    }
    return false;
}

}  // namespace

int RecvMediaChannelPkt(SockInfo& sockInfo, std::span<const uint8_t> datagram,
                        const platform::Ipv4Endpoint& source) {
    // A datagram from another source returns before the counters below are refilled, so it cannot
    // keep the channel alive.
    if (source != sockInfo.peer) {
        LogMsgIf(LOG_WARNING, "\n RecvMediaChannelPkt - datagram from %s:%d dropped\n",
                 source.addressText().c_str(), source.port);
        return 0;
    }
    // Any media traffic proves the channel alive.
    if (sockInfo.controlSubState == STATE_KEEP_ALIVE)
        sockInfo.resendCount = kMediaKeepAliveSends;
    else if (sockInfo.controlSubState == STATE_TUNNEL_KEEP_ALIVE)
        sockInfo.resendCount = kTunnelKeepAliveSends;
    // Once mediaUp is set, the leading magic decides between sequenced media and control. Before
    // that, the record's robust flag selects sequenced media, and without it the datagram is
    // forwarded as raw media, with no frame details.
    if (sockInfo.mediaUp) {
        auto magic = LeadingMagic(datagram);
        if (magic && *magic == kRobustMagic) {
            RobustProcess(sockInfo, datagram);
        } else if (magic && *magic == kControlOverMediaMagic) {
            HandleControlMsgOverMedia(sockInfo, datagram);  // may free the record
        } else {
            LogMsgIf(LOG_WARNING, "\n unknow packet id 0x%x\n", magic.value_or(0));
        }
    } else if (sockInfo.robust) {
        RobustProcess(sockInfo, datagram);
    } else {
        ForwardVideo2OSR(&sockInfo, datagram, -1, nullptr);
    }
    // sockInfo may be gone by now, so this step works from window numbers alone; do not read the
    // record after the dispatch above.
    closePendingWindows();
    return 0;
}

int RobustProcess(SockInfo& sockInfo, std::span<const uint8_t> packet) {
    const int window = FindWindowNo(&sockInfo, nullptr);
    if (!IsViewerWindow(window)) {
        LogMsgIf(LOG_WARNING, "\n RobustProcess - no viewer window for sockInfo %p\n",
                 static_cast<void*>(&sockInfo));
        return -4;
    }
    // Arriving media also refills the resend count of the window's control channel, so that
    // channel is not given up while media still flows.
    if (SockInfo* control = WindowSockInfo(window, CONTROL_MEDIA_SOCK); control != nullptr) {
        if (control->state == STATE_KEEP_ALIVE)
            control->resendCount = kKeepAliveSends;
        else if (control->state == STATE_TUNNEL_KEEP_ALIVE)
            control->resendCount = kTunnelKeepAliveSends;
    }
    RobustReceiver& rx = receiverOf(window);
    const int rc = rx.process(packet);
    if (rc == RobustReceiver::BAD_MAGIC)
        LogMsgIf(LOG_WARNING, "\n RobustProcess - [%d] packet without the media magic\n", window);
    // A packet refused for its magic or length has no usable offset, so the record keeps the
    // previous one.
    if (rc != RobustReceiver::BAD_MAGIC && rc != RobustReceiver::BAD_LENGTH)
        sockInfo.lastRxOffset = rx.lastOffset();
    return rc;
}

// The checks run in a fixed order: window, ignored playback file, playback handler, forward
// socket, empty data. Only then are the bytes recorded and sent, so a window without a forward
// socket records nothing here.
int ForwardVideo2OSR(SockInfo* sockInfo, std::span<const uint8_t> data, int window,
                     const PlayedFrame* frame) {
    if (window < 0 && sockInfo != nullptr)
        window = FindWindowNo(sockInfo, nullptr);
    if (!IsViewerWindow(window))
        return -2;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (w.inPlayback() && frame != nullptr && ignoredPlaybackFrame(w, *frame))
        return -3;
    // When PlaybackFrame returns true it has dealt with the frame, which then goes neither to the
    // recorder nor to the forwarder and still counts as sent.
    if (w.inPlayback() && frame != nullptr && sockInfo != nullptr &&
        PlaybackFrame(*sockInfo, window, data, *frame))
        return MediaForwarder::SENT;
    MediaWindow& media = g_media[static_cast<size_t>(window)];
    if (!media.forwarder.isOpen())
        return MediaForwarder::NO_SOCKET;
    if (data.empty())
        return MediaForwarder::SENT;
    // Recording comes before the pause is applied, so a paused window goes on recording.
    if (sockInfo != nullptr) {
        if (frame != nullptr) {
            const ForwardedFrameInfo info{frame->keyFrame, frame->frameNo, frame->timestampMs};
            RecordForwardedFrame(*sockInfo, window, data, &info);
        } else {
            RecordForwardedFrame(*sockInfo, window, data, nullptr);
        }
    }
    // The window flag is the lasting pause state. It is copied before each send because closing or
    // reopening the forwarder clears the forwarder's own flag.
    media.forwarder.setPaused((w.flags & WIN_PAUSED) != 0);
    const int result = media.forwarder.forward(data);
    const int error = media.forwarder.lastError();
    // lastError keeps its value after a later success, so it counts only together with
    // SEND_FAILED. The listed errors are passing conditions: the rest of these bytes is lost but
    // the socket stays. Any other error closes the socket at once and leaves the window for
    // closePendingWindows.
    if (result == MediaForwarder::SEND_FAILED && error != EINTR && error != EAGAIN &&
        error != ENOBUFS && error != EWOULDBLOCK) {
        media.forwarder.close();
        media.closePending = true;
    }
    return result;
}

uint32_t CreateBindingWithOSR(SockInfo& sockInfo) {
    const int window = FindWindowNo(&sockInfo, nullptr);
    if (!IsViewerWindow(window))
        return 0;
    MediaWindow& media = g_media[static_cast<size_t>(window)];
    media.forwarder.close();
    const auto port = ChooseStreamPort(
        [] { return RandomU16(); },
        [window](uint16_t candidate) { return streamedToByOtherWindow(window, candidate); });
    if (!port)
        return 0;
    const platform::Ipv4Endpoint target{g_client.viewerAddress.address, *port};
    if (!media.forwarder.open(target))
        return 0;
    // 0 is free to mean failure because chosen ports start at 40000. On a little-endian host port
    // 40000 (0x9C40) is returned as 0x409C.
    return htons(*port);
}

void PlayOut2() {
    for (size_t w = 0; w < kViewerWindows; ++w) {
        // A receiver whose window has no media record is skipped but kept, so it can go on when a
        // record is attached again.
        if (g_media[w].receiver && mediaRecordOf(static_cast<int>(w)) != nullptr)
            g_media[w].receiver->playOut();
    }
    closePendingWindows();
}

void RobustAskResendCheckGeneric() {
    for (size_t w = 0; w < kViewerWindows; ++w) {
        if (g_media[w].receiver && mediaRecordOf(static_cast<int>(w)) != nullptr)
            g_media[w].receiver->resendCheck();
    }
}

void RunMediaPass() {
    PlayOut2();
    RobustAskResendCheckGeneric();
}

void SetMediaPaused(int window, bool paused) {
    // Only the flag changes here; it takes effect at the next ForwardVideo2OSR call for the
    // window.
    if (IsViewerWindow(window))
        setFlag(g_windowInfo[static_cast<size_t>(window)].flags, WIN_PAUSED, paused);
}

uint16_t MediaStreamPort(int window) {
    if (!IsViewerWindow(window))
        return 0;
    const MediaForwarder& f = g_media[static_cast<size_t>(window)].forwarder;
    return f.isOpen() ? f.target().port : 0;
}

void UDPForwardClear(int window) {
    if (IsViewerWindow(window))
        g_media[static_cast<size_t>(window)].forwarder.close();
}

void ResetMediaReceiver(int window) {
    // The next sequenced packet makes a fresh receiver through receiverOf. Do not call this from a
    // receiver's callback, as it would destroy the running receiver.
    if (IsViewerWindow(window))
        g_media[static_cast<size_t>(window)].receiver.reset();
}

void CloseMediaWindow(int window) {
    if (!IsViewerWindow(window))
        return;
    MediaWindow& media = g_media[static_cast<size_t>(window)];
    media.receiver.reset();
    media.forwarder.close();
    // Clearing the mark keeps an old send failure from closing a later use of the same window
    // number.
    media.closePending = false;
}

RobustReceiver* MediaReceiverOf(int window) {
    return IsViewerWindow(window) ? g_media[static_cast<size_t>(window)].receiver.get() : nullptr;
}

MediaForwarder* MediaForwarderOf(int window) {
    return IsViewerWindow(window) ? &g_media[static_cast<size_t>(window)].forwarder : nullptr;
}

}  // namespace ws::ovrac
