/*
 * Translates settings between the camera's TLV list and the viewer's variables, and bit rates
 * between table index and value. Going to the viewer, each type is first mapped to a variable id,
 * then converted as a special layout, a text or a plain number, and gathered by a size-limited
 * collector. Going to the camera, ids are mapped back and the raw bytes are re-wrapped. The two id
 * mappings must stay exact inverses.
 */
#include "p2pclient/CameraTlv.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "common/ByteReader.h"
#include "common/ByteWriter.h"
#include "common/InternalMsg.h"
#include "p2pclient/OvracLog.h"

namespace ws::ovrac {

namespace {

// Conversion can make a value longer: six bytes of 255 take 10 bytes as a TLV but 26 as a variable
// (2 of header, 23 characters, 1 terminator).
constexpr size_t kOutputReserve = 500;
constexpr size_t kWifiEntrySize = 36;
constexpr size_t kScheduleEntrySize = 16;
constexpr std::array<uint16_t, 10> kSettingsRates = {64,   128,  256,  512,  768,
                                                     1024, 1280, 1536, 2048, 3072};
constexpr std::array<uint16_t, 5> kThirdGenerationRates = {32, 64, 128, 192, 256};

bool isTextType(uint16_t type) {
    switch (type) {
        case 3:
        case 4:
        case 5:
        case 19:
        case 22:
        case 24:
        case 34:
        case 35:
        case 38:
        case 39:
        case 40:
        case 41:
        case 43:
        case 44:
        case 59:
            return true;
        default:
            return false;
    }
}

// Tested before isTextType. A type added here needs its own case in convertSpecial, or it is
// logged and dropped.
bool isSpecialType(uint16_t type) {
    return type == 9 || type == 11 || type == 25 || type == 56 || type == 60 || type == 61;
}

// Numbers inside values are little-endian, unlike the big-endian TLV headers. Too few bytes read
// as 0, so a list with a cut-off count has no entries.
uint32_t le32At(std::span<const uint8_t> v, size_t at) {
    if (at + 4 > v.size())
        return 0;
    return uint32_t{v[at]} | (uint32_t{v[at + 1]} << 8) | (uint32_t{v[at + 2]} << 16) |
           (uint32_t{v[at + 3]} << 24);
}

std::string textAt(std::span<const uint8_t> v, size_t at, size_t max) {
    std::string s;
    for (size_t i = at; i < v.size() && i < at + max && v[i] != 0; ++i)
        s += static_cast<char>(v[i]);
    return s;
}

// Collects whole variables up to a limit.
class Output {
  public:
    explicit Output(size_t limit) : limit_(limit) {}
    bool add(uint8_t id, uint8_t kind, std::span<const uint8_t> value) {
        if (full_ || w_.size() + 2 + value.size() > limit_) {
            // Stays set once a variable does not fit, so a later, shorter one cannot slip in after
            // a gap.
            full_ = true;
            return false;
        }
        w_.u8(id).u8(kind).bytes(value);
        return true;
    }
    bool addText(uint8_t id, const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // The kind byte is 8 whatever the text's length, so this zero is what marks the end.
        bytes.push_back(0);
        return add(id, TLV_KIND_TEXT, bytes);
    }
    bool full() const { return full_; }
    std::vector<uint8_t> take() { return w_.take(); }

  private:
    size_t limit_;
    bool full_ = false;
    ByteWriter w_;
};

// Numbers joined by hyphens.
std::string joined(std::initializer_list<unsigned long> values) {
    std::string out;
    for (unsigned long v : values) {
        if (!out.empty())
            out += '-';
        out += std::to_string(v);
    }
    return out;
}

void convertSpecial(Output& out, uint16_t type, uint8_t id, std::span<const uint8_t> v) {
    switch (type) {
        case 9:
        case 11:
            if (v.size() < 6 || (type == 11 && v[0] < 11))
                return;
            out.addText(id, joined({v[0], v[1], v[2], v[3], v[4], v[5]}));
            return;
        case 25: {
            // The stated count is capped by the entries that fit, which keeps the fixed offsets
            // below inside the value: 80 bytes with a count of 5 give (80 - 4) / 36 = 2 entries.
            const size_t entries =
                std::min<size_t>(le32At(v, 0), v.size() >= 4 ? (v.size() - 4) / kWifiEntrySize : 0);
            for (size_t e = 0; e < entries && !out.full(); ++e) {
                const size_t at = 4 + e * kWifiEntrySize;
                // Each network becomes its own variable 161, not the id mapped from type 25 (123).
                // Byte 35 of the entry is not used.
                out.addText(kWifiScanVariable,
                            textAt(v, at, 32) + "-" + joined({v[at + 32], v[at + 33], v[at + 34]}));
            }
            return;
        }
        case 56: {
            const size_t entries = std::min<size_t>(
                le32At(v, 0), v.size() >= 4 ? (v.size() - 4) / kScheduleEntrySize : 0);
            for (size_t e = 0; e < entries && !out.full(); ++e) {
                const size_t at = 4 + e * kScheduleEntrySize;
                // Entries repeat the same id, one variable each. Bytes 4 and 5 of an entry are
                // skipped.
                out.addText(id, joined({le32At(v, at), v[at + 6], v[at + 7], le32At(v, at + 8),
                                        le32At(v, at + 12)}));
            }
            return;
        }
        case 60:
        case 61: {
            if (v.size() < 6)
                return;
            // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
            char mac[18];
            std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", v[0], v[1], v[2], v[3],
                          v[4], v[5]);
            out.addText(id, mac);
            return;
        }
        default:
            LogMsgIf(LOG_ERROR, "\n unknown TLV_VAR_LEN_SPECIAL, p2p_tlv_type = 0x%x\n", type);
            return;
    }
}

}  // namespace

// Runs of types map by a fixed offset: 6 to 17 give 111 to 122, 18 to 24 give 90 to 96, 25 to 62
// give 123 to 160. These ranges do not overlap, so OvraTlvType2P2pTlvType can undo them; change
// both together.
uint8_t P2pTlvType2OvraTlvType(uint16_t type) {
    if (type == 1)
        return 108;
    if (type == 3)
        return 109;
    if (type == 4)
        return 110;
    if (type == 5)
        return 3;
    if (type >= 6 && type <= 17)
        return static_cast<uint8_t>(type + 105);
    if (type >= 18 && type <= 24)
        return static_cast<uint8_t>(type + 72);
    if (type >= 25 && type <= 62)
        return static_cast<uint8_t>(type + 98);
    LogMsgIf(LOG_PROTOCOL, "\n not supported p2p_tlv_type %d\n", type);
    return 0;
}

uint16_t OvraTlvType2P2pTlvType(uint8_t id) {
    if (id == 108)
        return 1;
    if (id == 109)
        return 3;
    if (id == 110)
        return 4;
    if (id == 3)
        return 5;
    if (id >= 111 && id <= 122)
        return static_cast<uint16_t>(id - 105);
    if (id >= 90 && id <= 96)
        return static_cast<uint16_t>(id - 72);
    if (id >= 123 && id <= 160)
        return static_cast<uint16_t>(id - 98);
    LogMsgIf(LOG_PROTOCOL, "\n not supported ovra_tlv_type 0x%x\n", id);
    return 0;
}

std::vector<uint8_t> ParseP2pTlvIntoOvraTlv(std::span<const uint8_t> tlvs) {
    Output out(tlvs.size() + kOutputReserve);
    ByteReader r(tlvs);
    while (r.remaining() >= 4 && !out.full()) {
        uint16_t type = 0;
        uint16_t length = 0;
        std::span<const uint8_t> value;
        r.be16(type);
        r.be16(length);
        if (!r.view(value, length))
            break;  // runs past the list
        const uint8_t id = type >= 1 && type <= 62 && type != kTypeAllSupportedTypes
                               ? P2pTlvType2OvraTlvType(type)
                               : 0;
        // The reader is already past the value, so an unknown type costs just itself and the walk
        // goes on.
        if (id == 0)
            continue;
        if (isSpecialType(type)) {
            convertSpecial(out, type, id, value);
        } else if (isTextType(type)) {
            out.addText(id, textAt(value, 0, value.size()));
        } else if (value.size() >= 4) {
            // The first four bytes go over in the camera's byte order; a shorter value yields no
            // variable.
            out.add(id, TLV_KIND_VALUE, value.first(4));
        }
    }
    return out.take();
}

std::vector<uint8_t> BuildP2pTlvFromOvraTlv(std::span<const uint8_t> variables, uint8_t type) {
    ByteWriter w;
    ovra::VariableWalker walker(type, variables);
    ovra::Variable v;
    while (walker.next(v)) {
        // In a request variable 3 is the camera password, never a setting.
        if (v.id == ovra::OVRA_VAR_PASSWORD)
            continue;
        const uint16_t cameraType = OvraTlvType2P2pTlvType(v.id);
        if (cameraType == 0)
            continue;
        std::vector<uint8_t> value(v.value.begin(), v.value.end());
        // Lengths 1, 2 and 4 count as numbers and pass unchanged. Other values are taken as text
        // and get a terminator if they lack one: three letters go out with length 4, an empty
        // value as a single zero byte.
        const bool number = value.size() == 1 || value.size() == 2 || value.size() == 4;
        if (!number && (value.empty() || value.back() != 0))
            value.push_back(0);
        w.be16(cameraType).be16(static_cast<uint16_t>(value.size())).bytes(value);
    }
    // Keeps a get-all request that names no convertible variable from ending up with an empty
    // list.
    if (w.size() == 0 && type == ovra::OVRA_MSG_GET_ALL_SUPPORTED_TYPES_REQ) {
        w.be16(kTypeAllSupportedTypes).be16(2);
    }
    return w.take();
}

uint16_t BitRateOfIndex(BitRateTable table, uint8_t index) {
    const std::span<const uint16_t> rates = table == BitRateTable::Settings
                                                ? std::span<const uint16_t>(kSettingsRates)
                                                : std::span<const uint16_t>(kThirdGenerationRates);
    return rates[std::min<size_t>(index, rates.size() - 1)];
}

uint8_t BitRateIndexOf(BitRateTable table, uint16_t rate) {
    const std::span<const uint16_t> rates = table == BitRateTable::Settings
                                                ? std::span<const uint16_t>(kSettingsRates)
                                                : std::span<const uint16_t>(kThirdGenerationRates);
    const auto it = std::find(rates.begin(), rates.end(), rate);
    // Matches exactly, without rounding: 768 in the settings table gives 4, while 700 gives 1, the
    // index of 128.
    return it == rates.end() ? 1 : static_cast<uint8_t>(it - rates.begin());
}

}  // namespace ws::ovrac
