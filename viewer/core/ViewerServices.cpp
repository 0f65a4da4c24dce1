/*
 * Offers the settings, language texts and Ovrac link as free functions, so that callers need not
 * touch the global objects behind them. Most calls pass straight through to m_CameraConfig, the
 * language store, the OvraLink instance or g_ovrac. Functions that take a camera channel check it
 * first and give a fixed answer when it is outside 0 to 15. Settings have to be loaded before
 * PrepareDataDirectories fills their gaps or SaveSettings will write them, and StartOvrac comes
 * before OvraLinkConnect, which learns its ports through the started process.
 */
#include "viewer/core/ViewerServices.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/LinkPortFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "viewer/connections/OvraLink.h"
#include "viewer/connections/OvracProcess.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextKeys.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"
#include "viewer/shell/SystemLanguage.h"

namespace ws::core {

namespace {

// The Ovrac this viewer started; ended at exit.
ws::connections::OvracProcess g_ovrac;

}  // namespace

std::filesystem::path ProgramFolder() {
    return ws::platform::programFolder();
}

bool validChannelIndex(int channel) {
    return channel >= 0 && channel < 16;
}

void InitDataFolder() {
    m_CameraConfig.InitDataFolder();
}

void LoadSettings() {
    m_CameraConfig.Load();
}

namespace {

// F/Data with its Record and Snapshot folders and one folder per camera in each. False
// when F/Data is not a folder afterwards.
bool prepareRecordFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // With an error_code the calls report failure instead of throwing. The code itself is not
    // read: the is_directory test decides, so a folder that already exists passes and a plain file
    // named Data does not.
    std::error_code ec;
    fs::create_directories(folder / "Data", ec);
    if (!fs::is_directory(folder / "Data", ec)) {
        return false;
    }
    // Makes 2 x 16 = 32 folders, from Data/Record/Camera 1 to Data/Snapshot/Camera 16; those
    // already there are left as they are.
    for (const char* kind : {"Record", "Snapshot"}) {
        for (int camera = 1; camera <= 16; ++camera) {
            fs::create_directories(folder / "Data" / kind / ("Camera " + std::to_string(camera)),
                                   ec);  // failures here show when recording starts
        }
    }
    return true;
}

}  // namespace

// The message keys are indexed by the folder's position, so rec_path may not have more entries
// than kCannotWrite has texts.
void PrepareDataDirectories(MessageBoxService& messageBoxes) {
    static constexpr std::array<const char*, 3> kCannotWrite = {
        "Message_Cannot_write_into_the_Primary_Folder",
        "Message_Cannot_write_into_the_Secondary_Folder",
        "Message_Cannot_write_into_the_Tertiary_Folder"};
    ConfigBlock& block = m_CameraConfig.working;
    // Without a primary folder, recordings and snapshots both move to the documents folder, even
    // if a snapshot path was set. Only the settings in memory change here.
    if (block.rec_path[0].get().empty()) {
        block.snapshotPaths[0] = block.documentsPath.get();
        block.rec_path[0] = block.documentsPath.get();
    }
    for (size_t k = 0; k < block.rec_path.size(); ++k) {
        const std::string folder = block.rec_path[k].get();
        if (folder.empty()) {
            // An empty entry means the folder is not in use, which is no error.
            continue;
        }
        // The first failure shows one box and ends the loop: if the secondary folder fails, the
        // tertiary one is not tried.
        if (!prepareRecordFolder(folder)) {
            messageBoxes.show(Text("ErrorMessage", kCannotWrite[k]), {}, MessageBoxButtons::Ok);
            break;  // the defaults below still apply: a zero scan period or file size stays bad
        }
    }
    // Zero counts as not set. The scan period becomes 3 seconds and the size of a recording file
    // 50 MB.
    if (block.scan_time.load() == 0) {
        block.scan_time = 3;
    }
    if (block.perfileSize.load() == 0) {
        block.perfileSize = 50;
    }
}

bool SaveSettings() {
    // Refusing to save before a load keeps unloaded values from replacing the user's stored
    // settings.
    if (!SettingsLoaded()) {
        return false;
    }
    m_CameraConfig.SaveINIConfig();
    return true;
}

std::string UnreadableSettingsFile() {
    return m_CameraConfig.UnreadableSettingsFile();
}

bool SettingsLoaded() {
    return m_CameraConfig.loaded == 1;
}

int EnableSecurity() {
    return m_CameraConfig.working.EnableSecurity;
}

std::string SurveillancePassword() {
    return m_CameraConfig.working.SurveillancePassword.get();
}

bool IsCameraConfigured(int channel) {
    return validChannelIndex(channel) && m_CameraConfig.IsCameraConfigured(channel) != 0;
}

int ConnectionKind(int channel) {
    // An invalid channel reports kind 2 here, while ModelKind and StreamMode report -1.
    return validChannelIndex(channel) ? m_CameraConfig.GetConnectionKind(channel) : 2;
}

int ModelKind(int channel) {
    return validChannelIndex(channel)
               ? m_CameraConfig.working.cameras[static_cast<size_t>(channel)].cam_type.load()
               : -1;
}

std::string CameraAddress(int channel) {
    return validChannelIndex(channel)
               ? m_CameraConfig.working.cameras[static_cast<size_t>(channel)].cam_ip.get()
               : std::string();
}

int ScanPeriodSeconds() {
    return m_CameraConfig.working.scan_time.load();
}

std::array<std::string, 3> RecordFolders() {
    // All three places are returned, empty ones included, so the index still tells primary,
    // secondary and tertiary apart.
    std::array<std::string, 3> folders;
    for (size_t i = 0; i < folders.size(); ++i) {
        folders[i] = m_CameraConfig.working.rec_path[i].get();
    }
    return folders;
}

int StreamMode(int channel) {
    // The -1 for an invalid channel is also non-zero, so a caller testing for a mode other than 0
    // has to check the channel as well; cameraTraits does so through IsMpeg4Model.
    return validChannelIndex(channel)
               ? m_CameraConfig.working.cameras[static_cast<size_t>(channel)].KX7752_DualMode.load()
               : -1;
}

void SetViewerDivision(int tiles) {
    m_CameraConfig.working.viewer_division = tiles;
}

bool SupportsPanTilt(int channel) {
    return validChannelIndex(channel) && m_CameraConfig.SupportsPanTilt(channel);
}

bool SupportsZoom(int channel) {
    return validChannelIndex(channel) && m_CameraConfig.SupportsZoom(channel);
}

bool IsMpeg4Model(int channel) {
    return validChannelIndex(channel) && m_CameraConfig.IsMpeg4Model(channel);
}

bool IsHttpMjpegOnlyModel(int channel) {
    return validChannelIndex(channel) && m_CameraConfig.IsHttpMjpegOnlyModel(channel);
}

int SystemLanguageId() {
    return ws::shell::SystemLanguage::DefaultLanguageId();
}

void LoadLanguageNames() {
    ws::shell::LanguageTextStore::Instance().LoadLanguageNames();
}

std::string LanguageName(std::string_view key) {
    return ws::shell::LanguageTextStore::Instance().GetLanguageName(
        ws::shell::LanguageTextKeys::kLanguageNameSection, key);
}

void SwitchLanguage(int languageId) {
    // The store takes 16-bit ids, so a larger number would wrap: 65537 arrives as 1.
    ws::shell::LanguageTextStore::Instance().SwitchLanguage(static_cast<uint16_t>(languageId));
}

void SwitchLanguageEntry(int entry) {
    // Takes a position in the language box, not a language id as SwitchLanguage does.
    ws::shell::LanguageTextStore::Instance().SwitchLanguageToBoxEntry(entry);
}

std::string Text(std::string_view section, std::string_view key) {
    return ws::shell::LanguageTextStore::Instance().GetText(section, key);
}

// Works from the program path, port file and pid file, not from g_ovrac, so it does not depend on
// this viewer having started the process. A path the platform cannot supply leaves its option at
// the default.
void CloseRunningOvrac() {
    ws::connections::CloseOldOvracOptions options;
    options.ovracExe = ProgramFolder() / "Ovrac_1";
    if (const auto portFile = ws::platform::linkPortFilePath()) {
        options.portFile = *portFile;
    }
    if (const auto pidFile = ws::platform::pidFilePath("Ovrac_1")) {
        options.pidFile = *pidFile;
    }
    ws::connections::OvraLink::CloseOldOvrac(options);
}

int StartOvrac() {
    // The name must match the one CloseRunningOvrac uses, or that call would look for a different
    // program.
    return g_ovrac.Start(ProgramFolder() / "Ovrac_1");
}

void EndOvrac() {
    g_ovrac.End();
}

bool OvraLinkInit() {
    return ws::connections::OvraLink::instance().Init() == 1;
}

OvraLinkResult OvraLinkConnect(const std::string& address) {
    const auto portFile = ws::platform::linkPortFilePath();
    // A missing port file path and ports that cannot be learned both end as NoPeer; Failed is kept
    // for a Connect that was tried and did not return 1.
    const auto ports = portFile ? g_ovrac.LearnLinkPorts(*portFile) : std::nullopt;
    if (!ports) {
        return OvraLinkResult::NoPeer;
    }
    ws::connections::OvraLink& link = ws::connections::OvraLink::instance();
    // Installed before Connect, so the link can already ask during the attempt whether the process
    // is alive. The lambda needs no capture because g_ovrac has static storage.
    link.setPeerCheck([] { return g_ovrac.Running(); });
    return link.Connect(address, ports->link, ports->reply) == 1 ? OvraLinkResult::Linked
                                                                 : OvraLinkResult::Failed;
}

void OvraLinkSendMotor(int ovracChannel, uint8_t motorCode) {
    ws::connections::OvraLink::instance().SendMotor(ovracChannel, motorCode);
}

void OvraLinkOnChannelClosed(std::function<void(int)> handler) {
    ws::connections::OvraLink::instance().setChannelClosedHandler(std::move(handler));
}

void OvraLinkSendClose() {
    // Goes out over the link, so it belongs before OvraLinkClose, which closes the socket.
    ws::connections::OvraLink::instance().SendCLOSE(0);
}

void OvraLinkClose() {
    ws::connections::OvraLink::instance().CloseSocket();
}

}  // namespace ws::core
