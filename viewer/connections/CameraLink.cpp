/*
 * Opens, uses and closes the TCP connections of one camera channel. ConnectControlPort opens the
 * lasting command connection on which Login then runs. The A/V side sends each request over a
 * short connection of its own: SendDataPortKey stores the camera's address, LoginAVControl reuses
 * it, and Create_TCP_Data_Connection opens the socket the stream is read from. The connected flag
 * is shared by the command, A/V and stream connections, and Shutdown breaks their waits from
 * another thread.
 */
#include "viewer/connections/CameraLink.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace ws {

namespace {

using platform::TcpSocket;

std::array<uint8_t, 4> DottedBytes(const std::string& dotted) {
    in_addr address{};
    std::array<uint8_t, 4> bytes{};
    if (inet_pton(AF_INET, dotted.c_str(), &address) == 1) {
        std::memcpy(bytes.data(), &address.s_addr, bytes.size());  // network order: a1..a4
    }
    return bytes;
}

// Overwrites a buffer that held a password.
void Wipe(std::vector<uint8_t>& bytes) {
    // explicit_bzero, because a plain memset just before the memory is freed may be optimised
    // away. The vector keeps its size, on which AvControlRequest relies when it checks the sent
    // count afterwards.
    explicit_bzero(bytes.data(), bytes.size());
}

// Connects socket to dotted:port in blocking mode; false (socket closed) on failure. The
// link's own sockets are connected in place, so that the link's Shutdown ends the wait.
bool OpenBlocking(TcpSocket& socket, const std::string& dotted, uint16_t port,
                  std::chrono::milliseconds timeout) {
    if (!socket.Connect(dotted, port, timeout) || !socket.SetBlocking(true)) {
        socket.Close();
        return false;
    }
    return true;
}

}  // namespace

long tcp_recv(TcpSocket& socket, void* buffer, long n, std::chrono::milliseconds timeout) {
    if (n <= 0) {
        std::fputs("tcp_recv : data_len <= 0\n", stderr);
        return n;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    long received = 0;
    // The time-out holds for the whole message: a camera that drips its bytes fails too.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received < n) {
        // Rounded up, so that a rest of 0.4 ms still gives a wait of 1 ms instead of counting as
        // expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return -1;
        }
        // The box of a failing time-out option is left out: it cannot fail on a valid socket.
        socket.SetReceiveTimeout(left);
        const long result =
            socket.Receive(bytes + received, static_cast<std::size_t>(n - received));
        if (result <= 0) {
            // Bytes that came before are not reported: when the peer closes after 120 of 300
            // bytes, the result is 0, not 120.
            return result < 0 ? -1 : 0;  // -2 is the receive time-out
        }
        received += result;
    }
    return received;
}

long tcp_send(TcpSocket& socket, const void* buffer, long n) {
    if (n <= 0) {
        return n;
    }
    return socket.SendAll(buffer, static_cast<std::size_t>(n));
}

CameraLink::CameraLink() : random_(std::random_device{}()) {}

int CameraLink::Init(int channel) {
    channel_ = channel;
    connected = 0;
    initialised = 1;
    return 1;
}

void CameraLink::ShowOnce(const std::string& text) {
    {
        std::lock_guard lock(boxLock_);
        // Only the latest text is remembered, so two different failures that take turns show a box
        // each time.
        if (lastBox_ == text) {
            return;
        }
        lastBox_ = text;
    }
    // Shown with boxLock_ released, since a modal box would otherwise hold up other threads in
    // Succeeded until it is closed.
    if (messageBoxes_ != nullptr) {
        messageBoxes_->show(text, {}, MessageBoxButtons::Ok);
    }
}

void CameraLink::Succeeded() {
    std::lock_guard lock(boxLock_);
    lastBox_.clear();
}

int CameraLink::ResolveHost(const std::string& host, std::string& dotted) {
    const auto address = TcpSocket::ResolveIpv4(host);
    if (!address) {
        ShowOnce("gethostbyname error");
        return 0;
    }
    dotted = *address;
    return 1;
}

int CameraLink::ConnectControlPort(const std::string& host, uint16_t port,
                                   std::string& dottedAddress) {
    // The earlier connection goes first, so a failed call leaves no open command socket behind.
    controlSocket_.Close();
    if (host.empty()) {
        connected = 0;
        return -1;
    }
    std::string dotted;
    if (ResolveHost(host, dotted) == 0) {
        connected = 0;
        return -1;
    }
    if (!OpenBlocking(controlSocket_, dotted, port, timeouts_.connect)) {
        connected = 0;
        return -1;
    }
    dottedAddress = dotted;
    connected = 1;
    Succeeded();
    return 1;
}

int CameraLink::Login(const std::string& user, const std::string& password,
                      CommandLoginReply& reply) {
    // Held from the send to the end of the reply, so that another exchange under CommandLock
    // cannot take this answer for its own.
    std::lock_guard lock(commandLock_);
    if (!controlSocket_.IsOpen()) {
        connected = 0;
        return 0;
    }
    AvsCommandMessage login;
    login.type = AvsCommandMessage::kLogin;
    login.loginArea = AvsCommandMessage::MakeLoginArea(user, password);
    std::vector<uint8_t> bytes = login.Encode();
    // The password went into the login area and from there into the encoded bytes. Both are
    // overwritten, this one as soon as Encode has read it.
    explicit_bzero(login.loginArea.data(), login.loginArea.size());
    const long sent = tcp_send(controlSocket_, bytes.data(), static_cast<long>(bytes.size()));
    Wipe(bytes);
    if (sent != static_cast<long>(AvsCommandMessage::kSize)) {
        return 0;
    }
    std::array<uint8_t, AvsCommandMessage::kSize> answer{};
    if (tcp_recv(controlSocket_, answer.data(), static_cast<long>(answer.size()),
                 timeouts_.commandReceive) != static_cast<long>(answer.size())) {
        return 0;
    }
    const auto message = AvsCommandMessage::Decode(answer);
    if (!message) {
        return 0;
    }
    // Copied before the type is looked at, so a refused login still delivers the parameter block.
    // Model kind and vendor code follow only when the type is not the refusal.
    reply.video = message->video;
    if (message->type == AvsCommandMessage::kLoginRefused) {
        return 0;
    }
    reply.modelKind = message->modelKind;
    reply.vendorCode = message->vendorCode;
    return 1;
}

void CameraLink::CloseControlSocket() {
    controlSocket_.Close();
    connected = 0;
}

int CameraLink::AvControlRequest(const AvsControlMessage& request,
                                 AvsControlMessage::Variant variant) {
    // One exchange per connection, on the link's socket so that a stop ends its waits.
    TcpSocket& socket = avControlSocket_;
    // Closes the socket on each way out, so the next request starts with a new connection.
    struct CloseAfter {
        TcpSocket& socket;
        ~CloseAfter() { socket.Close(); }
    } closeAfter{socket};
    if (!OpenBlocking(socket, avControlHost_, avControlPort_, timeouts_.connect)) {
        return -1;
    }
    socket.SetReceiveTimeout(timeouts_.avReceive);
    std::vector<uint8_t> bytes = request.Encode(variant);
    const long sent = socket.SendAll(bytes.data(), bytes.size());
    Wipe(bytes);
    if (sent != static_cast<long>(bytes.size())) {
        return -1;
    }
    std::vector<uint8_t> reply(AvsControlMessage::SizeOf(variant));
    if (socket.ReceiveExact(reply.data(), reply.size()) != static_cast<long>(reply.size())) {
        return -1;  // "recv tcp command error!"
    }
    std::array<uint8_t, AvsControlMessage::kTrailerSize> trailer{};
    // The result is not checked: the answer is complete by now, and its type comes from reply
    // alone.
    socket.ReceiveExact(trailer.data(), trailer.size());
    const auto message = AvsControlMessage::Decode(reply, variant);
    return message ? message->type : -1;
}

int CameraLink::SendDataPortKey(uint16_t port, const std::string& host,
                                AvsControlMessage::Variant variant) {
    const auto dotted = TcpSocket::ResolveIpv4(host);
    if (!dotted) {
        ShowOnce("Can't create connection to IPCam AV ControlPort " + host + ":" +
                 std::to_string(port));
        connected = 0;
        return 0;
    }
    // Kept even when the request below fails. LoginAVControl needs them, so this call has to come
    // before it.
    avControlHost_ = *dotted;
    avControlPort_ = port;
    AvsControlMessage request;
    request.type = AvsControlMessage::kDataPortKey;
    // The low eight bits of the random number, 0 to 255: 0x12345678 gives 0x78.
    request.key = static_cast<uint8_t>(random_() & 0xFF);
    request.addressField = AvsControlMessage::DataPortKeyAddress(DottedBytes(avControlHost_));
    request.port = avDataPort_;
    if (AvControlRequest(request, variant) != AvsControlMessage::AVS_MSG_ACK) {
        connected = 0;
        return 0;
    }
    connected = 1;
    Succeeded();
    return 1;
}

int CameraLink::LoginAVControl(const std::string& user, const std::string& password,
                               AvsControlMessage::Variant variant) {
    if (avControlHost_.empty()) {
        return 0;
    }
    AvsControlMessage request;
    request.type = AvsControlMessage::kLogin;
    request.key = static_cast<uint8_t>(random_() & 0xFF);
    request.addressField = AvsControlMessage::LoginAddress(DottedBytes(avControlHost_));
    request.port = avControlPort_;
    request.user = user;
    request.password = password;
    const int type = AvControlRequest(request, variant);
    explicit_bzero(request.password.data(), request.password.size());
    // Two answers accept the login and also tell the rights. Other answers, and -1 for a broken
    // exchange, leave administrator as it was.
    if (type == AvsControlMessage::AVS_MSG_ADMIN_ACK) {
        administrator = 1;
        return 1;
    }
    if (type == AvsControlMessage::AVS_MSG_ACK) {
        administrator = 0;
        return 1;
    }
    return 0;
}

int CameraLink::Create_TCP_Data_Connection(uint16_t port, const std::string& host) {
    dataSocket_.Close();
    const auto dotted = TcpSocket::ResolveIpv4(host);
    if (!dotted) {
        return 0;
    }
    if (!OpenBlocking(dataSocket_, *dotted, port, timeouts_.connect)) {
        return 0;
    }
    dataSocket_.SetReceiveTimeout(timeouts_.avReceive);
    return 1;
}

long CameraLink::RecvExact(TcpSocket& socket, void* buffer, long n) {
    if (n <= 0) {
        return n;
    }
    return socket.ReceiveExact(buffer, static_cast<std::size_t>(n));
}

void CameraLink::CloseDataSocket() {
    dataSocket_.Close();
    // One flag serves the whole link, so closing this socket clears it whatever the other sockets
    // do.
    connected = 0;
}

void CameraLink::CloseMJPEGSocket() {
    httpMjpegSocket.Close();
    connected = 0;
}

void CameraLink::CloseAudioSocket() {
    httpAudioSocket.Close();
    connected = 0;
}

void CameraLink::Shutdown() {
    // Takes no lock: Login holds commandLock_ while it waits for the reply, and a stop that asked
    // for the lock would sit out that wait, up to 10 s by default.
    controlSocket_.Shutdown();
    avControlSocket_.Shutdown();
    dataSocket_.Shutdown();
    httpAudioSocket.Shutdown();
    httpMjpegSocket.Shutdown();
    rtspSocket.Shutdown();
}

}  // namespace ws
