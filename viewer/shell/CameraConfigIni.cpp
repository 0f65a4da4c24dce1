// Reading and writing "rivud.ini".
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/DataProtection.h"
#include "platform/IniFile.h"
#include "platform/TextEncoding.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/DebugTrace.h"

namespace {

using ws::platform::IniFile;

constexpr size_t kTextChars = 254;

std::string numbered(std::string_view name, size_t number) {
    return std::string(name) + std::to_string(number);
}

std::string readText(const IniFile& ini, std::string_view section, std::string_view key) {
    return ini.getString(section, key, "", kTextChars);
}

// A 64-bit figure is written as the decimal of its low 32 bits.
int32_t low32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

bool isThresholdDays(int days) {
    return days == 0 || days == 7 || days == 14 || days == 30 || days == 90 || days == 180;
}

void loadGlobal(const IniFile& ini, ConfigBlock& block) {
    const char* section = "Global";
    block.snapshotPaths[0] = readText(ini, section, "snap_path1");
    for (size_t i = 0; i < ConfigBlock::kFolders; ++i) {
        block.rec_path[i] = readText(ini, section, numbered("rec_path", i + 1));
    }
    block.theme = readText(ini, section, "theme");

    int64_t maxRecordingSpace = ini.getInt(section, "MaxRecordingSpace", 0);
    const int64_t usable = block.recordSpace[ConfigBlock::kUsableFolder1];
    if (usable >= 0 && usable < maxRecordingSpace) {
        maxRecordingSpace = usable;
    }
    block.recordSpace[ConfigBlock::kMaxRecordingSpace] = maxRecordingSpace;

    block.perfileSize = ini.getInt(section, "perfileSize", 0);
    DebugTraceFormat("m_CameraConfig.perfileSize : %d\r\n", block.perfileSize.load());
    block.rec_cycle = ini.getInt(section, "rec_cycle", 1);
    const int threshold = ini.getInt(section, "cycle_recording_time_threshold", 1);
    block.cycle_recording_time_threshold = isThresholdDays(threshold) ? threshold : 0;
    block.scan_time = ini.getInt(section, "scan_time", 0);
    block.ctrl_panel_x = ini.getInt(section, "ctrl_panel_x", 0);
    block.ctrl_panel_y = ini.getInt(section, "ctrl_panel_y", 0);
    block.viewer_window_x = ini.getInt(section, "viewer_window_x", 0);
    block.viewer_window_y = ini.getInt(section, "viewer_window_y", 0);
    const int division = ini.getInt(section, "viewer_division", 0);
    block.viewer_division = division == 0 ? 16 : division;
}

void saveGlobal(IniFile& ini, ConfigBlock& block) {
    const char* section = "Global";
    ini.setString(section, "snap_path1", block.snapshotPaths[0].get());
    for (size_t i = 0; i < ConfigBlock::kFolders; ++i) {
        ini.setString(section, numbered("rec_path", i + 1), block.rec_path[i].get());
    }
    ini.setString(section, "theme", block.theme.get());
    ini.setInt(section, "MaxDiskSpace", low32(block.recordSpace[ConfigBlock::kUsableFolder1]));
    ini.setInt(section, "MaxRecordingSpace",
               low32(block.recordSpace[ConfigBlock::kMaxRecordingSpace]));
    ini.setInt(section, "perfileSize", block.perfileSize);
    ini.setInt(section, "rec_cycle", block.rec_cycle);
    ini.setInt(section, "cycle_recording_time_threshold", block.cycle_recording_time_threshold);
    ini.setInt(section, "scan_time", block.scan_time);
    ini.setInt(section, "ctrl_panel_x", block.ctrl_panel_x);
    ini.setInt(section, "ctrl_panel_y", block.ctrl_panel_y);
    ini.setInt(section, "viewer_window_x", block.viewer_window_x);
    ini.setInt(section, "viewer_window_y", block.viewer_window_y);
    block.viewer_division = 16;
    ini.setInt(section, "viewer_division", block.viewer_division);
}

void loadSchedule(const IniFile& ini, size_t slot, ScheduleEntry& s) {
    const std::string section = numbered("record", slot);
    s.rec_camid = ini.getInt(section, "rec_camid", -1);
    s.rec_mode = ini.getInt(section, "rec_mode", 0);
    s.rec_beg_date_y = ini.getInt(section, "rec_beg_date_y", 0);
    s.rec_beg_date_m = ini.getInt(section, "rec_beg_date_m", 0);
    s.rec_beg_date_d = ini.getInt(section, "rec_beg_date_d", 0);
    s.rec_end_date_y = ini.getInt(section, "rec_end_date_y", 0);
    s.rec_end_date_m = ini.getInt(section, "rec_end_date_m", 0);
    s.rec_end_date_d = ini.getInt(section, "rec_end_date_d", 0);
    s.rec_dow = ini.getInt(section, "rec_dow", 0);
    s.rec_dom = ini.getInt(section, "rec_dom", 0);
    s.rec_beg_hour = ini.getInt(section, "rec_beg_hour", 0);
    s.rec_beg_min = ini.getInt(section, "rec_beg_min", 0);
    s.rec_beg_sec = ini.getInt(section, "rec_beg_sec", 0);
    s.rec_end_hour = ini.getInt(section, "rec_end_hour", 0);
    s.rec_end_min = ini.getInt(section, "rec_end_min", 0);
    s.rec_end_sec = ini.getInt(section, "rec_end_sec", 0);
    s.recording = 0;
}

void saveSchedule(IniFile& ini, size_t slot, const ScheduleEntry& s) {
    const std::string section = numbered("record", slot);
    ini.setInt(section, "rec_camid", s.rec_camid);
    ini.setInt(section, "rec_mode", s.rec_mode);
    ini.setInt(section, "rec_beg_date_y", s.rec_beg_date_y);
    ini.setInt(section, "rec_beg_date_m", s.rec_beg_date_m);
    ini.setInt(section, "rec_beg_date_d", s.rec_beg_date_d);
    ini.setInt(section, "rec_end_date_y", s.rec_end_date_y);
    ini.setInt(section, "rec_end_date_m", s.rec_end_date_m);
    ini.setInt(section, "rec_end_date_d", s.rec_end_date_d);
    ini.setInt(section, "rec_dow", s.rec_dow);
    ini.setInt(section, "rec_dom", s.rec_dom);
    ini.setInt(section, "rec_beg_hour", s.rec_beg_hour);
    ini.setInt(section, "rec_beg_min", s.rec_beg_min);
    ini.setInt(section, "rec_beg_sec", s.rec_beg_sec);
    ini.setInt(section, "rec_end_hour", s.rec_end_hour);
    ini.setInt(section, "rec_end_min", s.rec_end_min);
    ini.setInt(section, "rec_end_sec", s.rec_end_sec);
}

void loadMotion(const IniFile& ini, size_t channel, MotionRecordEntry& m) {
    const std::string section = numbered("MotionRecordPrivate", channel);
    m.EnableMotionRecord = ini.getInt(section, "EnableMotionRecord", 0);
    const int seconds = ini.getInt(section, "MotionRecordSecond", 0);
    m.MotionRecordSecond = seconds == 0 ? 10 : seconds;
    m.InvokeAlarm = ini.getInt(section, "InvokeAlarm", 0);
    m.InvokeMail = ini.getInt(section, "InvokeMail", 0);
}

void saveMotion(IniFile& ini, size_t channel, const MotionRecordEntry& m) {
    const std::string section = numbered("MotionRecordPrivate", channel);
    ini.setInt(section, "EnableMotionRecord", m.EnableMotionRecord);
    ini.setInt(section, "MotionRecordSecond", m.MotionRecordSecond);
    ini.setInt(section, "InvokeAlarm", m.InvokeAlarm);
    ini.setInt(section, "InvokeMail", m.InvokeMail);
}

}  // namespace

ws::platform::DataProtection& CameraConfig::protection() {
    const std::string keyFile =
        (std::filesystem::path(working.m_strFileName.get()).parent_path() / kKeyFileName).string();
    std::lock_guard guard(protectionMutex_);
    if (!protection_ || protectionKeyFile_ != keyFile) {
        protection_ = std::make_unique<ws::platform::DataProtection>(keyFile);
        protectionKeyFile_ = keyFile;
    }
    return *protection_;
}

std::string CameraConfig::readPassword(const IniFile& ini, std::string_view section,
                                       std::string_view key) {
    const std::string stored = ini.value(section, key).value_or("");
    if (!ws::platform::DataProtection::isProtected(stored)) {
        if (!stored.empty()) {
            hadClearPasswords_ = true;
        }
        return readText(ini, section, key);
    }
    const auto opened = protection().unprotect(stored);
    return std::string(ws::platform::utf8Prefix(opened.text, kTextChars));
}

// Writes the password protected. When no protected form can be made, or the password is
// empty while the file holds a protected value this user cannot open (another user's
// file, or a key that is not usable now), the file's value is left as it stands, so a
// password is never stored in clear and never lost by a save.
void CameraConfig::writePassword(IniFile& ini, std::string_view section, std::string_view key,
                                 const std::string& password) {
    ws::platform::DataProtection& protector = protection();
    if (password.empty()) {
        const std::string stored = ini.value(section, key).value_or("");
        if (ws::platform::DataProtection::isProtected(stored) &&
            protector.unprotect(stored).source ==
                ws::platform::DataProtection::Source::Unopenable) {
            return;
        }
    }
    if (const auto sealed = protector.protect(password)) {
        ini.setString(section, key, *sealed);
    } else {
        const std::string sectionName(section);
        const std::string keyName(key);
        DebugTraceFormat("SaveINIConfig: no usable key file, %s %s left as it was\r\n",
                         sectionName.c_str(), keyName.c_str());
    }
}

std::optional<IniFile> CameraConfig::readSettingsFile(const std::string& fileName) {
    IniFile::Loaded file = IniFile::read(fileName);
    if (file.status != ws::platform::FileStatus::Unreadable) {
        return std::move(file.ini);
    }
    DebugTraceFormat("Settings file %s cannot be read (%s); it is kept as it is\r\n",
                     fileName.c_str(), file.problem.c_str());
    std::lock_guard guard(unreadableMutex_);
    unreadableFile_ = fileName + ": " + file.problem;
    return std::nullopt;
}

std::string CameraConfig::UnreadableSettingsFile() const {
    std::lock_guard guard(unreadableMutex_);
    return unreadableFile_;
}

int CameraConfig::LoadINIConfig() {
    const std::string fileName = working.m_strFileName.get();
    DebugTraceFormat("In LoadINIConfig , m_CameraConfig.m_strFileName : %s\r\n", fileName.c_str());
    {
        std::lock_guard guard(unreadableMutex_);
        unreadableFile_.clear();
    }
    const IniFile ini =
        fileName.empty() ? IniFile() : readSettingsFile(fileName).value_or(IniFile());
    hadClearPasswords_ = false;

    loadGlobal(ini, working);
    working.defaultCameraLogin = ini.value("Global", "default_cam_login")
                                     ? readText(ini, "Global", "default_cam_login")
                                     : std::string(ConfigBlock::kDefaultCameraLogin);
    working.defaultCameraPassword = ini.value("Global", "default_cam_passwd")
                                        ? readPassword(ini, "Global", "default_cam_passwd")
                                        : std::string(ConfigBlock::kDefaultCameraPassword);
    for (size_t channel = 0; channel < kChannels; ++channel) {
        const std::string section = numbered("cam", channel);
        CameraEntry& c = working.cameras[channel];
        c.cam_name = readText(ini, section, "cam_name");
        c.cam_hostname = readText(ini, section, "cam_hostname");
        c.cam_ip = readText(ini, section, "cam_ip");
        c.cam_port = static_cast<uint16_t>(ini.getInt(section, "cam_port", 0));
        c.cam_model = ini.getInt(section, "cam_model", 0);
        c.cam_type = ini.getInt(section, "cam_type", 0);
        c.cam_login = readText(ini, section, "cam_login");
        c.cam_passwd = readPassword(ini, section, "cam_passwd");
        const int webPort = ini.getInt(section, "cam_webport", 0);
        c.cam_webport = static_cast<uint16_t>(webPort >= 1 && webPort <= 65535 ? webPort : 80);
        c.KX7752_DualMode = ini.getInt(section, "KX7752_DualMode", -1);
        c.cam_mute = ini.getInt(section, "cam_mute", 1);
        c.cam_video_only = ini.getInt(section, "cam_video_only", 0);
        c.Nyx_Enable = ini.getInt(section, "Nyx_Enable", 0);
        c.Nyx_CameraID = readText(ini, section, "Nyx_CameraID");
        c.Nyx_Password = readPassword(ini, section, "Nyx_Password");
        c.QX_Enable = ini.getInt(section, "QX_Enable", 0);
        c.QX_CameraID = readText(ini, section, "QX_CameraID");
        c.QX_Password = readPassword(ini, section, "QX_Password");
        const std::string ip = c.cam_ip.get();
        if (!ip.empty()) {
            DebugTraceFormat("cam%d ip is %s\r\n", static_cast<int>(channel), ip.c_str());
        }
    }
    for (size_t slot = 0; slot < kScheduleSlots; ++slot) {
        loadSchedule(ini, slot, working.schedules[slot]);
    }
    for (size_t channel = 0; channel < kChannels; ++channel) {
        loadMotion(ini, channel, working.motion[channel]);
    }

    const char* mail = "MotionRecordGeneral";
    working.MailSubject = readText(ini, mail, "MailSubject");
    for (size_t slot = 0; slot < ConfigBlock::kRecipients; ++slot) {
        working.RecipientMailAddress[slot] =
            readText(ini, mail, numbered("RecipientMailAddress", slot));
    }
    working.SenderMailAddress = readText(ini, mail, "SenderMailAddress");
    working.SMTPServer = readText(ini, mail, "SMTPServer");
    const int smtpPort = ini.getInt(mail, "SMTPServerPort", 0);
    working.SMTPServerPort = smtpPort == 0 ? 25 : smtpPort;
    working.SMTPAuth = ini.getInt(mail, "SMTPAuth", 0);
    working.SMTPAccount = readText(ini, mail, "SMTPAccount");
    working.SMTPPassword = readPassword(ini, mail, "SMTPPassword");

    const char* security = "SurveillanceSecurity";
    working.EnableSecurity = ini.getInt(security, "EnableSecurity", 0);
    working.SurveillancePassword = readText(ini, security, "SurveillancePassword");
    return 1;
}

void CameraConfig::SaveINIConfig() {
    if (loaded != 1) {
        return;
    }
    const std::string fileName = working.m_strFileName.get();
    if (fileName.empty()) {
        return;
    }
    // One save at a time, so that the file's keys that this program does not know and
    // the protected values it cannot open are carried over from the latest file.
    std::lock_guard guard(saveMutex_);
    if (!UnreadableSettingsFile().empty()) {
        return;  // a file that could not be read is kept as it is: this run saves nothing
    }
    std::optional<IniFile> file = readSettingsFile(fileName);
    if (!file) {
        return;
    }
    IniFile& ini = *file;

    saveGlobal(ini, working);
    // The default camera login is written once the file has it or it was changed, so a new
    // file keeps the table's keys; a password typed into the file in clear is stored
    // protected from then on.
    const std::string defaultLogin = working.defaultCameraLogin.get();
    if (ini.value("Global", "default_cam_login") ||
        defaultLogin != ConfigBlock::kDefaultCameraLogin) {
        ini.setString("Global", "default_cam_login", defaultLogin);
    }
    const std::string defaultPassword = working.defaultCameraPassword.get();
    if (ini.value("Global", "default_cam_passwd") ||
        defaultPassword != ConfigBlock::kDefaultCameraPassword) {
        writePassword(ini, "Global", "default_cam_passwd", defaultPassword);
    }
    for (size_t channel = 0; channel < kChannels; ++channel) {
        const std::string section = numbered("cam", channel);
        CameraEntry& c = working.cameras[channel];
        ini.setString(section, "cam_name", c.cam_name.get());
        ini.setString(section, "cam_hostname", c.cam_hostname.get());
        ini.setString(section, "cam_ip", c.cam_ip.get());
        ini.setInt(section, "cam_port", c.cam_port);
        ini.setInt(section, "cam_model", c.cam_model);
        ini.setInt(section, "cam_type", c.cam_type);
        ini.setString(section, "cam_login", c.cam_login.get());
        writePassword(ini, section, "cam_passwd", c.cam_passwd.get());
        if (c.cam_webport == 0) {
            c.cam_webport = 80;
        }
        ini.setInt(section, "cam_webport", c.cam_webport);
        ini.setInt(section, "KX7752_DualMode", c.KX7752_DualMode);
        ini.setInt(section, "cam_mute", c.cam_mute);
        ini.setInt(section, "cam_video_only", c.cam_video_only);
        ini.setInt(section, "Nyx_Enable", c.Nyx_Enable);
        ini.setString(section, "Nyx_CameraID", c.Nyx_CameraID.get());
        writePassword(ini, section, "Nyx_Password", c.Nyx_Password.get());
        ini.setInt(section, "QX_Enable", c.QX_Enable);
        ini.setString(section, "QX_CameraID", c.QX_CameraID.get());
        writePassword(ini, section, "QX_Password", c.QX_Password.get());
    }
    for (size_t slot = 0; slot < kScheduleSlots; ++slot) {
        saveSchedule(ini, slot, working.schedules[slot]);
    }
    for (size_t channel = 0; channel < kChannels; ++channel) {
        saveMotion(ini, channel, working.motion[channel]);
    }

    const char* mail = "MotionRecordGeneral";
    ini.setString(mail, "MailSubject", working.MailSubject.get());
    for (size_t slot = 0; slot < ConfigBlock::kRecipients; ++slot) {
        ini.setString(mail, numbered("RecipientMailAddress", slot),
                      working.RecipientMailAddress[slot].get());
    }
    ini.setString(mail, "SenderMailAddress", working.SenderMailAddress.get());
    ini.setString(mail, "SMTPServer", working.SMTPServer.get());
    ini.setInt(mail, "SMTPServerPort", working.SMTPServerPort);
    ini.setInt(mail, "SMTPAuth", working.SMTPAuth);
    ini.setString(mail, "SMTPAccount", working.SMTPAccount.get());
    writePassword(ini, mail, "SMTPPassword", working.SMTPPassword.get());

    const char* security = "SurveillanceSecurity";
    ini.setInt(security, "EnableSecurity", working.EnableSecurity);
    ini.setString(security, "SurveillancePassword", working.SurveillancePassword.get());

    ini.save(fileName);
}
