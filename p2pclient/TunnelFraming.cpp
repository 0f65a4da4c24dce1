/*
 * Builds the requests written into a tunnel's HTTP connections and takes apart the ones that
 * arrive. The reader is a state machine over code, two length bytes and data; its state outlives
 * each call, so a request may be split anywhere between reads. A caller passes the bytes left
 * after consumed to feed again until it returns NeedMore, and uses data() before the next call.
 */
#include "p2pclient/TunnelFraming.h"

#include <algorithm>

#include "common/ByteWriter.h"

namespace ws::ovrac {

namespace {

bool isSkipped(uint8_t code) {
    return code == TUNNEL_OPEN || code == TUNNEL_PADDING || code == TUNNEL_PAD1;
}

bool isData(uint8_t code) {
    return code == TUNNEL_DATA || code == TUNNEL_DATA_VIDEO || code == TUNNEL_DATA_CONTROL;
}

bool isClosing(uint8_t code) {
    return code == TUNNEL_ERROR || code == TUNNEL_CLOSE || code == TUNNEL_DISCONNECT;
}

bool isKnown(uint8_t code) {
    return isSkipped(code) || isData(code) || isClosing(code);
}

}  // namespace

std::vector<uint8_t> EncodeTunnelRequest(uint8_t code, std::span<const uint8_t> data) {
    if (!TunnelCodeHasLength(code))
        return data.empty() ? std::vector<uint8_t>{code} : std::vector<uint8_t>{};
    // The limit also keeps the size within the 16-bit length field: 300 bytes under code 0x02
    // begin 02 01 2C.
    if (data.size() > kTunnelMaxData)
        return {};
    ByteWriter w(3 + data.size());
    w.u8(code).be16(static_cast<uint16_t>(data.size())).bytes(data);
    return w.take();
}

TunnelRequestReader::Event TunnelRequestReader::completeRequest() {
    // The phase goes back to Code so that the next feed starts a new request; code_ and received_
    // stay as they are for the caller to read.
    phase_ = Phase::Code;
    if (isData(code_))
        return Event::Data;
    if (isClosing(code_)) {
        ended_ = true;
        return Event::Closed;
    }
    return Event::NeedMore;  // skipped
}

TunnelRequestReader::Event TunnelRequestReader::feed(std::span<const uint8_t> bytes,
                                                     size_t& consumed) {
    consumed = 0;
    if (ended_)
        return Event::NeedMore;
    while (consumed < bytes.size()) {
        switch (phase_) {
            case Phase::Code:
                code_ = bytes[consumed++];
                length_ = 0;
                received_ = 0;
                // An unknown code gives no sure place where the next request starts, so reading
                // cannot go on.
                if (!isKnown(code_)) {
                    ended_ = true;
                    return Event::UnknownCode;
                }
                if (!TunnelCodeHasLength(code_)) {
                    if (const Event e = completeRequest(); e != Event::NeedMore)
                        return e;
                    continue;
                }
                phase_ = Phase::LengthHigh;
                break;
            case Phase::LengthHigh:
                length_ = static_cast<uint16_t>(bytes[consumed++] << 8);
                phase_ = Phase::LengthLow;
                break;
            case Phase::LengthLow:
                length_ = static_cast<uint16_t>(length_ | bytes[consumed++]);
                // Checked before any data is copied, since data_ has room for just 2048 bytes.
                if (length_ > kTunnelMaxData) {
                    ended_ = true;
                    return Event::TooLong;
                }
                phase_ = Phase::Data;
                break;
            case Phase::Data: {
                const size_t take = std::min(bytes.size() - consumed, length_ - received_);
                std::copy_n(bytes.begin() + static_cast<long>(consumed), take,
                            data_.begin() + static_cast<long>(received_));
                consumed += take;
                received_ += take;
                break;
            }
        }
        // Tested after the length bytes too: a request of length 0 completes here without waiting
        // for another byte.
        if (phase_ == Phase::Data && received_ == length_) {
            if (const Event e = completeRequest(); e != Event::NeedMore)
                return e;
        }
    }
    return Event::NeedMore;
}

}  // namespace ws::ovrac
