/*
 * Exercises the camera page's rule functions directly, with no dialog or widget: they take entry
 * data and return a count, a message key, a text or change flags, mostly checked against tables of
 * cases. The two tests of change flags and field checks compare plain entries, while the Apply
 * tests run the whole step on a CameraConfig. In those, working is filled first, SyncSavedCopy
 * brings editCopy level with it, and then editCopy is changed as the page would change it.
 * ApplyCameraSettings carries the edit into working and returns the channels whose tiles must act.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/config/ConfigTestSupport.h"
#include "viewer/config/CameraSettingsPageRules.h"

namespace {

using namespace ws::config;
using configtest::setDirect;

// The kinds sit on both sides of each edge: 10/11, 18/19, 33/34, 35/36 and 44/45. Kind 12 has two
// entries and kind 25 three, but brand 29 brings both down to none, while brand 28 leaves the
// three of kind 25 alone.
TEST(CameraSettingsPageRules, FormatBoxEntriesByModelKindAndBrand) {
    struct Case {
        int kind, brand, entries;
    };
    const Case cases[] = {{0, 0, 0},  {10, 0, 0},  {11, 0, 2},  {12, 0, 2}, {18, 0, 2}, {19, 0, 3},
                          {25, 0, 3}, {33, 0, 3},  {34, 0, 0},  {35, 0, 0}, {36, 0, 3}, {44, 0, 3},
                          {45, 0, 0}, {25, 29, 0}, {12, 29, 0}, {25, 28, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(VideoFormatEntryCount(c.kind, c.brand), c.entries)
            << "kind " << c.kind << " brand " << c.brand;
    }
}

// An empty key means the fields are accepted. Only the first failing check is reported, so the
// order of the checks is part of what the user sees.
TEST(CameraSettingsPageRules, ManualChecksInOrderWithTheirMessages) {
    struct Case {
        ManualCameraFields fields;
        int kind;
        std::string key;
    };
    // Passes all the checks, so a refusal in a case below comes from the field that the case
    // changes.
    const ManualCameraFields good{"Gate", "192.0.2.5", "80", "operator", "pw"};
    // Changes a copy, which keeps the good fields intact for the next case.
    auto with = [&](std::function<void(ManualCameraFields&)> change) {
        ManualCameraFields f = good;
        change(f);
        return f;
    };
    const Case cases[] = {
        {good, 2, ""},
        {with([](auto& f) { f.name.clear(); }), 2, "Message_CameraName_Format_Wrong"},
        {with([](auto& f) {
             // Name and port are both wrong here; the name's message wins, so the name is checked
             // before the port.
             f.name.clear();
             f.webPort = "0";
         }),
         2, "Message_CameraName_Format_Wrong"},
        {with([](auto& f) { f.webPort = "0"; }), 0, "Message_WebPortError"},
        {with([](auto& f) { f.webPort = "65536"; }), 0, "Message_WebPortError"},
        {with([](auto& f) { f.webPort = "8o"; }), 0, "Message_WebPortError"},
        {with([](auto& f) { f.webPort = ""; }), 0, "Message_WebPortError"},
        {with([](auto& f) { f.webPort = "65535"; }), 0, ""},
        {with([](auto& f) { f.login.clear(); }), 0, "Message_Username_Format_Wrong"},
        {with([](auto& f) {
             // With login and password both empty, the login is the one reported.
             f.login.clear();
             f.password.clear();
         }),
         0, "Message_Username_Format_Wrong"},
        {with([](auto& f) { f.password.clear(); }), 0, "Message_Password_Format_Wrong"},
        {with([](auto& f) { f.address = "camera.example/x?y"; }), 0,
         "Message_IPAddress_Format_Wrong"},
        {with([](auto& f) { f.address = "192.0.2"; }), 0, "Message_IPAddress_Format_Wrong"},
        {with([](auto& f) { f.address = " 192.0.2.5 "; }), 0, ""},
        // Not configured: nothing is checked.
        {ManualCameraFields{"", "", "", "", ""}, 2, ""},
        {ManualCameraFields{"", "  ", "0", "", ""}, 2, ""},
        // A complete remote mode skips the manual section.
        {with([](auto& f) { f.name.clear(); }), 1, ""},
        {with([](auto& f) { f.password.clear(); }), 3, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(ManualEntryError(c.fields, c.kind)), c.key)
            << c.fields.name << "|" << c.fields.address << "|" << c.fields.webPort << "|"
            << c.fields.login << " kind " << c.kind;
    }
}

// The flags read as follows: the first two go together and mean mark for reconnect and disconnect,
// the third connect, the fourth reset. A connection complete before and after an edit that matters
// gives {1, 1, 0, 0}, one that becomes complete gives {0, 0, 1, 0}, and one that stops being
// complete gives {0, 0, 0, 1}.
TEST(CameraSettingsPageRules, ChangeFlagsByOldAndNewEntry) {
    struct Case {
        const char* what;
        std::function<void(CameraEntry&)> before;
        std::function<void(CameraEntry&)> edit;
        ChangeFlags flags;
    };
    auto direct = [](CameraEntry& c) { setDirect(c, "Gate", "192.0.2.5"); };
    // Leaves a default entry, which counts as not configured.
    auto none = [](CameraEntry&) {};
    const Case cases[] = {
        {"unchanged", direct, none, {}},
        {"name only", direct, [](CameraEntry& c) { c.cam_name = "Yard"; }, {}},
        {"host name only", direct, [](CameraEntry& c) { c.cam_hostname = "x"; }, {}},
        {"address", direct, [](CameraEntry& c) { c.cam_ip = "192.0.2.6"; }, {1, 1, 0, 0}},
        {"web port", direct, [](CameraEntry& c) { c.cam_webport = 8080; }, {1, 1, 0, 0}},
        {"login", direct, [](CameraEntry& c) { c.cam_login = "admin"; }, {1, 1, 0, 0}},
        {"password", direct, [](CameraEntry& c) { c.cam_passwd = "S3cret"; }, {1, 1, 0, 0}},
        {"format", direct, [](CameraEntry& c) { c.KX7752_DualMode = 2; }, {1, 1, 0, 0}},
        {"address emptied", direct, [](CameraEntry& c) { c.cam_ip = ""; }, {0, 0, 0, 1}},
        {"completed",
         none,
         [](CameraEntry& c) { setDirect(c, "Gate", "192.0.2.5"); },
         {0, 0, 1, 0}},
        {"still incomplete", none, [](CameraEntry& c) { c.cam_ip = "192.0.2.5"; }, {}},
        {"to QX",
         direct,
         [](CameraEntry& c) {
             // The direct fields stay filled, but the camera is now reached through QX, so the
             // running connection has to be replaced.
             c.QX_Enable = 1;
             c.QX_CameraID = "001002003";
             c.QX_Password = "pw";
         },
         {1, 1, 0, 0}},
        {"QX password",
         [](CameraEntry& c) {
             c.QX_Enable = 1;
             c.QX_CameraID = "001002003";
             c.QX_Password = "pw";
         },
         [](CameraEntry& c) { c.QX_Password = "pw2"; },
         {1, 1, 0, 0}},
        {"QX unchanged but name typed",
         [](CameraEntry& c) {
             // The typed name plays no part in a QX connection, so the tile is left alone.
             c.QX_Enable = 1;
             c.QX_CameraID = "001002003";
             c.QX_Password = "pw";
         },
         [](CameraEntry& c) { c.cam_name = "x"; },
         {}},
        {"stale QX fields of a Nyx camera are dropped without a reconnect",
         [](CameraEntry& c) {
             // Nyx is the mode in use, so clearing the leftover QX identifier changes nothing
             // about the connection.
             c.Nyx_Enable = 1;
             c.Nyx_CameraID = "nyx-1";
             c.Nyx_Password = "pw";
             c.QX_CameraID = "001002003";
         },
         [](CameraEntry& c) { NormaliseRemoteAccess(c); },
         {}},
    };
    for (const Case& c : cases) {
        CameraEntry working;
        c.before(working);
        // Copying after the before step makes the edit the only difference between the two
        // entries.
        CameraEntry edited = working;
        c.edit(edited);
        EXPECT_EQ(DecideChangeFlags(working, edited), c.flags) << c.what;
    }
}

TEST(CameraSettingsPageRules, ApplyNormalisesRemoteModesBeforeTheFlags) {
    CameraConfig config;
    // Channel 1: the Nyx radio checked with empty Nyx fields over a complete address.
    setDirect(config.working.cameras[1], "Gate", "192.0.2.5");
    // Channel 2: QX set up for a direct camera.
    setDirect(config.working.cameras[2], "Yard", "192.0.2.6");
    // Without this, editCopy would not hold the two cameras set up above, and the edits below
    // would start from empty entries.
    config.SyncSavedCopy();
    config.editCopy.cameras[1].Nyx_Enable = 1;
    config.editCopy.cameras[2].QX_Enable = 1;
    config.editCopy.cameras[2].QX_CameraID = "001002003";
    config.editCopy.cameras[2].QX_Password = "pw";
    // Channel 3: a stale Nyx identifier with the mode off.
    config.editCopy.cameras[3].Nyx_CameraID = "old";

    // Unusable remote modes must be resolved before old and new are compared, because the result
    // decides between a reset and a reconnect.
    const ChannelActions actions = ApplyCameraSettings(config);

    // Only the reset of channel 1 and the reconnect of channel 2; channels 0, 3, 4 and 15
    // ask for nothing.
    EXPECT_EQ(actions, (ChannelActions{{1, {0, 0, 0, 1}}, {2, {1, 1, 0, 0}}}));
    // Nyx without identifier is no connection, and the old address does not take over again: the
    // channel ends up unconfigured, hence its reset.
    const CameraEntry& nyx = config.working.cameras[1];
    EXPECT_EQ(config.GetConnectionKind(1), ws::kKindNone);
    EXPECT_TRUE(nyx.cam_ip.empty());

    // The manual fields are emptied, yet the channel is reconnected and not reset, since QX is
    // itself a complete connection.
    const CameraEntry& qx = config.working.cameras[2];
    EXPECT_EQ(config.GetConnectionKind(2), ws::kKindQx);
    EXPECT_TRUE(qx.cam_name.empty());
    EXPECT_TRUE(qx.cam_ip.empty());
    EXPECT_TRUE(qx.cam_login.empty());
    EXPECT_TRUE(qx.cam_passwd.empty());
    EXPECT_EQ(qx.cam_type, 0);

    // Cleaned up as well, though the channel is missing from the actions above.
    EXPECT_TRUE(config.working.cameras[3].Nyx_CameraID.empty());
}

TEST(CameraSettingsPageRules, ApplyWithoutChangeAsksNothingAndDropsPendingReconnects) {
    CameraConfig config;
    setDirect(config.working.cameras[5], "Gate", "192.0.2.5");
    // One flag is on a configured channel and one on an empty channel, so the clearing cannot
    // depend on the channel being in use.
    config.working.cameras[5].reconnectFlag = 1;
    config.working.cameras[9].reconnectFlag = 1;
    config.SyncSavedCopy();
    EXPECT_TRUE(ApplyCameraSettings(config).empty());
    for (const CameraEntry& c : config.working.cameras) {
        EXPECT_EQ(c.reconnectFlag, 0);
    }
}

// These three fields do not belong to the camera page, so applying it must leave the values in
// working as they are.
TEST(CameraSettingsPageRules, ApplyLeavesPortMuteAndVideoOnlyToOthers) {
    CameraConfig config;
    setDirect(config.working.cameras[0], "Gate", "192.0.2.5");
    config.working.cameras[0].cam_port = 4321;
    config.working.cameras[0].cam_mute = 1;
    config.SyncSavedCopy();
    // Every value differs from the one in working, so a field copied by mistake would show below.
    config.editCopy.cameras[0].cam_port = 1;
    config.editCopy.cameras[0].cam_mute = 0;
    config.editCopy.cameras[0].cam_video_only = 1;
    ApplyCameraSettings(config);
    EXPECT_EQ(config.working.cameras[0].cam_port, 4321);
    EXPECT_EQ(config.working.cameras[0].cam_mute, 1);
    EXPECT_EQ(config.working.cameras[0].cam_video_only, 0);
}

// Codes 36 and 44, the ends of a range, are stored 17 lower as 19 and 27, and 40 becomes 23; 35
// and 45 just outside are kept. A reported web port of 0 is stored as 80.
TEST(CameraSettingsPageRules, TakingAFoundCameraOver) {
    struct Case {
        uint8_t code;
        uint16_t webPort;
        int kind;
        uint16_t storedPort;
    };
    const Case cases[] = {{40, 0, 23, 80}, {36, 8080, 19, 8080}, {44, 81, 27, 81},
                          {35, 0, 35, 80}, {20, 0, 20, 80},      {45, 0, 45, 80}};
    for (const Case& c : cases) {
        ws::DiscoveredDevice device;
        device.name = "Lobby";
        device.address = {192, 0, 2, 17};
        device.modelKind = c.code;
        device.brand = 3;
        device.webPort = c.webPort;
        CameraEntry camera;
        // Starts at a nonzero format so that the 0 expected below proves the take-over resets it.
        camera.KX7752_DualMode = 2;
        TakeDiscoveredDevice(camera, device, "admin", "7095");
        EXPECT_EQ(camera.cam_type, c.kind) << int(c.code);
        EXPECT_EQ(camera.cam_webport, c.storedPort);
        EXPECT_EQ(camera.cam_model, 3);
        EXPECT_EQ(camera.cam_ip.get(), "192.0.2.17");
        EXPECT_EQ(camera.cam_hostname.get(), "192.0.2.17");
        EXPECT_EQ(camera.cam_name.get(), "Lobby");
        EXPECT_EQ(camera.cam_login.get(), "admin");
        EXPECT_EQ(camera.cam_passwd.get(), "7095");
        EXPECT_EQ(camera.KX7752_DualMode, 0);
    }
}

TEST(CameraSettingsPageRules, NamesFromTheNetworkLoseControlCharacters) {
    // Line breaks and the tab vanish while printable characters stay, so a name always fits on one
    // line of the settings file.
    EXPECT_EQ(DiscoveredNameText("Hall\r\n[Global]\trec_path1=/"), "Hall[Global]rec_path1=/");
    EXPECT_EQ(DiscoveredNameText("Caf\xE9"), "Caf\xC3\xA9");  // CP1252 e acute
    // Text that is already valid UTF-8 must not be converted a second time.
    EXPECT_EQ(DiscoveredNameText("Caf\xC3\xA9"), "Caf\xC3\xA9");
    // The literal is split because a hex escape takes in all following hex digits, and B is one.
    EXPECT_EQ(DiscoveredNameText(std::string("A\x7F"
                                             "B",
                                             3)),
              "AB");
}

}  // namespace
