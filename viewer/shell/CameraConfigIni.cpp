// Reading and writing "rivud.ini".
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/DataProtection.h"
#include "platform/IniFile.h"
#include "platform/TextEncoding.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/DebugTrace.h"
#include "viewer/shell/SettingsKeys.h"

namespace {

using ws::platform::IniFile;

// Longest text taken from the file, in characters: readText hands it to the INI reader, and
// readPassword applies it to a password after it has been opened.
constexpr size_t kTextChars = 254;

// A key that is absent reads as empty text, so for these settings "missing" and "empty" come out
// the same.
std::string readText(const IniFile& ini, std::string_view section, std::string_view key) {
    return ini.getString(section, key, "", kTextChars);
}

// A 64-bit figure is written as the decimal of its low 32 bits.
int32_t low32(int64_t value) {
    // The detour through uint32_t makes the cut a plain modulo 2^32: 4294967301 (2^32 + 5) becomes
    // 5, while a value that fits an int keeps its value and sign.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

// Builds the protector on first use and again when the INI path leads to another key file. The
// reference is used after protectionMutex_ is released, so it must not be kept across a change of
// m_strFileName to another folder: the next call then replaces the object.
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
    // The stored value is fetched whole instead of through readText, because a protected form cut
    // at 254 characters could not be opened. The limit is applied to the opened text below.
    const std::string stored = ini.value(section, key).value_or("");
    if (!ws::platform::DataProtection::isProtected(stored)) {
        // Only a non-empty clear value counts. An absent or empty key is no password, so it must
        // not raise the flag.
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
    // Only an empty password needs this check: it may mean that the load could not open the stored
    // value, not that the user cleared it. A non-empty password is a new or known value and
    // replaces whatever the file holds.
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
        // The explicit move is needed: a member of a local object is not moved implicitly on
        // return, so the whole INI content would be copied into the optional.
        return std::move(file.ini);
    }
    DebugTraceFormat("Settings file %s cannot be read (%s); it is kept as it is\r\n",
                     fileName.c_str(), file.problem.c_str());
    std::lock_guard guard(unreadableMutex_);
    // The text stays until the next LoadINIConfig clears it. As SaveINIConfig checks it, one
    // failed read, even one made during a save, stops the saves that follow until the settings are
    // loaded again.
    unreadableFile_ = fileName + ": " + file.problem;
    return std::nullopt;
}

std::string CameraConfig::UnreadableSettingsFile() const {
    std::lock_guard guard(unreadableMutex_);
    return unreadableFile_;
}

// Walks a key table and fills the record in table order. A load rule is handed the record as
// filled so far, so a rule that looks at another field depends on that field's key standing
// earlier in the table.
template <typename Record>
void CameraConfig::readKeys(const IniFile& ini, std::span<const SettingKey<Record>> keys,
                            std::optional<size_t> number, Record& record) {
    for (const SettingKey<Record>& key : keys) {
        const std::string section = number ? key.sectionOf(*number) : std::string(key.section);
        // The field keeps its current value; what the file holds under such a key is ignored.
        if (key.presence == SettingPresence::WrittenOnly) {
            continue;
        }
        if (key.presence == SettingPresence::WhenPresentOrChanged &&
            !ini.value(section, key.name)) {
            // The default is assigned explicitly, or a second load would keep the text of the
            // earlier one. Keys with this presence must be backed by a text field, since both the
            // load and the save reach them through key.text.
            key.text(record, key.index) = key.defaultText;
            continue;
        }
        switch (key.type) {
            case SettingType::Text:
                key.text(record, key.index) = readText(ini, section, key.name);
                break;
            case SettingType::Password:
                key.text(record, key.index) = readPassword(ini, section, key.name);
                break;
            case SettingType::Number: {
                const int64_t read =
                    ini.getInt(section, key.name, static_cast<int>(key.defaultNumber));
                key.setNumber(record, key.index, key.loadRule ? key.loadRule(read, record) : read);
                break;
            }
        }
    }
}

// Counterpart of readKeys over the same tables. The record is not const because a save rule may
// correct a number in it.
template <typename Record>
void CameraConfig::writeKeys(IniFile& ini, std::span<const SettingKey<Record>> keys,
                             std::optional<size_t> number, Record& record) {
    for (const SettingKey<Record>& key : keys) {
        const std::string section = number ? key.sectionOf(*number) : std::string(key.section);
        // An optional key that is still at its default is not added to the file. Once the file has
        // the key it is written each time, even with the default, so that going back to the
        // default replaces the old entry.
        if (key.presence == SettingPresence::WhenPresentOrChanged &&
            !ini.value(section, key.name) && key.text(record, key.index) == key.defaultText) {
            continue;
        }
        switch (key.type) {
            case SettingType::Text:
                ini.setString(section, key.name, key.text(record, key.index).get());
                break;
            case SettingType::Password:
                writePassword(ini, section, key.name, key.text(record, key.index).get());
                break;
            case SettingType::Number: {
                const int64_t kept = key.number(record, key.index);
                const int64_t written = key.saveRule ? key.saveRule(kept) : kept;
                if (written != kept) {
                    // The corrected value goes back into the record, so that the settings in force
                    // agree with the file. Only the file's copy is narrowed by low32.
                    key.setNumber(record, key.index, written);
                }
                ini.setInt(section, key.name, low32(written));
                break;
            }
        }
    }
}

// Refills the working block from the file and returns 1 in every case, also when the file is
// missing or unreadable; UnreadableSettingsFile tells the latter apart. It does not set loaded,
// which SaveINIConfig requires to be 1.
int CameraConfig::LoadINIConfig() {
    const std::string fileName = working.m_strFileName.get();
    DebugTraceFormat("In LoadINIConfig , m_CameraConfig.m_strFileName : %s\r\n", fileName.c_str());
    {
        std::lock_guard guard(unreadableMutex_);
        unreadableFile_.clear();
    }
    // With no file name or an unreadable file the tables are run over an empty IniFile, so the
    // settings that are read take their defaults.
    const IniFile ini =
        fileName.empty() ? IniFile() : readSettingsFile(fileName).value_or(IniFile());
    // readPassword only raises this flag, so it has to be lowered before the first key table is
    // read.
    hadClearPasswords_ = false;

    readKeys(ini, settings_keys::global(), std::nullopt, working);
    DebugTraceFormat("m_CameraConfig.perfileSize : %d\r\n", working.perfileSize.load());
    for (size_t channel = 0; channel < kChannels; ++channel) {
        readKeys(ini, settings_keys::camera(), channel, working.cameras[channel]);
        const std::string ip = working.cameras[channel].cam_ip.get();
        if (!ip.empty()) {
            DebugTraceFormat("cam%d ip is %s\r\n", static_cast<int>(channel), ip.c_str());
        }
    }
    for (size_t slot = 0; slot < kScheduleSlots; ++slot) {
        readKeys(ini, settings_keys::schedule(), slot, working.schedules[slot]);
        // Cleared after the keys are read, so a slot starts as not recording whatever was in
        // memory or in the file.
        working.schedules[slot].recording = 0;
    }
    for (size_t channel = 0; channel < kChannels; ++channel) {
        readKeys(ini, settings_keys::motionRecord(), channel, working.motion[channel]);
    }
    readKeys(ini, settings_keys::mailAndSecurity(), std::nullopt, working);
    return 1;
}

void CameraConfig::SaveINIConfig() {
    // Before the first load the block does not hold the user's settings yet, and writing it would
    // replace them in the file.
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
    // This refers to an earlier failed read, so it holds even if the file has become readable
    // since: the working block may then contain defaults, which would overwrite the user's real
    // settings.
    if (!UnreadableSettingsFile().empty()) {
        return;  // a file that could not be read is kept as it is: this run saves nothing
    }
    // The file is read afresh because writeKeys and writePassword look up what it holds now. A
    // file that has become unreadable since the load is caught here.
    std::optional<IniFile> file = readSettingsFile(fileName);
    if (!file) {
        return;
    }
    IniFile& ini = *file;

    writeKeys(ini, settings_keys::global(), std::nullopt, working);
    for (size_t channel = 0; channel < kChannels; ++channel) {
        writeKeys(ini, settings_keys::camera(), channel, working.cameras[channel]);
    }
    for (size_t slot = 0; slot < kScheduleSlots; ++slot) {
        writeKeys(ini, settings_keys::schedule(), slot, working.schedules[slot]);
    }
    for (size_t channel = 0; channel < kChannels; ++channel) {
        writeKeys(ini, settings_keys::motionRecord(), channel, working.motion[channel]);
    }
    writeKeys(ini, settings_keys::mailAndSecurity(), std::nullopt, working);

    // Until this call the changes exist only in the IniFile in memory, so the early returns above
    // leave the file on disk untouched.
    ini.save(fileName);
}
