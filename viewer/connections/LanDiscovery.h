#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/UdpSocket.h"
#include "viewer/shell/MessageBoxService.h"

namespace ws {

using MacAddress = std::array<uint8_t, 6>;

// One camera that answered a search.
struct DiscoveredDevice {
    std::string name;                  // at most 32 bytes, trailing blanks removed
    std::array<uint8_t, 4> address{};  // a.b.c.d
    uint8_t modelKind = 0;             // the reported model code after the PoE remap
    uint8_t brand = 0;                 // the camera's cam_model
    MacAddress mac{};
    uint16_t secondPort = 0;
    uint16_t webPort = 0;
    uint8_t deviceByte = 0;   // kept from the device information, not used further
    uint8_t addressByte = 0;  // kept from the address information, not used further

    std::string AddressText() const;
};

// Where and how often the search sends and listens; tests change them.
struct LanDiscoveryOptions {
    uint16_t port = 13364;
    uint32_t broadcastAddress = 0xFFFFFFFFu;  // 255.255.255.255
    std::chrono::milliseconds searchPause{100};
    std::chrono::milliseconds receivePoll{100};  // how often the receive thread sees a stop
};

// The search for cameras on the local network: a broadcast search datagram on UDP port
// 13364, and a receive thread on the same port that collects the cameras' device and
// address replies (plain or compressed) into a table of at most 100 devices and
// acknowledges every device reply it takes.
class LanDiscovery {
  public:
    static constexpr uint16_t kPort = 13364;
    static constexpr int kMaxDevices = 100;
    static constexpr std::size_t kPacketBytes = 10;
    static constexpr std::size_t kMaxReplyBytes = 1024;
    static constexpr uint8_t kTypeAddress = 2;
    static constexpr uint8_t kTypeDevice = 4;

    using Options = LanDiscoveryOptions;

    // Failures are shown in messageBoxes (none: not shown).
    explicit LanDiscovery(MessageBoxService* messageBoxes = nullptr, Options options = {});
    ~LanDiscovery();
    LanDiscovery(const LanDiscovery&) = delete;
    LanDiscovery& operator=(const LanDiscovery&) = delete;

    // Empties the table, starts the receive thread and broadcasts the search three times:
    // 1, or 0 when the thread cannot be started.
    int Start();
    // Clears the run flag and waits for the receive thread.
    void Stop();
    // Sends the search datagram that many times: 1, or 0 when no socket could send.
    int BroadcastSearch(int sends);
    static std::array<uint8_t, kPacketBytes> BuildPacket(uint8_t type, const MacAddress& mac);
    // Broadcasts an acknowledgement of type 2 or 4 on the receive socket: 1 when sent.
    int SendAck(int type, const MacAddress& mac);

    // Inflates a compressed reply and applies it.
    void Dispatch(std::span<const uint8_t> datagram);
    // Applies a device-information reply: 1 when taken.
    int ParseDeviceInfo(std::span<const uint8_t> datagram);
    // Applies an address reply to the device of its MAC.
    void UpdateAddress(std::span<const uint8_t> datagram);

    // What answered since the last start.
    std::vector<DiscoveredDevice> Devices() const;
    int Count() const;
    bool Running() const { return runFlag_ == 1; }

  private:
    void UDPServerThreadProc();
    bool OpenReceiveSocket();
    void Message(const std::string& text) const;

    MessageBoxService* messageBoxes_;
    Options options_;
    platform::UdpSocket socket_;
    mutable std::mutex tableLock_;
    std::vector<DiscoveredDevice> devices_;
    std::atomic<int> runFlag_{0};
    std::thread thread_;
};

// The program's one search, used by the camera settings page.
LanDiscovery& TheLanDiscovery();

}  // namespace ws
