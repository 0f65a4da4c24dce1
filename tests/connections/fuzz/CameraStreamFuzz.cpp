// Fuzz target for what a camera's stream server sends: RTSP reply heads and SDP bodies,
// multipart MJPEG streams, RTP packets into the H.264 and MPEG-4 assemblers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "viewer/connections/BufferedStreamReader.h"
#include "viewer/connections/MjpegMultipartReader.h"
#include "viewer/connections/RtpPacket.h"
#include "viewer/connections/RtspReply.h"
#include "viewer/connections/VideoFrameAssembler.h"

namespace {

// Deals the fuzz input out in pieces of at most chunk_ bytes, so that the readers also meet
// headers and boundaries split between two reads. The bytes are borrowed from the caller and must
// outlive the source.
class FuzzSource final : public ws::ByteSource {
  public:
    FuzzSource(const uint8_t* data, std::size_t size, std::size_t chunk)
        : data_(data), size_(size), chunk_(chunk) {}
    long Read(uint8_t* buffer, std::size_t size) override {
        // The smallest of the request, the chunk and the rest. With 10 bytes, chunk 4 and requests
        // of 64 the reads give 4, 4, 2 and then 0, which is what a drained source keeps returning.
        const std::size_t take = std::min({size, chunk_, size_ - at_});
        std::copy_n(data_ + at_, take, buffer);
        at_ += take;
        return static_cast<long>(take);
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

void FuzzReply(std::string_view text) {
    const auto head = ws::ParseRtspReplyHead(text);
    (void)head;
    const auto sets = ws::ParseSpropParameterSets(text);
    // The lengths count bytes within fixed-size arrays, so a length above its array's size would
    // send a user of the set past its end.
    if (sets.spsLength > sets.sps.size() || sets.ppsLength > sets.pps.size())
        __builtin_trap();
    // Small on purpose: 24 base64 characters can stand for 18 bytes, so even short inputs reach
    // the capacity limit.
    uint8_t out[16];
    std::size_t length = 0;
    ws::DecodeBase64(text, out, sizeof out, length);
}

void FuzzMultipart(const uint8_t* data, std::size_t size, std::size_t chunk) {
    FuzzSource source(data, size, chunk);
    ws::BufferedStreamReader buffered(source);
    ws::MjpegMultipartReader reader(buffered);
    std::vector<uint8_t> buffer(64);
    bool motion = false;
    // Results other than kFailed do not end the loop, so the count bounds the work of one input.
    for (int part = 0; part < 64; ++part) {
        const long got = reader.ReadMJPEGFrame(buffer.data(), buffer.size(), motion);
        // The cast keeps the comparison signed, so that a negative result is not taken for a huge
        // size.
        if (got > static_cast<long>(buffer.size()))
            __builtin_trap();
        if (got == ws::MjpegMultipartReader::kFailed)
            break;
    }
}

// Packets as interleaved frames: channel byte, 16-bit length, the packet.
void FuzzRtp(const uint8_t* data, std::size_t size) {
    // A capacity of 256 lets a few packets fill an assembler.
    ws::H264Depacketizer h264(256);
    ws::Mpeg4FrameAssembler mpeg4(256);
    std::size_t at = 0;
    while (at + 3 <= size) {
        // The big-endian length is cut to what is left: a stated 0x0100 with 10 bytes remaining
        // gives 10.
        const std::size_t length =
            std::min<std::size_t>((data[at + 1] << 8) | data[at + 2], size - at - 3);
        const auto packet = ws::ParseRtpPacket({data + at + 3, length});
        at += 3 + length;
        if (!packet)
            continue;
        // The index leads back to the channel byte, since at has already moved on: a frame at 0
        // with length 5 leaves at = 8, and 8 - 5 - 3 = 0. Odd channels go to H.264, even ones to
        // MPEG-4.
        auto& assembler = (data[at - length - 3] & 1)
                              ? static_cast<ws::VideoFrameAssembler&>(h264)
                              : static_cast<ws::VideoFrameAssembler&>(mpeg4);
        if (assembler.Push(packet->sequence, packet->marker, packet->payload) ==
                ws::AssemblyResult::FrameReady &&
            assembler.Frame().size() > assembler.Capacity())
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const uint8_t mode = data[0] % 3;
    // Runs from 1 to 256. A chunk of 0 would make the source look drained at its first read.
    const std::size_t chunk = 1 + data[1];
    data += 2;
    size -= 2;
    if (mode == 0)
        FuzzReply({reinterpret_cast<const char*>(data), size});
    if (mode == 1)
        FuzzMultipart(data, size, chunk);
    if (mode == 2)
        FuzzRtp(data, size);
    return 0;
}
