#include "p2pclient/MediaPath.h"

#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <memory>

#include "common/ByteWriter.h"
#include "p2pclient/MediaForwarding.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/RobustReceiver.h"

namespace ws::ovrac {

namespace {

constexpr uint8_t kTunnelPrefixMark = 0x22;
constexpr uint8_t kTunnelAckOp = 0xD5;

struct MediaWindow {
    std::unique_ptr<RobustReceiver> receiver;
    MediaForwarder forwarder;
    bool closePending = false;
};

std::array<MediaWindow, kViewerWindows> g_media;

bool isViewerWindow(int window) {
    return window >= 0 && static_cast<size_t>(window) < kViewerWindows;
}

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
    ByteWriter w(10 + packet.size());
    w.u8(kTunnelPrefixMark).u8(kTunnelAckOp).u8(s->ch_type).u8(0).le32(s->tunnelId).u8(0).u8(1);
    w.bytes(packet);
    return s->sock.sendTo(w.data(), s->peer) == static_cast<long>(w.data().size());
}

RobustReceiver& receiverOf(int window) {
    auto& slot = g_media[static_cast<size_t>(window)].receiver;
    if (!slot) {
        RobustReceiverPorts ports;
        ports.nowMs = [] { return GetMonotonicMs(); };
        ports.sendToCamera = [window](std::span<const uint8_t> p) {
            return sendToCamera(window, p);
        };
        ports.forward = [window](std::span<const uint8_t> bytes, const PlayedFrame&) {
            SockInfo* s = mediaRecordOf(window);
            g_windowInfo[static_cast<size_t>(window)].lastFrameMs = GetMonotonicMs();
            return ForwardVideo2OSR(s, bytes, window);
        };
        slot = std::make_unique<RobustReceiver>(std::move(ports));
    }
    return *slot;
}

void closePendingWindows() {
    for (size_t w = 0; w < kViewerWindows; ++w) {
        if (!g_media[w].closePending)
            continue;
        g_media[w].closePending = false;
        CloseWindowInfo(static_cast<int>(w));
    }
}

}  // namespace

int RecvMediaChannelPkt(SockInfo& sockInfo, std::span<const uint8_t> datagram,
                        const platform::Ipv4Endpoint& source) {
    if (source != sockInfo.peer) {
        LogMsgIf(LOG_WARNING, "\n RecvMediaChannelPkt - datagram from %s:%d dropped\n",
                 source.addressText().c_str(), source.port);
        return 0;
    }
    if (sockInfo.controlSubState == STATE_KEEP_ALIVE)
        sockInfo.resendCount = 10;
    if (sockInfo.mediaUp) {
        auto magic = LeadingMagic(datagram);
        if (magic && *magic == kRobustMagic) {
            RobustProcess(sockInfo, datagram);
        } else if (magic && *magic == kControlOverMediaMagic) {
            LogMsgIf(LOG_CHANNEL, "\n HandleControlMsgOverMedia - not served\n");
        } else {
            LogMsgIf(LOG_WARNING, "\n unknow packet id 0x%x\n", magic.value_or(0));
        }
    } else if (sockInfo.robust) {
        RobustProcess(sockInfo, datagram);
    } else {
        ForwardVideo2OSR(&sockInfo, datagram, -1);
    }
    closePendingWindows();
    return 0;
}

int RobustProcess(SockInfo& sockInfo, std::span<const uint8_t> packet) {
    int window = FindWindowNo(&sockInfo, nullptr);
    if (!isViewerWindow(window))
        return -4;
    if (SockInfo* control = WindowSockInfo(window, CONTROL_MEDIA_SOCK);
        control != nullptr && control->state == STATE_KEEP_ALIVE)
        control->resendCount = 10;
    return receiverOf(window).process(packet);
}

int ForwardVideo2OSR(SockInfo* sockInfo, std::span<const uint8_t> data, int window) {
    if (window < 0 && sockInfo != nullptr)
        window = FindWindowNo(sockInfo, nullptr);
    if (!isViewerWindow(window))
        return -2;
    MediaWindow& media = g_media[static_cast<size_t>(window)];
    media.forwarder.setPaused((g_windowInfo[static_cast<size_t>(window)].flags & WIN_PAUSED) != 0);
    int result = media.forwarder.forward(data);
    int error = media.forwarder.lastError();
    if (result == MediaForwarder::SEND_FAILED && error != EINTR && error != EAGAIN &&
        error != ENOBUFS && error != EWOULDBLOCK) {
        media.forwarder.close();
        media.closePending = true;
    }
    return result;
}

uint32_t CreateBindingWithOSR(SockInfo& sockInfo) {
    int window = FindWindowNo(&sockInfo, nullptr);
    if (!isViewerWindow(window))
        return 0;
    MediaWindow& media = g_media[static_cast<size_t>(window)];
    media.forwarder.close();
    auto port = ChooseStreamPort([] { return RandomU16(); });
    if (!port)
        return 0;
    platform::Ipv4Endpoint target{g_client.viewerAddress.address, *port};
    if (!media.forwarder.open(target))
        return 0;
    return htons(*port);
}

void PlayOut2() {
    for (size_t w = 0; w < kViewerWindows; ++w) {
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
    if (!isViewerWindow(window))
        return;
    uint8_t& flags = g_windowInfo[static_cast<size_t>(window)].flags;
    flags = paused ? static_cast<uint8_t>(flags | WIN_PAUSED)
                   : static_cast<uint8_t>(flags & ~WIN_PAUSED);
}

void CloseMediaWindow(int window) {
    if (!isViewerWindow(window))
        return;
    MediaWindow& media = g_media[static_cast<size_t>(window)];
    media.receiver.reset();
    media.forwarder.close();
    media.closePending = false;
}

RobustReceiver* MediaReceiverOf(int window) {
    return isViewerWindow(window) ? g_media[static_cast<size_t>(window)].receiver.get() : nullptr;
}

MediaForwarder* MediaForwarderOf(int window) {
    return isViewerWindow(window) ? &g_media[static_cast<size_t>(window)].forwarder : nullptr;
}

}  // namespace ws::ovrac
