#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/UdpSocket.h"
#include "viewer/connections/TcpControlBlock.h"
#include "viewer/connections/TcpouDatagram.h"

namespace ws::connections {

// A small TCP/IP engine whose link layer is a UDP socket: every segment travels as a raw IPv4
// packet inside one datagram. 32 units, each with its own UDP socket, peer address, connection
// list and 16 handle slots, offer a socket-style interface. The engine has no thread: it
// advances only while a caller waits in one of its blocking operations. A unit and its handles
// belong to one thread at a time; different units may be used from different threads (one
// engine lock guards the shared values and is never held while a caller sleeps).
//
// Handles are unit * 16 + slot; -1 is none. Addresses are host order.
class TcpouEngine {
  public:
    static constexpr int kUnits = 32;
    static constexpr int kSlotsPerUnit = 16;
    static constexpr int kNoHandle = -1;
    static constexpr uint16_t kFirstLocalPort = 1025;
    static constexpr uint16_t kLastLocalPort = 1534;
    static constexpr uint16_t kLowPortRequest = 65535;
    static constexpr uint16_t kFirstLowPort = 513;
    static constexpr uint16_t kLastLowPort = 1022;

    // Options of tcpou_setopt, in milliseconds.
    enum Option : int {
        TCPOU_READ_TIMEOUT = 1,
        TCPOU_OPEN_TIMEOUT = 2,
        TCPOU_WRITE_TIMEOUT = 3,
    };

    // Results of the blocking waits.
    enum WaitResult : int {
        WAIT_READY = 0,
        WAIT_VANISHED = 1,
        WAIT_NOT_ESTABLISHED = 2,
        WAIT_TIMED_OUT = 255,
    };

    struct Timing {
        int pollMs = 10;  // longest pause of a blocking wait
        int retransmitterEveryMs = 100;
        int resetEveryMs = 100;  // at most one reset reply per interval, engine-wide
        int closeWaitMs = 1;
        int maxRetransmissionTimeoutMs = 60000;
        int synReceivedLifeMs = 30000;
        int dataLifeMs = 30000;
        int finWait1LifeMs = 4000;
        int finWait2LifeMs = 3000;
        int closedLifeMs = 2000;
        int timeWaitLifeMs = 30000;
    };

    TcpouEngine();
    explicit TcpouEngine(Timing timing, platform::Clock& clock = platform::clock());
    ~TcpouEngine();
    TcpouEngine(const TcpouEngine&) = delete;
    TcpouEngine& operator=(const TcpouEngine&) = delete;

    // The program's one engine.
    static TcpouEngine& instance();

    // Clears the unit's slots and initialises its link on the socket (nullptr: the unit opens
    // one of its own); the socket must stay alive until tcpou_exit_mu. A unit that is already
    // initialised is shut down first. 0, or -1 for a bad unit or when no socket can be opened.
    int tcpou_init_mu(int unit, platform::UdpSocket* socket, uint32_t ownAddress);
    // Aborts every connection of the unit and marks it uninitialised; 0 (-1 for a bad unit).
    int tcpou_exit_mu(int unit);
    // Takes a free slot and its connection block; with a peer, the peer becomes the unit's
    // peer address. The handle, or -1.
    int tcpou_socket_mu(int unit, const platform::Ipv4Endpoint* peer);
    // The slot's address: the local port to listen on, or the local port request of a
    // connect (0 automatic, 65535 a low port). 0 or -1.
    int tcpou_set_addr(int handle, const platform::Ipv4Endpoint& address);
    // Passive open on the slot's port; the open time-out bounds the listening. 0 or -1.
    int tcpou_listen_mu(int unit, int handle);
    // Waits (open time-out) until the listening connection is established; 0 with his
    // address, or -1.
    int tcpou_accept_mu(int unit, int handle, platform::Ipv4Endpoint* peer);
    // Active open to the address from a local port of the slot's request, then waits (open
    // time-out) until it is established. 0 or -1.
    int tcpou_connect_mu(int unit, int handle, const platform::Ipv4Endpoint& address);
    // Waits (read time-out) for data and reads it: bytes read, 0 when closed or not
    // established, -1 on the time-out (the connection is closed) or a bad handle.
    long tcpou_read_mu(int unit, int handle, std::span<uint8_t> buffer);
    // Writes all of data, blocking for send room (write time-out): bytes written, 0 when
    // closed, -1 on the time-out (the connection is closed) or a bad handle.
    long tcpou_write_mu(int unit, int handle, std::span<const uint8_t> data);
    // Closes the connection and waits for it to finish (1 ms, or while written data is
    // still unacknowledged up to the write time-out); the wait's result, -1 for a bad
    // handle. The handle's slot becomes free.
    int tcpou_close_mu(int unit, int handle);
    // Option 1 read, 2 open, 3 write time-out in milliseconds (0 or less: no limit). 0 or -1.
    int tcpou_setopt(int handle, int option, int value);

    // Aborts every connection of every unit (the program's exit path).
    void shutdownAll();

    // What a handle's connection last reported ("Connection closed normally", ...).
    std::string lastMessage(int handle) const;
    // The state of the handle's connection, or -1 when it has left its unit.
    int connectionState(int handle) const;
    // The local port of the handle's connection.
    uint16_t localPort(int handle) const;
    // The unit's peer address, when it has one.
    std::optional<platform::Ipv4Endpoint> peerAddress(int unit) const;
    // Trace lines (nothing is traced without a sink).
    void setTraceSink(std::function<void(std::string_view)> sink);

  private:
    using Connection = std::shared_ptr<TcpControlBlock>;
    using Lock = std::unique_lock<std::mutex>;

    struct HandleSlot {
        Connection connection;  // non-null = slot in use
        bool open = false;
        int readTimeoutMs = 0;
        int openTimeoutMs = 0;
        int writeTimeoutMs = 0;
        platform::Ipv4Endpoint address;
    };

    struct Unit {
        platform::UdpSocket* socket = nullptr;
        std::unique_ptr<platform::UdpSocket> ownSocket;
        std::optional<platform::Ipv4Endpoint> peer;
        std::list<Connection> connections;  // newest first
        bool initialised = false;
        int64_t retransmitterDeadline = 0;
        uint32_t ownAddress = 0;
        std::array<HandleSlot, kSlotsPerUnit> slots;
    };

    // Link.
    void tcpou_link_init(Unit& unit, platform::UdpSocket* socket, uint32_t ownAddress);
    bool eth_send_mu(Unit& unit, const TcpSegment& header, std::span<const uint8_t> data,
                     const std::optional<platform::Ipv4Endpoint>& to);
    void eth_receive_mu(Unit& unit);

    // Opens and input.
    static void renew(TcpControlBlock& s);
    void tcp_passive_open(Unit& unit, TcpControlBlock& s, uint16_t port, int lifeMs);
    bool tcp_active_open(Unit& unit, TcpControlBlock& s, uint16_t portRequest,
                         const platform::Ipv4Endpoint& to);
    void tcp_segment_input_mu(Unit& unit, const TcpSegment& segment,
                              const platform::Ipv4Endpoint& from);
    void synchronizedInput(Unit& unit, const Connection& s, const TcpSegment& segment,
                           size_t newlyAcknowledged);
    size_t acknowledge(TcpControlBlock& s, const TcpSegment& segment, bool& finAcknowledged);
    void updateTiming(TcpControlBlock& s);
    size_t acceptData(TcpControlBlock& s, const TcpSegment& segment);
    bool finInOrder(const TcpControlBlock& s, const TcpSegment& segment) const;
    bool resetAcceptable(const TcpControlBlock& s, const TcpSegment& segment) const;
    void resetReply(Unit& unit, const TcpSegment& segment, const platform::Ipv4Endpoint& from);

    // Sending.
    void tcp_send(Unit& unit, TcpControlBlock& s);
    void tcp_sendsoon(Unit& unit, TcpControlBlock& s);
    TcpSegment headerOf(const TcpControlBlock& s) const;

    // Stepping, timers and closing.
    int tcp_tick_mu(Unit& unit, const Connection& s);
    void tcp_retransmit_timer_mu(Unit& unit);
    void tcp_begin_close_mu(Unit& unit, const Connection& s);
    void tcp_abort_mu(Unit& unit, const Connection& s);
    void tcp_unthread_mu(Unit& unit, const Connection& s);

    // Blocking waits; each releases the engine lock while it pauses.
    int tcp_wait_open(Lock& lock, Unit& unit, const Connection& s, int timeoutMs);
    int tcp_wait_readable(Lock& lock, Unit& unit, const Connection& s, int timeoutMs);
    int tcp_wait_writable(Lock& lock, Unit& unit, const Connection& s, int64_t deadline);
    int tcp_wait_closed(Lock& lock, Unit& unit, const Connection& s, int timeoutMs,
                        int dataTimeoutMs);
    long tcp_write_blocking(Lock& lock, Unit& unit, const Connection& s,
                            std::span<const uint8_t> data, int timeoutMs);
    size_t tcp_write(Unit& unit, TcpControlBlock& s, std::span<const uint8_t> data);
    void pushWaitingData(Unit& unit, TcpControlBlock& s);
    void pause(Lock& lock, Unit& unit);

    // Helpers.
    int64_t now() const;
    int64_t deadlineAfter(int timeoutMs) const;
    uint16_t freeLocalPort(uint16_t first, uint16_t last) const;
    Unit* unitAt(int unit);
    HandleSlot* slotOf(int unit, int handle);
    const HandleSlot* slotOf(int handle) const;
    void trace(std::string_view line) const;
    void traceSegment(const char* what, const Unit& unit, const TcpSegment& segment,
                      size_t length) const;

    Timing timing_;
    platform::Clock& clock_;
    const uint64_t origin_;
    mutable std::mutex mutex_;
    std::array<Unit, kUnits> units_;
    uint16_t identification_ = 0;
    int64_t resetDeadline_ = 0;
    std::function<void(std::string_view)> traceSink_;
};

}  // namespace ws::connections
