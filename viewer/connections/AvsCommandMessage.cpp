/*
 * Packs and unpacks the fixed 120-byte command message, including the login area that holds user
 * name and password in one block. Encode() and Decode() walk the same field order, so a change to
 * one must be made in the other too. The login area travels as raw bytes, and MakeLoginArea() and
 * SplitLoginArea() give it its meaning.
 */
#include "viewer/connections/AvsCommandMessage.h"

#include <algorithm>
#include <string>

#include "common/ByteReader.h"
#include "common/ByteWriter.h"

namespace ws {

namespace {
// The gaps complete the size: 4 type + 36 login + 32 video + 16 + 2 single bytes + 30 = 120.
constexpr std::size_t kZeroAfterBlock = 16;
constexpr std::size_t kZeroTail = 30;
}  // namespace

std::array<uint8_t, AvsCommandMessage::kLoginAreaSize> AvsCommandMessage::MakeLoginArea(
    std::string_view user, std::string_view password) {
    std::array<uint8_t, kLoginAreaSize> area{};
    // One byte is held back for the zero that ends the name. A 5-byte name leaves 36 - 5 - 1 = 30
    // bytes for the password, and a name of 35 or more leaves none.
    const std::size_t userLength = std::min(user.size(), kLoginAreaSize - 1);
    std::copy_n(user.begin(), userLength, area.begin());
    const std::size_t passwordRoom = kLoginAreaSize - userLength - 1;
    const std::size_t passwordLength = std::min(password.size(), passwordRoom);
    std::copy_n(password.begin(), passwordLength, area.begin() + userLength + 1);
    return area;
}

void AvsCommandMessage::SplitLoginArea(const std::array<uint8_t, kLoginAreaSize>& area,
                                       std::string& user, std::string& password) {
    const auto userEnd = std::find(area.begin(), area.end(), 0);
    user.assign(area.begin(), userEnd);
    password.clear();
    // Without a zero byte the whole area is the name, and userEnd + 1 below would lie past the
    // end.
    if (userEnd == area.end()) {
        return;
    }
    // A password that fills its room has no zero behind it, so it then runs to the end of the
    // area.
    const auto passwordEnd = std::find(userEnd + 1, area.end(), 0);
    password.assign(userEnd + 1, passwordEnd);
}

std::vector<uint8_t> AvsCommandMessage::Encode() const {
    ByteWriter out(kSize);
    out.be32(type)
        .bytes(loginArea.data(), loginArea.size())
        .be16(video.width)
        .be16(video.height)
        .bytes(video.rest.data(), video.rest.size())
        .zeros(kZeroAfterBlock)
        .u8(static_cast<uint8_t>(modelKind))
        .u8(static_cast<uint8_t>(vendorCode))
        .zeros(kZeroTail);
    return out.take();
}

std::optional<AvsCommandMessage> AvsCommandMessage::Decode(std::span<const uint8_t> bytes) {
    if (bytes.size() != kSize) {
        return std::nullopt;
    }
    AvsCommandMessage message;
    ByteReader in(bytes);
    uint8_t kind = 0;
    uint8_t vendor = 0;
    in.be32(message.type);
    in.bytes(message.loginArea.data(), message.loginArea.size());
    in.be16(message.video.width);
    in.be16(message.video.height);
    in.bytes(message.video.rest.data(), message.video.rest.size());
    in.skip(kZeroAfterBlock);
    in.u8(kind);
    in.u8(vendor);
    in.skip(kZeroTail);
    if (in.failed() || !in.atEnd()) {
        return std::nullopt;
    }
    message.modelKind = static_cast<int8_t>(kind);
    message.vendorCode = static_cast<int8_t>(vendor);
    return message;
}

}  // namespace ws
