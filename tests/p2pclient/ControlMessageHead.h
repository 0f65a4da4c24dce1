#pragma once

// The 44-byte control message a peer sends, before its fields and scrambling.
#include <cstdint>
#include <vector>

namespace ws::test {

constexpr std::size_t kControlMessageBytes = 44;

// A zeroed control message with its head: magic, length, sequence, opcode, flag byte and
// the sender's role.
inline std::vector<uint8_t> ControlMessageHead(uint8_t magic, uint8_t sequence, uint8_t opcode,
                                               uint8_t flag, uint8_t role) {
    std::vector<uint8_t> m(kControlMessageBytes);
    m[0] = magic;
    m[1] = static_cast<uint8_t>(kControlMessageBytes);
    m[2] = sequence;
    m[3] = opcode;
    m[4] = flag;
    m[5] = role;
    return m;
}

}  // namespace ws::test
