#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/UdpSocket.h"
#include "viewer/connections/TcpouEngine.h"

namespace ws::connections {

// Time limits of the relay path; tests shorten them.
struct RelayTimings {
    uint16_t serverPort = 8766;
    int queryDeadlineMs = 30000;  // the whole search for the device
    int answerWaitMs = 5005;      // one wait for the server's answer
    int engineTimeoutMs = 15000;  // open, read and write time-outs of both connections
};

// One relay link: the server and device it was opened for, the UDP socket of the query
// and then of the engine unit, the two engine connections and the link's own address.
struct RelayLink {
    std::string serverAddress;  // dotted IPv4, at most 15 characters
    std::string deviceId;       // at most 32 characters
    std::optional<platform::UdpSocket> socket;
    int commandHandle = TcpouEngine::kNoHandle;  // viewer to device, port 65432
    int dataHandle = TcpouEngine::kNoHandle;     // device to viewer, port 65433
    bool connected = false;
    uint32_t ownAddress = 0;
    uint16_t ownPort = 0;
};

// Finds a camera of the relay service through the relay server and opens the two engine
// connections to it; then carries requests to the camera and their answers. 32 slots,
// slot i on engine unit i. A slot belongs to one thread at a time.
class RelayClient {
  public:
    static constexpr int kSlots = 32;
    static constexpr uint16_t kCommandPort = 65432;
    static constexpr uint16_t kDataPort = 65433;
    static constexpr std::size_t kHeaderBytes = 12;
    static constexpr std::size_t kDeviceInfoBytes = 1024;
    static constexpr std::size_t kPtzAnswerBytes = 512;

    // Results of RelayOpen.
    enum OpenResult : int {
        kOpened = 0,
        kNoSocket = -1,
        kQueryFailed = -2,
        kNoUnit = -3,
        kNoCommandHandle = -4,
        kCommandNotEstablished = -5,
        kNoDataHandle = -6,
        kDataAddressFailed = -7,
        kListenFailed = -8,
        kNoConnectBack = -9,
    };
    // Results of RelayGetDeviceInfo besides 0 and -1.
    enum DeviceInfoResult : int {
        kFirstAnswerSize = -2,
        kSecondAnswerSize = -3,
        kPasswordDiffers = -4,
        kLinkFailed = -5,  // a request failed on the link; not a password answer
    };

    using Trace = std::function<void(const std::string&)>;

    explicit RelayClient(TcpouEngine& engine = TcpouEngine::instance(), RelayTimings timings = {},
                         const platform::Clock& clock = platform::clock());
    ~RelayClient();
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // The program's one client (over the program's engine).
    static RelayClient& instance();

    // Closes the slot, takes the two texts and opens the link: 0 or a negative RelayOpen
    // result (the slot is closed again).
    int RelayConnect(int slot, std::string_view serverAddress, std::string_view deviceId);
    int RelayOpen(int slot);
    // The exchange with the relay server on the socket: the device's address, or nullopt.
    std::optional<platform::Ipv4Endpoint> RelayQueryDevice(platform::UdpSocket& socket,
                                                           std::string_view serverAddress,
                                                           std::string_view deviceId,
                                                           uint32_t* ownAddress = nullptr);
    // The local address through which the server is reached, or 0.
    static uint32_t GetLocalAddress(const platform::Ipv4Endpoint& server);
    // Drops every datagram already waiting on the socket.
    static void RelayDrain(platform::UdpSocket& socket);

    // One request (code 1100 with a path, 1200 with a binary body) and its answer: the
    // body length the device announced, or -1..-6. The body is read into the buffer up to
    // its size; received (when given) tells how many bytes came. Bytes beyond the buffer
    // are read and dropped, so that the next answer starts where it should.
    long RelayRequest(int slot, int code, std::span<const uint8_t> payload,
                      std::span<uint8_t> buffer, std::size_t* received = nullptr);
    long RelayGetSnapshot(int slot, std::span<uint8_t> buffer, std::size_t* received = nullptr);
    long RelaySendPtz(int slot, std::string_view direction);
    // The password check: 0, -1 (not connected, no password), or a DeviceInfoResult.
    int RelayGetDeviceInfo(int slot, std::string_view password);
    bool RelayIsConnected(int slot) const;
    int RelayClose(int slot);

    void setTrace(Trace trace) { trace_ = std::move(trace); }
    const RelayTimings& timings() const { return timings_; }

  private:
    RelayLink* linkAt(int slot);
    const RelayLink* linkAt(int slot) const;
    void trace(const std::string& line) const;
    bool readAll(int slot, int handle, std::span<uint8_t> buffer);

    TcpouEngine& engine_;
    RelayTimings timings_;
    const platform::Clock& clock_;
    std::array<RelayLink, kSlots> links_;
    Trace trace_;
};

}  // namespace ws::connections
