#pragma once

// A P2Pd server's side of the WAN-information exchange, on a thread of its own: each request
// (opcode 6, 28 bytes) at its address and port is answered with opcode 7 carrying the port
// the request came from and the given WAN address (0: the address it came from).
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "p2pclient/P2PMsg.h"
#include "platform/UdpSocket.h"

namespace ws::test {

class WanInfoResponder {
  public:
    WanInfoResponder(uint32_t address, uint16_t port, uint32_t wanAddress = 0)
        : sock_(platform::UdpSocket::bound({address, port})),
          wan_(wanAddress),
          thread_([this] { run(); }) {}
    ~WanInfoResponder() {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return sock_.has_value(); }
    int answered() const { return answered_; }

  private:
    void run() {
        std::vector<uint8_t> buffer(512);
        while (sock_ && !stop_) {
            auto got = sock_->receiveFrom(buffer, 20);
            if (!got)
                continue;
            std::vector<uint8_t> m(buffer.begin(), buffer.begin() + static_cast<long>(got->size));
            if (m.size() != 28 || ovrac::DecryptPkt(m) != 0 || m[3] != ovrac::WAN_INFO_REQ_OP)
                continue;
            const uint32_t wan = wan_ ? wan_ : got->source.address;
            std::vector<uint8_t> answer = {0x3D,
                                           28,
                                           m[2],
                                           ovrac::WAN_INFO_RESP_OP,
                                           1,
                                           ovrac::ROLE_P2PD,
                                           static_cast<uint8_t>(wan >> 24),
                                           static_cast<uint8_t>(wan >> 16),
                                           static_cast<uint8_t>(wan >> 8),
                                           static_cast<uint8_t>(wan),
                                           static_cast<uint8_t>(got->source.port >> 8),
                                           static_cast<uint8_t>(got->source.port)};
            answer.resize(28);
            ovrac::EncryptPkt(answer);
            sock_->sendTo(answer, got->source);
            ++answered_;
        }
    }

    std::optional<platform::UdpSocket> sock_;
    uint32_t wan_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace ws::test
