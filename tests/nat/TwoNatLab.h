#pragma once

// Two homes on one "internet": a camera behind nftables masquerade router A, this test's host
// (Ovrac and the viewer) behind router B, and between them the internet namespace with the
// P2Pd server's address and four stund instances. More servers join the internet through
// their own namespaces (addServerNamespace).
//
//   camera 10.231.61.2 - router A 10.231.61.1 | 10.231.51.2 (masquerade)
//       - internet 10.231.51.1 / 10.231.52.1: P2Pd 10.231.50.10, stund 10.231.50.11-14
//   - router B 10.231.52.2 (masquerade) | 10.231.62.1 - this host 10.231.62.2
#include <string>
#include <vector>

#include "tests/nat/NetnsLab.h"

namespace ws::test {

class TwoNatLab {
  public:
    static inline const std::vector<std::string> kStunAddresses = {"10.231.50.11", "10.231.50.12",
                                                                   "10.231.50.13", "10.231.50.14"};
    static inline const std::string kP2Pd = "10.231.50.10";
    static inline const std::string kCameraRouterWan = "10.231.51.2";

    // Empty on success, else what failed. symmetric: both routers give every flow a port of
    // its own, so no UDP path can be punched between the homes.
    std::string build(const std::string& stund, bool symmetric = false) {
        internet_ = lab_.makeNamespace();
        routerA_ = lab_.makeNamespace();
        routerB_ = lab_.makeNamespace();
        camera_ = lab_.makeNamespace();
        if (internet_.empty() || routerA_.empty() || routerB_.empty() || camera_.empty())
            return "namespaces";
        const auto& in = internet_;
        if (!lab_.link(in, "inta", "10.231.51.1/24", routerA_, "awan", "10.231.51.2/24") ||
            !lab_.link(in, "intb", "10.231.52.1/24", routerB_, "bwan", "10.231.52.2/24"))
            return "the routers' outer links";
        // The servers' addresses sit on one end of a veth pair (dummy links are not made in
        // namespaces of a user namespace).
        bool ok = NetnsLab::run(in + "ip link add srvs type veth peer name srvp") &&
                  NetnsLab::run(in + "ip link set srvp up");
        for (const std::string& a : kStunAddresses)
            ok = ok && NetnsLab::run(in + "ip addr add " + a + "/24 dev srvs");
        ok = ok && NetnsLab::run(in + "ip addr add " + kP2Pd + "/24 dev srvs") &&
             NetnsLab::run(in + "ip link set srvs up") &&
             NetnsLab::run(in + "sysctl -w net.ipv4.ip_forward=1");
        if (!ok)
            return "the servers' addresses";
        if (!lab_.link(routerA_, "alan", "10.231.61.1/24", camera_, "acam", "10.231.61.2/24") ||
            !NetnsLab::run(routerA_ + "ip route add default via 10.231.51.1") ||
            !NetnsLab::masquerade(routerA_, "awan", symmetric) ||
            !NetnsLab::run(camera_ + "ip route add default via 10.231.61.1"))
            return "router A";
        if (!lab_.link(routerB_, "blan", "10.231.62.1/24", "", "bhost", "10.231.62.2/24") ||
            !NetnsLab::run(routerB_ + "ip route add default via 10.231.52.1") ||
            !NetnsLab::masquerade(routerB_, "bwan", symmetric) ||
            !NetnsLab::run("ip route add default via 10.231.62.1"))
            return "router B";
        if (symmetric && !portsByStunServer())
            return "router B's ports";
        for (size_t k = 0; k + 1 < kStunAddresses.size(); k += 2) {
            if (!lab_.spawnIn(in, {stund, "-h", kStunAddresses[k], "-a", kStunAddresses[k + 1]}))
                return "stund";
        }
        return {};
    }

    // Router B maps what goes to each STUN address into a port range of its own, far from
    // its neighbours' and in no order, so that this host's NAT test finds it symmetric
    // however the random ports fall.
    bool portsByStunServer() {
        const char* const ranges[] = {"30000-30099", "50000-50099", "31000-31099", "51000-51099"};
        for (size_t i = 0; i < kStunAddresses.size(); ++i) {
            if (!NetnsLab::run(routerB_ + "nft insert rule ip nat post oifname bwan ip daddr " +
                               kStunAddresses[i] +
                               " meta l4proto udp snat to 10.231.52.2:" + ranges[i] + " random"))
                return false;
        }
        return true;
    }

    // A namespace of its own on the internet at 10.231.<net>.2 (the internet side .1).
    std::string addServerNamespace(int net) {
        const std::string ns = lab_.makeNamespace();
        const std::string prefix = "10.231." + std::to_string(net) + ".";
        const std::string name = "srv" + std::to_string(net);
        if (ns.empty() ||
            !lab_.link(internet_, name + "i", prefix + "1/24", ns, name + "s", prefix + "2/24") ||
            !NetnsLab::run(ns + "ip route add default via " + prefix + "1"))
            return {};
        return ns;
    }

    // The P2Pd server's address takes no UDP from this host's home (router B's outer
    // address): Ovrac reaches the servers only through their HTTP tunnel services.
    bool blockHostUdpToP2Pd() {
        const std::string& in = internet_;
        return NetnsLab::run(in + "nft add table ip hostudp") &&
               NetnsLab::run(in +
                             "nft add chain ip hostudp input "
                             "'{ type filter hook input priority 0 ; }'") &&
               NetnsLab::run(in + "nft add rule ip hostudp input ip saddr 10.231.52.2 ip daddr " +
                             kP2Pd + " meta l4proto udp drop");
    }

    // The "[STUN]" section of an ovrac.conf naming the four stund addresses.
    static std::string stunConf() {
        std::string stun = "[STUN]\n";
        for (size_t i = 0; i < kStunAddresses.size(); ++i)
            stun += "Server" + std::to_string(i + 1) + "=" + kStunAddresses[i] + "\n";
        return stun;
    }
    // The prefix that runs a program in the internet namespace.
    std::vector<std::string> inInternet() const {
        return {"/usr/bin/nsenter", "--net=/proc/" + NetnsLab::pidOf(internet_) + "/ns/net"};
    }

    NetnsLab& lab() { return lab_; }
    const std::string& camera() const { return camera_; }
    const std::string& internet() const { return internet_; }

  private:
    NetnsLab lab_;
    std::string internet_, routerA_, routerB_, camera_;
};

}  // namespace ws::test
