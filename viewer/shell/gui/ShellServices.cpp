#include "viewer/shell/gui/ShellServices.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>

#if __has_include("platform/Process.h")
#include "platform/Process.h"
#define WS_HAVE_PROCESS 1
#endif

namespace ws::gui::shell {

namespace {

std::array<std::atomic<int>, 16> g_channelStatus{};
#ifdef WS_HAVE_PROCESS
std::optional<ws::platform::ChildProcess> g_ovrac;
#endif

bool validChannel(int channel) {
    return channel >= 0 && channel < 16;
}

}  // namespace

#ifdef WS_HAVE_PROCESS
std::filesystem::path ProgramFolder() {
    return ws::platform::programDir();
}
#else
std::filesystem::path ProgramFolder() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}
#endif

// The settings store lands with its own issue; until then nothing is loaded or written.
void InitDataFolder() {}
void LoadSettings() {}
void PrepareDataDirectories() {}
bool SaveSettings() {
    return false;
}
bool SettingsLoaded() {
    return false;
}
int EnableSecurity() {
    return 0;
}
std::string SurveillancePassword() {
    return {};
}
bool IsCameraConfigured(int) {
    return false;
}
int ConnectionKind(int) {
    return 2;
}
int ModelKind(int) {
    return 0;
}
int StreamMode(int) {
    return 0;
}
void SetViewerDivision(int) {}
bool SupportsPanTilt(int) {
    return false;
}
bool SupportsZoom(int) {
    return false;
}
bool IsMpeg4Model(int) {
    return false;
}
bool IsHttpMjpegOnlyModel(int) {
    return false;
}

int SystemLanguageId() {
    return 0x0409;
}
void LoadLanguageNames() {}
std::string LanguageName(std::string_view key) {
    constexpr std::string_view prefix = "Language_";
    return std::string(key.substr(key.starts_with(prefix) ? prefix.size() : 0));
}
void SwitchLanguage(int) {}
void SwitchLanguageEntry(int) {}
std::string Text(std::string_view, std::string_view) {
    return {};
}

int ChannelStatus(int channel) {
    return validChannel(channel) ? g_channelStatus[static_cast<size_t>(channel)].load() : 0;
}

void SetChannelStatus(int channel, int status) {
    if (validChannel(channel)) {
        g_channelStatus[static_cast<size_t>(channel)].store(status);
    }
}

void CloseRunningOvrac() {}

int StartOvrac() {
#ifndef WS_HAVE_PROCESS
    return ENOENT;
#else
    const std::filesystem::path program = ProgramFolder() / "Ovrac_1";
    errno = 0;
    g_ovrac = ws::platform::ChildProcess::spawn(program, {program.string()});
    if (!g_ovrac) {
        return errno != 0 ? errno : ENOENT;
    }
    g_ovrac->reapInBackground();
    return 0;
#endif
}

bool OvraLinkInit() {
    return true;
}
bool OvraLinkConnect(const std::string&, int) {
    return true;
}
void OvraLinkSendClose() {}

}  // namespace ws::gui::shell
