// Ovrac's receive, order and forward path (its main loop over 16 windows fed sequenced media
// packets on loopback) beside a bare UDP relay of the same packets (16 socat processes):
// CPU time of each, and the latency a frame's last packet sees from the camera's send to its
// arrival at the viewer's stream port. 16 channels of 2 Mbit/s for 10 s (WS_BENCH_SECONDS).
//
// Run inside scripts/isolated: build/bench/ovrac_forward_bench
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "p2pclient/MediaPath.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracMainLoop.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/RobustPkt.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"

namespace {

using namespace ws::ovrac;
using ws::platform::ChildProcess;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
using Clock = std::chrono::steady_clock;

constexpr int kChannels = 16;
constexpr double kBitsPerSecond = 2e6;
constexpr size_t kPayload = 7 * kTsPacketSize;  // 1316 bytes
constexpr int kPacketsPerFrame = 8;
// Bytes 4 to 11 hold the time and byte 12 the mark. Cameras::run writes them and Viewers::measure
// reads them, so both must keep to this layout.
constexpr size_t kStampAt = 4;  // send time (ns) in the payload, then a last-packet mark

// Cameras and viewers run in one process and read the same steady clock, so a send time can be
// subtracted from an arrival time directly.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Covers the calling thread only, so both readings of a difference must be taken on the thread
// being measured.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// utime + stime of a process, in seconds.
double processCpuSeconds(pid_t pid) {
    // The second field, the program name in parentheses, may itself contain spaces or parentheses,
    // so parsing starts after the last ')'. Skipping ") " lands on field 3, which is why the count
    // starts there; fields 14 and 15 are utime and stime in clock ticks. An unreadable entry gives
    // 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The cameras: one socket per channel, each sending frames of eight sequenced packets at
// 2 Mbit/s to its target; the send time and a last-packet mark travel in the payload.
class Cameras {
  public:
    Cameras() {
        for (int c = 0; c < kChannels; ++c)
            socks_.push_back(*UdpSocket::bound(Ipv4Endpoint::loopback(0)));
    }
    Ipv4Endpoint endpoint(int c) const { return socks_[static_cast<size_t>(c)].localEndpoint(); }
    // Sends for all channels from the calling thread and returns when the time is up. One
    // channel's interval is 1316 x 8 / 2,000,000 s, about 5.26 ms; a sixteenth of it, about 329
    // us, separates one send from the next. Step 0 serves channel 0, step 17 serves channel 1
    // again.
    void run(const std::vector<Ipv4Endpoint>& targets, double seconds) {
        const double packetsPerSecond = kBitsPerSecond / 8 / kPayload;
        const auto interval =
            std::chrono::nanoseconds(static_cast<int64_t>(1e9 / packetsPerSecond));
        std::vector<uint32_t> offsets(kChannels, kStreamStartOffset);
        std::vector<uint32_t> packets(kChannels, 0);
        std::vector<uint8_t> payload(kPayload, 0x47);
        // Independent cameras: each sends in its own phase of the packet interval.
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        const auto step = interval / kChannels;
        for (auto due = start; due < end; due += step) {
            // Sleeping until an absolute time keeps the average rate: a late wake-up shortens the
            // next sleep instead of shifting all later sends.
            std::this_thread::sleep_until(due);
            const int c = static_cast<int>(((due - start) / step) % kChannels);
            const uint32_t n = packets[static_cast<size_t>(c)]++;
            RobustPkt pkt;
            pkt.offset = offsets[static_cast<size_t>(c)];
            // Packets 0 to 7 form frame 1, packets 8 to 15 frame 2.
            pkt.frameNo = static_cast<uint16_t>(n / kPacketsPerFrame + 1);
            const bool first = n % kPacketsPerFrame == 0;
            const bool last = n % kPacketsPerFrame == kPacketsPerFrame - 1;
            // 200 is a multiple of 8, so the key flag falls on the first packet of every 25th
            // frame, about once a second.
            pkt.flags = static_cast<uint8_t>((first ? ROBUST_FIRST : 0) | (last ? ROBUST_LAST : 0) |
                                             (first && n % 200 == 0 ? ROBUST_KEY : 0));
            pkt.windowSizeCode = 250;
            const int64_t sent = nowNs();
            std::memcpy(payload.data() + kStampAt, &sent, sizeof sent);
            // The payload buffer is shared by all packets and channels, so the mark must be
            // cleared as well as set.
            payload[kStampAt + 8] = last ? 1 : 0;
            pkt.payload = payload;
            socks_[static_cast<size_t>(c)].sendTo(EncodeRobustPkt(pkt),
                                                  targets[static_cast<size_t>(c)]);
            // Offsets count payload bytes, not packets, and run separately for each channel.
            offsets[static_cast<size_t>(c)] += kPayload;
        }
    }

  private:
    std::vector<UdpSocket> socks_;
};

// The viewer's stream ports: latency of every datagram that carries a frame's last packet.
class Viewers {
  public:
    explicit Viewers(const std::vector<uint16_t>& ports) {
        for (uint16_t p : ports) {
            auto s = UdpSocket::bound(Ipv4Endpoint::loopback(p));
            s->setReceiveBuffer(4 << 20);
            socks_.push_back(std::move(*s));
        }
    }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    // Joining first is what allows latenciesUs_ to be read without a lock: until then the
    // receiving thread appends to it.
    std::vector<double> stop() {
        stop_ = true;
        thread_.join();
        return latenciesUs_;
    }

  private:
    void run() {
        std::vector<pollfd> fds;
        for (auto& s : socks_)
            fds.push_back({s.fd(), POLLIN, 0});
        std::vector<uint8_t> buffer(4096);
        while (!stop_) {
            // The 50 ms limit lets the thread notice stop_ when no packets arrive.
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                while (auto got = socks_[i].receiveFrom(buffer)) {
                    // Taken once per datagram, before any parsing, so that all packets completed
                    // by it share one arrival time.
                    const int64_t arrived = nowNs();
                    // The relay passes each whole packet; Ovrac forwards the payloads as a
                    // stream whose datagrams need not match the camera's packets.
                    if (got->size == kRobustHeaderSize + kPayload) {
                        measure(std::span(buffer).subspan(kRobustHeaderSize, kPayload), arrived);
                        continue;
                    }
                    // Cuts the byte stream back into camera packets and keeps the rest for the
                    // next datagram: 1000 bytes left over plus 1000 new ones give one packet of
                    // 1316 and leave 684. Stamps are found by position alone, so this relies on
                    // the stream starting at a packet boundary and arriving complete and in order.
                    auto& stream = streams_[i];
                    stream.insert(stream.end(), buffer.begin(),
                                  buffer.begin() + static_cast<std::ptrdiff_t>(got->size));
                    size_t at = 0;
                    for (; at + kPayload <= stream.size(); at += kPayload)
                        measure(std::span(stream).subspan(at, kPayload), arrived);
                    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
                }
            }
        }
    }

    // The latency of a camera packet that ends its frame.
    void measure(std::span<const uint8_t> packet, int64_t arrived) {
        // One packet per frame carries the mark, so each frame adds at most one latency unless a
        // packet is delivered twice.
        if (packet[kStampAt + 8] != 1)
            return;
        int64_t sent = 0;
        std::memcpy(&sent, packet.data() + kStampAt, sizeof sent);
        latenciesUs_.push_back(static_cast<double>(arrived - sent) / 1000.0);
    }

    std::vector<UdpSocket> socks_;
    // Bytes not yet cut into packets, indexed like socks_; there is room for kChannels ports.
    std::vector<std::vector<uint8_t>> streams_ = std::vector<std::vector<uint8_t>>(kChannels);
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<double> latenciesUs_;
};

// Takes a copy because it sorts. With 4 values, 0.50 picks index 2, the third smallest; the clamp
// keeps p = 1 inside the vector. No values give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The number of latencies also serves as the number of frames that arrived.
struct Result {
    double cpuSeconds = 0;
    std::vector<double> latenciesUs;
};

// Ovrac's main loop on a thread of its own over 16 windows whose media records take the
// cameras' packets; the forward sockets aim at the viewer's stream ports.
Result runOvrac(double seconds) {
    // The windows and sockets are global state, so it is reset before use and again at the end,
    // once the loop thread has been joined.
    ResetClientState();
    g_client.viewerAddress = Ipv4Endpoint::loopback(6038);
    Cameras cameras;
    std::vector<Ipv4Endpoint> targets;
    std::vector<uint16_t> streamPorts;
    for (int w = 0; w < kChannels; ++w) {
        SockInfo* media = GetFreeSockInfo("bench media");
        media->sock = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
        // One thread serves all sixteen sockets, so a read on an empty one must not block it.
        media->sock.setNonBlocking(true);
        media->sock.setReceiveBuffer(1 << 20);
        media->direction = DIR_P2P;
        media->sockfd_type = SOCK_MEDIA;
        media->ch_type = CH_VIDEO;
        media->state = STATE_MEDIA;
        media->robust = true;
        // The cameras' ports are picked by the system, so the cameras have to exist before the
        // records are filled in.
        media->peer = cameras.endpoint(w);
        windowInfo& win = g_windowInfo[static_cast<size_t>(w)];
        win.viewerSock = IndexOfSockInfo(media);
        win.windowNo = static_cast<uint8_t>(w);
        win.sockInfos[VIDEO_MEDIA_SOCK] = IndexOfSockInfo(media);
        // The binding's port comes back in network byte order; the viewers need it in host order
        // to bind to it.
        streamPorts.push_back(ntohs(static_cast<uint16_t>(CreateBindingWithOSR(*media))));
        targets.push_back(media->sock.localEndpoint());
    }
    // The viewers are bound before the loop and the cameras start, so that the first packets find
    // an open port.
    Viewers viewers(streamPorts);
    viewers.start();
    std::atomic<bool> stop{false};
    double cpu = 0;
    // Both CPU readings are taken inside the thread, which leaves out the cameras and viewers. The
    // main thread reads cpu only after the join.
    std::thread loop([&] {
        const double before = threadCpuSeconds();
        while (!stop)
            RunMainLoopPass();
        cpu = threadCpuSeconds() - before;
    });
    cameras.run(targets, seconds);
    // Gives the last packets time to pass through; the loop's CPU time in this pause is counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    loop.join();
    Result r{cpu, viewers.stop()};
    ResetClientState();
    return r;
}

// The same packets through 16 socat relays (one per channel).
Result runRelay(double seconds) {
    Cameras cameras;
    std::vector<Ipv4Endpoint> targets;
    std::vector<uint16_t> streamPorts;
    std::vector<ChildProcess> relays;
    for (int c = 0; c < kChannels; ++c) {
        const uint16_t in = static_cast<uint16_t>(30000 + c),
                       out = static_cast<uint16_t>(31000 + c);
        // -u relays in one direction only, and the 8192-byte block holds a whole packet, so packet
        // boundaries survive. Channel 3 goes from port 30003 to 31003.
        auto p = ChildProcess::spawn(
            "/usr/bin/socat",
            {"socat", "-u", "-b", "8192", "UDP4-RECV:" + std::to_string(in) + ",bind=127.0.0.1",
             "UDP4-SENDTO:127.0.0.1:" + std::to_string(out)});
        if (!p) {
            std::fprintf(stderr, "socat did not start\n");
            std::exit(1);
        }
        relays.push_back(std::move(*p));
        targets.push_back(Ipv4Endpoint::loopback(in));
        streamPorts.push_back(out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the relays bind
    Viewers viewers(streamPorts);
    viewers.start();
    // Subtracted later, so that starting the relays is not charged to forwarding.
    std::vector<double> before;
    for (auto& r : relays)
        before.push_back(processCpuSeconds(r.pid()));
    cameras.run(targets, seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu = 0;
    // Must be read before the relays are ended, as a process's /proc entry disappears once it has
    // been waited for.
    for (size_t i = 0; i < relays.size(); ++i)
        cpu += processCpuSeconds(relays[i].pid()) - before[i];
    for (auto& r : relays) {
        ::kill(r.pid(), SIGTERM);
        r.waitFor(5000);
    }
    return {cpu, viewers.stop()};
}

void report(const char* name, const Result& r, size_t expected) {
    std::printf("%-22s cpu %6.3f s   frames %6zu of %zu   latency p50 %7.1f us  p99 %7.1f us\n",
                name, r.cpuSeconds, r.latenciesUs.size(), expected, percentile(r.latenciesUs, 0.50),
                percentile(r.latenciesUs, 0.99));
}

}  // namespace

int main() {
    const char* env = std::getenv("WS_BENCH_SECONDS");
    const double seconds = env ? std::atof(env) : 10.0;
    // For 10 s this gives 3799. Each channel's last frame is cut short when time runs out, so
    // about 3792 whole frames are sent.
    const size_t frames =
        static_cast<size_t>(seconds * kBitsPerSecond / 8 / kPayload / kPacketsPerFrame * kChannels);
    std::printf("%d channels of %.1f Mbit/s for %.0f s, frames of %d packets of %zu bytes\n",
                kChannels, kBitsPerSecond / 1e6, seconds, kPacketsPerFrame, kPayload);
    // The two run one after the other so that they do not compete for the processor.
    const Result relay = runRelay(seconds);
    const Result ovrac = runOvrac(seconds);
    report("socat relay", relay, frames);
    report("Ovrac main loop", ovrac, frames);
    std::printf("CPU ratio Ovrac / relay: %.2f\n",
                relay.cpuSeconds > 0 ? ovrac.cpuSeconds / relay.cpuSeconds : 0.0);
    // These are differences between percentiles of two separate runs, not percentiles of
    // per-packet differences; a negative figure means Ovrac was quicker.
    std::printf("added latency: p50 %.1f us, p99 %.1f us\n",
                percentile(ovrac.latenciesUs, 0.50) - percentile(relay.latenciesUs, 0.50),
                percentile(ovrac.latenciesUs, 0.99) - percentile(relay.latenciesUs, 0.99));
    return 0;
}
