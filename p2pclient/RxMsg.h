#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ws::ovrac {

// A parsed viewer request. Texts are cut to their field's size.
struct rxMsg {
    static constexpr size_t kCamIdChars = 12;
    static constexpr size_t kPasswordChars = 20;
    static constexpr size_t kRecordingPathUnits = 260;  // UTF-16 code units

    uint8_t msgType = 0;
    bool hasWindow = false;
    uint8_t window = 0;                       // variable 1, 0..15
    std::string camId;                        // variable 2
    std::string password;                     // variable 3
    uint16_t var4 = 0, var5 = 0;              // camera settings
    uint8_t var7 = 0, var6 = 0;               // var6: bit-rate table index
    std::array<uint8_t, 2> streamPort{};      // variable 8, as it stands
    std::array<uint8_t, 2> listenPort{};      // variable 13, as it stands
    std::array<uint8_t, 4> lanAddress{};      // variable 11, as it stands
    std::string adminUser;                    // variable 14
    std::string adminPassword;                // variable 15
    std::array<std::string, 4> upgradeTexts;  // variables 26..29
    std::string recordingPath;                // variable 68, checked UTF-8
    uint32_t reserveMb = 0;                   // variable 69
    uint8_t rs485Bits = 0;                    // bit 0 var 82, bit 1 var 83, bits 2-3 var 79
    std::string rs485Text;                    // variable 77
    std::array<uint8_t, 4> patrolCounts{};    // variable 81 per slot
    std::array<std::string, 4> patrolPoints;  // variable 81 per slot
    std::string wifiSsid;                     // variable 91
    std::string wifiKey;                      // variable 94
    std::string wifiPassphrase;               // variable 96
    std::string fileName;                     // variable 105
    std::string stopReason;                   // variable 224
    // Every other one-byte variable (18..25, 35..66, 70, 84..90, 92, 93, 95, 106, ...).
    std::array<uint8_t, 256> byteVar{};
    std::bitset<256> present;  // ids met in the message

    bool has(uint8_t id) const { return present.test(id); }
    uint16_t listenPortValue() const {
        return static_cast<uint16_t>((listenPort[0] << 8) | listenPort[1]);
    }
};

// Parses one viewer datagram into msg (cleared first): 0, or -1 (too short or a length field
// that does not match the datagram), -2 (wrong magic), -3 (wrong version), -5 (a variable
// could not be read or is out of range). Nothing is read before the header has been checked.
int ParseRxInternalMsg(rxMsg& msg, std::span<const uint8_t> datagram);

// Reads the variables of a checked message into msg: 0 or -1.
int FetchVariable(uint8_t type, rxMsg& msg, std::span<const uint8_t> variables);

}  // namespace ws::ovrac
