// Fuzz target for the link datagrams the engine receives: whatever parses must lie within the
// datagram, and building it again must give a datagram that parses to the same segment.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "viewer/connections/TcpouDatagram.h"

using ws::connections::DatagramFault;
using ws::connections::TcpouDatagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    const auto parsed = TcpouDatagram::parse(datagram);
    if (parsed.fault != DatagramFault::None)
        return 0;
    const auto& s = parsed.segment;
    if (s.data.data() < data || s.data.data() + s.data.size() > data + size ||
        s.tcpHeaderLength < 20 || s.tcpHeaderLength > 60)
        std::abort();
    const auto rebuilt = TcpouDatagram::build(s, 1, s.data);
    const auto again = TcpouDatagram::parse(rebuilt);
    if (again.fault != DatagramFault::None || again.segment.sequence != s.sequence ||
        again.segment.acknowledgement != s.acknowledgement || again.segment.flags != s.flags ||
        again.segment.mss != s.mss || again.segment.data.size() != s.data.size())
        std::abort();
    return 0;
}
