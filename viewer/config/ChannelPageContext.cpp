/*
 * Resolves what a channel page works with: a member that was given wins, and an empty one falls
 * back to the program's own, except for the message box service, whose absence throws.
 */
#include "viewer/config/ChannelPageContext.h"

#include <ctime>
#include <stdexcept>

#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"

namespace ws::config {

ScheduleDateTime LocalScheduleNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, and its seconds can reach 60 in a leap second,
    // which is held at 59.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec > 59 ? 59 : local.tm_sec};
}

CameraConfig& ChannelPageContext::Config() const {
    return config ? *config : cameraConfig();
}

QString ChannelPageContext::Text(std::string_view section, std::string_view key) const {
    const ws::shell::LanguageTextStore& store =
        texts ? *texts : ws::shell::LanguageTextStore::Instance();
    return QString::fromStdString(store.GetText(section, key));
}

ScheduleDateTime ChannelPageContext::Now() const {
    return now ? now() : LocalScheduleNow();
}

ws::MessageBoxService& ChannelPageContext::MessageBoxes() const {
    if (messageBoxes == nullptr) {
        throw std::logic_error("channel page context without a message box service");
    }
    return *messageBoxes;
}

}  // namespace ws::config
