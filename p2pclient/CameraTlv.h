#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The camera's settings TLVs (type 16-bit, length 16-bit, both big-endian, value) and their
// conversion to and from viewer variables, so that any-settings requests pass through Ovrac
// without Ovrac knowing each setting. Also the bit-rate tables of variable 6.
namespace ws::ovrac {

// Value kinds of the camera's types, as the length byte of the converted variable.
enum : uint8_t { TLV_KIND_VALUE = 4, TLV_KIND_TEXT = 8 };

inline constexpr uint16_t kTypeAllSupportedTypes = 2;
inline constexpr uint8_t kWifiScanVariable = 161;

// The viewer variable of a camera type and back; 0 when there is none.
uint8_t P2pTlvType2OvraTlvType(uint16_t type);
uint16_t OvraTlvType2P2pTlvType(uint8_t id);

// Converts the camera's TLV list into viewer variables. The result holds whole variables only
// and at most size + 500 bytes; a TLV whose length runs past the input ends the walk.
std::vector<uint8_t> ParseP2pTlvIntoOvraTlv(std::span<const uint8_t> tlvs);

// Converts the variables of an any-settings request (type) into the camera's TLV list.
std::vector<uint8_t> BuildP2pTlvFromOvraTlv(std::span<const uint8_t> variables, uint8_t type);

// Bit-rate tables of variable 6: a request gives the index, a reply the index of the camera's
// value (index 1 when the value is not in the table).
enum class BitRateTable { Settings, ThirdGeneration };
uint16_t BitRateOfIndex(BitRateTable table, uint8_t index);  // past the table: its last rate
uint8_t BitRateIndexOf(BitRateTable table, uint16_t rate);

}  // namespace ws::ovrac
