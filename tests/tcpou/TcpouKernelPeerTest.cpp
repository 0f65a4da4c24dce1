// The engine against the Linux kernel's TCP: a TUN device in a network namespace of the
// test's own carries the engine's packets to the kernel and back. The test thread that makes
// the namespace runs all of it, so nothing else of the process (or the machine) sees it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/FileDescriptor.h"
#include "tests/support/Prerequisite.h"
#include "tests/tcpou/TcpouTestSupport.h"
#include "viewer/connections/TcpouEngine.h"

namespace {

using namespace tcpou_test;
using ws::connections::TcpouEngine;
using ws::platform::FileDescriptor;
using E = TcpouEngine;

// Addresses of the namespace's own TUN link (a documentation range, reachable nowhere else).
constexpr uint32_t kKernelAddress = 0xC0000201;  // 192.0.2.1, the kernel's end
constexpr uint32_t kEngineAddress = 0xC0000202;  // 192.0.2.2, the engine's end
constexpr int kUnit = 0;
constexpr int kTimeoutMs = 40000;

// A kernel TCP socket closed with a reset, so that the kernel keeps no orphaned connection
// that would hold the TUN device while it is taken down.
class AbortedSocket {
  public:
    ~AbortedSocket() {
        if (!socket_.isOpen())
            return;
        const linger hard{1, 0};
        setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    void reset(int fd) { socket_.reset(fd); }
    int get() const { return socket_.get(); }

  private:
    FileDescriptor socket_;
};

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

bool setInterfaceUp(int control, const char* name) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(control, SIOCGIFFLAGS, &ifr) != 0)
        return false;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    return ioctl(control, SIOCSIFFLAGS, &ifr) == 0;
}

bool setInterfaceAddress(int control, const char* name, uint32_t address, uint32_t mask) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    sockaddr_in sa = socketAddress(address, 0);
    std::memcpy(&ifr.ifr_addr, &sa, sizeof sa);
    if (ioctl(control, SIOCSIFADDR, &ifr) != 0)
        return false;
    sa = socketAddress(mask, 0);
    std::memcpy(&ifr.ifr_netmask, &sa, sizeof sa);
    return ioctl(control, SIOCSIFNETMASK, &ifr) == 0;
}

// Moves the calling thread into a new network namespace with loopback up and a TUN device
// on 192.0.2.1/24; the TUN descriptor, or an explanation of why not.
FileDescriptor enterPrivateNetwork(std::string& why) {
    if (unshare(CLONE_NEWNET) != 0) {
        why = "no network namespace: " + std::string(std::strerror(errno));
        return {};
    }
    const FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!setInterfaceUp(control.get(), "lo")) {
        why = "loopback cannot be brought up";
        return {};
    }
    FileDescriptor tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (!tun.isOpen()) {
        why = "no /dev/net/tun: " + std::string(std::strerror(errno));
        return {};
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, "wstun0", IFNAMSIZ - 1);
    if (ioctl(tun.get(), TUNSETIFF, &ifr) != 0 ||
        !setInterfaceAddress(control.get(), "wstun0", kKernelAddress, 0xFFFFFF00) ||
        !setInterfaceUp(control.get(), "wstun0")) {
        why = "the TUN device cannot be set up: " + std::string(std::strerror(errno));
        return {};
    }
    return tun;
}

// Carries datagrams of the engine (IPv4 packets plus trailer) to the TUN device and the
// kernel's IPv4 packets back as datagrams. Every dropEvery-th packet of each way is lost.
class TunBridge {
  public:
    TunBridge(int tun, const Ipv4Endpoint& engine, int dropEvery)
        : tun_(tun),
          engine_(engine),
          dropEvery_(dropEvery),
          udp_(*UdpSocket::bound(Ipv4Endpoint::loopback(0))) {
        thread_ = std::thread([this] { run(); });
    }
    ~TunBridge() {
        stop_ = true;
        thread_.join();
    }
    Ipv4Endpoint endpoint() const { return udp_.localEndpoint(); }

  private:
    bool lose(int& count) { return dropEvery_ > 0 && ++count % dropEvery_ == 0; }
    void run() {
        Bytes buffer(2048);
        int toKernel = 0, toEngine = 0;
        while (!stop_) {
            pollfd p[2] = {{udp_.fd(), POLLIN, 0}, {tun_, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                auto got = udp_.receiveFrom(buffer);
                if (got && got->size >= 20) {
                    const size_t total = get16(buffer, 2);
                    if (total <= got->size && !lose(toKernel))
                        (void)!::write(tun_, buffer.data(), total);
                }
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(tun_, buffer.data(), 1500);
                if (n >= 20 && buffer[0] >> 4 == 4 && !lose(toEngine)) {
                    Bytes datagram(buffer.begin(), buffer.begin() + n);
                    datagram.resize(std::max<size_t>(datagram.size() + 14, 60), 0);
                    udp_.sendTo(datagram, engine_);
                }
            }
        }
    }

    int tun_;
    Ipv4Endpoint engine_;
    int dropEvery_;
    UdpSocket udp_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Kernel socket helpers with a receive time-out.
int kernelSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{kTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

Bytes kernelRead(int fd, size_t n) {
    Bytes got(n);
    size_t have = 0;
    while (have < n) {
        const ssize_t r = ::recv(fd, got.data() + have, n - have, 0);
        if (r <= 0)
            break;
        have += static_cast<size_t>(r);
    }
    got.resize(have);
    return got;
}

bool kernelWrite(int fd, const Bytes& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

Bytes engineRead(E& engine, int handle, size_t n) {
    Bytes got;
    std::array<uint8_t, 1500> buffer{};
    while (got.size() < n) {
        const long r = engine.tcpou_read_mu(kUnit, handle, buffer);
        if (r <= 0)
            break;
        got.insert(got.end(), buffer.begin(), buffer.begin() + r);
    }
    return got;
}

struct Scenario {
    const char* name;
    bool engineConnects;
    int dropEvery;
    size_t bytes;
};

// Runs one scenario on a thread of its own in its own network namespace.
void runScenario(const Scenario& s, std::string& skipped) {
    const FileDescriptor tun = enterPrivateNetwork(skipped);
    if (!tun.isOpen())
        return;
    UdpSocket link = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
    TunBridge bridge(tun.get(), link.localEndpoint(), s.dropEvery);
    E::Timing timing;
    timing.pollMs = 5;
    E engine(timing);
    if (std::getenv("TCPOU_TRACE"))
        engine.setTraceSink([](std::string_view line) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        });
    ASSERT_EQ(engine.tcpou_init_mu(kUnit, &link, kEngineAddress), 0);
    const Ipv4Endpoint toKernel = bridge.endpoint();
    const int h = engine.tcpou_socket_mu(kUnit, &toKernel);
    for (int option : {E::TCPOU_READ_TIMEOUT, E::TCPOU_OPEN_TIMEOUT, E::TCPOU_WRITE_TIMEOUT})
        engine.tcpou_setopt(h, option, kTimeoutMs);

    AbortedSocket kernel;
    AbortedSocket listener;
    if (s.engineConnects) {
        listener.reset(kernelSocket());
        const int one = 1;
        setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in at = socketAddress(kKernelAddress, 65432);
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(listener.get(), 1), 0);
        ASSERT_EQ(engine.tcpou_connect_mu(kUnit, h, {kKernelAddress, 65432}), 0);
        kernel.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    } else {
        ASSERT_EQ(engine.tcpou_set_addr(h, {0, 65433}), 0);
        ASSERT_EQ(engine.tcpou_listen_mu(kUnit, h), 0);
        auto accepting = std::async(std::launch::async,
                                    [&] { return engine.tcpou_accept_mu(kUnit, h, nullptr); });
        kernel.reset(kernelSocket());
        const sockaddr_in to = socketAddress(kEngineAddress, 65433);
        ASSERT_EQ(::connect(kernel.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        ASSERT_EQ(accepting.get(), 0);
    }
    ASSERT_GE(kernel.get(), 0);

    // The engine writes, then reads the kernel's answer (stepping meanwhile); the kernel reads
    // all, then answers.
    const Bytes up = pattern(s.bytes, 11);
    const Bytes down = pattern(s.bytes, 12);
    auto engineSide = std::async(std::launch::async, [&] {
        EXPECT_EQ(engine.tcpou_write_mu(kUnit, h, up), static_cast<long>(up.size()));
        return engineRead(engine, h, down.size());
    });
    EXPECT_EQ(kernelRead(kernel.get(), up.size()), up);
    EXPECT_TRUE(kernelWrite(kernel.get(), down));
    EXPECT_EQ(engineSide.get(), down);

    if (s.engineConnects) {
        // The engine closes: the kernel sees the end (FIN or reset) after the last data.
        const Bytes last = pattern(3000, 13);
        EXPECT_EQ(engine.tcpou_write_mu(kUnit, h, last), static_cast<long>(last.size()));
        engine.tcpou_close_mu(kUnit, h);
        EXPECT_EQ(kernelRead(kernel.get(), last.size() + 1), last);
    } else {
        // The kernel closes: the engine reads the end.
        ::shutdown(kernel.get(), SHUT_WR);
        std::array<uint8_t, 16> buffer{};
        EXPECT_EQ(engine.tcpou_read_mu(kUnit, h, buffer), 0);
        engine.tcpou_close_mu(kUnit, h);
    }
    engine.tcpou_exit_mu(kUnit);
}

void PrintTo(const Scenario& s, std::ostream* out) {
    *out << s.name;
}

class TcpouKernelPeer : public ::testing::TestWithParam<Scenario> {};

TEST_P(TcpouKernelPeer, CarriesDataBothWaysAndCloses) {
    std::string skipped;
    std::thread inNamespace([&] { runScenario(GetParam(), skipped); });
    inNamespace.join();
    if (!skipped.empty())
        WS_SKIP_UNLESS_CI(skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, TcpouKernelPeer,
    ::testing::Values(Scenario{"EngineConnects", true, 0, 200000},
                      Scenario{"KernelConnects", false, 0, 200000},
                      Scenario{"EngineConnectsOverALossyLink", true, 20, 30000},
                      Scenario{"KernelConnectsOverALossyLink", false, 20, 30000}),
    [](const ::testing::TestParamInfo<Scenario>& scenario) {
        return std::string(scenario.param.name);
    });

}  // namespace
