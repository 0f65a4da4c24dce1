// libFuzzer target: every parser of a datagram of the local link, on both ends.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/InternalMsg.h"
#include "p2pclient/CameraTlv.h"
#include "p2pclient/RxMsg.h"
#include "viewer/connections/OvraLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
