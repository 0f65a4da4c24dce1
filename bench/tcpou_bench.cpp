// The TCP engine over its UDP link: bytes per second between two units on loopback, beside the
// kernel's TCP on loopback with its buffers clamped to the engine's 4096 bytes (the same
// window) and unclamped (the upper bound). Run inside scripts/isolated.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/UdpSocket.h"
#include "viewer/connections/TcpouEngine.h"

namespace {

using ws::connections::TcpouEngine;
using ws::platform::FileDescriptor;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;

// One pass moves 1 MiB, which is 256 times the 4096-byte read buffer.
constexpr size_t kTransfer = 1 << 20;

void EngineTransfer(benchmark::State& state) {
    TcpouEngine::Timing timing;
    timing.pollMs = 1;
    TcpouEngine engine(timing);
    UdpSocket a = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
    UdpSocket b = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
    // Both units live in one engine, each with its own UDP socket on loopback, so the traffic
    // between them still passes through the kernel's UDP.
    engine.tcpou_init_mu(0, &a, 0x7F000001);
    engine.tcpou_init_mu(1, &b, 0x7F000002);
    // The handle that listens is also the one that carries the connection: after the accept, unit
    // 1 reads and writes on hb. There is no second handle as with kernel sockets.
    const int hb = engine.tcpou_socket_mu(1, nullptr);
    engine.tcpou_set_addr(hb, {0, 65433});
    engine.tcpou_listen_mu(1, hb);
    // The accept gets its own thread so that this one can go on to make the connection it is
    // waiting for.
    auto accepted =
        std::async(std::launch::async, [&] { return engine.tcpou_accept_mu(1, hb, nullptr); });
    const Ipv4Endpoint toB = b.localEndpoint();
    // The connecting side is given the UDP endpoint of the other unit, while the listening side
    // above passes none.
    const int ha = engine.tcpou_socket_mu(0, &toB);
    if (engine.tcpou_connect_mu(0, ha, {0x7F000002, 65433}) != 0 || accepted.get() != 0) {
        state.SkipWithError("no connection");
        return;
    }
    const std::vector<uint8_t> data(kTransfer, 0x5A);
    for (auto _ : state) {
        // The data is far larger than the engine's window, so writing must run beside the reading
        // loop that drains it.
        auto writer = std::async(std::launch::async, [&] {
            engine.tcpou_write_mu(0, ha, data);
            // The writer waits for one byte from the reader. A pass therefore ends only after the
            // transfer has been answered, and the data of the next pass cannot mix with this one.
            std::array<uint8_t, 1> receipt{};
            engine.tcpou_read_mu(0, ha, receipt);
        });
        std::array<uint8_t, 4096> buffer{};
        size_t got = 0;
        while (got < kTransfer) {
            const long n = engine.tcpou_read_mu(1, hb, buffer);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        const uint8_t receipt = 1;
        engine.tcpou_write_mu(1, hb, std::span(&receipt, 1));
        writer.get();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
}
BENCHMARK(EngineTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

void KernelTransfer(benchmark::State& state) {
    const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
    // The port stays 0, so the kernel picks a free one. getsockname then writes it back into this
    // address, which the connect uses.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(0x7F000001);
    socklen_t len = sizeof at;
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(listener.get(), 1);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &len);
    const FileDescriptor client(::socket(AF_INET, SOCK_STREAM, 0));
    const int clamp = static_cast<int>(state.range(0));
    // The sizes are set before the connection is made, because the accepted socket takes its
    // receive buffer size from the listener. An argument of 0 leaves the kernel's own sizing in
    // place.
    if (clamp > 0) {
        setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &clamp, sizeof clamp);
        setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &clamp, sizeof clamp);
    }
    ::connect(client.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    // The kernel completes the connection from the listen queue, so connect returns before accept
    // is called and one thread is enough here.
    const FileDescriptor server(::accept(listener.get(), nullptr, nullptr));
    const std::vector<uint8_t> data(kTransfer, 0x5A);
    for (auto _ : state) {
        auto writer = std::async(std::launch::async, [&] {
            size_t sent = 0;
            while (sent < kTransfer) {
                // A send may take only part of the data, so the next one continues at the offset
                // reached.
                const ssize_t n = ::send(client.get(), data.data() + sent, kTransfer - sent, 0);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        });
        // The same read size as in EngineTransfer, so both sides hand out data in pieces of at
        // most 4096 bytes.
        std::array<uint8_t, 4096> buffer{};
        size_t got = 0;
        while (got < kTransfer) {
            const ssize_t n = ::recv(server.get(), buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        writer.get();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
}
BENCHMARK(KernelTransfer)->Arg(4096)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
