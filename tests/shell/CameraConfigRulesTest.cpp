/*
 * Checks the decision rules of CameraConfig by writing raw fields into `config.working` and
 * reading back what its query, search and reset methods answer. The connection, model kind and
 * record path tests walk tables of cases, so a new rule usually means a new row. The schedule
 * tests share a fixture that empties the slots first, because the slot numbers they expect depend
 * on what else is in the table. The last two tests run threads against the stream counter and a
 * shared text, where the outcome must hold for every interleaving.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFolder.h"
#include "viewer/shell/CameraConfig.h"

namespace {

// Gives the entry a complete direct connection, the baseline that several cases then break in one
// field. The cases below show that losing the web port or the password alone is enough to lose the
// kind.
void setDirect(CameraEntry& c) {
    c.cam_name = "Door";
    c.cam_ip = "192.0.2.10";
    c.cam_login = "admin";
    c.cam_passwd = "pw";
    c.cam_webport = 80;
}

TEST(CameraConfigRulesTest, ConnectionKind) {
    struct Case {
        const char* what;
        std::function<void(CameraEntry&)> setUp;
        int expected;
    };
    const Case cases[] = {
        {"nothing", [](CameraEntry&) {}, ws::kKindNone},
        {"direct", setDirect, ws::kKindDirect},
        {"direct without web port",
         [](CameraEntry& c) {
             setDirect(c);
             c.cam_webport = 0;
         },
         ws::kKindNone},
        {"direct without password",
         [](CameraEntry& c) {
             setDirect(c);
             c.cam_passwd = "";
         },
         ws::kKindNone},
        {"nyx wins over direct",
         [](CameraEntry& c) {
             // The direct fields stay complete here, so the relay answer proves an order of
             // precedence and not just that the Nyx fields are recognised.
             setDirect(c);
             c.Nyx_Enable = 1;
             c.Nyx_CameraID = "N1";
             c.Nyx_Password = "np";
         },
         ws::kKindRelay},
        {"nyx without password falls to qx",
         [](CameraEntry& c) {
             // Nyx is enabled and has an ID but no password, so it does not count. Direct is
             // complete as well, which makes this row also prove that QX is tried before direct.
             setDirect(c);
             c.Nyx_Enable = 1;
             c.Nyx_CameraID = "N1";
             c.QX_Enable = 1;
             c.QX_CameraID = "123456789";
             c.QX_Password = "qp";
         },
         ws::kKindQx},
        {"qx switched off",
         [](CameraEntry& c) {
             // ID and password are both present, but QX_Enable is left untouched, so stored
             // credentials alone do not make a connection.
             c.QX_CameraID = "123456789";
             c.QX_Password = "qp";
         },
         ws::kKindNone},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps fields set by an earlier row from leaking into the next
        // one.
        CameraConfig config;
        c.setUp(config.working.cameras[6]);
        EXPECT_EQ(config.GetConnectionKind(6), c.expected) << c.what;
        EXPECT_EQ(config.IsCameraConfigured(6), c.expected != ws::kKindNone ? 1 : 0) << c.what;
        // The static form gets the camera array and an index instead of the object, and must agree
        // with the member for each case.
        EXPECT_EQ(CameraConfig::CameraEntryConnectionKind(config.working.cameras, 6), c.expected);
    }
    CameraConfig config;
    // Indexes outside the table must be answered with 0, the same answer as for an unconfigured
    // camera, so callers get no separate error value.
    EXPECT_EQ(config.IsCameraConfigured(-1), 0);
    EXPECT_EQ(config.IsCameraConfigured(16), 0);
}

// Expands ranges that include both ends: {{19, 21}, {28, 30}} gives 19, 20, 21, 28, 29 and 30. A
// range whose first number is above its last adds nothing.
std::set<int> kinds(std::initializer_list<std::pair<int, int>> ranges) {
    std::set<int> result;
    for (auto [first, last] : ranges) {
        for (int kind = first; kind <= last; ++kind) {
            result.insert(kind);
        }
    }
    return result;
}

TEST(CameraConfigRulesTest, ModelKindSets) {
    struct Set {
        const char* name;
        // A pointer to member lets one loop call each predicate on the same object; a further
        // predicate needs only a row in the table.
        bool (CameraConfig::*test)(int) const;
        std::set<int> members;
    };
    // The sets depend on each other. Audio is Mpeg4 without the Silent kinds 17 and 18, Zoom lies
    // wholly inside PanTilt, and PanTilt contains PtzPanel, OldAvControl and RtspPanTilt. Moving a
    // kind in one row therefore often means changing others too.
    const Set sets[] = {
        {"RtspPanTilt", &CameraConfig::IsRtspPanTiltModel, kinds({{19, 21}, {28, 33}, {36, 38}})},
        {"RtspFixed", &CameraConfig::IsRtspFixedModel, kinds({{22, 27}, {39, 44}})},
        {"OldAvControl", &CameraConfig::IsOldAvControlModel, kinds({{15, 16}})},
        {"Silent", &CameraConfig::IsSilentModel, kinds({{17, 18}})},
        {"PtzPanel", &CameraConfig::IsPtzPanelModel, kinds({{9, 10}})},
        {"HttpMjpegOnly", &CameraConfig::IsHttpMjpegOnlyModel, kinds({{34, 35}})},
        {"Mpeg4", &CameraConfig::IsMpeg4Model, kinds({{11, 33}, {36, 44}})},
        {"Audio", &CameraConfig::SupportsAudio, kinds({{11, 16}, {19, 33}, {36, 44}})},
        {"PanTilt", &CameraConfig::SupportsPanTilt,
         kinds({{9, 10}, {13, 16}, {19, 21}, {28, 33}, {36, 38}})},
        {"Zoom", &CameraConfig::SupportsZoom, kinds({{9, 10}, {13, 14}})},
    };
    CameraConfig config;
    // Runs past both ends of the listed kinds, 9 to 44, so that unknown values such as -1 and 46
    // must be refused by each predicate.
    for (int kind = -1; kind <= 46; ++kind) {
        config.working.cameras[2].cam_type = kind;
        for (const Set& set : sets) {
            EXPECT_EQ((config.*set.test)(2), set.members.contains(kind)) << set.name << " " << kind;
            // Camera index 16 must give false whatever kind camera 2 holds at the moment.
            EXPECT_FALSE((config.*set.test)(16)) << set.name;
        }
    }
}

// Spreads the two times over the single date and clock fields of the entry. The order of begin and
// end is not checked, and fields such as rec_dow keep what they held.
void setOneTime(ScheduleEntry& s, int channel, ScheduleDateTime begin, ScheduleDateTime end) {
    s.rec_camid = channel;
    s.rec_mode = kScheduleOneTime;
    s.rec_beg_date_y = begin.year;
    s.rec_beg_date_m = begin.month;
    s.rec_beg_date_d = begin.day;
    s.rec_beg_hour = begin.hour;
    s.rec_beg_min = begin.minute;
    s.rec_beg_sec = begin.second;
    s.rec_end_date_y = end.year;
    s.rec_end_date_m = end.month;
    s.rec_end_date_d = end.day;
    s.rec_end_hour = end.hour;
    s.rec_end_min = end.minute;
    s.rec_end_sec = end.second;
}

class ScheduleSlotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Starts from slots that the class itself has cleared, so an expected slot number follows
        // only from what the test writes.
        for (int slot = 0; slot < CameraConfig::kScheduleSlots; ++slot) {
            config.ClearScheduleSlot(slot);
        }
    }
    CameraConfig config;
    const ScheduleDateTime day1_08{2011, 3, 24, 8, 0, 0};
    const ScheduleDateTime day1_09{2011, 3, 24, 9, 0, 0};
    const ScheduleDateTime day1_10{2011, 3, 24, 10, 0, 0};
    const ScheduleDateTime day1_11{2011, 3, 24, 11, 0, 0};
    const ScheduleDateTime day1_12{2011, 3, 24, 12, 0, 0};
    const ScheduleDateTime day2_08{2011, 3, 25, 8, 0, 0};
    const ScheduleDateTime day2_09{2011, 3, 25, 9, 0, 0};
};

TEST_F(ScheduleSlotTest, FindFreeOneTimeSlot) {
    // Slots 0 and 2 are taken and slot 1 is free, so 1 is the answer whenever the times do not
    // collide. Slot 0 lies on the next day at 08:00, which shows that dates are compared and not
    // only clock times.
    setOneTime(config.working.schedules[0], 1, day2_08, day2_09);
    setOneTime(config.working.schedules[2], 1, day1_09, day1_11);
    struct Case {
        const char* what;
        ScheduleDateTime begin, end;
        int expected;
    };
    // Both ends of a schedule belong to it: 11:00 to 12:00 collides with the stored 09:00 to 11:00
    // because they share 11:00. A collision gives -1 even though free slots remain.
    const Case cases[] = {
        {"overlaps slot 2", day1_10, day1_12, -1},
        {"inside slot 2", day1_10, day1_10, -1},
        {"contains slot 2", day1_08, day1_12, -1},
        {"touches the end of slot 2", day1_11, day1_12, -1},
        {"touches the begin of slot 2", day1_08, day1_09, -1},
        {"overlaps neither", day1_12, {2011, 3, 24, 23, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config.FindFreeOneTimeSlot(c.begin, c.end, 1), c.expected) << c.what;
    }
    // Another channel's schedules are no overlap.
    EXPECT_EQ(config.FindFreeOneTimeSlot(day1_10, day1_12, 2), 1);
    // The entry under edit is passed over.
    EXPECT_EQ(config.FindFreeOneTimeSlot(day1_10, day1_12, 1,
                                         CameraConfig::ScheduleRange{day1_09, day1_11}),
              1);
}

TEST_F(ScheduleSlotTest, FullTableAndWeeklySlots) {
    // Each weekly entry covers all seven days from 00:00 to 23:00 on the channel that is asked
    // for, so a comparison of times against them would collide.
    for (size_t slot = 0; slot < 32; ++slot) {
        config.working.schedules[slot].rec_mode = kScheduleWeekly;
        config.working.schedules[slot].rec_camid = 1;
        config.working.schedules[slot].rec_dow = 0x7F;
        config.working.schedules[slot].rec_end_hour = 23;
    }
    EXPECT_EQ(config.FindFreeOneTimeSlot(day1_08, day1_09, 1), -1);
    config.ClearScheduleSlot(17);
    // Once slot 17 is free the request succeeds, although the other 31 entries cover the same
    // hours. Weekly entries take up slots but do not count as overlaps of a one-time schedule.
    EXPECT_EQ(config.FindFreeOneTimeSlot(day1_08, day1_09, 1), 17);
}

TEST_F(ScheduleSlotTest, EmptyClearAndClearOfCamera) {
    EXPECT_TRUE(config.IsScheduleSlotEmpty(4));
    config.working.schedules[4].rec_camid = 3;  // not looked at
    EXPECT_TRUE(config.IsScheduleSlotEmpty(4));
    // A single non-zero time field is enough to make the slot count as used.
    config.working.schedules[4].rec_end_sec = 1;
    EXPECT_FALSE(config.IsScheduleSlotEmpty(4));

    setOneTime(config.working.schedules[5], 3, day1_08, day1_09);
    setOneTime(config.working.schedules[6], 2, day1_08, day1_09);
    // Slot 4 is matched by its camera number alone, without a full schedule in it. The result 0 is
    // no count of cleared slots, since two are cleared here.
    EXPECT_EQ(config.ClearSchedulesOfCamera(3), 0);
    EXPECT_EQ(config.working.schedules[4].rec_camid, -1);
    EXPECT_EQ(config.working.schedules[5].rec_camid, -1);
    EXPECT_TRUE(config.IsScheduleSlotEmpty(5));
    EXPECT_EQ(config.working.schedules[6].rec_camid, 2);
}

TEST_F(ScheduleSlotTest, ListLinesAndLookUpByText) {
    // One-digit parts check the padding: hour 8 and minute 5 must come out as 08:05.
    setOneTime(config.working.schedules[7], 0, {2011, 3, 24, 8, 5, 0}, {2011, 3, 24, 9, 0, 30});
    EXPECT_EQ(OneTimeScheduleText(config.working.schedules[7]),
              "2011/03/24 08:05:00 - 2011/03/24 09:00:30");

    ScheduleEntry& weekly = config.working.schedules[9];
    weekly.rec_camid = 0;
    weekly.rec_mode = kScheduleWeekly;
    // Bit 0 stands for Sunday, so bits 1 and 3 give Monday and Wednesday.
    weekly.rec_dow = 0b0001010;  // Monday, Wednesday
    weekly.rec_beg_hour = 8;
    weekly.rec_end_hour = 9;
    weekly.rec_end_min = 30;
    EXPECT_EQ(WeeklyScheduleText(weekly), "[ Mon Wed ] 08:00:00 - 09:30:00");
    // The text starts with a space and adds one after each day, so no days at all still give a
    // single space. The weekly line sets its brackets directly around this text.
    EXPECT_EQ(WeekdayText(0), " ");
    EXPECT_EQ(WeekdayText(0x7F), " Sun Mon Tue Wed Thu Fri Sat ");

    // The search needs both the exact list text and the right channel. The one-time and weekly
    // searches stay apart: the weekly text of slot 9 is not found by the one-time search.
    EXPECT_EQ(config.FindOneTimeScheduleByText("2011/03/24 08:05:00 - 2011/03/24 09:00:30", 0), 7);
    EXPECT_EQ(config.FindOneTimeScheduleByText("2011/03/24 08:05:00 - 2011/03/24 09:00:30", 1), -1);
    EXPECT_EQ(config.FindWeeklyScheduleByText("[ Mon Wed ] 08:00:00 - 09:30:00", 0), 9);
    EXPECT_EQ(config.FindWeeklyScheduleByText("[ Mon Wed ] 08:00:00 - 09:30:00", 1), -1);
    EXPECT_EQ(config.FindOneTimeScheduleByText("[ Mon Wed ] 08:00:00 - 09:30:00", 0), -1);
}

TEST(CameraConfigRulesTest, RecipientSlots) {
    CameraConfig config;
    for (size_t slot = 0; slot < 16; ++slot) {
        config.working.RecipientMailAddress[slot] = "r" + std::to_string(slot) + "@example.org";
    }
    EXPECT_EQ(config.FindFreeRecipientSlot("new@example.org"), -1);
    config.working.RecipientMailAddress[3] = "";
    config.working.RecipientMailAddress[7] = "";
    // With slots 3 and 7 free the higher one is chosen.
    EXPECT_EQ(config.FindFreeRecipientSlot("new@example.org"), 7);
    // An address already in the list gives -2, which callers can tell from -1 for a full list. The
    // comparison respects case, so the next line treats R0 as a new address.
    EXPECT_EQ(config.FindFreeRecipientSlot("r0@example.org"), -2);
    EXPECT_EQ(config.FindFreeRecipientSlot("R0@example.org"), 7);
    config.working.RecipientMailAddress[12] = "r0@example.org";
    // The address now stands in slots 0 and 12, and the last match is the one reported.
    EXPECT_EQ(config.FindRecipient("r0@example.org"), 12);
    EXPECT_EQ(config.FindRecipient("nobody@example.org"), -1);
}

TEST(CameraConfigRulesTest, CheckRecordPathDrives) {
    const wstest::TestFolder temp("record-drives");
    ASSERT_TRUE(temp.made());
    const std::string a = (temp / "rec-a").string();
    // Nothing creates this folder or its parent, so the check has to cope with paths that do not
    // exist yet.
    const std::string b = (temp / "rec-b" / "not-yet").string();
    struct Case {
        std::string first, second, third;
        int expected;
    };
    // The result is 0 when two of the paths share a drive and 1 otherwise. Empty paths are left
    // out of the comparison, which is why three empty ones give 1. Drive letters are compared as
    // written, so c: and C: count as different. The /proc rows rely on Linux mounting it as a file
    // system of its own.
    const Case cases[] = {
        {"C:\\Rec", "C:\\Rec2", "", 0}, {"C:\\Rec", "D:\\Rec", "", 1}, {"", "", "", 1},
        {"c:\\Rec", "C:\\Rec", "", 1},  {"", "D:\\a", "D:\\b", 0},     {a, b, "", 0},
        {a, "/proc/rec", "", 1},        {a, "", "/proc/x", 1},         {a, "C:\\Rec", "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraConfig::CheckRecordPathDrives(c.first, c.second, c.third), c.expected)
            << c.first << " | " << c.second << " | " << c.third;
    }
}

TEST(CameraConfigRulesTest, ResetOperations) {
    CameraConfig config;
    // This reference is read again after each reset below, so the resets must change the entry in
    // place.
    CameraEntry& c = config.working.cameras[4];
    setDirect(c);
    c.cam_hostname = "door.local";
    c.cam_type = 21;
    c.cam_model = 3;
    c.cam_port = 554;
    c.KX7752_DualMode = 2;
    c.Nyx_Enable = 1;
    c.Nyx_CameraID = "N";
    c.QX_Enable = 1;
    c.QX_CameraID = "123456789";
    c.QX_Password = "q";
    c.cam_mute = 0;
    c.cam_video_only = 1;
    // Clears the direct connection and the model but leaves the QX fields alone. The entry
    // therefore ends up as a QX camera; Nyx does not take precedence because its password was
    // never set.
    config.ResetCameraEntry(4);
    EXPECT_TRUE(c.cam_name.empty() && c.cam_ip.empty() && c.cam_hostname.empty() &&
                c.cam_login.empty() && c.cam_passwd.empty());
    EXPECT_EQ(c.cam_port, 80);
    EXPECT_EQ(c.cam_webport, 80);
    EXPECT_EQ(c.cam_type, 0);
    EXPECT_EQ(c.cam_model, 0);
    EXPECT_EQ(c.KX7752_DualMode, -1);
    EXPECT_EQ(c.QX_CameraID, "123456789");
    EXPECT_EQ(config.GetConnectionKind(4), ws::kKindQx);

    // Zero means success for these calls. QX and Nyx have to be cleared separately before the
    // camera counts as unconfigured.
    EXPECT_EQ(config.ClearQxSettings(4), 0);
    EXPECT_EQ(config.ClearNyxSettings(4), 0);
    EXPECT_EQ(c.QX_Enable, 0);
    EXPECT_TRUE(c.QX_Password.empty() && c.Nyx_CameraID.empty());
    EXPECT_EQ(config.GetConnectionKind(4), ws::kKindNone);

    // The defaults are muted with video allowed to carry sound, so both fields must flip from the
    // values set above.
    EXPECT_EQ(config.ResetAudioOptions(4), 0);
    EXPECT_EQ(c.cam_mute, 1);
    EXPECT_EQ(c.cam_video_only, 0);

    MotionRecordEntry& m = config.working.motion[4];
    m.EnableMotionRecord = 1;
    m.MotionRecordSecond = 60;
    m.InvokeAlarm = 1;
    m.InvokeMail = 1;
    EXPECT_EQ(config.ResetMotionRecordEntry(4), 0);
    EXPECT_EQ(m.EnableMotionRecord, 0);
    // The reset length is 10 seconds, not zero like the switches around it.
    EXPECT_EQ(m.MotionRecordSecond, 10);
    EXPECT_EQ(m.InvokeAlarm + m.InvokeMail, 0);
}

TEST(CameraConfigRulesTest, HttpMjpegStreamCountStaysWithinItsLimit) {
    CameraConfig config;
    std::vector<std::thread> threads;
    std::atomic<int> raised{0};
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&] {
            // The limit check and the increment must be one atomic step. If they were separate,
            // two threads could both see 7 and both go on, giving 9 streams.
            if (config.TryRaiseHttpMjpegStreamCount()) {
                ++raised;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Nobody lowers the count while the threads run, so exactly 8 of the 12 attempts succeed in
    // whatever order they come.
    EXPECT_EQ(raised, 8);
    EXPECT_EQ(config.HttpMjpegStreamCount(), 8);
    // Two more calls than there are streams: the count must stop at 0 and not reach -2, or later
    // raises would pass the limit.
    for (int i = 0; i < 10; ++i) {
        config.LowerHttpMjpegStreamCount();
    }
    EXPECT_EQ(config.HttpMjpegStreamCount(), 0);
}

TEST(CameraConfigRulesTest, TextReadersAlwaysGetAWholeText) {
    CameraConfig config;
    SharedText& name = config.working.cameras[0].cam_name;
    // The two texts differ in length and letters, so a read that mixed them would match neither.
    const std::string longName(200, 'x');
    name = "short";
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            name = (i % 2) ? std::string_view(longName) : std::string_view("short");
        }
        done = true;
    });
    while (!done) {
        // The copy fixes one state for both comparisons. Comparing the shared text twice could see
        // a different value each time.
        const std::string copy = name;
        ASSERT_TRUE(copy == "short" || copy == longName);
    }
    writer.join();
}

}  // namespace
