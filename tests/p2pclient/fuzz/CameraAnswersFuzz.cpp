// libFuzzer target: the readers of the camera's answers to settings, night-mode, 3GPP,
// any-settings and RS485 settings requests. Whatever the camera sends, the reply built for the
// viewer is either nothing or a link message that checks whole: its header, every variable,
// the end mark; RS485 settings that are read keep within their bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/CameraAnswers.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/Rs485.h"

namespace {

void mustParse(const std::vector<uint8_t>& reply) {
    if (reply.empty())
        return;
    if (ws::ovra::checkMessage(reply) != ws::ovra::CheckResult::Ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ws::ovrac;
    if (size < 1)
        return 0;
    // The first byte picks the any-settings reply type and the answer's opcode.
    const uint8_t pick = data[0];
    const std::span<const uint8_t> answer(data + 1, size - 1);
    mustParse(BuildGetSettingsReply(ws::ovra::OVRA_MSG_GET_SETTINGS_REP, 16, answer));
    mustParse(BuildGetSettingsReply(ws::ovra::OVRA_MSG_GET_3GPP_REP, 16, answer));
    mustParse(BuildIRSettingsReply(16, answer));
    const uint8_t type = static_cast<uint8_t>(0x59 + 2 * (pick % 23));
    const uint8_t opcodes[] = {SET_ANY_SETTING_OK_OP, SET_ANY_SETTING_FAIL_OP,
                               GET_ANY_SETTING_RESP_OP, GET_ANY_SETTING_FAIL_OP};
    mustParse(BuildGetAnySettingsReply(type, 16, opcodes[(pick >> 5) & 3], answer));
    if (const auto rs485 = ReadRs485Settings(answer)) {
        if (rs485->presets.size() > kRs485MaxPresets)
            __builtin_trap();
        for (const auto& points : rs485->patrols) {
            if (points.size() > kRs485PatrolPoints)
                __builtin_trap();
            for (uint8_t p : points)
                if (p > 9)
                    __builtin_trap();
        }
        for (const auto& name : rs485->presets)
            if (name.size() >= kRs485PresetNameLength + 1)
                __builtin_trap();
        mustParse(BuildRS485SettingsReply(0, (pick & 1) != 0, *rs485));
    }
    return 0;
}
