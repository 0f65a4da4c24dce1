/*
 * Checks, walks, builds and blanks the datagrams of the local link. checkHeader tests the fixed
 * part and hands out a view of the variables, which a VariableWalker then steps through;
 * checkMessage and blankSecrets both run on that pair. MessageBuilder goes the other way: header
 * first, then variables, then finish(). Views and variables point into the caller's datagram, so
 * it must outlive them.
 */
#include "common/InternalMsg.h"

#include <algorithm>

#include "common/ByteReader.h"

namespace ws::ovra {

namespace {

// Version, type and the three bytes FE 01 00 make 5, the least that can follow the length field.
constexpr uint16_t kShortFormLength = 5;

// Tells whether a length byte of 8 marks a terminated text instead of counting bytes. Variable 3
// with length byte 8 runs to its zero byte in reply 0x59, but is exactly eight bytes in request
// 0x58.
bool isKindEightText(uint8_t type, const uint8_t id, uint8_t lengthByte) {
    if (lengthByte != 8 || !isCameraSettingVariable(id))
        return false;
    if (isAnySettingsReply(type))
        return true;
    // In requests variable 3 is the camera password, a plain text.
    return isAnySettingsRequest(type) && id != 3;
}

// An id missing here stays readable in what blankSecrets returns.
bool isSecretVariable(uint8_t id) {
    return id == OVRA_VAR_PASSWORD || id == OVRA_VAR_ADMIN_PASSWORD ||
           id == OVRA_VAR_UPGRADE_PASSWORD || id == OVRA_VAR_WIFI_KEY ||
           id == OVRA_VAR_WIFI_PASSPHRASE;
}

}  // namespace

CheckResult checkHeader(std::span<const uint8_t> datagram, MessageView& out) {
    out = {};
    ByteReader r(datagram);
    uint16_t magic = 0;
    uint16_t length = 0;
    uint8_t version = 0;
    uint8_t type = 0;
    if (datagram.size() < kHeaderSize)
        return CheckResult::BadLength;
    r.be16(magic);
    r.be16(length);
    r.u8(version);
    r.u8(type);
    if (magic != kMagic)
        return CheckResult::BadMagic;
    // The length leaves out the magic and itself, so 5 goes with a datagram of 9 bytes. The
    // minimum also guarantees the byte that variables[0] reads below.
    if (length < kShortFormLength || size_t{length} + 4 != datagram.size()) {
        return CheckResult::BadLength;
    }
    if (version != kVersion)
        return CheckResult::BadVersion;
    out.type = type;
    out.variables = datagram.subspan(kHeaderSize);
    out.shortForm = length == kShortFormLength &&
                    (type == OVRA_MSG_CLOSE_REQ || type == OVRA_MSG_IGNORED_REQ) &&
                    out.variables[0] == OVRA_VAR_END;
    return CheckResult::Ok;
}

uint16_t Variable::be16() const {
    return value.size() == 2 ? static_cast<uint16_t>((value[0] << 8) | value[1]) : 0;
}

uint32_t Variable::be32() const {
    if (value.size() != 4)
        return 0;
    return (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) | (uint32_t{value[2]} << 8) |
           value[3];
}

std::string_view Variable::text() const {
    auto end = std::find(value.begin(), value.end(), uint8_t{0});
    return {reinterpret_cast<const char*>(value.data()), static_cast<size_t>(end - value.begin())};
}

bool VariableWalker::next(Variable& out) {
    if (failed_ || reachedEnd_)
        return false;
    const size_t left = region_.size() - pos_;
    if (left >= 1 && region_[pos_] == OVRA_VAR_END) {
        // The end mark must be whole: FE 01 00 (or FE alone in the short form).
        reachedEnd_ = true;
        return false;
    }
    // Not even an id and a length byte are left, so the end mark is missing. On every fault pos_
    // stays at the start of the variable, which blankSecrets relies on.
    if (left < 2) {
        failed_ = true;
        return false;
    }
    out.id = region_[pos_];
    out.lengthByte = region_[pos_ + 1];
    size_t valueLength = out.lengthByte;
    const size_t valueAt = pos_ + 2;
    if (out.id == OVRA_VAR_FILE_LIST && out.lengthByte == kBlockLengthByte) {
        // Variable 102 must come before 103: without it the block counts as empty and its data is
        // read as further variables.
        valueLength = blockLength_;
    } else if (isKindEightText(type_, out.id, out.lengthByte)) {
        const auto rest = region_.subspan(valueAt);
        const auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
        if (nul == rest.end()) {
            failed_ = true;
            return false;
        }
        // The terminator belongs to the value: 5A 08 61 62 00 gives length 3 and moves pos_ on by
        // 5.
        valueLength = static_cast<size_t>(nul - rest.begin()) + 1;
    }
    // The value must end before the region's last byte: an end mark has to follow.
    if (valueLength > region_.size() - valueAt || valueAt + valueLength >= region_.size()) {
        failed_ = true;
        return false;
    }
    out.value = region_.subspan(valueAt, valueLength);
    if (out.id == OVRA_VAR_FILE_LIST_LENGTH && valueLength == 2)
        blockLength_ = out.be16();
    pos_ = valueAt + valueLength;
    return true;
}

CheckResult checkMessage(std::span<const uint8_t> datagram) {
    MessageView view;
    const CheckResult header = checkHeader(datagram, view);
    if (header != CheckResult::Ok)
        return header;
    VariableWalker walker(view.type, view.variables);
    Variable v;
    while (walker.next(v)) {
    }
    return walker.reachedEnd() ? CheckResult::Ok : CheckResult::BadVariables;
}

// The zero at offset 2 holds the place of the length until finish() patches it.
MessageBuilder::MessageBuilder(uint8_t type) : w_(256) {
    w_.be16(kMagic).be16(0).u8(kVersion).u8(type);
}

MessageBuilder& MessageBuilder::byteVar(uint8_t id, uint8_t value) {
    w_.u8(id).u8(1).u8(value);
    return *this;
}

MessageBuilder& MessageBuilder::be16Var(uint8_t id, uint16_t value) {
    w_.u8(id).u8(2).be16(value);
    return *this;
}

MessageBuilder& MessageBuilder::be32Var(uint8_t id, uint32_t value) {
    w_.u8(id).u8(4).be32(value);
    return *this;
}

MessageBuilder& MessageBuilder::raw4Var(uint8_t id, std::span<const uint8_t, 4> bytes) {
    w_.u8(id).u8(4).bytes(bytes.data(), bytes.size());
    return *this;
}

MessageBuilder& MessageBuilder::textVar(uint8_t id, std::string_view text) {
    if (text.empty())
        return *this;
    // Cut before the length byte is written, so both agree: 300 characters go out as 255.
    text = text.substr(0, 255);
    w_.u8(id).u8(static_cast<uint8_t>(text.size())).text(text);
    return *this;
}

// The length byte doesn't tell the size, so a reader needs variable 102 with data.size() ahead of
// this one.
MessageBuilder& MessageBuilder::blockVar(uint8_t id, std::span<const uint8_t> data) {
    w_.u8(id).u8(kBlockLengthByte).bytes(data);
    return *this;
}

MessageBuilder& MessageBuilder::rawVar(uint8_t id, uint8_t lengthByte,
                                       std::span<const uint8_t> value) {
    w_.u8(id).u8(lengthByte).bytes(value);
    return *this;
}

MessageBuilder& MessageBuilder::rawVariables(std::span<const uint8_t> encoded) {
    w_.bytes(encoded);
    return *this;
}

std::vector<uint8_t> MessageBuilder::finish() {
    // The end mark goes in first because the length counts it: a message without variables is 9
    // bytes and gets length 5. take() moves the buffer out, so finish() is for one call.
    w_.u8(OVRA_VAR_END).u8(1).u8(0);
    w_.patchBe16(2, static_cast<uint16_t>(std::min<size_t>(w_.size() - 4, 0xFFFF)));
    return w_.take();
}

void TlvAppend(MessageBuilder& message, uint8_t id, int size, uint32_t value,
               std::string_view text) {
    // Size 8 writes the text's real length as length byte, not 8. Smaller sizes keep the low
    // bytes: 0x1234 with size 1 goes out as 0x34.
    switch (size) {
        case 1:
            message.byteVar(id, static_cast<uint8_t>(value));
            break;
        case 2:
            message.be16Var(id, static_cast<uint16_t>(value));
            break;
        case 4:
            message.be32Var(id, value);
            break;
        case 8:
            message.textVar(id, text);
            break;
        default:
            break;
    }
}

std::vector<uint8_t> blankSecrets(std::span<const uint8_t> datagram) {
    std::vector<uint8_t> copy(datagram.begin(), datagram.end());
    MessageView view;
    if (checkHeader(datagram, view) != CheckResult::Ok) {
        std::fill(copy.begin() + static_cast<long>(std::min(copy.size(), kHeaderSize)), copy.end(),
                  uint8_t{0});
        return copy;
    }
    VariableWalker walker(view.type, view.variables);
    Variable v;
    while (walker.next(v)) {
        if (!isSecretVariable(v.id))
            continue;
        // The value points into datagram, not into copy; both have the same layout, so the offset
        // fits.
        const size_t at = static_cast<size_t>(v.value.data() - datagram.data());
        std::fill_n(copy.begin() + static_cast<long>(at), v.value.size(), uint8_t{0});
    }
    if (walker.failed()) {
        // Bytes after a fault can't be split into variables and could hold a secret, so all from
        // the faulty variable on are zeroed. position() counts from the first variable, hence the
        // added header.
        const size_t at = kHeaderSize + walker.position();
        std::fill(copy.begin() + static_cast<long>(std::min(at, copy.size())), copy.end(),
                  uint8_t{0});
    }
    return copy;
}

}  // namespace ws::ovra
