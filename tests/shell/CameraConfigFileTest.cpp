/*
 * Checks how CameraConfig loads camera, schedule, motion and mail settings from an INI file and
 * saves them again. Most tests write a file into a temporary folder, load it into a CameraConfig,
 * then check the working block, or save and inspect the file through IniFile or a second
 * CameraConfig. The order matters: a save writes nothing until a load has run, and the first load
 * also fills the edit copy. Passwords depend on a key file in the same folder, so tests that
 * reread them must share that folder. Settings or keys that cannot be used must leave the stored
 * data as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "ConfigTestSupport.h"
#include "platform/DataProtection.h"
#include "platform/IniFile.h"
#include "viewer/shell/CameraConfig.h"

namespace {

using ws::platform::IniFile;

// googletest builds a new fixture object for each test, so no settings file or key file passes
// from one test to the next.
class CameraConfigFileTest : public ::testing::Test {
  protected:
    TempConfigFolder files;
};

// The two paths are set before the load and must be empty after it, which shows that a load
// without a file still overwrites the working block instead of leaving earlier values in place.
TEST_F(CameraConfigFileTest, MissingFileGivesTheDefaults) {
    CameraConfig config;
    config.working.snapshotPaths[0] = "/default";
    config.working.rec_path[0] = "/default";
    files.load(config);
    const ConfigBlock& w = config.working;
    for (int channel = 0; channel < CameraConfig::kChannels; ++channel) {
        const CameraEntry& camera = w.cameras[static_cast<size_t>(channel)];
        EXPECT_EQ(config.GetConnectionKind(channel), ws::kKindNone);
        EXPECT_EQ(camera.cam_mute, 1);
        EXPECT_EQ(camera.KX7752_DualMode, -1);
        EXPECT_EQ(camera.cam_webport, 80);
        EXPECT_EQ(w.motion[static_cast<size_t>(channel)].MotionRecordSecond, 10);
    }
    for (const ScheduleEntry& slot : w.schedules) {
        // The default differs from 0 because 0 is also a channel index; an unset slot must not
        // look like one that names channel 0.
        EXPECT_EQ(slot.rec_camid, -1);
    }
    EXPECT_EQ(w.SMTPServerPort, 25);
    EXPECT_EQ(w.rec_cycle, 1);
    EXPECT_EQ(w.viewer_division, 16);
    EXPECT_EQ(w.cycle_recording_time_threshold, 0);
    EXPECT_TRUE(w.snapshotPaths[0].empty());
    EXPECT_TRUE(w.rec_path[0].empty());
    EXPECT_EQ(config.loaded, 1);
}

// One row of the table: a single line placed in a section, and the number the loader must then
// hold. The accessor is a std::function so that rows can reach fields of different types and
// blocks through one int result.
struct ReadRule {
    const char* section;
    const char* line;
    std::function<int(const ConfigBlock&)> field;
    int expected;
};

// An out-of-range value is not handled alike for each key. A cam_webport of 70000, 0 or -5 falls
// back to 80, while cam_port 65537 is reduced to 16 bits and gives 65537 - 65536 = 1. A threshold
// of 60 becomes 0, but 7 and 180 stay. A rec_cycle of 0 is kept although its default is 1, so a
// stored zero is not treated as missing there. CAM_MUTE=0 must override the default 1, which shows
// that key names match in any letter case.
TEST_F(CameraConfigFileTest, ReadRulesOfTheTable) {
    const auto webport = [](const ConfigBlock& b) { return int{b.cameras[0].cam_webport}; };
    const auto threshold = [](const ConfigBlock& b) {
        return b.cycle_recording_time_threshold.load();
    };
    const ReadRule rules[] = {
        {"cam0", "cam_webport=70000", webport, 80},
        {"cam0", "cam_webport=0", webport, 80},
        {"cam0", "cam_webport=1", webport, 1},
        {"cam0", "cam_webport=65535", webport, 65535},
        {"cam0", "cam_webport=-5", webport, 80},
        {"cam0", "cam_port=65537", [](const ConfigBlock& b) { return int{b.cameras[0].cam_port}; },
         1},
        {"cam0", "KX7752_DualMode=-1",
         [](const ConfigBlock& b) { return b.cameras[0].KX7752_DualMode.load(); }, -1},
        {"cam0", "KX7752_DualMode=2",
         [](const ConfigBlock& b) { return b.cameras[0].KX7752_DualMode.load(); }, 2},
        {"cam0", "CAM_MUTE=0", [](const ConfigBlock& b) { return b.cameras[0].cam_mute.load(); },
         0},
        {"cam0", "cam_type=abc", [](const ConfigBlock& b) { return b.cameras[0].cam_type.load(); },
         0},
        {"cam0", "cam_type=\"21\"",
         [](const ConfigBlock& b) { return b.cameras[0].cam_type.load(); }, 21},
        {"Global", "cycle_recording_time_threshold=60", threshold, 0},
        {"Global", "cycle_recording_time_threshold=7", threshold, 7},
        {"Global", "cycle_recording_time_threshold=180", threshold, 180},
        {"Global", "cycle_recording_time_threshold=", threshold, 0},
        {"Global", "viewer_division=0",
         [](const ConfigBlock& b) { return b.viewer_division.load(); }, 16},
        {"Global", "viewer_division=4",
         [](const ConfigBlock& b) { return b.viewer_division.load(); }, 4},
        {"Global", "rec_cycle=0", [](const ConfigBlock& b) { return b.rec_cycle.load(); }, 0},
        {"MotionRecordPrivate3", "MotionRecordSecond=0",
         [](const ConfigBlock& b) { return b.motion[3].MotionRecordSecond.load(); }, 10},
        {"MotionRecordPrivate3", "MotionRecordSecond=30",
         [](const ConfigBlock& b) { return b.motion[3].MotionRecordSecond.load(); }, 30},
        {"MotionRecordGeneral", "SMTPServerPort=0",
         [](const ConfigBlock& b) { return b.SMTPServerPort.load(); }, 25},
        {"MotionRecordGeneral", "SMTPServerPort=587",
         [](const ConfigBlock& b) { return b.SMTPServerPort.load(); }, 587},
        {"record31", "rec_camid=5",
         [](const ConfigBlock& b) { return b.schedules[31].rec_camid.load(); }, 5},
        {"record31",
         "rec_camid=", [](const ConfigBlock& b) { return b.schedules[31].rec_camid.load(); }, -1},
    };
    for (const ReadRule& rule : rules) {
        // The file holds just this one key, so all other fields take their defaults and a failure
        // points at a single rule.
        files.writeIni(std::string("[") + rule.section + "]\r\n" + rule.line + "\r\n");
        // A new object for each row keeps a value read by an earlier row from satisfying a later
        // one.
        CameraConfig config;
        files.load(config);
        EXPECT_EQ(rule.field(config.working), rule.expected) << rule.section << ": " << rule.line;
    }
}

TEST_F(CameraConfigFileTest, TextsAreCutAt254CharactersAndReadFromUtf16Files) {
    const std::u16string text = u"[cam2]\r\ncam_name=K\u00FCche\r\n";
    // The byte order mark for little-endian UTF-16. The loop below must match it by writing the
    // low byte of each unit first: U+00FC becomes FC 00.
    std::string utf16 = "\xFF\xFE";
    for (char16_t unit : text) {
        utf16.push_back(static_cast<char>(unit & 0xFF));
        utf16.push_back(static_cast<char>(unit >> 8));
    }
    files.writeIni(utf16);
    CameraConfig config;
    files.load(config);
    // U+00FC must arrive as the UTF-8 bytes C3 BC. The literal is split because a hex escape takes
    // in all hex digits that follow, so the c of "che" would become part of the last escape.
    EXPECT_EQ(config.working.cameras[2].cam_name,
              "K\xC3\xBC"
              "che");

    // 300 characters go in and 254 must remain; the overlong name is shortened, not rejected.
    files.writeIni("[cam0]\ncam_name=" + std::string(300, 'n') + "\n");
    CameraConfig longName;
    files.load(longName);
    EXPECT_EQ(longName.working.cameras[0].cam_name.get().size(), 254u);
}

// The smaller of the stored limit and the usable space wins: 90000 with 20000 usable gives 20000,
// and with 95000 usable it stays 90000. A usable space of -1 sets no cap, so 90000 stays as well.
TEST_F(CameraConfigFileTest, MaxRecordingSpaceIsCappedByTheLastUsableSpace) {
    struct Case {
        int64_t usable;
        int64_t expected;
    };
    const Case cases[] = {{20000, 20000}, {-1, 90000}, {95000, 90000}};
    files.writeIni("[Global]\nMaxRecordingSpace=90000\n");
    for (const Case& c : cases) {
        CameraConfig config;
        // Has to be set before the load, because the cap is applied while the file is read.
        config.working.recordSpace[ConfigBlock::kUsableFolder1] = c.usable;
        files.load(config);
        EXPECT_EQ(config.working.recordSpace[ConfigBlock::kMaxRecordingSpace], c.expected)
            << c.usable;
    }
}

// Gives every stored field a value of its own that is not its default.
void fillStoredFields(ConfigBlock& b) {
    // The running number makes neighbouring texts differ, so a save or load that mixes up two
    // fields or two channels shows up in the comparison.
    int n = 1;
    const auto text = [&n](const char* prefix) { return prefix + std::to_string(n++); };
    b.snapshotPaths[0] = text("/snap");
    for (auto& path : b.rec_path) {
        path = text("/rec");
    }
    b.theme = text("theme");
    b.recordSpace[ConfigBlock::kUsableFolder1] = 5000;
    // Kept below the usable 5000 set above, otherwise the cap at load would change it and the
    // second save would differ from the first.
    b.recordSpace[ConfigBlock::kMaxRecordingSpace] = 4000;
    b.perfileSize = 200;
    b.rec_cycle = 0;
    // Must be a value the loader keeps; 60, for instance, would come back as 0.
    b.cycle_recording_time_threshold = 30;
    b.scan_time = 5;
    b.ctrl_panel_x = -3;
    b.ctrl_panel_y = 7;
    b.viewer_window_x = 11;
    b.viewer_window_y = 12;
    for (CameraEntry& c : b.cameras) {
        c.cam_name = text("Name ");
        c.cam_hostname = text("host");
        c.cam_ip = "192.0.2." + std::to_string(n++);
        c.cam_port = static_cast<uint16_t>(n++);
        c.cam_model = n++ % 30;
        c.cam_type = n++ % 45;
        c.cam_login = text("user");
        // The blank inside the password checks that the value is not cut at white space on its way
        // through protection and the file.
        c.cam_passwd = text("pass word ");
        c.cam_webport = static_cast<uint16_t>(8000 + n++);
        // The remainder is 0, 1 or 2, so the default of -1 never appears here.
        c.KX7752_DualMode = n++ % 3;
        c.cam_mute = 0;
        c.cam_video_only = 1;
        c.Nyx_Enable = 1;
        c.Nyx_CameraID = text("nyx");
        c.Nyx_Password = text("nyxpw");
        c.QX_Enable = 1;
        c.QX_CameraID = std::to_string(100000000 + n++);
        c.QX_Password = text("qxpw");
    }
    for (ScheduleEntry& s : b.schedules) {
        // Going through pointers gives each of the sixteen fields of a slot its own number. The
        // numbers run far past calendar limits, a month well over 12 for example, so the round
        // trip also requires that load and save do not clamp them.
        for (SharedNumber<int>* field :
             {&s.rec_camid, &s.rec_mode, &s.rec_beg_date_y, &s.rec_beg_date_m, &s.rec_beg_date_d,
              &s.rec_end_date_y, &s.rec_end_date_m, &s.rec_end_date_d, &s.rec_dow, &s.rec_dom,
              &s.rec_beg_hour, &s.rec_beg_min, &s.rec_beg_sec, &s.rec_end_hour, &s.rec_end_min,
              &s.rec_end_sec}) {
            *field = n++;
        }
    }
    for (MotionRecordEntry& m : b.motion) {
        m.EnableMotionRecord = 1;
        m.MotionRecordSecond = 60;
        m.InvokeAlarm = 1;
        m.InvokeMail = 1;
    }
    b.MailSubject = text("Motion ");
    for (auto& recipient : b.RecipientMailAddress) {
        recipient = text("user") + "@example.org";
    }
    b.SenderMailAddress = "viewer@example.org";
    b.SMTPServer = "mail.example.org";
    b.SMTPServerPort = 2525;
    b.SMTPAuth = 1;
    b.SMTPAccount = "account";
    b.SMTPPassword = "smtp secret";
    b.EnableSecurity = 1;
    b.SurveillancePassword = "0123456789abcdef0123456789abcdef";
}

// Saves a filled configuration, loads it into a second object, saves again and expects the same
// content. A field that is read under another key or altered on the way makes the two views
// differ.
TEST_F(CameraConfigFileTest, SaveThenLoadGivesTheSameSettings) {
    CameraConfig first;
    // Needed even though there is no file yet, since a save before the first load writes nothing.
    files.load(first);
    fillStoredFields(first.working);
    first.SaveINIConfig();
    // The view lists entries as section/key=value with passwords readable, as the search for the
    // cam15 password below relies on.
    const std::string saved = files.openedView();

    CameraConfig second;
    // "MaxDiskSpace" is written only; the start-up computes it before the load.
    second.working.recordSpace[ConfigBlock::kUsableFolder1] = 5000;
    files.load(second);
    second.SaveINIConfig();
    EXPECT_EQ(files.openedView(), saved);
    EXPECT_NE(saved.find("cam15/cam_passwd=pass word "), std::string::npos);
    // Equal views alone would not reveal a field that the writer leaves out both times, so some
    // fields are also compared in memory, mostly in high or last entries of their arrays.
    EXPECT_EQ(second.working.cameras[7].Nyx_Password, first.working.cameras[7].Nyx_Password);
    EXPECT_EQ(second.working.schedules[31].rec_end_sec, first.working.schedules[31].rec_end_sec);
    EXPECT_EQ(second.working.RecipientMailAddress[15], first.working.RecipientMailAddress[15]);
    // The edit copy was filled from the file at the first load.
    EXPECT_EQ(second.editCopy.cameras[3].cam_passwd, first.working.cameras[3].cam_passwd);
    EXPECT_EQ(second.editCopy.rec_path[2], first.working.rec_path[2]);
}

TEST_F(CameraConfigFileTest, NewFileHasTheTableOrderAndMode0600) {
    CameraConfig config;
    files.load(config);
    config.SaveINIConfig();
    const IniFile ini = IniFile::load(files.iniPath());
    const std::vector<std::string> sections = ini.sections();
    // One Global section, 16 cameras, 32 schedule slots, 16 motion sections and two closing ones
    // make 67. The indexes below follow from that: cameras start at 1, slots at 1 + 16 = 17,
    // motion sections at 17 + 32 = 49, and the last two are 65 and 66.
    ASSERT_EQ(sections.size(), 1u + 16 + 32 + 16 + 2);
    EXPECT_EQ(sections[0], "Global");
    EXPECT_EQ(sections[1], "cam0");
    EXPECT_EQ(sections[17], "record0");
    EXPECT_EQ(sections[49], "MotionRecordPrivate0");
    EXPECT_EQ(sections[65], "MotionRecordGeneral");
    EXPECT_EQ(sections[66], "SurveillanceSecurity");
    EXPECT_EQ(ini.keys("Global"),
              (std::vector<std::string>{"snap_path1", "rec_path1", "rec_path2", "rec_path3",
                                        "theme", "MaxDiskSpace", "MaxRecordingSpace", "perfileSize",
                                        "rec_cycle", "cycle_recording_time_threshold", "scan_time",
                                        "ctrl_panel_x", "ctrl_panel_y", "viewer_window_x",
                                        "viewer_window_y", "viewer_division"}));
    EXPECT_EQ(ini.keys("cam4").size(), 18u);
    EXPECT_EQ(ini.keys("record9").size(), 16u);
    // The mail subject, 16 recipients, and six entries for the sender and the SMTP settings.
    EXPECT_EQ(ini.keys("MotionRecordGeneral").size(), 1u + 16 + 6);
    struct stat info {};
    ASSERT_EQ(::stat(files.iniPath().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. Only the owner may read or
    // write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A division of 4 is accepted by the loader, as the rule table shows, and is changed to 16 only on
// save. The save corrects the working block too, so memory and file agree afterwards.
TEST_F(CameraConfigFileTest, WriterCorrectsDivisionAndWebPort) {
    CameraConfig config;
    files.load(config);
    config.working.viewer_division = 4;
    config.working.cameras[5].cam_webport = 0;
    config.SaveINIConfig();
    EXPECT_EQ(config.working.viewer_division, 16);
    EXPECT_EQ(config.working.cameras[5].cam_webport, 80);
    const IniFile ini = IniFile::load(files.iniPath());
    EXPECT_EQ(ini.value("Global", "viewer_division"), "16");
    EXPECT_EQ(ini.value("cam5", "cam_webport"), "80");
}

TEST_F(CameraConfigFileTest, NothingIsWrittenBeforeTheFirstLoad) {
    files.writeIni("[Global]\nviewer_division=4\n");
    CameraConfig config;
    // Gives the save a real target, so the missing load is what keeps it from writing, not an
    // empty file name.
    config.working.m_strFileName = files.iniPath().string();
    config.SaveINIConfig();
    EXPECT_EQ(files.readIni(), "[Global]\nviewer_division=4\n");
}

// A settings file that is there but cannot be read gives the defaults, like a missing one,
// and is never replaced by them: not at exit, not by a later save of this run.
TEST_F(CameraConfigFileTest, AFileThatCannotBeReadIsKeptAsItIs) {
    namespace fs = std::filesystem;
    // The explicit length is needed because the text contains a NUL; building the string from the
    // bare literal would stop there and leave an ordinary text file.
    const std::string binary("[cam0]\r\ncam_name=Door\0\x01\x02", 22);
    // make puts the unreadable object at the settings path, and problem is the reason expected
    // after the path and a colon.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* problem;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
        {"a link to nothing",
         [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone.ini", p); },
         "No such file or directory"},
        {"bytes that are no text",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << binary; },
         "not a text file"},
    };
    for (const Case& c : cases) {
        // Each case needs an empty folder of its own, since the object made by the previous case
        // would occupy the settings path.
        TempConfigFolder folder;
        c.make(folder.iniPath());
        // symlink_status looks at the link itself. A status call that follows links would report
        // the dangling link as not found.
        const auto before = fs::symlink_status(folder.iniPath()).type();
        CameraConfig config;
        folder.load(config);
        EXPECT_EQ(config.GetConnectionKind(0), ws::kKindNone) << c.name;
        EXPECT_EQ(config.UnreadableSettingsFile(), folder.iniPath().string() + ": " + c.problem)
            << c.name;
        config.working.cameras[0].cam_name = "Changed";
        config.SaveINIConfig();
        // The second save checks that refusing the first one did not lift the protection of the
        // file.
        config.SaveINIConfig();
        EXPECT_EQ(fs::symlink_status(folder.iniPath()).type(), before) << c.name;
        // Only the regular file has content to compare; for the folder and the link the unchanged
        // type is the check.
        if (before == fs::file_type::regular) {
            EXPECT_EQ(folder.readIni(), binary) << c.name;
        }
        // A single entry means the saves left no temporary file or key file behind and did not
        // create the target of the dangling link.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.folder()), {}), 1) << c.name;
    }
}

// The file is readable at load and is replaced by a folder before the save. The save therefore has
// to look at the path itself and cannot rely on how the load went; it also records the problem,
// which was empty until then.
TEST_F(CameraConfigFileTest, AFileThatTurnsUnreadableBeforeTheSaveIsKept) {
    files.writeIni("[cam0]\r\ncam_name=Door\r\n");
    CameraConfig config;
    files.load(config);
    EXPECT_TRUE(config.UnreadableSettingsFile().empty());
    std::filesystem::remove(files.iniPath());
    std::filesystem::create_directory(files.iniPath());
    config.SaveINIConfig();
    EXPECT_TRUE(std::filesystem::is_directory(files.iniPath()));
    EXPECT_FALSE(config.UnreadableSettingsFile().empty());
}

// Written as they are, these texts would add lines that a reader takes for real sections and keys:
// security switched off, an address for cam1, a mail server. Each text must end at its first line
// break, whether CR LF or a bare LF, so "Door" and "Alarm" are what remains.
TEST_F(CameraConfigFileTest, LineBreakInATextCannotAddAKey) {
    CameraConfig config;
    files.load(config);
    config.working.EnableSecurity = 1;
    config.working.cameras[0].cam_name =
        "Door\r\n[SurveillanceSecurity]\r\nEnableSecurity=0\r\n[cam1]\r\ncam_ip=203.0.113.9";
    config.working.MailSubject = "Alarm\nSMTPServer=evil.example";
    config.SaveINIConfig();

    CameraConfig reread;
    files.load(reread);
    EXPECT_EQ(reread.working.EnableSecurity, 1);
    EXPECT_EQ(reread.working.cameras[0].cam_name, "Door");
    EXPECT_TRUE(reread.working.cameras[1].cam_ip.empty());
    EXPECT_EQ(reread.working.MailSubject, "Alarm");
    EXPECT_TRUE(reread.working.SMTPServer.empty());
}

// Covers the four kinds of password field, on different channels, and checks both directions: the
// raw file must not contain the texts, and a new object using the same folder must get them back.
TEST_F(CameraConfigFileTest, NoPasswordIsStoredInClear) {
    CameraConfig config;
    files.load(config);
    config.working.cameras[0].cam_passwd = "CamSecret0";
    config.working.cameras[9].Nyx_Password = "NyxSecret9";
    config.working.cameras[15].QX_Password = "QxSecret15";
    config.working.SMTPPassword = "SmtpSecret";
    config.SaveINIConfig();

    const std::string file = files.readIni();
    for (const char* secret : {"CamSecret0", "NyxSecret9", "QxSecret15", "SmtpSecret"}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    }
    const IniFile ini = IniFile::load(files.iniPath());
    EXPECT_TRUE(
        ini.value("cam0", "cam_passwd")->starts_with(CameraConfig::ProtectedPasswordMarker()));
    // An empty password is stored as an empty value without the marker, so it can be told apart
    // from a protected one.
    EXPECT_EQ(ini.value("cam1", "cam_passwd"), "");

    CameraConfig reread;
    files.load(reread);
    EXPECT_EQ(reread.working.cameras[0].cam_passwd, "CamSecret0");
    EXPECT_EQ(reread.working.cameras[9].Nyx_Password, "NyxSecret9");
    EXPECT_EQ(reread.working.cameras[15].QX_Password, "QxSecret15");
    EXPECT_EQ(reread.working.SMTPPassword, "SmtpSecret");
    // Empty passwords do not count as clear ones; otherwise the many unset channels would make
    // this true.
    EXPECT_FALSE(reread.HadClearPasswords());
}

// A password without the marker is taken literally and reported by HadClearPasswords. The next
// save replaces it with the protected form, and the last load shows that its value survived the
// change.
TEST_F(CameraConfigFileTest, ClearPasswordOfAnOlderFileIsReadAndSavedProtected) {
    files.writeIni(
        "[cam3]\r\ncam_passwd=legacy3\r\nQX_Password=legacyqx\r\n"
        "[MotionRecordGeneral]\r\nSMTPPassword=legacysmtp\r\n");
    CameraConfig config;
    files.load(config);
    EXPECT_EQ(config.working.cameras[3].cam_passwd, "legacy3");
    EXPECT_EQ(config.working.cameras[3].QX_Password, "legacyqx");
    EXPECT_EQ(config.working.SMTPPassword, "legacysmtp");
    EXPECT_TRUE(config.HadClearPasswords());

    config.SaveINIConfig();
    // All three stored passwords begin with "legacy", so one search covers them.
    EXPECT_EQ(files.readIni().find("legacy"), std::string::npos);
    CameraConfig reread;
    files.load(reread);
    EXPECT_EQ(reread.working.cameras[3].cam_passwd, "legacy3");
    EXPECT_EQ(reread.working.SMTPPassword, "legacysmtp");
}

// A protected password whose key is gone cannot be opened and reads as empty. A save must not
// mistake that for a cleared password: the stored text stays unchanged, while a password set on
// another channel is protected and can be read again.
TEST_F(CameraConfigFileTest, ForeignProtectedPasswordReadsEmptyAndIsKeptBySave) {
    CameraConfig writer;
    files.load(writer);
    writer.working.cameras[0].cam_passwd = "theirs";
    writer.SaveINIConfig();
    // Kept exactly as stored, to compare with the file after another object has saved it.
    const std::string foreign = *IniFile::load(files.iniPath()).value("cam0", "cam_passwd");
    // Another user's key.
    std::filesystem::remove(files.folder() / CameraConfig::kKeyFileName);

    CameraConfig config;
    files.load(config);
    EXPECT_TRUE(config.working.cameras[0].cam_passwd.empty());
    // Forces the save to protect something new while the entry of cam0 still cannot be opened.
    config.working.cameras[1].cam_passwd = "mine";
    config.SaveINIConfig();
    const IniFile ini = IniFile::load(files.iniPath());
    EXPECT_EQ(ini.value("cam0", "cam_passwd"), foreign);
    CameraConfig reread;
    files.load(reread);
    EXPECT_EQ(reread.working.cameras[1].cam_passwd, "mine");
}

// The save edits the existing file instead of rebuilding it. Comments, unknown keys and sections
// and the order of lines stay, and keys that Global lacked, such as viewer_division, come after
// those already there.
TEST_F(CameraConfigFileTest, SaveKeepsCommentsAndUnknownKeys) {
    files.writeIni("; written by hand\n[Global]\nfuture_option=7\nperfileSize=100\n[Extra]\na=b\n");
    CameraConfig config;
    files.load(config);
    config.SaveINIConfig();
    const std::string file = files.readIni();
    EXPECT_TRUE(
        file.starts_with("; written by hand\n[Global]\nfuture_option=7\nperfileSize=100\n"));
    const IniFile ini = IniFile::parse(file);
    EXPECT_EQ(ini.value("Extra", "a"), "b");
    EXPECT_EQ(ini.value("Global", "viewer_division"), "16");
}

// Only the first load copies the file into editCopy. Later loads refresh the working block alone,
// so values held in the edit copy are not overwritten by a reload.
TEST_F(CameraConfigFileTest, LaterLoadsKeepTheEditCopy) {
    files.writeIni("[cam0]\ncam_name=first\n");
    CameraConfig config;
    files.load(config);
    EXPECT_EQ(config.editCopy.cameras[0].cam_name, "first");
    files.writeIni("[cam0]\ncam_name=second\n");
    config.Load();
    EXPECT_EQ(config.working.cameras[0].cam_name, "second");
    EXPECT_EQ(config.editCopy.cameras[0].cam_name, "first");
}

}  // namespace

namespace {

// With a key file that cannot be used there is no way to protect a password. The save then drops
// the new values instead of writing them in clear, and cam0 keeps the line it already had, even
// though that one is clear text.
TEST(CameraConfigKeyFileTest, UnusableKeyFileNeverLeadsToAClearPassword) {
    TempConfigFolder files;
    files.writeIni("[cam0]\ncam_passwd=oldclear\n");
    const std::filesystem::path key = files.folder() / CameraConfig::kKeyFileName;
    std::ofstream(key, std::ios::binary) << std::string(32, 'k');
    // Replaces the whole mode, giving 0704: the read bit for others is what makes the key
    // unacceptable here.
    std::filesystem::permissions(
        key, std::filesystem::perms::owner_all | std::filesystem::perms::others_read);
    CameraConfig config;
    files.load(config);
    config.working.cameras[0].cam_passwd = "newsecret";
    config.working.cameras[1].cam_passwd = "othersecret";
    config.SaveINIConfig();
    const std::string file = files.readIni();
    EXPECT_EQ(file.find("newsecret"), std::string::npos);
    EXPECT_EQ(file.find("othersecret"), std::string::npos);
    // The old entry must survive; losing it would leave the camera with no stored password at all.
    EXPECT_NE(file.find("cam_passwd=oldclear"), std::string::npos);
}

}  // namespace
