#pragma once

// Helpers of the relay tests: the simulated relay server and camera as child processes,
// and a private network in which the camera's TCP is the kernel's, reached through a TUN
// device.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"

namespace relay_test {

namespace fs = std::filesystem;
using ws::platform::ChildProcess;
using ws::platform::FileDescriptor;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

std::string ReadFile(const fs::path& path);
std::vector<std::string> Lines(const fs::path& path);

// A simulator of tests/peers started with its log and ready files in a fresh folder.
class Peer {
  public:
    Peer(const std::string& script, std::vector<std::string> arguments);
    ~Peer();
    bool Ready() const;
    std::string ReadyText() const { return ReadFile(ready_); }
    std::vector<std::string> Log() const { return Lines(log_); }

  private:
    fs::path folder_;
    fs::path log_;
    fs::path ready_;
    std::optional<ChildProcess> process_;
};

// Moves the calling thread into a new network namespace with loopback up and a TUN device
// "wstun0" on 192.0.2.1/24 (a documentation range); the TUN descriptor, or none with why.
FileDescriptor EnterPrivateNetwork(std::string& why);

// Carries the engine's datagrams to the TUN device and the kernel's packets back. The engine
// speaks from 127.0.0.1 to 127.0.0.1 (the relay server is on loopback); inside the network
// the engine is 192.0.2.2 and the camera the kernel at 192.0.2.1, so the addresses are
// rewritten each way and the checksums made anew.
class NatTunBridge {
  public:
    static constexpr uint32_t kKernel = 0xC0000201;  // 192.0.2.1
    static constexpr uint32_t kEngine = 0xC0000202;  // 192.0.2.2

    explicit NatTunBridge(int tun);
    ~NatTunBridge();
    Ipv4Endpoint endpoint() const { return udp_.localEndpoint(); }

  private:
    void Run();

    int tun_;
    UdpSocket udp_;
    std::optional<Ipv4Endpoint> engine_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace relay_test
