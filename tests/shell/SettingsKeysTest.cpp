/*
 * Holds its own list of the keys in the settings file and checks the program against it in two
 * ways. One test gives each key a value, loads the file into a configuration, saves it and looks
 * for the values again, then repeats the round with a second configuration. The other compares the
 * list with the key tables that describe the settings. A key added to the program therefore has to
 * be added to the list here too, with a sample value that the reader leaves alone.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "platform/DataProtection.h"
#include "platform/IniFile.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/SettingsKeys.h"

namespace {

using ws::platform::IniFile;

// Every key of "rivud.ini" the viewer reads, by section; a numbered section stands for
// each of its copies ("cam" for cam0 to cam15).
struct FileSection {
    std::string stem;
    size_t copies;  // 0: one section named by the stem alone
    std::vector<std::string> keys;
};

// Built on the first call and then shared; callers keep references into it, which stay valid
// because the list is static.
const std::vector<FileSection>& keysOfTheFile() {
    static const std::vector<FileSection> sections = {
        {"Global",
         0,
         {"snap_path1", "rec_path1", "rec_path2", "rec_path3", "theme", "MaxRecordingSpace",
          "perfileSize", "rec_cycle", "cycle_recording_time_threshold", "scan_time", "ctrl_panel_x",
          "ctrl_panel_y", "viewer_window_x", "viewer_window_y", "viewer_division",
          "default_cam_login", "default_cam_passwd"}},
        {"cam",
         16,
         {"cam_name", "cam_hostname", "cam_ip", "cam_port", "cam_model", "cam_type", "cam_login",
          "cam_passwd", "cam_webport", "KX7752_DualMode", "cam_mute", "cam_video_only",
          "Nyx_Enable", "Nyx_CameraID", "Nyx_Password", "QX_Enable", "QX_CameraID", "QX_Password"}},
        {"record",
         32,
         {"rec_camid", "rec_mode", "rec_beg_date_y", "rec_beg_date_m", "rec_beg_date_d",
          "rec_end_date_y", "rec_end_date_m", "rec_end_date_d", "rec_dow", "rec_dom",
          "rec_beg_hour", "rec_beg_min", "rec_beg_sec", "rec_end_hour", "rec_end_min",
          "rec_end_sec"}},
        {"MotionRecordPrivate",
         16,
         {"EnableMotionRecord", "MotionRecordSecond", "InvokeAlarm", "InvokeMail"}},
        {"MotionRecordGeneral",
         0,
         {"MailSubject",
          "RecipientMailAddress0",
          "RecipientMailAddress1",
          "RecipientMailAddress2",
          "RecipientMailAddress3",
          "RecipientMailAddress4",
          "RecipientMailAddress5",
          "RecipientMailAddress6",
          "RecipientMailAddress7",
          "RecipientMailAddress8",
          "RecipientMailAddress9",
          "RecipientMailAddress10",
          "RecipientMailAddress11",
          "RecipientMailAddress12",
          "RecipientMailAddress13",
          "RecipientMailAddress14",
          "RecipientMailAddress15",
          "SenderMailAddress",
          "SMTPServer",
          "SMTPServerPort",
          "SMTPAuth",
          "SMTPAccount",
          "SMTPPassword"}},
        {"SurveillanceSecurity", 0, {"EnableSecurity", "SurveillancePassword"}},
    };
    return sections;
}

// A stem with 16 copies gives "cam0" to "cam15"; 0 copies gives the bare stem, so "Global" gets no
// number.
std::vector<std::string> sectionNames(const FileSection& section) {
    if (section.copies == 0) {
        return {section.stem};
    }
    std::vector<std::string> names;
    for (size_t copy = 0; copy < section.copies; ++copy) {
        names.push_back(section.stem + std::to_string(copy));
    }
    return names;
}

// A value for a key that no rule of the reader changes and that no default equals.
std::string sampleValue(const std::string& key, int n) {
    // The order of the checks matters: fixed values come before the general rules. "rec_cycle",
    // for example, must get its 0 here before the "rec_" rule further down would give it a running
    // number.
    if (key == "cycle_recording_time_threshold") {
        return "90";
    }
    if (key == "viewer_division") {
        return "16";  // the writer always stores 16
    }
    if (key == "cam_webport") {
        // The two port keys draw from separate ranges, 8000 to 8999 and 1000 to 1999, so a mix-up
        // of the two shows. For cam0 the values are 8026 here and 1021 for "cam_port".
        return std::to_string(8000 + n % 1000);
    }
    if (key == "cam_port") {
        return std::to_string(1000 + n % 1000);
    }
    if (key == "MaxRecordingSpace") {
        return "4000";
    }
    if (key == "cam_mute" || key == "rec_cycle") {
        return "0";
    }
    if (key.find("Enable") != std::string::npos || key.starts_with("Invoke") || key == "SMTPAuth" ||
        key == "cam_video_only") {
        return "1";
    }
    const std::string numbers[] = {"perfileSize",    "scan_time",         "ctrl_panel_x",
                                   "ctrl_panel_y",   "viewer_window_x",   "viewer_window_y",
                                   "cam_model",      "cam_type",          "KX7752_DualMode",
                                   "SMTPServerPort", "MotionRecordSecond"};
    for (const std::string& number : numbers) {
        if (key == number) {
            // Keeps small numbers between 1 and 29, never 0. "perfileSize" is the seventh key, so
            // it gets 7 % 29 + 1 = 8.
            return std::to_string(n % 29 + 1);
        }
    }
    // Paths and numbers share this prefix: "rec_path1" becomes "/rec/2", while "rec_camid" of
    // record0 becomes "306". Date parts get such numbers as well, 308 for the first year, so the
    // test relies on the reader taking them unchanged.
    if (key.starts_with("rec_")) {
        return key.find("path") != std::string::npos ? "/rec/" + std::to_string(n)
                                                     : std::to_string(n);
    }
    return "value " + std::to_string(n);
}

// A file that gives every key a value of its own survives load, save and load: every key
// is read, kept and written back.
TEST(SettingsKeysTest, EveryKeyOfTheFileSurvivesLoadSaveLoad) {
    TempConfigFolder files;
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;  // "section/key", value
    int n = 1;
    for (const FileSection& section : keysOfTheFile()) {
        for (const std::string& name : sectionNames(section)) {
            text += "[" + name + "]\r\n";
            for (const std::string& key : section.keys) {
                // The counter runs on across sections and copies, so in most keys a value read
                // from the wrong copy differs from the expected one.
                const std::string value = sampleValue(key, n++);
                text += key + "=" + value + "\r\n";
                expected.emplace_back(name + "/" + key, value);
            }
        }
    }
    files.writeIni(text);

    CameraConfig first;
    // "MaxDiskSpace" is written from the usable space that the start-up computes.
    first.working.recordSpace[ConfigBlock::kUsableFolder1] = 5000;
    files.load(first);
    first.SaveINIConfig();
    const std::string saved = files.openedView();
    for (const auto& [key, value] : expected) {
        // The line end is part of the search, so that "value 3" is not found inside "value 30".
        EXPECT_NE(saved.find(key + "=" + value + "\n"), std::string::npos) << key;
    }
    EXPECT_NE(saved.find("Global/MaxDiskSpace=5000\n"), std::string::npos);

    // A fresh object knows only what the first one saved. The usable space is set again because it
    // does not come from the file.
    CameraConfig second;
    second.working.recordSpace[ConfigBlock::kUsableFolder1] = 5000;
    files.load(second);
    second.SaveINIConfig();
    // Saving what was just loaded must change nothing, which also covers settings that the
    // expected list does not name.
    EXPECT_EQ(files.openedView(), saved);
}

// Collects the keys of one table as "section/name". All tables add to the same two sets, so a key
// that appears twice is noticed even when the copies are in different tables.
template <typename Record>
void addKeys(std::span<const SettingKey<Record>> keys, std::set<std::string>& read,
             std::set<std::string>& written) {
    for (const SettingKey<Record>& key : keys) {
        const std::string name = std::string(key.section) + "/" + std::string(key.name);
        EXPECT_TRUE(written.insert(name).second) << name << " twice";
        // A key that is only written counts as written but not as read.
        if (key.presence != SettingPresence::WrittenOnly) {
            read.insert(name);
        }
    }
}

// The tables list every key the viewer reads, once, and the one it only writes.
TEST(SettingsKeysTest, TablesHoldEveryKeyOfTheFileOnce) {
    std::set<std::string> read;
    std::set<std::string> written;
    addKeys(settings_keys::global(), read, written);
    addKeys(settings_keys::camera(), read, written);
    addKeys(settings_keys::schedule(), read, written);
    addKeys(settings_keys::motionRecord(), read, written);
    addKeys(settings_keys::mailAndSecurity(), read, written);

    std::set<std::string> expected;
    for (const FileSection& section : keysOfTheFile()) {
        for (const std::string& key : section.keys) {
            // The stem goes in without a number, since the tables describe "cam" once for all its
            // copies.
            expected.insert(section.stem + "/" + key);
        }
    }
    EXPECT_EQ(read, expected);
    // After this one key is taken out, the written keys must equal the read ones; a second key
    // that is only written would fail the comparison.
    written.erase("Global/MaxDiskSpace");
    EXPECT_EQ(written, expected);
}

}  // namespace
