#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/UdpSocket.h"

// The forwarded media stream: transport-stream bytes to the viewer's stream port, in
// datagrams of at most seven stream packets, from an unbound UDP socket.
namespace ws::ovrac {

class MediaForwarder {
  public:
    static constexpr size_t kMaxDatagram = 1316;

    enum Result : int { SENT = 0, PAUSED = 1, NO_SOCKET = -1, SEND_FAILED = -4 };

    // A fresh unbound socket aimed at target; false when no socket could be made.
    bool open(const platform::Ipv4Endpoint& target);
    void close();
    bool isOpen() const { return sock_.isOpen(); }
    const platform::Ipv4Endpoint& target() const { return target_; }
    void setPaused(bool paused) { paused_ = paused; }
    bool paused() const { return paused_; }

    // Sends the bytes in order; nothing is sent while paused.
    int forward(std::span<const uint8_t> bytes);
    // errno of the last failed send.
    int lastError() const { return lastError_; }

  private:
    platform::UdpSocket sock_;
    platform::Ipv4Endpoint target_;
    bool paused_ = false;
    int lastError_ = 0;
};

inline constexpr uint16_t kFirstStreamPort = 40000;
inline constexpr uint16_t kStreamPortCount = 20000;

// A stream port from 40000 to 59999 that could be bound here (the test socket is closed at
// once) and that handedOut does not name (a port another window already streams to, which
// the viewer may not have bound yet); nullopt after more than ten ports that failed.
std::optional<uint16_t> ChooseStreamPort(const std::function<uint16_t()>& random,
                                         const std::function<bool(uint16_t)>& handedOut = {});

}  // namespace ws::ovrac
