// libFuzzer target: every parser of a datagram of the local link, on both ends, and the
// receive path of the channel messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/CameraTlv.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/P2PReceive.h"
#include "p2pclient/RxMsg.h"
#include "viewer/connections/OvraLink.h"

namespace {

// The scrambler must give back what it scrambled, whatever the bytes.
void checkScramblerRoundTrip(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4)
        return;
    std::vector<uint8_t> plain(bytes.begin(), bytes.end());
    plain[plain.size() - 2] = 0;
    std::vector<uint8_t> m = plain;
    if (ws::ovrac::EncryptPkt(m) != 0 || ws::ovrac::DecryptPkt(m) != 0)
        __builtin_trap();
    if (!std::equal(m.begin(), m.end() - 1, plain.begin()))
        __builtin_trap();
}

// A channel record of one window, in the state the first byte picks, receives the rest of the
// input from its peer: as it stands, or scrambled so that the checksum holds.
void receiveOnChannel(const uint8_t* data, size_t size) {
    using namespace ws::ovrac;
    static constexpr uint8_t kStates[] = {0,  3,  4,  5,  6,  7,  8,  9,   10, 12,
                                          13, 14, 15, 17, 20, 22, 23, 24,  25, 27,
                                          28, 29, 37, 38, 40, 47, 48, 150, 21, 36};
    if (size < 2)
        return;
    const uint8_t pick = data[0];
    ResetClientState();
    const int window = (pick & 0x10) ? kSettingsWindow : 1;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    w.viewerSock = 0;
    w.viewerId = {1, 2, 3, 4};
    w.osr_id = {5, 6, 7, 8};
    w.modelId = (pick & 0x20) ? 5 : 0;
    SockInfo* s = GetFreeSockInfo("fuzz");
    s->peer = ws::platform::Ipv4Endpoint::loopback(9);
    s->state = kStates[pick % sizeof kStates];
    s->ch_type = (pick & 0x40) ? CH_CONTROL : CH_VIDEO;
    s->osr_id = s->ch_type == CH_VIDEO ? w.viewerId : w.osr_id;
    s->sequence = 5;
    s->password = "pw";
    w.sockInfos[s->ch_type == CH_VIDEO ? VIDEO_MEDIA_SOCK : CONTROL_MEDIA_SOCK] =
        IndexOfSockInfo(s);
    std::vector<uint8_t> datagram(data + 1, data + size);
    if ((pick & 0x80) && datagram.size() >= 4)
        EncryptPkt(datagram);
    ReceiveChannelDatagram(*s, datagram, s->peer);
    ResetClientState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkScramblerRoundTrip({data, size});
    receiveOnChannel(data, size);

    const std::span<const uint8_t> datagram(data, size);
    ws::ovrac::rxMsg msg;
    const int parsed = ws::ovrac::ParseRxInternalMsg(msg, datagram);
    const ws::ovra::CheckResult checked = ws::ovra::checkMessage(datagram);
    // The viewer's walk must agree with Ovrac's on what is well formed, except for requests
    // that name a window out of range, which only Ovrac refuses.
    if (parsed == 0 && checked != ws::ovra::CheckResult::Ok)
        __builtin_trap();
    const auto blanked = ws::ovra::blankSecrets(datagram);
    if (blanked.size() != size)
        __builtin_trap();

    // Converted camera TLVs must always form variables the viewer's walk accepts.
    const auto converted = ws::ovrac::ParseP2pTlvIntoOvraTlv(datagram);
    if (converted.size() > size + 500)
        __builtin_trap();
    const auto reply = ws::ovra::MessageBuilder(0x59).rawVariables(converted).finish();
    if (ws::ovra::checkMessage(reply) != ws::ovra::CheckResult::Ok)
        __builtin_trap();
    ws::ovra::MessageView view;
    if (ws::ovra::checkHeader(datagram, view) == ws::ovra::CheckResult::Ok) {
        ws::ovrac::BuildP2pTlvFromOvraTlv(view.variables, view.type);
    }

    static ws::connections::OvraLink link;
    static bool initialised = false;
    if (!initialised) {
        link.Init();
        for (int ch = 0; ch < 16; ch += 2)
            link.SetChannelCamera(ch, "123456789", "pw");
        initialised = true;
    }
    link.HandleDatagram(datagram, ws::platform::Ipv4Endpoint::loopback(6037));
    if (size > 6)
        link.FetchVariable(data[5], datagram.subspan(6));
    return 0;
}
