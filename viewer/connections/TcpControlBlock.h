#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ws::connections {

// Connection states; 11 is never entered.
enum TcpState : int {
    TCP_LISTEN = 0,
    TCP_SYN_SENT = 1,
    TCP_SYN_RECEIVED = 2,
    TCP_ESTABLISHED = 3,
    TCP_ESTABLISHED_CLOSING = 4,  // closing requested while data is still to send
    TCP_FIN_WAIT_1 = 5,
    TCP_FIN_WAIT_2 = 6,
    TCP_CLOSE_WAIT = 7,
    TCP_CLOSING = 8,
    TCP_LAST_ACK = 9,
    TCP_TIME_WAIT = 10,
    TCP_CLOSED = 12,
};

// Round-trip timing of the last send.
enum class TcpTiming : int {
    Normal = 0,
    SendPending = 1,  // a delayed send is due at the retransmit deadline
    Retransmitting = 2,
};

// One connection of a unit. Times are engine milliseconds; 0 means none.
struct TcpControlBlock {
    static constexpr size_t kBufferSize = 4096;
    static constexpr uint32_t kChainCheck = 0x538f25a3;
    static constexpr uint8_t kProtocolTcp = 6;
    static constexpr uint16_t kDefaultMss = 1200;
    static constexpr uint16_t kMaxHisWindow = 0x7FFF;

    int unit = -1;
    int protocol = 0;  // 6 while the connection is on its unit's list
    std::string message;
    int64_t userDeadline = 0;

    uint32_t hisAddress = 0;
    uint16_t hisPort = 0;  // 0 while listening
    uint32_t myAddress = 0;
    uint16_t myPort = 0;

    size_t receiveLength = 0;
    std::array<uint8_t, kBufferSize> receiveBuffer{};
    uint32_t chainCheck = kChainCheck;

    TcpState state = TCP_CLOSED;
    uint32_t acknowledgementNumber = 0;  // next byte expected from him
    uint32_t sequenceNumber = 0;         // first byte sent and not acknowledged
    uint32_t sentUpTo = 0;               // the highest sequence sent (SYN and FIN included)
    bool finSent = false;                // our FIN is out and not yet acknowledged
    int64_t connectionDeadline = 0;
    bool unhappy = false;
    uint8_t flagsToSend = 0;
    uint16_t hisWindow = 0;

    size_t sendLength = 0;
    std::array<uint8_t, kBufferSize> sendBuffer{};
    size_t unacknowledged = 0;  // bytes of the send buffer already sent

    int congestionWindow = 1;
    int windowCounter = 0;
    int smoothedRoundTrip = 250;  // x8
    int roundTripDeviation = 0;   // x4
    int64_t measurementStart = 0;
    int retransmissionTimeout = 0;  // milliseconds
    TcpTiming timing = TcpTiming::Normal;
    bool sentSoon = false;
    int64_t retransmitDeadline = 0;
    uint16_t mss = kDefaultMss;
    uint8_t typeOfService = 0;

    bool onList() const { return protocol == kProtocolTcp; }
    size_t receiveRoom() const { return kBufferSize - receiveLength; }
    size_t sendRoom() const { return kBufferSize - sendLength; }
    // The window advertised to him.
    uint16_t ownWindow() const { return static_cast<uint16_t>(receiveRoom()); }
};

}  // namespace ws::connections
