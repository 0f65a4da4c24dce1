#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// The calls the start-up, the exit and the main window make into the settings store, the
// language texts, the channel objects and Ovrac's life cycle (start, link, end), kept in
// one place and free of Qt.
namespace ws {
class MessageBoxService;
}

namespace ws::core {

// Folders.
std::filesystem::path ProgramFolder();

// Settings store.
void InitDataFolder();
void LoadSettings();
// Makes the recording folders; a folder that cannot be written is said in a box.
void PrepareDataDirectories(MessageBoxService& messageBoxes);
bool SaveSettings();  // writes nothing while the settings were never loaded
bool SettingsLoaded();
// "<file>: <why>" when the settings file could not be read (it is then never written).
std::string UnreadableSettingsFile();
int EnableSecurity();
std::string SurveillancePassword();
bool IsCameraConfigured(int channel);
int ConnectionKind(int channel);  // 0 direct, 1 QX, 2 none, 3 Nyx
int ModelKind(int channel);
std::string CameraAddress(int channel);      // cam_ip
int ScanPeriodSeconds();                     // scan_time
std::array<std::string, 3> RecordFolders();  // rec_path1..3
int StreamMode(int channel);                 // KX7752_DualMode
void SetViewerDivision(int tiles);
bool SupportsPanTilt(int channel);
bool SupportsZoom(int channel);
bool IsMpeg4Model(int channel);
bool IsHttpMjpegOnlyModel(int channel);

// Language texts.
int SystemLanguageId();
void LoadLanguageNames();
std::string LanguageName(std::string_view key);
void SwitchLanguage(int languageId);
void SwitchLanguageEntry(int entry);
std::string Text(std::string_view section, std::string_view key);

// Ovrac.
void CloseRunningOvrac();
// Starts Ovrac from the program folder; 0, or the system error code.
int StartOvrac();
// Ends the Ovrac that StartOvrac started (after the close request, or without a link).
void EndOvrac();
bool OvraLinkInit();
enum class OvraLinkResult {
    Linked,  // registered (or tried to) with the Ovrac this viewer started
    NoPeer,  // that Ovrac named no link port for this viewer: nothing is sent to any port
    Failed,
};
// Aims the link at the ports that the started Ovrac names for this viewer and registers.
OvraLinkResult OvraLinkConnect(const std::string& address);
void OvraLinkSendClose();
// Stops the link's receive thread and closes its socket (at exit).
void OvraLinkClose();
// A QX camera's motor request on the Ovrac link.
void OvraLinkSendMotor(int ovracChannel, uint8_t motorCode);
// Called on the link's receive thread with the Ovrac channel that Ovrac closed; an empty
// handler removes it.
void OvraLinkOnChannelClosed(std::function<void(int)> handler);

}  // namespace ws::core
