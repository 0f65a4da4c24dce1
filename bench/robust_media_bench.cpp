// Ordering of sequenced media packets in the receiver and their play-out, at 0 %, 1 % and 5 %
// loss with the lost packets resent on request, beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "p2pclient/RobustPkt.h"
#include "p2pclient/RobustReceiver.h"

namespace {

using namespace ws::ovrac;

constexpr size_t kPayload = 7 * kTsPacketSize;
constexpr size_t kPackets = 2000;
// Four packets of 1316 bytes make a frame of 5264 bytes, and 2000 packets make 500 whole frames.
constexpr size_t kPacketsPerFrame = 4;

// Cuts the bytes into encoded packets whose offsets follow each other without a gap. The input
// must hold at least kPackets * kPayload bytes, since subspan does not check its range.
std::vector<std::vector<uint8_t>> MakePackets(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> out;
    uint32_t offset = kStreamStartOffset;
    for (size_t i = 0; i < kPackets; ++i) {
        RobustPkt pkt;
        pkt.offset = offset;
        // Frame numbers start at 1: packets 0 to 3 belong to frame 1 and packet 1999 to frame 500.
        pkt.frameNo = static_cast<uint16_t>(i / kPacketsPerFrame + 1);
        if (i % kPacketsPerFrame == 0)
            pkt.flags |= ROBUST_FIRST;
        if (i % kPacketsPerFrame == kPacketsPerFrame - 1)
            pkt.flags |= ROBUST_LAST;
        pkt.payload = std::span(bytes).subspan(i * kPayload, kPayload);
        out.push_back(EncodeRobustPkt(pkt));
        offset += kPayload;
    }
    return out;
}

void BM_ReceiveAndPlayOut(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    std::vector<uint8_t> bytes(kPackets * kPayload, 0x47);
    auto packets = MakePackets(bytes);
    size_t forwarded = 0;
    for (auto _ : state) {
        // The fixed seed makes every pass lose the same packets, so passes can be compared with
        // each other.
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> roll(0, 1);
        uint64_t now = 0;
        std::vector<size_t> lost;
        RobustReceiverPorts ports;
        // The receiver sees a simulated clock. It moves only in the loop below, by 10 ms for every
        // 16 packets, so a pass covers 1250 ms without waiting.
        ports.nowMs = [&] { return now; };
        ports.sendToCamera = [](std::span<const uint8_t>) { return true; };
        ports.forward = [&](std::span<const uint8_t> b, const PlayedFrame&) {
            // This adds up over all passes, so the byte rate reported at the end counts what was
            // played out and not what was fed in.
            forwarded += b.size();
            benchmark::DoNotOptimize(b.data());
            return 0;
        };
        // The packets start again at kStreamStartOffset in each pass, so each pass needs a new
        // receiver.
        RobustReceiver rx(std::move(ports));
        for (size_t i = 0; i < packets.size(); ++i) {
            // The roll lies in [0, 1), so a loss of 0 drops nothing.
            if (roll(rng) < loss)
                lost.push_back(i);
            else
                rx.process(packets[i]);
            if (i % 16 == 15) {  // the camera resends what was lost a little later
                for (size_t k : lost)
                    rx.process(packets[k]);
                lost.clear();
                rx.playOut();
                now += 10;
            }
        }
        // Covers a packet count that is not a multiple of 16. With 2000 the last index is 1999,
        // which is 15 modulo 16, so the loop has already resent everything.
        for (size_t k : lost)
            rx.process(packets[k]);
        rx.playOut();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPackets));
    state.SetBytesProcessed(static_cast<int64_t>(forwarded));
}
BENCHMARK(BM_ReceiveAndPlayOut)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
    std::vector<uint8_t> bytes(kPackets * kPayload, 0x47);
    std::vector<uint8_t> ring(bytes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < kPackets; ++i)
            std::memcpy(ring.data() + i * kPayload, bytes.data() + i * kPayload, kPayload);
        // Keeps the compiler from dropping the copies, whose result is otherwise never read.
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPackets));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
