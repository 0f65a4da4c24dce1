#pragma once

// The real Ovrac_1 with a simulated P2Pd server (tests/peers/p2pd_sim.py) in the test
// process's own network namespace: this process plays the viewer on the link (port 6038).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/InternalMsg.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"
#include "tests/p2pclient/LoopbackSockets.h"

namespace ws::test {

// Every wait on Ovrac or a peer: an upper bound on a loaded machine, not a speed check.
inline constexpr int kOvracPatienceMs = 60000;

// The variables of a link message by id (the last of each id).
inline std::map<uint8_t, std::vector<uint8_t>> VariablesOf(const std::vector<uint8_t>& m) {
    std::map<uint8_t, std::vector<uint8_t>> out;
    for (size_t i = 6; i + 2 <= m.size();) {
        const uint8_t id = m[i], length = m[i + 1];
        if (id == 0xFE || i + 2 + length > m.size())
            break;
        out[id] = std::vector<uint8_t>(m.begin() + static_cast<long>(i) + 2,
                                       m.begin() + static_cast<long>(i) + 2 + length);
        i += 2 + length;
    }
    return out;
}

// Every text of that variable id in a link message, in order.
inline std::vector<std::string> TextsOf(const std::vector<uint8_t>& m, uint8_t id) {
    std::vector<std::string> out;
    for (size_t i = 6; i + 2 <= m.size();) {
        const uint8_t at = m[i], length = m[i + 1];
        if (at == 0xFE || i + 2 + length > m.size())
            break;
        if (at == id)
            out.emplace_back(m.begin() + static_cast<long>(i) + 2,
                             m.begin() + static_cast<long>(i) + 2 + length);
        i += 2 + length;
    }
    return out;
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until condition holds, checking every 20 ms; false when limitMs passed first.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = kOvracPatienceMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A folder of this process under $TMPDIR, removed with the object.
class TempFolder {
  public:
    explicit TempFolder(const std::string& name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class OvracRun {
  public:
    using Bytes = std::vector<uint8_t>;

    // The ovrac.conf names the P2Pd server (and anything else conf adds).
    explicit OvracRun(const std::string& p2pdAddress = "127.0.0.1", const std::string& conf = "")
        : home_("ovracrun") {
        setenv("OSTREL_HOME", home_.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
        std::ofstream(home_.path() / "ovrac.conf") << "[P2Pd]\nAddress1=" << p2pdAddress << "\n"
                                                   << conf;
        // Errors, warnings, channels, information and plays.
        std::ofstream(home_.path() / "debug.conf") << "LogMsgDestination:2;LogMsgLevel:0xdc;";
        auto v = platform::UdpSocket::bound(platform::Ipv4Endpoint::loopback(6038));
        if (v)
            viewer_ = std::move(*v);
    }
    ~OvracRun() {
        if (std::getenv("WS_SHOW_OVRAC_LOG"))
            std::cerr << log();
        for (auto* p : {&ovrac_, &sim_}) {
            if (*p && !(*p)->exitCode()) {
                ::kill((*p)->pid(), SIGKILL);
                (*p)->waitFor(10000);
            }
        }
    }

    const std::filesystem::path& home() const { return home_.path(); }
    bool linkReady() const { return viewer_.isOpen(); }

    // Starts p2pd_sim.py with its report and fault files in the home folder; a prefix (for
    // example "nsenter ...") runs it elsewhere. True once its ports are bound.
    bool startSim(std::vector<std::string> args, const std::vector<std::string>& prefix = {}) {
        args.insert(args.begin(), {"/usr/bin/python3", WS_PEERS_DIR "/p2pd_sim.py", "--report",
                                   (home() / "report.txt").string(), "--faults",
                                   (home() / "faults.txt").string(), "--idle", "30"});
        args.insert(args.begin(), prefix.begin(), prefix.end());
        std::filesystem::remove(home() / "report.txt");
        auto child = platform::ChildProcess::spawn(args.front(), args);
        if (!child)
            return false;
        sim_ = std::move(*child);
        // The server opens its report once its ports are bound.
        return WaitFor([&] { return std::filesystem::exists(home() / "report.txt"); });
    }
    // Starts Ovrac_1 and registers; with reachable, waits until it found the P2Pd ports
    // that answer (the channel set-up asks them for WAN information).
    bool startOvrac(bool reachable = true) {
        const std::filesystem::path ovrac = std::filesystem::path(WS_BIN_DIR) / "Ovrac_1";
        auto child = platform::ChildProcess::spawn(ovrac, {ovrac.string()});
        if (!child)
            return false;
        ovrac_ = std::move(*child);
        bool registered = false;
        for (int i = 0; i < kOvracPatienceMs / 100 && !registered; ++i) {
            send(ovra::MessageBuilder(ovra::OVRA_MSG_SYN_REQ)
                     .be16Var(ovra::OVRA_VAR_LISTEN_PORT, 6038)
                     .finish());
            const auto r = receive(100);
            registered = r && (*r)[5] == ovra::OVRA_MSG_SYN_REP;
        }
        return registered &&
               (!reachable || WaitFor([&] { return hasLogged("available port cnt"); }));
    }

    std::optional<Bytes> receive(int timeoutMs) { return ReceiveDatagram(viewer_, timeoutMs); }
    void send(const Bytes& m) { viewer_.sendTo(m, platform::Ipv4Endpoint::loopback(6037)); }
    // PLAY of a window; more variables (record on play, its folder) with extra.
    void play(const std::string& password,
              const std::function<void(ovra::MessageBuilder&)>& extra = nullptr,
              uint8_t window = 0) {
        ovra::MessageBuilder m(ovra::OVRA_MSG_PLAY_REQ);
        m.byteVar(ovra::OVRA_VAR_CHANNEL, window)
            .textVar(ovra::OVRA_VAR_CAMID, "001002003")
            .textVar(ovra::OVRA_VAR_PASSWORD, password);
        if (extra)
            extra(m);
        send(m.finish());
    }
    // The next message of that type; the online statuses met on the way are kept.
    std::optional<Bytes> next(uint8_t type, int limitMs = kOvracPatienceMs) {
        for (int waited = 0; waited < limitMs; waited += 100) {
            auto m = receive(100);
            if (!m)
                continue;
            if ((*m)[5] == type)
                return m;
            if ((*m)[5] == ovra::OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP)
                statuses.push_back(VariablesOf(*m)[ovra::OVRA_VAR_CAMID_ONLINE_STATUS]);
        }
        return std::nullopt;
    }
    // The stream port of a successful PLAY reply; 0 for any other reply or none.
    uint16_t playedPort(uint8_t* window = nullptr) {
        const auto reply = next(ovra::OVRA_MSG_PLAY_REP);
        if (!reply)
            return 0;
        auto vars = VariablesOf(*reply);
        if (window && vars[ovra::OVRA_VAR_CHANNEL].size() == 1)
            *window = vars[ovra::OVRA_VAR_CHANNEL][0];
        const Bytes& port = vars[ovra::OVRA_VAR_STREAM_PORT];
        if (vars[ovra::OVRA_VAR_RESPONSE_CODE] != Bytes{0} || port.size() != 2)
            return 0;
        return static_cast<uint16_t>((port[0] << 8) | port[1]);
    }
    // What the P2Pd server received: "<port> <opcode>" per message.
    std::vector<std::pair<int, int>> report() const {
        std::ifstream in(home() / "report.txt");
        std::vector<std::pair<int, int>> out;
        int port = 0, opcode = 0;
        while (in >> port >> opcode)
            out.emplace_back(port, opcode);
        return out;
    }
    std::string log() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home() / "log", ec)) {
            if (e.is_regular_file())
                all += ReadText(e.path());
        }
        return all;
    }
    bool hasLogged(const std::string& text) const { return log().find(text) != std::string::npos; }
    size_t timesLogged(const std::string& text) const {
        const std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    // A request of a window, as the viewer sends it.
    void request(uint8_t type, uint8_t window = 0,
                 const std::function<void(ovra::MessageBuilder&)>& extra = nullptr) {
        ovra::MessageBuilder m(type);
        m.byteVar(ovra::OVRA_VAR_CHANNEL, window);
        if (extra)
            extra(m);
        send(m.finish());
    }
    // The simulator's verdict; what it found wrong is shown when it is not 0.
    std::optional<int> simExit() {
        const auto code = sim_->waitFor(kOvracPatienceMs);
        if (code != std::optional<int>(0))
            std::cerr << ReadText(home() / "faults.txt");
        return code;
    }
    // SIGTERM, as a service manager ends it.
    std::optional<int> terminateOvrac() {
        ::kill(ovrac_->pid(), SIGTERM);
        return ovrac_->waitFor(10000);
    }
    std::optional<int> closeOvrac() {
        send(ovra::MessageBuilder(ovra::OVRA_MSG_CLOSE_REQ)
                 .byteVar(ovra::OVRA_VAR_CHANNEL, 0)
                 .finish());
        return ovrac_->waitFor(10000);
    }

    // The online status the poll reports for one identifier: its text after the
    // identifier. A request that comes while a poll still runs adds nothing, so the viewer
    // asks again.
    std::string onlineStatusOf(const std::string& camId,
                               uint8_t request = ovra::OVRA_MSG_GET_CAMID_ONLINE_STATUS_REQ) {
        constexpr int kAskEveryMs = 500;
        for (int waited = 0; waited < kOvracPatienceMs; waited += kAskEveryMs) {
            send(ovra::MessageBuilder(request).textVar(ovra::OVRA_VAR_CAMID, camId).finish());
            while (const auto m = next(ovra::OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP, kAskEveryMs)) {
                const auto text = VariablesOf(*m)[ovra::OVRA_VAR_CAMID_ONLINE_STATUS];
                const std::string s(text.begin(), text.end());
                if (s.rfind(camId + "-", 0) == 0)
                    return s.substr(camId.size() + 1);
            }
        }
        return "no status";
    }

    // The upgrade request of viewer window 2 (upgrade window 20) and the statuses it brings;
    // lan: the camera's LAN address is 127.0.0.1.
    std::vector<std::pair<int, int>> upgradeStatuses(bool lan, const std::string& password) {
        ovra::MessageBuilder m(ovra::MSG_UPGRADE_IPCAM);
        m.byteVar(ovra::OVRA_VAR_CHANNEL, 2)
            .textVar(ovra::OVRA_VAR_CAMID, "001002003")
            .textVar(ovra::OVRA_VAR_PASSWORD, password);
        if (lan)
            m.raw4Var(ovra::OVRA_VAR_LAN_ADDRESS, std::array<uint8_t, 4>{127, 0, 0, 1});
        m.textVar(ovra::OVRA_VAR_ADMIN_USER, "admin")
            .textVar(26, "server-01")
            .textVar(27, "ftpuser")
            .textVar(28, "ftppass")
            .textVar(29, "firmware-2.bin");
        send(m.finish());
        std::vector<std::pair<int, int>> out;
        auto first = next(ovra::OVRA_MSG_UPGRADE_REP);
        if (!first)
            return out;
        auto vars = VariablesOf(*first);
        EXPECT_EQ(vars[ovra::OVRA_VAR_CHANNEL], Bytes{2});
        EXPECT_EQ(vars[ovra::OVRA_VAR_CAMID], (Bytes{'0', '0', '1', '0', '0', '2', '0', '0', '3'}));
        out.emplace_back(vars[30].empty() ? -1 : vars[30][0], -1);
        while (out.back().first == 0 || (out.size() > 1 && out.back().first <= 3)) {
            const auto status = next(ovra::OVRA_MSG_UPGRADE_STATUS_IND);
            if (!status)
                break;
            vars = VariablesOf(*status);
            out.emplace_back(vars[30].empty() ? -1 : vars[30][0],
                             vars[31].empty() ? -1 : vars[31][0]);
        }
        return out;
    }

    std::vector<Bytes> statuses;

  private:
    TempFolder home_;
    platform::UdpSocket viewer_;
    std::optional<platform::ChildProcess> ovrac_;
    std::optional<platform::ChildProcess> sim_;
};

}  // namespace ws::test
