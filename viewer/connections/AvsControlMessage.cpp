/*
 * Converts the A/V control message to and from its two wire sizes. Fields sit at fixed offsets
 * with zero-filled gaps, and the two variants differ only in a shift of three bytes before the
 * user name. Encode() derives most gaps from the bytes written so far, and Decode() does the same
 * from its read position, so both depend on the offsets below.
 */
#include "viewer/connections/AvsControlMessage.h"

#include "common/ByteReader.h"
#include "common/ByteWriter.h"

namespace ws {

namespace {
// The four groups fill offsets 69 to 244 (4 x 44 bytes, 12 of them used in each). The user name
// starts at 347, or 350 in the old variant, and the password 32 bytes later.
constexpr std::size_t kGroupsOffset = 69;
constexpr std::size_t kGroupStride = 44;
constexpr std::size_t kGroupWords = 6;
constexpr std::size_t kCommonEnd = 347;      // end of the fields both variants share
constexpr std::size_t kOldShift = 3;         // the 418-byte variant's extra bytes before the user
constexpr std::size_t kUserToPassword = 32;  // 12 bytes user name + 20 zero bytes

// Cuts to the field size first, then at the first zero byte, so what is sent matches what
// ReadName() gives back. Without a zero byte, find() returns npos and the text stays whole.
std::string CutName(const std::string& name) {
    std::string cut = name.substr(0, AvsControlMessage::kNameFieldSize);
    return cut.substr(0, cut.find('\0'));
}

std::string ReadName(ByteReader& in) {
    std::string field;
    in.text(field, AvsControlMessage::kNameFieldSize);
    return field.substr(0, field.find('\0'));
}
}  // namespace

// Swaps the bytes within each pair, so applying it twice gives the original order back.
std::array<uint8_t, 4> AvsControlMessage::DataPortKeyAddress(const std::array<uint8_t, 4>& a) {
    return {a[1], a[0], a[3], a[2]};
}

// Swaps the two halves, which also undoes itself when applied twice.
std::array<uint8_t, 4> AvsControlMessage::LoginAddress(const std::array<uint8_t, 4>& a) {
    return {a[2], a[3], a[0], a[1]};
}

std::vector<uint8_t> AvsControlMessage::Encode(Variant variant) const {
    const std::size_t size = SizeOf(variant);
    ByteWriter out(size);
    out.u8(type).u8(key).bytes(addressField.data(), addressField.size()).be16(port);
    for (uint16_t word : wordsAt8) {
        out.be16(word);
    }
    out.zeros(1);
    for (uint16_t word : wordsAt17) {
        out.be16(word);
    }
    out.be32(valueAt25);
    // The fields so far end at offset 29, so 40 zero bytes follow. A field added above shrinks
    // this gap without moving the groups, as long as it stays below offset 69.
    out.zeros(kGroupsOffset - out.size());
    for (const auto& group : groups) {
        const std::size_t groupStart = out.size();
        for (uint16_t word : group) {
            out.be16(word);
        }
        out.zeros(kGroupStride - (out.size() - groupStart));
    }
    out.zeros(kCommonEnd - out.size());
    if (variant == Variant::Old) {
        out.zeros(kOldShift);
    }
    out.fixedText(CutName(user), kNameFieldSize);
    out.zeros(kUserToPassword - kNameFieldSize);
    out.fixedText(CutName(password), kNameFieldSize);
    out.zeros(size - out.size());
    return out.take();
}

std::optional<AvsControlMessage> AvsControlMessage::Decode(std::span<const uint8_t> bytes,
                                                           Variant variant) {
    if (bytes.size() != SizeOf(variant)) {
        return std::nullopt;
    }
    AvsControlMessage message;
    ByteReader in(bytes);
    in.u8(message.type);
    in.u8(message.key);
    in.bytes(message.addressField.data(), message.addressField.size());
    in.be16(message.port);
    for (uint16_t& word : message.wordsAt8) {
        in.be16(word);
    }
    in.skip(1);
    for (uint16_t& word : message.wordsAt17) {
        in.be16(word);
    }
    in.be32(message.valueAt25);
    in.skip(kGroupsOffset - in.position());
    for (auto& group : message.groups) {
        for (uint16_t& word : group) {
            in.be16(word);
        }
        in.skip(kGroupStride - kGroupWords * 2);
    }
    // From offset 245 this skips 102 bytes, or 105 for the old variant.
    in.skip(kCommonEnd - in.position() + (variant == Variant::Old ? kOldShift : 0));
    message.user = ReadName(in);
    in.skip(kUserToPassword - kNameFieldSize);
    message.password = ReadName(in);
    // The 24 bytes after the password are neither read nor checked, so a reader that is not at its
    // end is normal here.
    if (in.failed()) {
        return std::nullopt;
    }
    return message;
}

}  // namespace ws
