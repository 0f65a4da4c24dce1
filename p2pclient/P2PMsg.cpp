/*
 * Converts channel messages between plain fields and the scrambled bytes that travel, and supplies
 * the length rules, checksum and login digest used around them. EncryptPkt shifts, then XORs, then
 * sums; DecryptPkt checks the sum first and undoes the other two in reverse order. Byte 0, the
 * key, stays as it is throughout, so the receiver can derive the same shift. ReadP2PMsgHeader
 * expects the plain form, so a received message must go through DecryptPkt before it. Nothing is
 * kept between calls.
 */
#include "p2pclient/P2PMsg.h"

#include <algorithm>

#include "common/ByteReader.h"
#include "common/ByteWriter.h"
#include "common/Md5.h"
#include "p2pclient/OvracLog.h"

namespace ws::ovrac {

namespace {

constexpr size_t kMinScrambled = 4;
constexpr size_t kLoggedHead = 16;

// The scrambler's shift: the key's low three bits, or 1 when they are 0.
unsigned shiftOf(uint8_t key) {
    const unsigned k = key & 7u;
    // Keeps both k and 8 - k between 1 and 7: key 0x0B shifts by 3, key 0x10 by 1.
    return k == 0 ? 1u : k;
}

// Highest offset a handler reads, plus the pad and checksum bytes.
constexpr size_t through(size_t lastOffset) {
    // Offsets count from 0, hence the extra 1: offset 29 needs 29 + 1 + 2 = 32 bytes, exactly a
    // short message.
    return lastOffset + 1 + kTrailerLength;
}

}  // namespace

std::vector<uint8_t> WriteP2PMsgHeader(const P2PMsgHeader& header) {
    ByteWriter w(kHeaderLength);
    w.u8(header.key)
        .u8(header.length)
        .u8(header.sequence)
        .u8(header.opcode)
        .u8(header.version)
        .u8(header.role)
        .bytes(header.cameraId.data(), header.cameraId.size())
        .bytes(header.osrId.data(), header.osrId.size());
    return w.take();
}

std::optional<P2PMsgHeader> ReadP2PMsgHeader(std::span<const uint8_t> message) {
    ByteReader r(message);
    P2PMsgHeader h;
    r.u8(h.key);
    r.u8(h.length);
    r.u8(h.sequence);
    r.u8(h.opcode);
    r.u8(h.version);
    r.u8(h.role);
    r.bytes(h.cameraId.data(), h.cameraId.size());
    r.bytes(h.osrId.data(), h.osrId.size());
    // One check after all the reads covers every field; bytes past the 13th are ignored, and the
    // field values are not judged here.
    if (r.failed())
        return std::nullopt;
    return h;
}

size_t P2PMsgLengthFor(uint8_t opcode) {
    return opcode < STOP_OP ? kShortMsgLength : kLongMsgLength;
}

size_t P2PMsgMinLength(uint8_t opcode) {
    switch (opcode) {
        case HTTP_TUNNEL_REP_OP:
            return through(17);  // osr_id at 10-13, relay address at 14-17
        case TRY_OP:
        case LOGIN_CHALLENGE_OP:
            return through(kOffChallenge + kChallengeLength - 1);
        case CONF_OP:
        case MEDIA_SIGNAL_OP:
            return through(kOffRobustOffer);
        case CLOSE_OP:
            return through(19);
        case TIME_RESP_OP:
        case PATROL_SET_RESP_OP:
            return through(25);
        case PATROL_GET_RESP_OP:
            return through(32);
        case GET_SETTINGS_RESP_OP:
            return through(107);
        case NIGHT_MODE_RESP_OP:
            return through(70);
        case GET_3GPP_RESP_OP:
            return through(73);
        case UPGRADE_RESP:
            return through(159);
        case UPGRADE_STATUS_RESP_OP:
            return through(64);
        case WIFI_READ_RESP_OP:
            return through(128);
        case WIFI_WRITE_RESP_OP:
            return through(63);
        case SET_ANY_SETTING_OK_OP:
        case GET_ANY_SETTING_RESP_OP:
            return through(67);
        default:
            // Header and trailer only, 15 bytes. An opcode whose handler starts reading body
            // fields needs its own case above, or shorter messages will pass the length check.
            return kHeaderLength + kTrailerLength;
    }
}

uint8_t P2PChecksum(std::span<const uint8_t> bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    // Keeps the sum modulo 256: 0xF0 + 0x20 = 0x110 becomes 0x10.
    return static_cast<uint8_t>(sum);
}

int VerifyChecksum(std::span<const uint8_t> message) {
    if (message.empty())
        return -1;
    const uint8_t calculated = P2PChecksum(message.first(message.size() - 1));
    const uint8_t carried = message.back();
    if (calculated != carried) {
        LogMsgIf(LOG_ERROR, "\n Err - calculated checksum = 0x%x, checksum in the data = 0x%x\n",
                 calculated, carried);
        return -1;
    }
    return 0;
}

int EncryptPkt(std::span<uint8_t> message) {
    const size_t n = message.size();
    if (n < kMinScrambled)
        return -1;
    // The pad must start at 0 because the shift ORs bits into it; leftovers from an earlier
    // scrambling would corrupt them.
    message[n - 2] = 0;
    message[n - 1] = 0;
    const uint8_t key = message[kOffKey];
    const unsigned k = shiftOf(key);
    // Shift bytes 1 .. n-2 right by k bits as one bit string; byte n-2 takes the bits that
    // fall out of byte n-3.
    for (size_t i = n - 3; i >= 1; --i) {
        // Runs from the end backwards so that byte i + 1 has already been shifted and its top k
        // bits are free. With key 0x0B (k = 3), 0x7C hands 0x80 to the next byte and becomes 0x0F,
        // which the XOR below turns into 0x04.
        message[i + 1] = static_cast<uint8_t>(message[i + 1] | (message[i] << (8 - k)));
        message[i] = static_cast<uint8_t>(message[i] >> k);
    }
    for (size_t i = 1; i <= n - 2; ++i)
        message[i] ^= key;
    // Summed last, over the key and the scrambled bytes, so a receiver can check it before
    // unscrambling.
    message[n - 1] = P2PChecksum(message.first(n - 1));
    return 0;
}

int DecryptPkt(std::span<uint8_t> message) {
    const size_t n = message.size();
    if (n < kMinScrambled)
        return -1;
    // On a mismatch the message is left unchanged, and the logged header bytes are therefore still
    // scrambled.
    if (VerifyChecksum(message) != 0) {
        LogMsgIf(LOG_ERROR, "\n Err - DecryptPkt - VerifyChecksum failed!!!\n");
        if (LogWants(LOG_ERROR)) {
            const auto head = BlankedMsgHead(message, kLoggedHead);
            LogMsg("%s", FormatHex(head.data(), head.size()).c_str());
        }
        return -1;
    }
    const uint8_t key = message[kOffKey];
    for (size_t i = 1; i < n; ++i)
        message[i] ^= key;
    const unsigned k = shiftOf(key);
    // Runs forwards, since each byte needs the top k bits of its still shifted neighbour: 0x0F
    // followed by 0x80 with k = 3 gives 0x78 | 0x04 = 0x7C.
    for (size_t i = 1; i + 2 < n; ++i) {
        message[i] = static_cast<uint8_t>((message[i] << k) | (message[i + 1] >> (8 - k)));
    }
    message[n - 2] = 0;
    return 0;
}

int AuthDigest(std::span<const uint8_t> challenge, std::string_view password,
               std::span<uint8_t> out) {
    if (challenge.size() < kChallengeLength || out.size() < kDigestLength)
        return -1;
    Md5 md5;
    // A shorter password goes in at its own length, without padding. The password must precede the
    // challenge, or the digest will differ from the peer's.
    md5.update(password.substr(0, kMaxPasswordInDigest));
    md5.update(challenge.data(), kChallengeLength);
    const Md5::Digest digest = md5.finish();
    std::copy(digest.begin(), digest.end(), out.begin());
    return 0;
}

std::vector<uint8_t> BlankedMsgHead(std::span<const uint8_t> message, size_t count) {
    // Limits the copy to what the message holds, so a short or empty message yields a shorter or
    // empty result.
    const size_t n = std::min(count, message.size());
    std::vector<uint8_t> head(message.begin(), message.begin() + static_cast<long>(n));
    for (size_t i = kHeaderLength; i < head.size(); ++i)
        head[i] = 0;
    return head;
}

}  // namespace ws::ovrac
