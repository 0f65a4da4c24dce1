#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/InternalMsg.h"
#include "platform/UdpSocket.h"
#include "platform/WorkerThread.h"

namespace ws::connections {

// How to close an Ovrac left running by an earlier viewer.
struct CloseOldOvracOptions {
    std::filesystem::path ovracExe;  // <program folder>/Ovrac_1
    std::filesystem::path portFile;  // platform::linkPortFilePath(): its PID and link port
    std::filesystem::path pidFile;   // platform::pidFilePath("Ovrac_1"): its PID alone
    int checkIntervalMs = 100;
    int closeWaitMs = 2000;      // after the close request, before SIGTERM
    int terminateWaitMs = 2000;  // after SIGTERM
};

enum class CloseOldOvracResult {
    NotRunning,    // no Ovrac was found
    Closed,        // it ended after the close request
    Terminated,    // it ended after SIGTERM
    StillRunning,  // it did not end
};

// The viewer's end of the local link to Ovrac: the link socket (bound to 127.0.0.1), Ovrac's
// address, the table of sixteen channels and the receive thread that applies Ovrac's replies
// and indications to it. The table is guarded: every thread may read and write it.
//
// The link speaks with one Ovrac only: the one whose ports Connect is given (the viewer
// learns them from the Ovrac it started, OvracProcess). Datagrams from any other port are
// dropped, and nothing is sent once the peer check says that Ovrac has ended. A stream port
// is taken only from a PLAY reply for a channel whose PLAY is still open.
class OvraLink {
  public:
    static constexpr int kChannels = 16;
    static constexpr int OVRA_NO_CONNECT_STATUS = -2;
    static constexpr int kPlayRequested = -1;
    static constexpr uint16_t kFirstListenPort = 6038;
    static constexpr uint16_t kListenPortStep = 100;
    static constexpr int kListenPortTries = 10;
    static constexpr uint16_t kOvracPort = 6037;
    static constexpr size_t kCameraIdChars = 11;
    static constexpr size_t kPasswordChars = 19;
    static constexpr size_t kReceiveSize = 512;
    static constexpr int kSendBufferBytes = 32768;

    // Motor codes of variable 41.
    enum MotorCode : uint8_t {
        MOTOR_CENTER = 5,
        MOTOR_UP = 6,
        MOTOR_DOWN = 7,
        MOTOR_LEFT = 8,
        MOTOR_RIGHT = 9
    };

    struct Timing {
        int synAttempts = 3;
        int synWaitMs = 2000;
        int receiveWaitMs = 2000;
        int stopWaitMs = 1000;
    };

    struct ChannelInfo {
        std::string cameraId;
        int status = OVRA_NO_CONNECT_STATUS;
        uint16_t streamPort = 0;
        std::string password;
        bool playOpen = false;  // a PLAY of this entry waits for its stream port
    };

    OvraLink();
    explicit OvraLink(Timing timing);
    ~OvraLink();
    OvraLink(const OvraLink&) = delete;
    OvraLink& operator=(const OvraLink&) = delete;

    // The program's one link.
    static OvraLink& instance();

    // Resets the sixteen entries; 1 (sockets need no start-up here).
    int Init();
    // Binds the listen port (6038, or the next free of ten ports 100 apart), aims at Ovrac's
    // link port, registers (up to three tries) and starts the receive thread either way;
    // always 1. Datagrams are taken from that port and from replyPort (Ovrac's socket of
    // unasked messages; 0 for none) only.
    int Connect(std::string_view ovracAddress, uint16_t port, uint16_t replyPort = 0);
    // One bind attempt at 127.0.0.1:port; 1 or 0.
    int BindLocalPort(uint16_t port);
    // One registration attempt announcing port; 1 when Ovrac's 0x02 came back.
    int SendSYN(uint16_t port);

    // One datagram each; the bytes sent, or 0 for a channel outside 0..15.
    int SendPLAY(int channel);
    int SendSTOP(int channel);
    // One motor request; code is a MotorCode.
    int SendMotor(int channel, uint8_t code) { return sendMotor(channel, code); }
    int SendMotorCenter(int channel) { return sendMotor(channel, MOTOR_CENTER); }
    int SendMotorUp(int channel) { return sendMotor(channel, MOTOR_UP); }
    int SendMotorLeft(int channel) { return sendMotor(channel, MOTOR_LEFT); }
    int SendCLOSE(int channel);

    // Takes an idle entry for a camera: 1, or 0 when the channel is out of range, the entry is
    // busy, or the identifier (11) or password (19 characters) does not fit.
    int SetChannelCamera(int channel, std::string_view cameraId, std::string_view password);
    // The channel's PLAY waits no longer: a later reply cannot name a stream port for it.
    void ClosePlayRequest(int channel);
    int ResetChannelInfo(int channel);
    // Stops the receive thread (waking it at once) and closes the socket.
    void CloseSocket();

    // Appends one variable: kind 1 one byte, 2 two bytes (big-endian), 8 a text (an empty
    // text is left out).
    static void AppendVariable(ovra::MessageBuilder& message, uint8_t id, int kind, uint16_t value,
                               std::string_view text);
    // Applies one received message's variables to the table.
    void FetchVariable(uint8_t type, std::span<const uint8_t> variables);
    // Checks a received datagram from source and applies it; false when it was dropped.
    bool HandleDatagram(std::span<const uint8_t> datagram, const platform::Ipv4Endpoint& source);

    ChannelInfo channel(int channel) const;
    int channelStatus(int channel) const;
    uint16_t channelStreamPort(int channel) const;
    uint16_t boundPort() const { return boundPort_.load(); }
    bool registered() const { return registered_.load(); }
    bool receiving() const { return receiveThread_.running(); }

    // Called on the receive thread when Ovrac closes a busy channel, or has ended while the
    // channel was busy (the tile resets itself).
    // Returns once a call of the previous handler has ended; a handler must not set one.
    void setChannelClosedHandler(std::function<void(int)> handler);
    // Trace lines; never given a password.
    void setTraceSink(std::function<void(std::string_view)> sink);
    // Asked before every send: false once the Ovrac spoken to has ended (its port may then
    // belong to another process), and nothing is sent from then on.
    void setPeerCheck(std::function<bool()> running);

    // Closes an Ovrac left running. Only a process that runs our Ovrac_1 as this user, named
    // by the port file (or the PID file) of the private runtime folder, is touched: it gets
    // the close request on the link port its file names, is checked every 100 ms, and gets
    // SIGTERM when it does not end. Nothing is sent to any other process's port.
    static CloseOldOvracResult CloseOldOvrac(const CloseOldOvracOptions& options);

  private:
    void ReceiveQxOVRAThread();
    int sendRequest(const std::vector<uint8_t>& message);
    bool fromOvrac(const platform::Ipv4Endpoint& source) const;
    bool peerRunning() const;
    void closeBusyChannels();
    void notifyClosed(const std::vector<int>& channels);
    int sendMotor(int channel, uint8_t code);
    void trace(std::string_view line) const;
    static bool validChannel(int channel) { return channel >= 0 && channel < kChannels; }

    Timing timing_;
    mutable std::mutex tableMutex_;
    std::array<ChannelInfo, kChannels> channels_;
    mutable std::mutex socketMutex_;  // guards sends against the close
    platform::UdpSocket socket_;
    platform::Ipv4Endpoint ovracAddress_ = platform::Ipv4Endpoint::loopback(kOvracPort);
    uint16_t replyPort_ = 0;
    std::atomic<uint16_t> boundPort_{0};
    std::atomic<bool> registered_{false};
    platform::WorkerThread receiveThread_;
    mutable std::mutex handlerMutex_;
    std::mutex handlerCallMutex_;  // held while the closed handler runs
    std::function<void(int)> onChannelClosed_;
    std::function<void(std::string_view)> traceSink_;
    std::function<bool()> peerRunning_;
};

}  // namespace ws::connections
