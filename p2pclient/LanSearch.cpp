/*
 * Searches the LAN for cameras by broadcasting from a long-lived UDP socket per interface.
 * GoAutoSearch clears the old results, reconciles the sockets with the current interfaces, sends
 * the message and opens a collecting window. ProcessAutoSearchResponse adds answers to g_search
 * while that window runs, and LanSearchTimers later sends the list to the requester or viewer and
 * schedules the next search. Start-up notices use the same parser but go straight to the viewer
 * without entering the results. The state has no lock, so these functions must share one thread.
 */
#include "p2pclient/LanSearch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/ByteReader.h"
#include "common/ByteWriter.h"
#include "common/InternalMsg.h"
#include "p2pclient/CameraLocate.h"
#include "p2pclient/NetworkInterfaces.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;

constexpr uint8_t LAN_SEARCH_ANSWER_OP = 2;
constexpr size_t kAnswerMinLength = 53;  // through the function usage at 50, pad, checksum
constexpr size_t kAnswerLanLength = 69;  // through the LAN flag at 66
constexpr size_t kModelNameChars = 20;
constexpr uint8_t kModeOne = 0x77, kModeTwo = 0x88;
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

// A weak reference to a slot in g_sockInfo. The slot can be freed and reused elsewhere, so index
// alone proves nothing; go through recordOf, which compares the generation too.
struct SearchRecord {
    uint32_t interfaceAddress = 0;
    int index = -1;
    uint32_t generation = 0;
};

// The search's state: main thread only.
struct SearchState {
    std::vector<SearchRecord> records;
    std::vector<std::string> results;  // one text per camera, in the order found
    // Parallel to results: resultIds[i] is the camera whose text is results[i], so the two must
    // grow and be cleared together.
    std::vector<std::array<uint8_t, 3>> resultIds;
    int requesterSock = -1;
    Ipv4Endpoint requester;
    uint64_t collectUntilMs = 0;
    // Stays 0 until a first search has been answered, which keeps the periodic search from
    // starting on its own.
    uint64_t nextSearchMs = 0;
    uint32_t searchId = 0;
    // Raised once per interface message, not once per search; wraps from 255 to 0.
    uint8_t sequence = 0;
    int noticeIndex = -1;
};

SearchState g_search;

// Drawn on first use and then kept for later searches until ResetLanSearch. Zero means "not drawn
// yet", so a random zero would simply be drawn again.
uint32_t searchId() {
    if (g_search.searchId == 0)
        RandomBytes(reinterpret_cast<uint8_t*>(&g_search.searchId), sizeof g_search.searchId);
    return g_search.searchId;
}

SockInfo* recordOf(const SearchRecord& r) {
    if (r.index < 0)
        return nullptr;
    SockInfo& s = g_sockInfo[static_cast<size_t>(r.index)];
    return s.inUse() && s.generation == r.generation ? &s : nullptr;
}

// The interface's search record ("Do auto search"), made when it has none.
SockInfo* searchRecordFor(const NetworkInterface& nic) {
    // An entry whose slot has died does not count: the loop passes over it and a new slot is set
    // up below.
    for (const SearchRecord& r : g_search.records) {
        if (r.interfaceAddress == nic.address) {
            if (SockInfo* s = recordOf(r))
                return s;
        }
    }
    SockInfo* s = GetFreeSockInfo("Do auto search");
    if (!s)
        return nullptr;
    auto sock = OpenSocket("Do auto search (never close)");
    // Address reuse must be set before bind to have an effect on it. Binding to the interface's
    // own address lets the sockets of several interfaces share one local port.
    if (!sock || !sock->setReuseAddress(true) || !sock->bind({nic.address, kLanSearchLocalPort}) ||
        !sock->setBroadcast(true)) {
        LogMsgIf(LOG_ERROR, "\n Err - DoAutoSearch - bind 0x%x:%d failed(%d)\n", nic.address,
                 kLanSearchLocalPort, errno);
        // The slot was claimed before the socket was ready, so a failure has to give it back.
        FreeSockInfo(s);
        return nullptr;
    }
    sock->setNonBlocking(true);
    s->sock = std::move(*sock);
    s->sockfd_type = SOCK_LAN_SEARCH;
    s->direction = DIR_P2P;
    g_search.records.push_back({nic.address, IndexOfSockInfo(s), s->generation});
    return s;
}

// Records of interfaces that are gone are freed.
void dropRecordsOfGoneInterfaces(const std::vector<NetworkInterface>& nics) {
    auto gone = [&](const SearchRecord& r) {
        const bool present = std::any_of(nics.begin(), nics.end(), [&](const NetworkInterface& n) {
            return n.address == r.interfaceAddress;
        });
        // An entry stays only while its interface is present and its slot is alive. If the slot
        // died some other way, just the entry is erased and the next search builds a new one.
        if (present && recordOf(r))
            return false;
        if (SockInfo* s = recordOf(r))
            FreeSockInfo(s);
        return true;
    };
    std::erase_if(g_search.records, gone);
}

// Sends one interface's search: two copies to the subnet broadcast address, then one to the
// limited broadcast address. Returns -1 when no record can be had or a subnet send fails; the
// result of the limited broadcast is ignored.
int DoAutoSearch(const NetworkInterface& nic) {
    SockInfo* s = searchRecordFor(nic);
    if (!s)
        return -1;
    std::vector<uint8_t> m =
        BuildLanSearchMessage(++g_search.sequence, nic.mask, nic.gateway, searchId());
    EncryptPkt(m);
    // Without a mask there is no usable subnet broadcast, so only the limited broadcast goes out.
    const uint32_t subnetBroadcast = nic.mask != 0 ? nic.broadcast : 0;
    if (subnetBroadcast != 0) {
        for (int copy = 0; copy < 2; ++copy) {
            if (s->sock.sendTo(m, {subnetBroadcast, kLanSearchPort}) !=
                static_cast<long>(m.size())) {
                LogMsgIf(LOG_ERROR, "Err - DoAutoSearch - send failed!");
                // Detach the entry while the slot is still live, because recordOf matches live
                // slots only. The dead entry is erased at the start of the next search, which then
                // opens a new socket.
                for (auto& r : g_search.records) {
                    if (recordOf(r) == s)
                        r.index = -1;
                }
                FreeSockInfo(s);
                return -1;
            }
        }
    }
    s->sock.sendTo(m, {kLimitedBroadcast, kLanSearchPort});
    return 0;
}

// Whether address is on the subnet of a local interface.
bool onLocalSegment(uint32_t address) {
    for (const NetworkInterface& nic : InterfaceList()) {
        // A zero mask would turn any address into 0 and could match a zero subnet, so such
        // interfaces are skipped.
        if (nic.mask != 0 && (address & nic.mask) == nic.subnet)
            return true;
    }
    return false;
}

const SockInfo* requesterSock() {
    const int i = g_search.requesterSock;
    return i >= 0 && g_sockInfo[static_cast<size_t>(i)].inUse()
               ? &g_sockInfo[static_cast<size_t>(i)]
               : nullptr;
}

}  // namespace

std::vector<uint8_t> BuildLanSearchMessage(uint8_t sequence, uint32_t mask, uint32_t gateway,
                                           uint32_t id) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ByteWriter w(kLanSearchMsgLength);
    w.u8(RandomKeyByte()).u8(kLanSearchMsgLength).u8(sequence).u8(LAN_SEARCH_OP);
    // Six bytes are written by now; 30 zeros bring the writer to offset 36.
    w.u8(kOvracVersion).u8(ROLE_OVRAC).zeros(36 - 6);
    // Mask at 36, gateway at 40, id at 44 and four zeros, so the date starts at 52.
    w.be32(mask).be32(gateway).be32(id).zeros(4);
    // Year since 2000 in one byte: tm_year 126 gives 126 + 1900 - 2000 = 26. tm_mon counts from 0,
    // hence the + 1.
    w.u8(static_cast<uint8_t>(local.tm_year + 1900 - 2000))
        .u8(static_cast<uint8_t>(local.tm_mon + 1));
    w.u8(static_cast<uint8_t>(local.tm_mday)).u8(static_cast<uint8_t>(local.tm_hour));
    w.u8(static_cast<uint8_t>(local.tm_min)).u8(static_cast<uint8_t>(local.tm_sec));
    // The six date bytes end at 58; 14 zeros fill the message to 72, the value already written in
    // its length byte.
    w.zeros(kLanSearchMsgLength - 58);
    return w.take();
}

std::optional<LanCameraAnswer> ReadLanCameraAnswer(std::span<const uint8_t> m) {
    // This length check covers the fixed offsets read below, up to 50; the LAN fields need their
    // own check.
    if (m.size() < kAnswerMinLength || m[kOffOpcode] != LAN_SEARCH_ANSWER_OP)
        return std::nullopt;
    // One byte cannot state a length above 255, so longer messages skip the comparison.
    if (m.size() <= 255 && m[kOffLength] != m.size())
        return std::nullopt;  // the length byte lies
    LanCameraAnswer a;
    a.modelId = m[6];
    // Any other byte gives mode 0.
    a.mode = m[7] == kModeOne ? 1 : (m[7] == kModeTwo ? 2 : 0);
    const auto name = m.subspan(8, kModelNameChars);
    // The name ends at the first zero byte, or takes the full 20 characters when there is none.
    a.modelName.assign(name.begin(), std::find(name.begin(), name.end(), uint8_t{0}));
    if (a.modelName.empty())
        a.modelName = "UnknownModel";
    std::copy_n(m.begin() + 28, 3, a.camId.begin());
    ByteReader r(m);
    uint16_t web = 0;
    r.skip(31);
    r.be16(web);
    a.webPort = web == 0 ? 80 : web;
    a.functionVersion = m[48];
    const uint8_t second = m[49];
    // Byte 49 replaces byte 48 only if its two hex digits are equal and it exceeds 50: 0x33 (51)
    // and 0x44 (68) are taken, 0x22 (34) and 0x45 are not.
    if ((second >> 4) == (second & 0x0F) && second > 50)
        a.functionVersion = second;
    a.functionUsage = m[50];
    // Address at 60, port at 64, flag at 66. A shorter answer is still valid and leaves
    // hasLanFields false.
    if (m.size() >= kAnswerLanLength) {
        ByteReader lan(m);
        lan.skip(60);
        lan.be32(a.lanAddress);
        lan.be16(a.lanPort);
        a.lanFlag = m[66];
        a.hasLanFields = true;
    }
    return a;
}

std::string SearchResultText(const LanCameraAnswer& c, uint32_t address) {
    // The longest tail, "-65535-2-255-255-255", is 20 characters, so it is not cut.
    char tail[64];
    std::snprintf(tail, sizeof tail, "-%d-%d-%d-%d-%d", c.webPort, c.mode, c.modelId,
                  c.functionVersion, c.functionUsage);
    return ConvertIPCID(std::span<const uint8_t, 3>(c.camId)) + "-" +
           Ipv4Endpoint{address, 0}.addressText() + "-" + c.modelName + tail;
}

void ListenForIpcamStartupNotification() {
    SockInfo* s = GetFreeSockInfo("For IP Cam start up notification");
    if (!s)
        return;
    auto sock = OpenSocket("For IP Cam start up notification");
    // Address 0 listens on all interfaces, unlike the search sockets, which are bound to one each.
    // A failure is logged and the slot returned; the caller is not told.
    if (!sock || !sock->setReuseAddress(true) || !sock->bind({0, kStartupNoticePort}) ||
        !sock->setBroadcast(true)) {
        LogMsgIf(LOG_ERROR,
                 "\n Err - ListenForIpcamStartupNotification - Bind IPCAM_STARTUP_NOTIFY_PORT "
                 "failed\n");
        FreeSockInfo(s);
        return;
    }
    sock->setNonBlocking(true);
    s->sock = std::move(*sock);
    s->sockfd_type = SOCK_STARTUP_NOTICE;
    s->direction = DIR_P2P;
    g_search.noticeIndex = IndexOfSockInfo(s);
}

// A call during a running search discards what was collected, replaces the requester and restarts
// the collecting window. The results are cleared even when the call then fails for lack of an
// interface.
int GoAutoSearch(const SockInfo* requester, const Ipv4Endpoint& requesterAddress) {
    const std::vector<NetworkInterface> nics = InterfaceList();
    g_search.results.clear();
    g_search.resultIds.clear();
    g_search.requesterSock = requester ? IndexOfSockInfo(requester) : -1;
    g_search.requester = requester ? requesterAddress : Ipv4Endpoint{};
    dropRecordsOfGoneInterfaces(nics);
    if (nics.empty()) {
        LogMsgIf(LOG_ERROR, "\n Failed, GoAutoSearch nic_count = %d\n", 0);
        return -1;
    }
    // Individual failures are ignored so that one bad interface does not stop the others. If none
    // could send, the window still opens and the reply may be an empty list.
    for (const NetworkInterface& nic : nics)
        DoAutoSearch(nic);
    g_client.searchInProgress = true;
    g_search.collectUntilMs = GetMonotonicMs() + kLanSearchCollectMs;
    return 0;
}

void ProcessAutoSearchResponse(std::span<const uint8_t> m, const Ipv4Endpoint& source) {
    LogMsgIf(LOG_PROTOCOL, "\n Recvd Auto Search response\n");
    // Cameras answer from the port the search was sent to; other source ports are dropped before
    // parsing.
    if (source.port != kLanSearchPort) {
        LogMsgIf(LOG_WARNING, "\n Auto search answer from port %d, which was not asked\n",
                 source.port);
        return;
    }
    const auto camera = ReadLanCameraAnswer(m);
    if (!camera)
        return;
    if (!onLocalSegment(source.address)) {
        LogMsgIf(LOG_WARNING, "different network segment! ip addr = %s",
                 source.addressText().c_str());
        return;
    }
    LocatedCamera located;
    // The address comes from the datagram's source, which was just checked against the local
    // subnets, not from the LAN fields in the message.
    located.address = source.address;
    located.mode = camera->mode;
    located.camId = camera->camId;
    located.modelName = camera->modelName;
    located.webPort = std::to_string(camera->webPort);
    located.modelId = camera->modelId;
    located.functionVersion = camera->functionVersion;
    located.functionUsage = camera->functionUsage;
    AddCamIDToCheckList(located);
    const std::string text = SearchResultText(*camera, source.address);
    const auto known =
        std::find(g_search.resultIds.begin(), g_search.resultIds.end(), camera->camId);
    // A camera may answer several copies of the search. The later text replaces the earlier one in
    // place, so the list keeps its order and holds one entry per id.
    if (known != g_search.resultIds.end()) {
        g_search.results[static_cast<size_t>(known - g_search.resultIds.begin())] = text;
        return;
    }
    g_search.resultIds.push_back(camera->camId);
    g_search.results.push_back(text);
}

void ProcessIPCamStartupNotify(std::span<const uint8_t> m, const Ipv4Endpoint& source) {
    // A message too short to hold an opcode passes this test and is rejected by
    // ReadLanCameraAnswer.
    if (m.size() > kOffOpcode && m[kOffOpcode] != LAN_SEARCH_ANSWER_OP) {
        LogMsgIf(LOG_ERROR, "ProcessIPCamStartupNotify - Error! opcode = %d", m[kOffOpcode]);
        return;
    }
    const auto camera = ReadLanCameraAnswer(m);
    if (!camera || !onLocalSegment(source.address))
        return;
    char tail[32];
    // Unlike SearchResultText, a notice leaves out the function version and usage.
    std::snprintf(tail, sizeof tail, "-%d-%d-%d", camera->webPort, camera->mode, camera->modelId);
    const std::string text = ConvertIPCID(std::span<const uint8_t, 3>(camera->camId)) + "-" +
                             source.addressText() + "-" + camera->modelName + tail;
    ovra::MessageBuilder notice(ovra::OVRA_MSG_CAMERA_STARTUP_IND);
    notice.textVar(ovra::OVRA_VAR_SEARCH_RESULT, text);
    SendMessage2OSR("ProcessIPCamStartupNotify", nullptr, g_client.viewerAddress, notice.finish());
}

void LanSearchTimers() {
    const uint64_t now = GetMonotonicMs();
    if (g_client.searchInProgress && now >= g_search.collectUntilMs) {
        const SockInfo* via = requesterSock();
        // A search without a live requester record, such as a periodic one, is answered to the
        // registered viewer.
        SendAutoSearchReply2OSR(via, via ? g_search.requester : g_client.viewerAddress,
                                g_search.results);
        g_client.searchInProgress = false;
        g_search.requesterSock = -1;
        // The period counts from the reply: a search begun at 0 ms is answered at about 1500, and
        // the next is due near 91500.
        g_search.nextSearchMs = now + kLanSearchPeriodMs;
    } else if (!g_client.searchInProgress && g_search.nextSearchMs != 0 &&
               now >= g_search.nextSearchMs) {
        // Moved on before the search starts: if GoAutoSearch finds no interface, the next try
        // waits a full period instead of coming on the next pass.
        g_search.nextSearchMs = now + kLanSearchPeriodMs;
        GoAutoSearch(nullptr, {});
    }
}

void ResetLanSearch() {
    for (const SearchRecord& r : g_search.records) {
        // Free the slots first; the assignment below discards the indexes that lead to them.
        if (SockInfo* s = recordOf(r))
            FreeSockInfo(s);
    }
    g_search = SearchState{};
}

}  // namespace ws::ovrac
