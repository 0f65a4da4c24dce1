#pragma once

// Network namespaces that a test makes for itself: each is held by a sleeping child process
// and reached with an "nsenter" prefix; veth pairs join them, nftables masquerades on a
// router's outer side. The test process itself is one more host (its own namespace, made by
// enterPrivateNetns). Everything ends with the object.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"

namespace ws::test {

class NetnsLab {
  public:
    ~NetnsLab() {
        for (auto& p : processes_) {
            if (!p.exitCode()) {
                ::kill(p.pid(), SIGTERM);
                if (!p.waitFor(5000)) {
                    ::kill(p.pid(), SIGKILL);
                    p.waitFor(5000);
                }
            }
        }
    }

    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    static bool waitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
        for (int waited = 0; waited < limitMs; waited += 20) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

    // A new namespace with loopback up: its "nsenter --net=... " prefix, empty on failure.
    // The empty prefix stands for the test process's own namespace.
    std::string makeNamespace() {
        auto holder = platform::ChildProcess::spawn("/usr/bin/unshare",
                                                    {"unshare", "--net", "--", "sleep", "600"});
        if (!holder)
            return {};
        const std::string pid = std::to_string(holder->pid());
        processes_.push_back(std::move(*holder));
        if (!waitUntil([&] { return namespaceOf(pid) != namespaceOf("self"); }))
            return {};
        const std::string prefix = "nsenter --net=/proc/" + pid + "/ns/net ";
        return run(prefix + "ip link set lo up") ? prefix : std::string();
    }

    static std::string pidOf(const std::string& prefix) {
        const size_t begin = prefix.find("/proc/") + 6;
        return prefix.substr(begin, prefix.find("/ns/") - begin);
    }

    // A veth pair between two namespaces, each end with its address ("10.0.0.1/24").
    static bool link(const std::string& a, const std::string& aName, const std::string& aAddress,
                     const std::string& b, const std::string& bName, const std::string& bAddress) {
        const std::string moveToB = b.empty() ? std::to_string(::getpid()) : pidOf(b);
        return run(a + "ip link add " + aName + " type veth peer name " + bName) &&
               run(a + "ip link set " + bName + " netns " + moveToB) &&
               run(a + "ip addr add " + aAddress + " dev " + aName) &&
               run(a + "ip link set " + aName + " up") &&
               run(b + "ip addr add " + bAddress + " dev " + bName) &&
               run(b + "ip link set " + bName + " up");
    }

    // Forwarding, masquerading of what leaves by outside, and, as a home router does, no
    // unasked UDP from outside to the router itself: such a datagram is dropped before its
    // connection is tracked, so it cannot take the mapping that an inside host's own
    // datagram to the same peer is about to make (which would then get another port).
    // With random, every new flow gets a port of its own: a symmetric NAT.
    static bool masquerade(const std::string& router, const std::string& outside,
                           bool random = false) {
        return run(router + "sysctl -w net.ipv4.ip_forward=1") &&
               run(router + "nft add table ip nat") &&
               run(router +
                   "nft add chain ip nat post '{ type nat hook postrouting priority 100 ; }'") &&
               run(router + "nft add rule ip nat post oifname " + outside + " masquerade" +
                   (random ? " random" : "")) &&
               run(router + "nft add table ip filter") &&
               run(router +
                   "nft add chain ip filter input '{ type filter hook input priority 0 ; }'") &&
               run(router + "nft add rule ip filter input iifname " + outside +
                   " udp dport 1-65535 drop");
    }

    // Starts a program in a namespace (prefix from makeNamespace, empty: this one); it is
    // ended with the lab. nullptr when it could not be started.
    platform::ChildProcess* spawnIn(const std::string& prefix, std::vector<std::string> args) {
        if (!prefix.empty())
            args.insert(args.begin(), {"nsenter", "--net=/proc/" + pidOf(prefix) + "/ns/net"});
        const std::string program = prefix.empty() ? args.front() : "/usr/bin/nsenter";
        auto p = platform::ChildProcess::spawn(program, args);
        if (!p)
            return nullptr;
        processes_.push_back(std::move(*p));
        return &processes_.back();
    }

  private:
    static std::string namespaceOf(const std::string& pid) {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + pid + "/ns/net", ec).string();
    }

    std::deque<platform::ChildProcess> processes_;  // references stay valid
};

}  // namespace ws::test
