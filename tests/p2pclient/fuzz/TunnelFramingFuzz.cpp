// libFuzzer target: what a relay controls in a tunnel. The request framing read in pieces of
// any size, the answer to the GET, and the messages the tunnel thread passes to a tunnel
// record in any state of its login and play.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/TunnelChannel.h"
#include "p2pclient/TunnelFraming.h"
#include "p2pclient/TunnelHttp.h"

namespace {

using namespace ws::ovrac;

// The framing in pieces of the size the first byte picks: every data request handed out
// lies within the limit and encodes back to the bytes that carried it.
void readFraming(std::span<const uint8_t> input) {
    if (input.empty())
        return;
    const size_t piece = 1 + input[0] % 64;
    const auto bytes = input.subspan(1);
    TunnelRequestReader reader;
    std::vector<uint8_t> carried;
    for (size_t at = 0; at < bytes.size() && !reader.ended();) {
        const auto chunk = bytes.subspan(at, std::min(piece, bytes.size() - at));
        size_t consumed = 0;
        const auto event = reader.feed(chunk, consumed);
        if (consumed > chunk.size())
            __builtin_trap();
        if (consumed == 0 && event == TunnelRequestReader::Event::NeedMore)
            __builtin_trap();  // no progress on bytes that were there
        at += consumed;
        if (event == TunnelRequestReader::Event::Data) {
            if (reader.data().size() > kTunnelMaxData)
                __builtin_trap();
            const auto again = EncodeTunnelRequest(reader.code(), reader.data());
            if (again.size() != 3 + reader.data().size())
                __builtin_trap();
        }
    }
}

void readResponse(std::span<const uint8_t> input) {
    const size_t length = TunnelResponseHeaderLength(input);
    if (length > input.size())
        __builtin_trap();
    TunnelResponseStatus(std::string_view(reinterpret_cast<const char*>(input.data()),
                                          length ? length : input.size()));
}

// A tunnel record of window 2 in the state the first byte picks gets the rest from the
// tunnel thread's address.
void receiveOnTunnelRecord(std::span<const uint8_t> input) {
    static constexpr uint8_t kStates[] = {
        STATE_TUNNEL_CREATE,        STATE_TUNNEL_LOCATE,      STATE_TUNNEL_RELAY_CONNECT,
        STATE_TUNNEL_PORT_QUERY,    STATE_TUNNEL_TRY,         STATE_TUNNEL_USE,
        STATE_TUNNEL_LOGIN,         STATE_TUNNEL_DIGEST,      STATE_TUNNEL_CONTROL,
        STATE_TUNNEL_PLAY,          STATE_TUNNEL_STOP,        STATE_TUNNEL_CLOSE,
        STATE_TUNNEL_KEEP_ALIVE,    STATE_TUNNEL_TIME,        STATE_TUNNEL_MOTION_SWITCH,
        STATE_TUNNEL_PATROL_GET,    STATE_TUNNEL_MEDIA,       STATE_TUNNEL_GET_SETTINGS,
        STATE_TUNNEL_CAMERA_SWITCH, STATE_TUNNEL_STORAGE_PLAY};
    if (input.size() < 2)
        return;
    const uint8_t pick = input[0];
    ResetClientState();
    windowInfo& w = g_windowInfo[2];
    w.viewerSock = 0;
    w.viewerId = {1, 2, 3, 4};
    w.osr_id = {5, 6, 7, 8};
    w.camId = {0, 1, 2};
    w.password = "pw";
    SockInfo* s = GetFreeSockInfo("fuzz tunnel");
    s->direction = DIR_TUNNEL;
    s->sockfd_type = SOCK_TUNNEL;
    s->peer = ws::platform::Ipv4Endpoint::loopback(6040);
    s->state = kStates[pick % sizeof kStates];
    s->ch_type = (pick & 0x40) ? CH_CONTROL : CH_VIDEO;
    s->osr_id = s->ch_type == CH_VIDEO ? w.viewerId : w.osr_id;
    s->tunnelId = 7;
    s->mediaUp = (pick & 0x80) ? 1 : 0;
    s->robust = (pick & 0x20) != 0;
    s->tunnelServerKind = (pick & 0x10) ? 2 : 1;
    s->tunnelCallback = static_cast<uint8_t>(1 + pick % 6);
    s->password = "pw";
    w.sockInfos[s->ch_type == CH_VIDEO ? VIDEO_P2PD_SOCK : CONTROL_MEDIA_SOCK] = IndexOfSockInfo(s);
    std::vector<uint8_t> datagram(input.begin() + 1, input.end());
    // Where the record's id stands in most answers, so the checks behind it are reached.
    if (datagram.size() >= 13 && (pick & 0x08))
        std::copy(s->osr_id.begin(), s->osr_id.end(), datagram.begin() + 9);
    ReceiveTunnelDatagram(*s, datagram, s->peer);
    ResetClientState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    readFraming(input);
    readResponse(input);
    receiveOnTunnelRecord(input);
    return 0;
}
