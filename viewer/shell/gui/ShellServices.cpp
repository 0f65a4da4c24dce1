/*
 * Gives the user-interface code plain functions for settings, language, channel status and the
 * Ovrac_1 program. The settings and language functions do nothing or return fixed values. The
 * channel status table keeps real state, and the Ovrac_1 and OvraLink functions pass their work to
 * the platform and connection code.
 */
#include "viewer/shell/gui/ShellServices.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "viewer/connections/OvraLink.h"

namespace ws::gui::shell {

namespace {

// Atomic, so threads can read and write a status without a lock. All entries start at 0.
std::array<std::atomic<int>, 16> g_channelStatus{};
// Has no lock of its own, so calls of StartOvrac must not overlap.
std::optional<ws::platform::ChildProcess> g_ovrac;

bool validChannel(int channel) {
    return channel >= 0 && channel < 16;
}

}  // namespace

std::filesystem::path ProgramFolder() {
    return ws::platform::programFolder();
}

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
    // This is 1033 in decimal, which LanguageComboEntry maps to entry 0.
    return 0x0409;
}
void LoadLanguageNames() {}
std::string LanguageName(std::string_view key) {
    constexpr std::string_view prefix = "Language_";
    // "Language_German" gives "German"; a key without the prefix comes back whole.
    return std::string(key.substr(key.starts_with(prefix) ? prefix.size() : 0));
}
void SwitchLanguage(int) {}
void SwitchLanguageEntry(int) {}
std::string Text(std::string_view, std::string_view) {
    return {};
}

int ChannelStatus(int channel) {
    // A channel outside 0 to 15 reads as 0, the same as one whose status was never set.
    return validChannel(channel) ? g_channelStatus[static_cast<size_t>(channel)].load() : 0;
}

void SetChannelStatus(int channel, int status) {
    if (validChannel(channel)) {
        g_channelStatus[static_cast<size_t>(channel)].store(status);
    }
}

void CloseRunningOvrac() {
    ws::connections::CloseOldOvracOptions options;
    // The same path that StartOvrac launches; the two must stay equal for the running copy to be
    // found.
    options.ovracExe = ProgramFolder() / "Ovrac_1";
    options.pidFile = ws::platform::pidFilePath("Ovrac_1");
    ws::connections::OvraLink::CloseOldOvrac(options);
}

int StartOvrac() {
    const std::filesystem::path program = ProgramFolder() / "Ovrac_1";
    // Cleared so that an error left by an earlier call is not taken for the reason of a failed
    // spawn.
    errno = 0;
    g_ovrac = ws::platform::ChildProcess::spawn(program, {program.string()});
    if (!g_ovrac) {
        // 0 means started, so a failure that left no errno is reported as ENOENT.
        return errno != 0 ? errno : ENOENT;
    }
    // Collects the child's exit status when it ends, so it does not remain as a zombie.
    g_ovrac->reapInBackground();
    return 0;
}

bool OvraLinkInit() {
    return ws::connections::OvraLink::instance().Init() == 1;
}

bool OvraLinkConnect(const std::string& address, int port) {
    // The cast keeps the low 16 bits, so the port must lie between 0 and 65535. Only a result of 1
    // counts as connected.
    return ws::connections::OvraLink::instance().Connect(address, static_cast<uint16_t>(port)) == 1;
}

void OvraLinkSendClose() {
    ws::connections::OvraLink::instance().SendCLOSE(0);
}

}  // namespace ws::gui::shell
