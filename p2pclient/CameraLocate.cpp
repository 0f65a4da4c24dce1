/*
 * Finds the P2Pd server on which a window's camera is registered, asks a camera on the LAN for its
 * model id, and then resumes or fails the request that was waiting. A start function fills a
 * SockInfo record with a scrambled request and a timer, a reply function checks the sender and
 * stores results in the window, and a time-up handler frees the record and goes on or reports the
 * failure. Progress of a locate is kept as bit masks over the record's address slots. The shared
 * server list has to be initialised first, as an empty static list leaves nobody to ask.
 */
#include "p2pclient/CameraLocate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/ByteReader.h"
#include "common/InternalMsg.h"
#include "p2pclient/CameraRequests.h"
#include "p2pclient/ChannelSetup.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;

constexpr uint8_t kLocateVersion = 2;
constexpr uint8_t MODEL_ID_REQ_OP = 16;
constexpr uint8_t MODEL_ID_RESP_OP = 17;
constexpr size_t kLocateAnswerMinLength = 35;  // through the flag byte at 32
// From this length on, an answer also carries the seven feature bytes at 33 to 39; shorter answers
// are still accepted without them.
constexpr size_t kLocateFeaturesLength = 44;
constexpr size_t kModelIdAnswerMinLength = 102;  // through the model id at 99
constexpr size_t kOffLocCameraAddress = 9;
constexpr size_t kOffLocAge = 16;
constexpr size_t kOffLocNatType = 24;
constexpr size_t kOffLocModel = 25;
constexpr size_t kOffLocFlags = 26;
constexpr size_t kOffLocVersion = 27;
constexpr size_t kOffLocExtra = 28;
constexpr size_t kOffLocFlagByte = 32;
constexpr size_t kOffLocFeatures = 33;
constexpr size_t kOffModelId = 99;
// Divided by the sends left, so the gaps grow as the budget shrinks.
constexpr uint64_t kNoServerResendSpanMs = 1500;
// Also the highest index used into kP2PdPorts, which has four entries; a larger value needs more
// ports, or ReTryLocateCamID reads past the array.
constexpr uint8_t kMaxLocateTries = 3;

// Filled by InitP2PdServerList and extended by ProcessLocateCamIDReply with servers that answer.
// There is no lock here, so callers must keep to one thread.
P2PdServerList g_servers;
std::vector<LocatedCamera> g_located;  // main thread only

// Reading past the end gives 0, so a message too short to hold its role or opcode byte is judged
// as having the value 0 there.
uint8_t byteAt(std::span<const uint8_t> m, size_t at) {
    return at < m.size() ? m[at] : 0;
}

// The result starts at 0 and stays 0 when the message ends before the offset; for the camera
// address that reads as not registered.
uint32_t be32At(std::span<const uint8_t> m, size_t at) {
    ByteReader r(m);
    uint32_t v = 0;
    if (r.skip(at))
        r.be32(v);
    return v;
}

// Takes the first IPv4 result and returns it in host order, or 0 on failure, the value that marks
// an empty slot in the server list. getaddrinfo blocks during the lookup, so this does not belong
// in a path that must not wait.
uint32_t resolveName(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result)
        return 0;
    sockaddr_in in{};
    std::memcpy(&in, result->ai_addr, std::min<size_t>(sizeof in, result->ai_addrlen));
    freeaddrinfo(result);
    return ntohl(in.sin_addr.s_addr);
}

// The record's index for a P2Pd address, adding it when there is room; -1 when none.
int locateSlot(SockInfo& s, uint32_t address, bool add) {
    // The index is also the bit number in locateAsked and locateAnswered, so a slot must keep its
    // address for the whole locate. Looking for an existing entry first gives a repeated address a
    // single bit.
    for (uint8_t i = 0; i < s.locateAddrCount; ++i) {
        if (s.locateAddr[i] == address)
            return i;
    }
    if (!add || s.locateAddrCount >= s.locateAddr.size())
        return -1;
    s.locateAddr[s.locateAddrCount] = address;
    return s.locateAddrCount++;
}

// The stored bytes go out unchanged, so repeats carry the same sequence and key as the first send.
// A datagram sent short counts as a failure.
int sendStoredTo(SockInfo& s, uint32_t address, uint16_t port) {
    const auto message = std::span<const uint8_t>(s.outMsg).first(s.outLength);
    return s.sock.sendTo(message, {address, port}) == static_cast<long>(message.size()) ? 0 : -1;
}

// A new record socket for a locate or a query; false when none could be made.
bool openRecordSocket(SockInfo& s, const char* purpose) {
    auto sock = OpenSocket(purpose);
    if (!sock)
        return false;
    sock->setNonBlocking(true);
    s.sock = std::move(*sock);
    return true;
}

// A scrambled stored message of length bytes with the header fields every request carries.
void buildRequest(SockInfo& s, size_t length, uint8_t opcode, uint8_t version,
                  std::span<const uint8_t, 3> camId) {
    // Fields not set below go out as zero instead of as leftovers of the previous stored message.
    std::fill_n(s.outMsg.begin(), length, uint8_t{0});
    s.sequence = RandomKeyByte();
    s.outMsg[kOffKey] = RandomKeyByte();
    s.outMsg[kOffLength] = static_cast<uint8_t>(length);
    s.outMsg[kOffSequence] = s.sequence;
    s.outMsg[kOffOpcode] = opcode;
    s.outMsg[kOffVersion] = version;
    s.outMsg[kOffRole] = ROLE_OVRAC;
    std::copy(camId.begin(), camId.end(), s.outMsg.begin() + kOffCameraId);
    s.outLength = static_cast<uint16_t>(length);
    // Scrambling comes last because it works on the finished bytes; a field written after it would
    // be plain inside a scrambled message.
    EncryptPkt(std::span(s.outMsg).first(length));
}

// Maps the locate result to a failure reason for the viewer, 0 meaning no objection. A flag byte
// of 1 wins over the not-allowed reason; otherwise reasons 1, 2 and 3 become 12, 13 and 14. Other
// values are logged and give 0, so they do not block the request.
uint8_t failureReasonOf(const WindowLocate& loc) {
    if (loc.flagByte == 1)
        return 15;
    switch (loc.notAllowedReason) {
        case 0:
            return 0;
        case 1:
        case 2:
        case 3:
            return static_cast<uint8_t>(11 + loc.notAllowedReason);
        default:
            LogMsgIf(LOG_LOCATE,
                     "\n LocateCamIDNB_TimeUp_Handler, unknown camid_not_allowed_reason = %d\n",
                     loc.notAllowedReason);
            return 0;
    }
}

// The reply type and reason of a settings-type request that waited for a locate.
std::pair<uint8_t, uint8_t> settingsFailureOf(uint8_t code, uint8_t pendingType) {
    switch (code) {
        case REQ_SET_SETTINGS:
            return {ovra::OVRA_MSG_SET_SETTINGS_REP, REASON_WRITE_FAILED};
        case REQ_SET_NIGHT_MODE:
            return {ovra::OVRA_MSG_SET_NIGHT_MODE_REP, REASON_WRITE_FAILED};
        case REQ_SET_3GPP:
            return {ovra::OVRA_MSG_SET_3GPP_REP, REASON_WRITE_FAILED};
        case REQ_GET_SETTINGS:
            return {ovra::OVRA_MSG_GET_SETTINGS_REP, REASON_READ_FAILED};
        case REQ_GET_NIGHT_MODE:
            return {ovra::OVRA_MSG_GET_NIGHT_MODE_REP, REASON_READ_FAILED};
        case REQ_GET_3GPP:
            return {ovra::OVRA_MSG_GET_3GPP_REP, REASON_READ_FAILED};
        // Codes without a case of their own answer with the reply type held in the window.
        default:
            return {pendingType, REASON_READ_FAILED};
    }
}

// The failure reply of a waiting request whose camera is offline or not allowed; the window
// is closed.
void failWaitingRequest(int window, uint8_t code, uint8_t notAllowed) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (code == REQ_PLAY && !w.inPlayback()) {
        FailPlay(window, notAllowed ? notAllowed : uint8_t{REASON_CAMERA_UNREACHABLE}, false);
        return;
    }
    if (code == REQ_PLAY) {
        SendNormalReply2OSR(ViewerSockOf(w), w.viewerAddress, ovra::OVRA_MSG_PLAYBACK_LIST_REP,
                            static_cast<uint8_t>(window), 1, REASON_PLAYBACK_NOT_LOCATED);
    } else if (code == REQ_UPGRADE) {
        // The reply counts upgrades from 0, so the first upgrade window becomes index 0.
        SendUpgradeStatusOSR(window - kFirstUpgradeWindow, ovra::OVRA_MSG_UPGRADE_REP, w.camIdText,
                             notAllowed ? notAllowed : uint8_t{REASON_CAMERA_UNREACHABLE}, 0);
    } else {
        const auto [type, reason] = settingsFailureOf(code, w.pendingReplyType);
        SendNormalReply2OSR(ViewerSockOf(w), w.viewerAddress, type, static_cast<uint8_t>(window), 1,
                            notAllowed ? notAllowed : reason);
    }
    // Last, because the replies above read the viewer address and identifier text from the window.
    // The play branch returns earlier since FailPlay closes the window itself.
    CloseWindowInfo(window);
}

// The tag marks the calling place in the log: 1 for an ended locate, 3 for a failed play.
void reportOffline(const windowInfo& w, const char* tag) {
    LogMsgIf(LOG_STATUS, "\n %s id %s --> RED\n", tag, w.camIdText.c_str());
    SendCamIDOnlineStatus2OSR(w.camIdText, '0', 0, 0, 0);
}

// The length test comes first, so a short message compares as another camera instead of being read
// past its end.
bool sameCamera(const windowInfo& w, std::span<const uint8_t> m) {
    return m.size() >= kOffCameraId + 3 &&
           std::equal(w.camId.begin(), w.camId.end(), m.begin() + kOffCameraId);
}

}  // namespace

P2PdServerList& P2PdServers() {
    return g_servers;
}

// Replacing the whole entry keeps at most one per identifier, so a lookup can stop at its first
// match.
void AddCamIDToCheckList(const LocatedCamera& camera) {
    for (LocatedCamera& known : g_located) {
        if (known.camId == camera.camId) {
            known = camera;
            return;
        }
    }
    g_located.push_back(camera);
}

// Hands out a copy, which stays usable after the cache is renewed or cleared.
std::optional<LocatedCamera> FindCamIDInCheckList(std::span<const uint8_t, 3> identifier) {
    for (const LocatedCamera& known : g_located) {
        if (std::equal(identifier.begin(), identifier.end(), known.camId.begin()))
            return known;
    }
    return std::nullopt;
}

void FreeCamIDCheckList() {
    g_located.clear();
}

// A byte holds the group minus 1 so that 1 to 256 fits: "256" gives 255, while "000" gives -1 and
// wraps to 255 as well. A non-digit counts as the digit 0, and a missing group has the value 0 and
// so also becomes 255. A caller that needs a valid identifier must check the text first.
std::array<uint8_t, 3> ConvertIPCID(std::string_view identifier) {
    std::array<uint8_t, 3> out{};
    for (size_t group = 0; group < out.size(); ++group) {
        int value = 0;
        for (size_t i = group * 3; i < group * 3 + 3 && i < identifier.size(); ++i) {
            const char c = identifier[i];
            value = value * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        }
        out[group] = static_cast<uint8_t>(value - 1);
    }
    LogMsgIf(LOG_PROTOCOL, "\n after_convert_id[%i] = 0x%x 0x%x 0x%x\n", 0, out[0], out[1], out[2]);
    return out;
}

std::string ConvertIPCID(std::span<const uint8_t, 3> identifier) {
    char text[16];
    // Zero padding keeps the text at nine digits, since byte + 1 lies between 1 and 256; with the
    // terminator that fits in the buffer. {0, 1, 255} gives 001002256.
    std::snprintf(text, sizeof text, "%03d%03d%03d", identifier[0] + 1, identifier[1] + 1,
                  identifier[2] + 1);
    LogMsgIf(LOG_PROTOCOL, "\n after_convert_id = %s\n", text);
    return text;
}

// Builds a fresh list and moves it in at the end, which also empties the working servers and ports
// and clears allAnswered. The lookups run one after another and block the caller.
void InitP2PdServerList() {
    P2PdServerList list;
    const auto& settings = g_client.conf.p2pdServers;
    for (size_t i = 0; i < settings.size(); ++i) {
        const auto fallback = Ipv4Endpoint::parse(settings[i].fallbackAddress, 0);
        list.staticList[i] = fallback ? fallback->address : 0;
        uint32_t address = settings[i].hostName.empty() ? 0 : resolveName(settings[i].hostName);
        // An empty host name and a failed lookup both arrive here as 0 and take the slot's
        // fall-back. A slot with neither stays 0, which the sending loops skip.
        if (address == 0 && list.staticList[i] != 0) {
            address = list.staticList[i];
            list.fallbackInUse = true;
        }
        list.resolved[i] = address;
        if (address != 0)
            ++list.resolvedCount;
        LogMsgIf(LOG_INFO, "\n P2Pd[%d] = 0x%x\n", static_cast<int>(i), address);
    }
    g_servers = std::move(list);
}

std::vector<uint32_t> P2PdServersToTry() {
    // Servers that have answered are preferred; once one is known, the resolved list is no longer
    // offered.
    if (!g_servers.working.empty())
        return g_servers.working;
    std::vector<uint32_t> out;
    for (uint32_t a : g_servers.resolved) {
        if (a != 0)
            out.push_back(a);
    }
    return out;
}

int Move2NextP2PdPort(SockInfo& s) {
    const uint16_t port = s.peer.port;
    // The last port is turned away first, so the element after a found port exists below. 27540
    // moves on to 123, while 53 gives -1 and stays.
    if (port == kP2PdPorts.back())
        return -1;
    const auto at = std::find(kP2PdPorts.begin(), kP2PdPorts.end(), port);
    if (at == kP2PdPorts.end()) {
        LogMsgIf(LOG_WARNING, "\n Move2NextP2PdPort - Unknown destination port %d\n", port);
        return -2;
    }
    s.peer.port = *(at + 1);
    LogMsgIf(LOG_WARNING, "\n Move2NextP2PdPort - Change port from %d to %d\n", port, s.peer.port);
    return 0;
}

std::optional<LocateAnswer> ReadLocateAnswer(std::span<const uint8_t> m) {
    // A message of the minimum length holds the fixed fields read below. The features need 44
    // bytes and otherwise stay zero.
    if (m.size() < kLocateAnswerMinLength || byteAt(m, kOffRole) != ROLE_P2PD)
        return std::nullopt;
    LocateAnswer a;
    std::copy_n(m.begin() + kOffCameraId, a.camId.size(), a.camId.begin());
    a.camAddress = be32At(m, kOffLocCameraAddress);
    a.updateAge = be32At(m, kOffLocAge);
    a.natType = byteAt(m, kOffLocNatType);
    a.modelId = byteAt(m, kOffLocModel);
    a.flags = byteAt(m, kOffLocFlags);
    a.functionVersion = byteAt(m, kOffLocVersion);
    if (m.size() >= kLocateFeaturesLength)
        std::copy_n(m.begin() + kOffLocFeatures, a.features.size(), a.features.begin());
    return a;
}

// Unlike buildRequest this touches no record and leaves the bytes plain: the caller supplies the
// sequence and has to scramble the message before sending it.
std::vector<uint8_t> BuildLocateRequest(std::span<const uint8_t, 3> identifier, uint8_t sequence) {
    std::vector<uint8_t> m(kLocateMsgLength, 0);
    m[kOffKey] = RandomKeyByte();
    m[kOffLength] = static_cast<uint8_t>(kLocateMsgLength);
    m[kOffSequence] = sequence;
    m[kOffOpcode] = NB_LOCATE_OP;
    m[kOffVersion] = kLocateVersion;
    m[kOffRole] = ROLE_OVRAC;
    std::copy(identifier.begin(), identifier.end(), m.begin() + kOffCameraId);
    return m;
}

// Starts a locate: attaches the record to the window, wipes the results of the last one, stores
// the scrambled request and sends it to the static list. Answers then come in through
// ProcessLocateCamIDReply, and LocateCamIDNB_TimeUp_Handler resends or ends it. A failed send
// returns before the resend budget and the timer are set, so the caller must not count on the
// timer after -1.
int LocateP2PdForCamID_NB(int window, SockInfo& s, uint8_t requestCode) {
    if (!openRecordSocket(s, "locate p2pd for CamID Non-blocking")) {
        LogMsgIf(LOG_ERROR, "\n Err, LocateP2PdForCamID_NB, failed to open socket!\n");
        return -1;
    }
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    s.direction = DIR_P2P;
    s.sockfd_type = SOCK_P2PD;
    s.state = STATE_LOCATE;
    s.requestCode = requestCode;
    // Masks, tries and slots are reset together, as the bits mean nothing without the addresses
    // they index.
    s.locateAsked = s.locateAnswered = s.locateTries = 0;
    s.locateAddrCount = 0;
    w.sockInfos[VIDEO_P2PD_SOCK] = IndexOfSockInfo(&s);
    w.locate = WindowLocate{};
    buildRequest(s, kLocateMsgLength, NB_LOCATE_OP, kLocateVersion, w.camId);
    const uint16_t port =
        g_servers.workingPorts.empty() ? kP2PdPorts.front() : g_servers.workingPorts.front();
    s.peer.port = port;
    for (uint32_t server : g_servers.staticList) {
        if (server == 0)
            continue;
        const int slot = locateSlot(s, server, true);
        if (slot < 0)
            continue;
        // Three different servers take slots 0, 1 and 2, so locateAsked becomes 1, then 3, then 7;
        // equal addresses share one bit.
        s.locateAsked = static_cast<uint8_t>(s.locateAsked | (1u << slot));
        s.peer = {server, port};
        if (sendStoredTo(s, server, port) != 0) {
            LogMsgIf(LOG_ERROR,
                     "\n Err - LocateP2PdForCamID_NB 1 send failed! p2pd = 0x%x:%d, windows "
                     "error code = %d\n",
                     server, port, errno);
            return -1;
        }
    }
    // Up to four repeats follow the send above while no registration is found, the first one after
    // 250 ms.
    s.resendCount = kLocateSends;
    // With no server to ask there is nothing to wait for: the next pass ends the locate.
    s.nextActionMs = GetMonotonicMs() + (s.locateAsked ? kLocateFirstWaitMs : 0);
    return 0;
}

// Moves to another P2Pd port with each try: tries 1, 2 and 3 use ports 123, 161 and 53 and wait
// 500, 1000 and 2000 ms, which is 250 shifted left by the try number. The servers to try may
// include addresses that the static list lacks; these get slots of their own.
int ReTryLocateCamID(SockInfo& s) {
    ++s.locateTries;
    if (s.locateTries > kMaxLocateTries)
        return -2;
    const uint16_t port = kP2PdPorts[s.locateTries];
    for (uint32_t server : P2PdServersToTry()) {
        const int slot = locateSlot(s, server, true);
        // Servers that have answered are left alone. An address that finds no free slot is
        // skipped, because its answer would be rejected as not asked for.
        if (slot < 0 || (s.locateAnswered & (1u << slot)))
            continue;
        s.locateAsked = static_cast<uint8_t>(s.locateAsked | (1u << slot));
        LogMsgIf(LOG_LOCATE, "\n ReTryLocateCamID, send to p2pd IP 0x%x:%d\n", server, port);
        // With two copies, one lost datagram does not cost the try; a second answer is recognised
        // by its answered bit.
        for (int copy = 0; copy < 2; ++copy) {
            if (sendStoredTo(s, server, port) != 0) {
                LogMsgIf(LOG_ERROR,
                         "\n Err - ReTryLocatingCamID 1 send failed! p2pd = 0x%x:%d, windows "
                         "error code = %d\n",
                         server, port, errno);
                return -1;
            }
        }
    }
    // The time-up handler resends to the port kept here, so it has to follow the try.
    s.peer.port = port;
    s.nextActionMs = GetMonotonicMs() + (kLocateFirstWaitMs << s.locateTries);
    return 0;
}

// Takes one server's answer in three stages: reject what was not asked for, record that the server
// answered, then keep the registration if it names the window's camera. The result -3 comes after
// the server was marked as answered, so that server is not asked again in this locate.
int ProcessLocateCamIDReply(SockInfo& s, std::span<const uint8_t> m, const Ipv4Endpoint& source) {
    const int window = FindWindowNo(&s, nullptr);
    if (window < 0) {
        LogMsgIf(LOG_LOCATE, "\n can't find the window no of this sockInfo %p belongs to\n",
                 static_cast<void*>(&s));
        return -1;
    }
    // Only a server this record asked, answering from a P2Pd port, is heard.
    const int slot = locateSlot(s, source.address, false);
    const bool p2pdPort =
        std::find(kP2PdPorts.begin(), kP2PdPorts.end(), source.port) != kP2PdPorts.end();
    if (slot < 0 || !p2pdPort) {
        LogMsgIf(LOG_WARNING, "\n Locate answer from 0x%x:%d, which was not asked\n",
                 source.address, source.port);
        return -4;
    }
    if (m.size() < kLocateAnswerMinLength) {
        LogMsgIf(LOG_WARNING, "\n Locate answer of %zu bytes is too short\n", m.size());
        return -5;
    }
    // With no question open and three working servers known, later copies stop here before they
    // are counted.
    if (s.locateAsked == 0 && g_servers.allAnswered)
        return -1;
    if (byteAt(m, kOffRole) != ROLE_P2PD)
        return -2;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    WindowLocate& loc = w.locate;
    // Counted before the duplicate and camera tests, because an answer about an unknown camera
    // also shows that the servers can be reached, which the time-up handler wants to know.
    ++loc.answers;
    g_client.udpConnection2P2PdOk = 3;
    const auto bit = static_cast<uint8_t>(1u << slot);
    if (s.locateAnswered & bit)
        return 0;
    // The bit moves from asked to answered. With slots 0 to 2 asked (7), an answer from slot 1
    // leaves asked at 5 and sets answered to 2. When asked reaches 0 the resends end, as nobody is
    // left to repeat to.
    s.locateAsked = static_cast<uint8_t>(s.locateAsked & ~bit);
    s.locateAnswered = static_cast<uint8_t>(s.locateAnswered | bit);
    if (s.locateAsked == 0)
        s.resendCount = 0;
    auto& working = g_servers.working;
    // At most three servers enter here, without repeats; P2PdServersToTry then uses them in place
    // of the resolved list.
    if (std::find(working.begin(), working.end(), source.address) == working.end() &&
        working.size() < 3) {
        working.push_back(source.address);
        g_servers.allAnswered = working.size() == 3;
    }
    const uint32_t camAddress = be32At(m, kOffLocCameraAddress);
    if (!sameCamera(w, m) || camAddress == 0) {
        LogMsgIf(LOG_LOCATE, "\n CamID = %s not registered on %s\n", w.camIdText.c_str(),
                 source.addressText().c_str());
        return -3;
    }
    const uint32_t age = be32At(m, kOffLocAge);
    const uint8_t flags = byteAt(m, kOffLocFlags);
    // The youngest registration wins for the camera address, the not-allowed reason, the extra
    // word and the features: after ages 30 and 5, a third answer of age 12 leaves these as they
    // are.
    if (!loc.accepted || age < loc.updateAge) {
        loc.updateAge = age;
        // Flags of 0x07 give reason 3 here and UPnP 1 below.
        loc.notAllowedReason = static_cast<uint8_t>((flags >> 1) & 0x0F);
        loc.camAddress = camAddress;
        loc.extra = be32At(m, kOffLocExtra);
        if (m.size() >= kLocateFeaturesLength)
            std::copy_n(m.begin() + kOffLocFeatures, loc.features.size(), loc.features.begin());
    }
    loc.accepted = true;
    loc.natType = byteAt(m, kOffLocNatType);
    w.modelId = byteAt(m, kOffLocModel);
    loc.upnp = flags & 0x01;
    loc.functionVersion = byteAt(m, kOffLocVersion);
    loc.flagByte = byteAt(m, kOffLocFlagByte);
    loc.p2pdAddress = source.address;
    loc.p2pdPort = source.port;
    s.p2pdAddress = source.address;
    s.p2pdPort = source.port;
    LogMsgIf(LOG_LOCATE,
             "\n \tCamID = %03d%03d%03d on %s:%d, UPnP=%d, nat_type=%d, model=%d, updated_time = "
             "%d.\n",
             w.camId[0] + 1, w.camId[1] + 1, w.camId[2] + 1, source.addressText().c_str(),
             source.port, loc.upnp, loc.natType, w.modelId, static_cast<int>(age));
    return 0;
}

// Runs when the record's time is up and resends, resumes the waiting request or fails it. Offline
// means that no registration was found after the last resend, or that it is older than 40 seconds;
// exactly 40 still counts as online. The viewer gets an extra status message for an offline
// camera, but not for one that is just not allowed.
void LocateCamIDNB_TimeUp_Handler(SockInfo& s) {
    const int window = FindWindowNo(&s, nullptr);
    if (window < 0) {
        LogMsgIf(LOG_LOCATE,
                 "\n LocateCamIDNB_TimeUp_Handler, Please don't show this message!!!\n");
        FreeSockInfo(&s);
        return;
    }
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    const WindowLocate& loc = w.locate;
    bool offline = false;
    uint8_t notAllowed = 0;
    // If the counter is below 0 and no server answered, silence says nothing about the camera, so
    // it is not called offline and the request goes on. Setting the counter to 0 sends the next
    // silent locate through this branch, unless it is lowered again.
    if (g_client.udpConnection2P2PdOk >= 0 || loc.answers > 0) {
        notAllowed = failureReasonOf(loc);
        if (!loc.accepted) {
            if (s.resendCount > 0) {
                // Ask the servers that did not answer again, spreading the sends left.
                for (uint8_t i = 0; i < s.locateAddrCount; ++i) {
                    if (!(s.locateAnswered & (1u << i)))
                        sendStoredTo(s, s.locateAddr[i], s.peer.port);
                }
                // The divisor is at least 1 here. Starting from 4, the waits are 375, 500, 750 and
                // 1500 ms; with the first 250 ms a silent locate ends after about 3.4 seconds.
                s.nextActionMs =
                    GetMonotonicMs() + kNoServerResendSpanMs / static_cast<uint64_t>(s.resendCount);
                --s.resendCount;
                return;
            }
            offline = true;
        } else if (loc.updateAge > kMaxRegistrationAgeSec) {
            offline = true;
        }
    } else {
        g_client.udpConnection2P2PdOk = 0;
    }
    // Read before the record is freed; the locate results used after that are kept in the window.
    const uint8_t code = s.requestCode;
    FreeSockInfo(&s);
    if (!offline && notAllowed == 0) {
        if (code == REQ_PLAY) {
            const int rv = OpenP2PChannel(window, w.viewerId, CH_VIDEO, w.lanAddress, 1, 0);
            LogMsgIf(LOG_PLAY, "\t\t[%d]OpenP2PChannel rv = %d, ip = 0x%x:%d\n", window, rv,
                     loc.p2pdAddress, loc.p2pdPort);
            // A result of -10 also makes FailPlay report the camera offline.
            if (rv < 0)
                FailPlay(window, REASON_CAMERA_UNREACHABLE, rv == -10);
            return;
        }
        // A camera request waiting in the window goes to the server that holds the camera.
        if (!ResumeCameraRequest(window, code))
            failWaitingRequest(window, code, 0);
        return;
    }
    if (offline)
        reportOffline(w, "1");
    LogMsgIf(LOG_LOCATE, "\n locate CamID, offline!\n");
    failWaitingRequest(window, code, notAllowed);
}

// Asks the camera itself at its LAN address, so there is one peer and no slot bookkeeping. The
// peer must stay unchanged until the end: answers are compared with it, and the time-up handler
// opens the channel to its address.
int QueryModelID(int window, SockInfo& s, uint8_t requestCode, uint32_t address) {
    if (!openRecordSocket(s, "QueryModelID for certain IP address"))
        return -1;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    s.direction = DIR_P2P;
    s.sockfd_type = SOCK_P2PD;
    s.state = STATE_MODEL_ID;
    s.requestCode = requestCode;
    w.sockInfos[VIDEO_P2PD_SOCK] = IndexOfSockInfo(&s);
    buildRequest(s, kModelIdMsgLength, MODEL_ID_REQ_OP, kOvracVersion, w.camId);
    s.peer = {address, kCameraLanPort};
    s.resendCount = kModelIdSends;
    s.nextActionMs = GetMonotonicMs() + kModelIdIntervalMs;
    if (ResendStoredP2PMsg(s) != 0) {
        LogMsgIf(LOG_ERROR, "\n Err - QueryModelID send failed! fixed IP = 0x%x, error code = %d\n",
                 address, errno);
        return -1;
    }
    return 0;
}

int ProcessQueryModelIDReply(SockInfo& s, std::span<const uint8_t> m, const Ipv4Endpoint& source) {
    const int window = FindWindowNo(&s, nullptr);
    if (window < 0)
        return -1;
    // Address and port must both match the one peer that was asked.
    if (source != s.peer) {
        LogMsgIf(LOG_WARNING, "\n Model id answer from 0x%x:%d, which was not asked\n",
                 source.address, source.port);
        return -4;
    }
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (byteAt(m, kOffRole) != ROLE_CAMERA || !sameCamera(w, m))
        return -2;
    const uint8_t opcode = byteAt(m, kOffOpcode);
    // A full answer stores the id and ends the resends. Another opcode, or a 17 shorter than 102
    // bytes, sets the model id to 0 and leaves the resend budget as it was; 18 is the one that is
    // not logged as unknown.
    if (opcode == MODEL_ID_RESP_OP && m.size() >= kModelIdAnswerMinLength) {
        w.modelId = byteAt(m, kOffModelId);
        s.resendCount = 0;
    } else {
        if (opcode != MODEL_ID_RESP_OP + 1)
            LogMsgIf(LOG_WARNING, "\n ProcessQueryModelIDReply, unknown opcode = 0x%x\n", opcode);
        w.modelId = 0;
    }
    return 0;
}

// Window, code and peer are taken before the record is freed. A play goes on to the camera's LAN
// address whether or not a model id came in; for other request codes nothing follows.
void QueryModelID_TimeUp_Handler(SockInfo& s) {
    const int window = FindWindowNo(&s, nullptr);
    const uint8_t code = s.requestCode;
    const Ipv4Endpoint camera = s.peer;
    FreeSockInfo(&s);
    if (window < 0 || code != REQ_PLAY)
        return;
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    const int rv = OpenP2PChannel(window, w.viewerId, CH_VIDEO, camera.address, 1, 0);
    LogMsgIf(LOG_PLAY,
             "\t\t[%d] QueryModelID_TimeUp_Handler, OpenP2PChannel rv = %d, ip = 0x%x:%d\n", window,
             rv, camera.address, camera.port);
    if (rv < 0)
        FailPlay(window, REASON_CAMERA_UNREACHABLE, rv == -10);
}

void FailPlay(int window, uint8_t reason, bool offline) {
    if (window < 0 || window >= static_cast<int>(kWindowCount))
        return;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (w.flags & WIN_RECONNECTING) {
        LogMsgIf(LOG_PLAY, "\n [%d] secretly reconnect failed!\n", window);
        CloseWindow2OSR(window, false);
    } else {
        SendPlayReply2OSR(0, {}, 1, window, reason);
    }
    if (offline)
        reportOffline(w, "3");
    // Closing comes after the replies and the offline report, which still read the window's
    // identifier text.
    CloseWindowInfo(window);
}

}  // namespace ws::ovrac
