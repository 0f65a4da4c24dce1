#pragma once
// Packetises access units the way a camera's RTP sender does, for the depacketiser tests.

#include <cstdint>
#include <vector>

#include "common/ByteWriter.h"

namespace ws::test {

struct TestRtpPayload {
    uint16_t sequence = 0;
    bool marker = false;
    std::vector<uint8_t> payload;
};

// The NAL units of one Annex B access unit, without their start codes.
inline std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& unit) {
    std::vector<std::size_t> starts;
    std::vector<std::size_t> codeStarts;
    for (std::size_t i = 0; i + 3 <= unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            codeStarts.push_back((i > 0 && unit[i - 1] == 0) ? i - 1 : i);
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> nals;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? codeStarts[k + 1] : unit.size();
        nals.emplace_back(unit.begin() + static_cast<long>(starts[k]),
                          unit.begin() + static_cast<long>(end));
    }
    return nals;
}

// Each NAL unit after 00 00 00 01, as the depacketiser writes an access unit.
inline std::vector<uint8_t> JoinAnnexB(const std::vector<std::vector<uint8_t>>& nals) {
    std::vector<uint8_t> out;
    for (const auto& nal : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

// RFC 6184 payloads of one access unit: parameter sets (types 7, 8) aggregated in one
// STAP-A, other units whole up to mtu bytes and in FU-A fragments above.
inline std::vector<TestRtpPayload> PacketiseH264(const std::vector<std::vector<uint8_t>>& nals,
                                                 std::size_t mtu, uint16_t& sequence) {
    std::vector<TestRtpPayload> out;
    std::vector<uint8_t> aggregate{24};
    for (const auto& nal : nals) {
        const uint8_t type = nal[0] & 0x1F;
        if (type == 7 || type == 8) {
            aggregate.push_back(static_cast<uint8_t>(nal.size() >> 8));
            aggregate.push_back(static_cast<uint8_t>(nal.size()));
            aggregate.insert(aggregate.end(), nal.begin(), nal.end());
            continue;
        }
        if (aggregate.size() > 1) {
            out.push_back({sequence++, false, aggregate});
            aggregate.resize(1);
        }
        if (nal.size() <= mtu) {
            out.push_back({sequence++, false, nal});
            continue;
        }
        for (std::size_t at = 1; at < nal.size(); at += mtu) {
            const std::size_t size = std::min(mtu, nal.size() - at);
            uint8_t header = type;
            if (at == 1)
                header |= 0x80;
            if (at + size == nal.size())
                header |= 0x40;
            TestRtpPayload piece{
                sequence++, false, {static_cast<uint8_t>((nal[0] & 0xE0) | 28), header}};
            piece.payload.insert(piece.payload.end(), nal.begin() + static_cast<long>(at),
                                 nal.begin() + static_cast<long>(at + size));
            out.push_back(std::move(piece));
        }
    }
    if (aggregate.size() > 1)
        out.push_back({sequence++, false, aggregate});
    if (!out.empty())
        out.back().marker = true;
    return out;
}

// RFC 3016 payloads of one MPEG-4 frame: mtu-byte slices, the marker on the last.
inline std::vector<TestRtpPayload> PacketiseMpeg4(const std::vector<uint8_t>& frame,
                                                  std::size_t mtu, uint16_t& sequence) {
    std::vector<TestRtpPayload> out;
    for (std::size_t at = 0; at < frame.size(); at += mtu) {
        const std::size_t size = std::min(mtu, frame.size() - at);
        out.push_back({sequence++,
                       at + size == frame.size(),
                       {frame.begin() + static_cast<long>(at),
                        frame.begin() + static_cast<long>(at + size)}});
    }
    return out;
}

// One RTP packet (version 2, no CSRC) around a payload, optionally with padding.
inline std::vector<uint8_t> RtpPacketBytes(uint8_t payloadType, const TestRtpPayload& p,
                                           const std::vector<uint8_t>& padding = {}) {
    ByteWriter writer;
    writer.u8(padding.empty() ? 0x80 : 0xA0);
    writer.u8(static_cast<uint8_t>((p.marker ? 0x80 : 0) | payloadType));
    writer.be16(p.sequence);
    writer.be32(90000);
    writer.be32(0x12345678);
    writer.bytes(p.payload.data(), p.payload.size());
    writer.bytes(padding.data(), padding.size());
    return writer.data();
}

}  // namespace ws::test
