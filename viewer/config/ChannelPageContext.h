#pragma once

#include <QString>
#include <functional>
#include <string_view>

#include "viewer/shell/CameraConfig.h"

namespace ws {
class MessageBoxService;
namespace shell {
class LanguageTextStore;
}
}  // namespace ws

namespace ws::config {

// The current local date and time, to the second.
using ScheduleClock = std::function<ScheduleDateTime()>;
ScheduleDateTime LocalScheduleNow();

// What the channel pages of the Configure Cameras dialog and the schedule dialogs work
// on: the settings, the language texts, the clock and the message boxes. The first three
// left empty mean the program's own (the global settings, the program's text store, local
// time); tests give their own. The message boxes have no program-wide service: a page or
// dialog that shows one needs them given.
struct ChannelPageContext {
    CameraConfig* config = nullptr;
    const ws::shell::LanguageTextStore* texts = nullptr;
    ScheduleClock now;
    ws::MessageBoxService* messageBoxes = nullptr;

    CameraConfig& Config() const;
    QString Text(std::string_view section, std::string_view key) const;
    ScheduleDateTime Now() const;
    // The given service; throws std::logic_error when none was given.
    ws::MessageBoxService& MessageBoxes() const;
};

}  // namespace ws::config
