#pragma once

#include <QString>
#include <functional>
#include <string_view>

#include "viewer/shell/CameraConfig.h"

namespace ws::shell {
class LanguageTextStore;
}

namespace ws::config {

// The current local date and time, to the second.
using ScheduleClock = std::function<ScheduleDateTime()>;
ScheduleDateTime LocalScheduleNow();

// What the channel pages of the Configure Cameras dialog and the schedule dialogs work
// on: the settings, the language texts and the clock. Each left empty means the
// program's own (the global settings, the program's text store, local time); tests give
// their own.
struct ChannelPageContext {
    CameraConfig* config = nullptr;
    const ws::shell::LanguageTextStore* texts = nullptr;
    ScheduleClock now;

    CameraConfig& Config() const;
    QString Text(std::string_view section, std::string_view key) const;
    ScheduleDateTime Now() const;
};

}  // namespace ws::config
