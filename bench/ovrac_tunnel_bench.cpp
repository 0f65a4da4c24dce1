// Ovrac's HTTP tunnel transport beside a direct UDP path, on loopback: the round trip of one
// media datagram (1316 bytes) and the throughput of batches of them. The tunnel's far end is
// an echo relay in this process that takes the POST and GET connections and writes every data
// request back on the GET; the direct path is a UDP echo.
//
// Run inside scripts/isolated: build/bench/ovrac_tunnel_bench
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2pclient/HttpTunnel.h"
#include "p2pclient/TunnelFraming.h"
#include "platform/FileDescriptor.h"
#include "platform/UdpSocket.h"

namespace {

using namespace ws::ovrac;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;

constexpr size_t kPayload = 7 * 188;
constexpr int kBatch = 64;
constexpr int64_t kPayloadBytes = static_cast<int64_t>(kPayload);

bool waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 2000) == 1;
}

// Reads an HTTP request header: the method, empty when the connection ended first.
std::string readHeader(int fd) {
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        head += c;
    return head.substr(0, head.find(' '));
}

bool sendAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// The far end of the tunnel: one POST and one GET, every data request echoed.
class EchoRelay {
  public:
    EchoRelay() {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(listener_.get(), 2);
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The sockets close with the members, once the thread has ended.
    ~EchoRelay() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        for (int fd : {post_.load(), get_.load()}) {
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        }
        thread_.join();
    }
    uint16_t port() const { return port_; }

  private:
    void serve() {
        for (int k = 0; k < 2; ++k) {
            const int fd = ::accept(listener_.get(), nullptr, nullptr);
            if (fd < 0)
                return;
            if (readHeader(fd) == "GET") {
                // A relay that forwards media writes each datagram at once.
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                getSocket_.reset(fd);
                get_ = fd;
                static const char kOk[] = "HTTP/1.1 200 OK\r\n\r\n";
                sendAll(fd, reinterpret_cast<const uint8_t*>(kOk), sizeof(kOk) - 1);
            } else {
                postSocket_.reset(fd);
                post_ = fd;
            }
        }
        TunnelRequestReader reader;
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            const ssize_t got = ::recv(post_, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                return;
            for (size_t at = 0; at < static_cast<size_t>(got);) {
                size_t consumed = 0;
                const auto event = reader.feed(
                    std::span(buffer).subspan(at, static_cast<size_t>(got) - at), consumed);
                at += consumed;
                if (event == TunnelRequestReader::Event::Data) {
                    const auto echo = EncodeTunnelRequest(reader.code(), reader.data());
                    if (!sendAll(get_, echo.data(), echo.size()))
                        return;
                } else if (event != TunnelRequestReader::Event::NeedMore) {
                    return;
                }
            }
        }
    }

    ws::platform::FileDescriptor listener_;
    uint16_t port_ = 0;
    // Owned by the thread while it runs; the atomics let the destructor wake it.
    ws::platform::FileDescriptor postSocket_;
    ws::platform::FileDescriptor getSocket_;
    std::atomic<int> post_{-1};
    std::atomic<int> get_{-1};
    std::thread thread_;
};

class UdpEcho {
  public:
    UdpEcho() : sock_(*UdpSocket::bound(Ipv4Endpoint::loopback(0))) {
        sock_.setReceiveBuffer(4 << 20);
        thread_ = std::thread([this] {
            std::vector<uint8_t> buffer(2048);
            while (!stop_) {
                auto got = sock_.receiveFrom(buffer, 100);
                if (got)
                    sock_.sendTo(std::span(buffer).first(got->size), got->source);
            }
        });
    }
    ~UdpEcho() {
        stop_ = true;
        thread_.join();
    }
    Ipv4Endpoint endpoint() const { return sock_.localEndpoint(); }

  private:
    UdpSocket sock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool writeOne(HttpTunnel& t, std::span<const uint8_t> data) {
    for (;;) {
        const int rc = t.write_request(TUNNEL_DATA, data);
        if (rc > 0)
            return true;
        if (rc < 0 || !waitFor(t.outputFd(), POLLOUT))
            return false;
    }
}

bool readOne(HttpTunnel& t) {
    for (;;) {
        const int rc = t.tunnel_read();
        if (rc > 0)
            return true;
        if (rc < 0 || !waitFor(t.inputFd(), POLLIN))
            return false;
    }
}

std::unique_ptr<HttpTunnel> openTunnel(const EchoRelay& relay) {
    HttpTunnelTarget target;
    target.host = "127.0.0.1";
    target.port = relay.port();
    return HttpTunnel::Open(target);
}

// Runs one step a benchmark iteration through a tunnel over the echoing relay; a step that
// fails ends the run as broken.
template <class Step>
void RunThroughTunnel(benchmark::State& state, int64_t bytesPerStep, Step step) {
    EchoRelay relay;
    auto tunnel = openTunnel(relay);
    if (!tunnel) {
        state.SkipWithError("no tunnel");
        return;
    }
    const std::vector<uint8_t> payload(kPayload, 0x47);
    for (auto _ : state) {
        if (!step(*tunnel, payload)) {
            state.SkipWithError("tunnel broke");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytesPerStep);
}

// The same over a plain UDP socket and the echo, for comparison.
template <class Step>
void RunThroughUdp(benchmark::State& state, int64_t bytesPerStep, Step step) {
    UdpEcho echo;
    auto sock = UdpSocket::bound(Ipv4Endpoint::loopback(0));
    sock->setReceiveBuffer(4 << 20);
    const std::vector<uint8_t> payload(kPayload, 0x47);
    std::vector<uint8_t> buffer(2048);
    for (auto _ : state) {
        if (!step(*sock, echo.endpoint(), payload, buffer)) {
            state.SkipWithError("echo lost");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytesPerStep);
}

void BM_TunnelRoundTrip(benchmark::State& state) {
    RunThroughTunnel(state, kPayloadBytes,
                     [](HttpTunnel& tunnel, const std::vector<uint8_t>& payload) {
                         return writeOne(tunnel, payload) && readOne(tunnel);
                     });
}
BENCHMARK(BM_TunnelRoundTrip)->UseRealTime();

void BM_UdpRoundTrip(benchmark::State& state) {
    RunThroughUdp(state, kPayloadBytes,
                  [](const UdpSocket& sock, const Ipv4Endpoint& echo,
                     const std::vector<uint8_t>& payload, std::vector<uint8_t>& buffer) {
                      sock.sendTo(payload, echo);
                      return sock.receiveFrom(buffer, 2000).has_value();
                  });
}
BENCHMARK(BM_UdpRoundTrip)->UseRealTime();

// Batches of datagrams in flight at once, as a stream of frames puts them.
void BM_TunnelThroughput(benchmark::State& state) {
    RunThroughTunnel(state, kBatch * kPayloadBytes,
                     [](HttpTunnel& tunnel, const std::vector<uint8_t>& payload) {
                         int read = 0;
                         for (int sent = 0; sent < kBatch; ++sent) {
                             if (!writeOne(tunnel, payload)) {
                                 return false;
                             }
                             while (tunnel.tunnel_read() > 0)
                                 ++read;
                         }
                         for (; read < kBatch; ++read) {
                             if (!readOne(tunnel)) {
                                 return false;
                             }
                         }
                         return true;
                     });
}
BENCHMARK(BM_TunnelThroughput)->UseRealTime();

void BM_UdpThroughput(benchmark::State& state) {
    RunThroughUdp(state, kBatch * kPayloadBytes,
                  [](const UdpSocket& sock, const Ipv4Endpoint& echo,
                     const std::vector<uint8_t>& payload, std::vector<uint8_t>& buffer) {
                      for (int sent = 0; sent < kBatch; ++sent)
                          sock.sendTo(payload, echo);
                      for (int read = 0; read < kBatch; ++read) {
                          if (!sock.receiveFrom(buffer, 2000)) {
                              return false;
                          }
                      }
                      return true;
                  });
}
BENCHMARK(BM_UdpThroughput)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
