/*
 * Runs the simulators of the relay tests as child processes and builds a network in which the
 * kernel plays the camera's TCP side. A Peer shares a temporary folder with its simulator: the
 * ready file tells that it is up and the log file what it saw. EnterPrivateNetwork must come first
 * on a thread, then a NatTunBridge on the descriptor it returned. The bridge's own thread moves
 * packets between a UDP socket and the TUN device, passing each through Rewrite.
 */
#include "tests/relay/RelayTestSupport.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/ConditionWait.h"

namespace relay_test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return wstest::WaitUntil(condition, limit);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

Peer::Peer(const std::string& script, std::vector<std::string> arguments) {
    // mkdtemp writes the chosen name into this array, so it must be writable and cannot be a
    // string constant.
    char pattern[] = "/tmp/ws-relay-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    log_ = folder_ / "log";
    ready_ = folder_ / "ready";
    std::vector<std::string> args{"python3", std::string(WS_PEERS_DIR) + "/" + script,
                                  "--log",   log_.string(),
                                  "--ready", ready_.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    process_ = ChildProcess::spawn("/usr/bin/python3", args);
}

Peer::~Peer() {
    // Ends the simulator this test started, by its pid.
    if (process_ && process_->pid() > 0 && !process_->exitCode()) {
        ::kill(process_->pid(), SIGTERM);
        // The simulator gets up to 5 seconds to end before its folder is removed, since it writes
        // its log there. The error code keeps a failed removal from throwing out of the
        // destructor.
        process_->waitFor(5000);
    }
    process_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

bool Peer::Ready() const {
    return process_ && WaitUntil([&] { return fs::exists(ready_); });
}

namespace {

sockaddr_in SocketAddress(uint32_t address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

bool SetUp(int control, const char* name) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    // The current flags are read first, so that adding IFF_UP leaves the others as they were.
    if (ioctl(control, SIOCGIFFLAGS, &ifr) != 0) {
        return false;
    }
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    return ioctl(control, SIOCSIFFLAGS, &ifr) == 0;
}

bool SetAddress(int control, const char* name, uint32_t address, uint32_t mask) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    sockaddr_in sa = SocketAddress(address);
    std::memcpy(&ifr.ifr_addr, &sa, sizeof sa);
    if (ioctl(control, SIOCSIFADDR, &ifr) != 0) {
        return false;
    }
    // The mask goes second because setting an address gives the interface a default mask. Both
    // fields share storage in ifreq, so the address is overwritten only after it has been applied.
    sa = SocketAddress(mask);
    std::memcpy(&ifr.ifr_netmask, &sa, sizeof sa);
    return ioctl(control, SIOCSIFNETMASK, &ifr) == 0;
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v >> 16);
    Put16(p + 2, v & 0xFFFF);
}

// Sums big-endian 16-bit words and folds the carries back in. An odd last byte counts as a high
// byte: 12 34 56 (hex) gives 0x1234 + 0x5600 = 0x6834. The start value lets one sum run over two
// buffers.
uint32_t OnesSum(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    }
    if (n % 2 != 0) {
        sum += static_cast<uint32_t>(p[n - 1] << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum;
}

// New source and destination, and both checksums made anew (TCP only is carried).
bool Rewrite(uint8_t* packet, size_t total, uint32_t source, uint32_t destination) {
    const size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
    // The header length is checked against the total before the subtraction, which would wrap
    // around otherwise.
    if (header < 20 || header > total || packet[9] != IPPROTO_TCP || total - header < 20) {
        return false;
    }
    Put32(packet + 12, source);
    Put32(packet + 16, destination);
    // A checksum is computed with its own field at zero, so the field is cleared before summing.
    Put16(packet + 10, 0);
    Put16(packet + 10, ~OnesSum(packet, header) & 0xFFFF);
    uint8_t* tcp = packet + header;
    const size_t length = total - header;
    Put16(tcp + 16, 0);
    uint8_t pseudo[12];
    // Copies source and destination in one go from the IP header, which must already hold the new
    // addresses.
    std::memcpy(pseudo, packet + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = IPPROTO_TCP;
    Put16(pseudo + 10, static_cast<uint32_t>(length));
    Put16(tcp + 16, ~OnesSum(tcp, length, OnesSum(pseudo, sizeof pseudo)) & 0xFFFF);
    return true;
}

}  // namespace

// unshare moves only the calling thread, and nothing here moves it back, so call this on a thread
// made for it. The reason is set only on failure.
FileDescriptor EnterPrivateNetwork(std::string& why) {
    if (unshare(CLONE_NEWNET) != 0) {
        why = "no network namespace: " + std::string(std::strerror(errno));
        return {};
    }
    const FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const bool loopback = SetUp(control.get(), "lo");
    FileDescriptor tun(loopback ? ::open("/dev/net/tun", O_RDWR | O_CLOEXEC) : -1);
    ifreq ifr{};
    // With IFF_NO_PI a read starts directly at the IP header, as Run expects when it tests the
    // version in the first byte.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, "wstun0", IFNAMSIZ - 1);
    const bool ok = tun.isOpen() && ioctl(tun.get(), TUNSETIFF, &ifr) == 0 &&
                    SetAddress(control.get(), "wstun0", NatTunBridge::kKernel, 0xFFFFFF00) &&
                    SetUp(control.get(), "wstun0");
    if (!ok) {
        why = "the TUN device cannot be set up: " + std::string(std::strerror(errno));
        return {};
    }
    return tun;
}

NatTunBridge::NatTunBridge(int tun)
    : tun_(tun), udp_(*UdpSocket::bound(Ipv4Endpoint::loopback(0))) {
    thread_ = std::thread([this] { Run(); });
}

NatTunBridge::~NatTunBridge() {
    // Run sees the flag after at most one 20 ms poll; the join keeps the socket alive until then.
    // The TUN descriptor stays with the caller.
    stop_ = true;
    thread_.join();
}

void NatTunBridge::Run() {
    std::vector<uint8_t> buffer(2048);
    while (!stop_) {
        pollfd p[2] = {{udp_.fd(), POLLIN, 0}, {tun_, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) {
            continue;
        }
        if ((p[0].revents & POLLIN) != 0) {
            auto got = udp_.receiveFrom(buffer);
            if (got && got->size >= 20) {
                // Replies go to the sender of the latest datagram; until one has come, packets
                // from the TUN device are dropped.
                engine_ = got->source;
                // The length comes from the IP header, so bytes after the packet in the datagram
                // are not written to the device.
                const size_t total = Get16(buffer.data() + 2);
                if (total <= got->size && Rewrite(buffer.data(), total, kEngine, kKernel)) {
                    (void)!::write(tun_, buffer.data(), total);
                }
            }
        }
        if ((p[1].revents & POLLIN) != 0) {
            const ssize_t n = ::read(tun_, buffer.data(), 1500);
            if (n >= 20 && buffer[0] >> 4 == 4 && engine_ &&
                Rewrite(buffer.data(), static_cast<size_t>(n), Ipv4Endpoint::kLoopback,
                        Ipv4Endpoint::kLoopback)) {
                std::vector<uint8_t> datagram(buffer.begin(), buffer.begin() + n);
                // Appends 14 zero bytes and fills up to at least 60: a 40-byte packet is sent as
                // 60 bytes, one of 1500 as 1514.
                datagram.resize(std::max<size_t>(datagram.size() + 14, 60), 0);
                udp_.sendTo(datagram, *engine_);
            }
        }
    }
}

}  // namespace relay_test
