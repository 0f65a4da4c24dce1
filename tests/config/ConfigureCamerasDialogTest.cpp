/*
 * Drives the real camera configuration dialog with simulated keys and clicks, then checks the
 * three places where an OK leaves its mark: the working configuration, the settings file and the
 * operations asked of the channel tiles. The fixture owns the configuration, search, message box
 * and recorded tiles, and open() builds a dialog that refers to them. A test therefore prepares
 * the configuration and the selected tile first, opens, edits, presses OK and only then compares.
 * Where one test opens several dialogs in turn, it destroys the old one before changing the state
 * it refers to.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/support/TestFolder.h"
#include "viewer/config/CameraSettingsPage.h"
#include "viewer/config/CameraSettingsPageRules.h"
#include "viewer/config/ConfigureCamerasDialog.h"
#include "viewer/shell/ModelNameTable.h"

namespace {

using configtest::english;
using configtest::setDirect;
using Page = CAdvanceConfigSetting;

// The tile operations the dialog's OK asks for, as "m3" (mark the reconnect), "d3"
// (disconnect), "r3" (reset), "c3" (connect).
class RecordedTiles : public ConfigureCamerasChannels {
  public:
    // No tile is selected at -1, because no channel has that number.
    int selected = -1;
    std::vector<std::string> calls;
    bool TileSelected(int channel) const override { return channel == selected; }
    void MarkReconnect(int channel) override { calls.push_back("m" + std::to_string(channel)); }
    void OnDisconnect(int channel) override { calls.push_back("d" + std::to_string(channel)); }
    void OnReset(int channel) override { calls.push_back("r" + std::to_string(channel)); }
    void OnConnect(int channel) override { calls.push_back("c" + std::to_string(channel)); }
};

// A page of another tab that records what the dialog asks of it.
class RecordingPage : public configtest::LoggingPage {
  public:
    using LoggingPage::LoggingPage;
    // The channel number is taken at the time of the call, so the log also shows whether the page
    // had already been moved to the new channel.
    void OnInitDialog() override { Log("init" + std::to_string(channelIndex())); }
    void LoadChannel() override { Log("load" + std::to_string(channelIndex())); }
};

// Holds everything the dialog refers to, so that a test body only has to state its edits and
// expectations.
class ConfigureCamerasDialogTest : public ::testing::Test {
  public:
    void SetUp() override {
        // Qt needs its application object before the first widget is created.
        wstest::TestApplication();
        ASSERT_TRUE(folder_.made());
        config.working.m_strFileName = (folder_ / "rivud.ini").string();
        config.loaded = 1;
        for (CameraEntry& camera : config.working.cameras) {
            camera.cam_webport = 80;  // as the settings file gives an unconfigured channel
        }
        // A configured bystander: tests that edit another channel can check that this one stays as
        // it was.
        setDirect(config.working.cameras[7], "Other", "192.0.2.77");
    }
    // Destroys the dialog while the objects it refers to are still alive.
    void TearDown() override { dialog.reset(); }

    // The dialog's boxes go to boxes when given, else to messages.
    void open(ConfigureCamerasPageSlots pages = {}, ws::MessageBoxService* boxes = nullptr) {
        // The selected tile is asked for through a callback, so tiles.selected has to be set
        // before open() to decide the starting channel.
        dialog = std::make_unique<DialogConfigCamera>(
            config, configtest::englishTexts(), boxes ? *boxes : messages, discovery,
            [this](int channel) { return tiles.TileSelected(channel); }, pages);
        // Widgets report isVisible() only once their window is shown, and the format box test
        // relies on that.
        dialog->show();
    }
    template <class Widget>
    Widget* control(int id) const {
        // Controls carry their numeric id as object name. A missing one is reported with that id
        // and returned as null.
        Widget* widget = dialog->findChild<Widget*>(QString::number(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }
    QLineEdit* edit(int id) const { return control<QLineEdit>(id); }
    // Clears the field and then types key by key, as a user would. Deleting separately matters for
    // an empty text, which would send no keys and leave the old content in place.
    void type(int id, const QString& text) const {
        QLineEdit* field = edit(id);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    void click(int id) const { QTest::mouseClick(control<QAbstractButton>(id), Qt::LeftButton); }
    // Plays the part of the dialog's caller: the tiles are operated only after an accepted OK. A
    // refused one leaves tiles.calls untouched.
    void pressOk() {
        click(DialogConfigCamera::kOk);
        if (dialog->result() == QDialog::Accepted) {
            DialogConfigCamera::RunChannelOperations(dialog->channelActions(), tiles);
        }
    }
    bool accepted() const { return dialog->result() == QDialog::Accepted; }
    // SetUp only names the path, so the file exists once something has saved the configuration.
    bool fileWritten() const { return std::filesystem::exists(folder_ / "rivud.ini"); }
    ws::platform::IniFile file() const {
        return ws::platform::IniFile::load(folder_ / "rivud.ini");
    }
    // Reads the file without the ini parser, so a search for a plain password covers every byte of
    // it.
    std::string fileBytes() const {
        std::ifstream in(folder_ / "rivud.ini", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // The change the accepted OK asks of the channel's tile (none when it asks nothing).
    ws::config::ChangeFlags actionOf(int channel) const {
        // Only channels with something to do are listed, so a channel that is not found yields
        // all-zero flags.
        for (const ws::config::ChannelAction& action : dialog->channelActions()) {
            if (action.channel == channel) {
                return action.change;
            }
        }
        return {};
    }

    CameraConfig config;
    // Starts with loopback options; the tests feed it replies through Dispatch.
    ws::LanDiscovery discovery{{}, configtest::loopbackSearch()};
    ws::HeadlessMessageBoxService messages;
    RecordedTiles tiles;
    std::unique_ptr<DialogConfigCamera> dialog;
    const wstest::TestFolder folder_{"configure-cameras"};
};

// Each case edits channel 3 in a fresh dialog and follows the edit to all its results: flags, tile
// calls in order, and stored values.
TEST_F(ConfigureCamerasDialogTest, OkWritesAndFlagsExactlyTheEditedChannel) {
    struct Case {
        const char* what;
        std::function<void(CameraEntry&)> before;
        std::function<void(ConfigureCamerasDialogTest&)> edit;
        ws::config::ChangeFlags flags;
        std::vector<std::string> calls;
        std::function<void(const ws::platform::IniFile&)> stored;
    };
    auto direct = [](CameraEntry& c) { setDirect(c, "Gate", "192.0.2.5"); };
    // A key that is absent must not look like an empty value: the emptied address is expected to
    // be stored as an empty string.
    auto key = [](const ws::platform::IniFile& ini, const char* name) {
        return ini.value("cam3", name).value_or("<missing>");
    };
    const Case cases[] = {
        {"name",
         direct,
         [](auto& t) { t.type(Page::kNameEdit, "Yard"); },
         {},
         {},
         [&](const auto& ini) { EXPECT_EQ(key(ini, "cam_name"), "Yard"); }},
        {"address",
         direct,
         [](auto& t) { t.type(Page::kAddressEdit, "192.0.2.6"); },
         {1, 1, 0, 0},
         {"m3", "d3"},
         [&](const auto& ini) {
             // The page has a single address field, and its text goes to both keys.
             EXPECT_EQ(key(ini, "cam_ip"), "192.0.2.6");
             EXPECT_EQ(key(ini, "cam_hostname"), "192.0.2.6");
         }},
        {"web port",
         direct,
         [](auto& t) { t.type(Page::kWebPortEdit, "8080"); },
         {1, 1, 0, 0},
         {"m3", "d3"},
         [&](const auto& ini) { EXPECT_EQ(key(ini, "cam_webport"), "8080"); }},
        {"login",
         direct,
         [](auto& t) { t.type(Page::kLoginEdit, "viewer"); },
         {1, 1, 0, 0},
         {"m3", "d3"},
         [&](const auto& ini) { EXPECT_EQ(key(ini, "cam_login"), "viewer"); }},
        {"password",
         direct,
         [](auto& t) { t.type(Page::kPasswordEdit, "n3wPass"); },
         {1, 1, 0, 0},
         {"m3", "d3"},
         [&](const auto& ini) {
             // Position 0 from this rfind means the stored value starts with the marker. What
             // follows the marker is not compared.
             EXPECT_EQ(key(ini, "cam_passwd")
                           .rfind(std::string(CameraConfig::ProtectedPasswordMarker()), 0),
                       0u);
         }},
        {"format",
         direct,
         [](auto& t) { t.template control<QComboBox>(Page::kFormatBox)->setCurrentIndex(2); },
         {1, 1, 0, 0},
         {"m3", "d3"},
         [&](const auto& ini) { EXPECT_EQ(key(ini, "KX7752_DualMode"), "2"); }},
        {"address emptied",
         direct,
         [](auto& t) { t.type(Page::kAddressEdit, ""); },
         {0, 0, 0, 1},
         {"r3"},
         [&](const auto& ini) { EXPECT_EQ(key(ini, "cam_ip"), ""); }},
        {"new camera",
         [](CameraEntry&) {},
         [](auto& t) {
             // The four fields together make the entry complete. Because it was incomplete before,
             // the tile connects and has nothing to disconnect.
             t.type(Page::kNameEdit, "New");
             t.type(Page::kAddressEdit, "192.0.2.9");
             t.type(Page::kLoginEdit, "operator");
             t.type(Page::kPasswordEdit, "pw");
         },
         {0, 0, 1, 0},
         {"c3"},
         [&](const auto& ini) { EXPECT_EQ(key(ini, "cam_ip"), "192.0.2.9"); }},
        {"to QX",
         direct,
         [](auto& t) {
             // The radio comes first, because the QX fields accept input only while their mode is
             // chosen.
             t.click(Page::kQxRadio);
             t.type(Page::kQxIdEdit, "001002003");
             t.type(Page::kQxPasswordEdit, "qxpw");
         },
         {1, 1, 0, 0},
         {"m3", "d3"},
         [&](const auto& ini) {
             // Switching to QX also empties the manual section in the file, so the old address
             // does not linger there.
             EXPECT_EQ(key(ini, "QX_Enable"), "1");
             EXPECT_EQ(key(ini, "QX_CameraID"), "001002003");
             EXPECT_EQ(key(ini, "cam_ip"), "");
             EXPECT_EQ(key(ini, "cam_name"), "");
             EXPECT_EQ(key(ini, "cam_type"), "0");
         }},
        {"Nyx without identifier",
         direct,
         [](auto& t) { t.click(Page::kNyxRadio); },
         {0, 0, 0, 1},
         {"r3"},
         [&](const auto& ini) { EXPECT_EQ(key(ini, "cam_ip"), ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts every case from an empty channel, since the previous case's OK has changed the
        // working configuration.
        config.working.cameras[3] = CameraEntry{};
        config.working.cameras[3].cam_webport = 80;
        c.before(config.working.cameras[3]);
        // With the old file gone, fileWritten() below proves that this case saved.
        std::filesystem::remove(folder_ / "rivud.ini");
        tiles.calls.clear();
        // Makes the dialog open on channel 3, the one stored in section cam3.
        tiles.selected = 3;
        open();
        c.edit(*this);
        pressOk();
        ASSERT_TRUE(accepted());
        EXPECT_TRUE(messages.texts().empty());
        // An edit that asks nothing of the tile, such as a new name, must leave the list empty. An
        // entry for channel 3 with zero flags would not compare equal.
        const ws::config::ChannelActions expected = c.flags == ws::config::ChangeFlags{}
                                                        ? ws::config::ChannelActions{}
                                                        : ws::config::ChannelActions{{3, c.flags}};
        EXPECT_EQ(dialog->channelActions(), expected);
        EXPECT_EQ(tiles.calls, c.calls);
        ASSERT_TRUE(fileWritten());
        const auto ini = file();
        c.stored(ini);
        // The bystander must survive both in the file and in memory.
        EXPECT_EQ(ini.value("cam7", "cam_ip").value_or(""), "192.0.2.77");
        EXPECT_EQ(config.working.cameras[7].cam_ip.get(), "192.0.2.77");
        // The first text is the password typed in one case, the second the default that setDirect
        // stores for the cameras here. Neither may appear in readable form.
        EXPECT_EQ(fileBytes().find("n3wPass"), std::string::npos);
        EXPECT_EQ(fileBytes().find("s3cret"), std::string::npos);
        dialog.reset();
    }
}

// The edits are valid and would be accepted by OK, so it is the cancel alone that keeps them out
// of memory and file.
TEST_F(ConfigureCamerasDialogTest, CancelWritesNothing) {
    setDirect(config.working.cameras[0], "Gate", "192.0.2.5");
    open();
    type(Page::kNameEdit, "Yard");
    type(Page::kAddressEdit, "192.0.2.6");
    click(DialogConfigCamera::kCancel);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(fileWritten());
    EXPECT_EQ(config.working.cameras[0].cam_name.get(), "Gate");
    EXPECT_EQ(config.working.cameras[0].cam_ip.get(), "192.0.2.5");
    EXPECT_TRUE(dialog->channelActions().empty());
}

TEST_F(ConfigureCamerasDialogTest, EscapeCancels) {
    setDirect(config.working.cameras[0], "Gate", "192.0.2.5");
    open();
    type(Page::kNameEdit, "Yard");
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(fileWritten());
    EXPECT_EQ(config.working.cameras[0].cam_name.get(), "Gate");
}

TEST_F(ConfigureCamerasDialogTest, AnAddressWithoutHostNameSurvivesOk) {
    setDirect(config.working.cameras[0], "Gate", "192.0.2.5");
    // An entry can hold an address with no host name. The page must then show the address, because
    // OK stores what the field shows, and an empty field would reset the channel.
    config.working.cameras[0].cam_hostname = "";
    open();
    EXPECT_EQ(edit(Page::kAddressEdit)->text(), QStringLiteral("192.0.2.5"));
    pressOk();
    ASSERT_TRUE(accepted());
    // Filling in the missing host name is no change of connection, so the running camera is not
    // disturbed.
    EXPECT_TRUE(dialog->channelActions().empty());
    EXPECT_TRUE(tiles.calls.empty());
    EXPECT_EQ(config.working.cameras[0].cam_hostname.get(), "192.0.2.5");
}

TEST_F(ConfigureCamerasDialogTest, EnterInAFieldIsOk) {
    setDirect(config.working.cameras[0], "Gate", "192.0.2.5");
    open();
    type(Page::kNameEdit, "Yard");
    // Works through the dialog's default button, which is OK.
    QTest::keyClick(edit(Page::kNameEdit), Qt::Key_Return);
    EXPECT_TRUE(accepted());
    EXPECT_EQ(config.working.cameras[0].cam_name.get(), "Yard");
    EXPECT_TRUE(fileWritten());
}

TEST_F(ConfigureCamerasDialogTest, InvalidEntryIsRefusedWithItsMessage) {
    struct Case {
        std::function<void(ConfigureCamerasDialogTest&)> edit;
        const char* key;
    };
    const Case cases[] = {
        {[](auto& t) { t.type(Page::kNameEdit, ""); }, "Message_CameraName_Format_Wrong"},
        {[](auto& t) { t.type(Page::kWebPortEdit, "0"); }, "Message_WebPortError"},
        {[](auto& t) { t.type(Page::kWebPortEdit, "70000"); }, "Message_WebPortError"},
        {[](auto& t) { t.type(Page::kLoginEdit, ""); }, "Message_Username_Format_Wrong"},
        {[](auto& t) { t.type(Page::kPasswordEdit, ""); }, "Message_Password_Format_Wrong"},
        {[](auto& t) { t.type(Page::kAddressEdit, "gate.example/cgi?x"); },
         "Message_IPAddress_Format_Wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A box service for each case keeps the messages of one case out of the next. It dies at
        // the end of the round, so the dialog that refers to it is reset before then.
        ws::HeadlessMessageBoxService boxes;
        setDirect(config.working.cameras[0], "Gate", "192.0.2.5");
        open({}, &boxes);
        c.edit(*this);
        // Motion and audio pages must not have applied anything either.
        pressOk();
        EXPECT_FALSE(accepted());
        // Comparing the whole list also proves that a single message was shown.
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{english("AdvanceConfigSetting", c.key)});
        // The expected text above comes from the same language lookup, so a key missing from the
        // file could agree with itself. This rules that out.
        EXPECT_NE(english("AdvanceConfigSetting", c.key), "No Value Found");
        EXPECT_FALSE(fileWritten());
        EXPECT_EQ(config.working.cameras[0].cam_ip.get(), "192.0.2.5");
        EXPECT_TRUE(tiles.calls.empty());
        dialog.reset();
    }
}

// With no address there is nothing to validate, so the empty name and login are no error. OK still
// saves the file, but no tile is touched.
TEST_F(ConfigureCamerasDialogTest, AnEmptyChannelIsAccepted) {
    open();
    pressOk();
    EXPECT_TRUE(accepted());
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_TRUE(fileWritten());
    EXPECT_TRUE(tiles.calls.empty());
}

// The camera page is checked before any page applies, so one wrong field keeps the edits of all
// tabs back.
TEST_F(ConfigureCamerasDialogTest, RefusedOkAppliesNoOtherPage) {
    std::vector<std::string> log;
    ConfigureCamerasPageSlots pages;
    // The page is created with the dialog's widget as its parent, and Qt deletes children along
    // with their parent.
    pages.audioPage = [&](QWidget* parent) { return new RecordingPage("audio", log, parent); };
    pages.motionPage = [&](QWidget* parent) { return new RecordingPage("motion", log, parent); };
    open(pages);
    // Opening has already logged the init calls; from here on only what OK causes counts.
    log.clear();
    type(Page::kAddressEdit, "192.0.2.5");  // an address without a name
    pressOk();
    EXPECT_FALSE(accepted());
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(fileWritten());

    // The same dialog is still open after the refusal and can be corrected. Without an address the
    // channel counts as not configured and passes.
    type(Page::kAddressEdit, "");
    pressOk();
    EXPECT_TRUE(accepted());
    // Both pages apply exactly once, motion before audio, although the audio slot is assigned
    // first above.
    EXPECT_EQ(log, (std::vector<std::string>{"motion.apply", "audio.apply"}));
}

TEST_F(ConfigureCamerasDialogTest, OpensOnTheSelectedTileAndMovesEveryPage) {
    std::vector<std::string> log;
    ConfigureCamerasPageSlots pages;
    pages.schedulePage = [&](QWidget* parent) {
        return new RecordingPage("schedule", log, parent);
    };
    // The dialog reads the selection while it opens, so this has to come before open().
    tiles.selected = 4;
    setDirect(config.working.cameras[4], "Fifth", "192.0.2.45");
    open(pages);
    auto* list = control<QListWidget>(DialogConfigCamera::kChannelList);
    EXPECT_EQ(list->count(), 16);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Channel 1"));
    EXPECT_EQ(list->currentRow(), 4);
    EXPECT_EQ(dialog->cameraPage()->channelIndex(), 4);
    EXPECT_EQ(edit(Page::kNameEdit)->text(), QStringLiteral("Fifth"));
    // A page is initialised already standing on the starting channel and gets no extra load for
    // it.
    EXPECT_EQ(log, std::vector<std::string>{"schedule.init4"});
    auto* tabs = control<QTabWidget>(DialogConfigCamera::kTabControl);
    // The camera tab is always there; of the other tabs only the one whose slot is filled appears.
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Camera"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Schedule Recording"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Configure Cameras"));

    // Rows count from 0 and titles from 1: row 9 moves the pages to channel index 9, and the group
    // title ends in 10.
    list->setCurrentRow(9);
    EXPECT_EQ(dialog->cameraPage()->channelIndex(), 9);
    EXPECT_EQ(dialog->page(DialogConfigCamera::kScheduleTab)->channelIndex(), 9);
    EXPECT_EQ(log.back(), "schedule.load9");
    EXPECT_TRUE(control<QGroupBox>(Page::kConfigurationGroup)->title().endsWith(" 10"));

    dialog.reset();
    // With no tile selected the dialog falls back to the first channel.
    tiles.selected = -1;
    open();
    EXPECT_EQ(control<QListWidget>(DialogConfigCamera::kChannelList)->currentRow(), 0);
}

TEST_F(ConfigureCamerasDialogTest, RefusedChannelSwitchKeepsEveryPageOnTheChannel) {
    std::vector<std::string> log;
    ConfigureCamerasPageSlots pages;
    pages.motionPage = [&](QWidget* parent) { return new RecordingPage("motion", log, parent); };
    open(pages);
    // An address without a name makes the entry invalid, so the page cannot be left.
    type(Page::kAddressEdit, "192.0.2.5");
    auto* list = control<QListWidget>(DialogConfigCamera::kChannelList);
    list->setCurrentRow(5);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{english(
                                    "AdvanceConfigSetting", "Message_CameraName_Format_Wrong")});
    // The list had already moved to row 5 and must be put back, or it would name a different
    // channel from the one the pages show. The typed text stays for correction.
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(dialog->cameraPage()->channelIndex(), 0);
    EXPECT_EQ(dialog->page(DialogConfigCamera::kMotionTab)->channelIndex(), 0);
    EXPECT_EQ(edit(Page::kAddressEdit)->text(), QStringLiteral("192.0.2.5"));
}

TEST_F(ConfigureCamerasDialogTest, EditsOfSeveralChannelsApplyTogether) {
    setDirect(config.working.cameras[1], "One", "192.0.2.1");
    setDirect(config.working.cameras[2], "Two", "192.0.2.2");
    open();
    auto* list = control<QListWidget>(DialogConfigCamera::kChannelList);
    // Leaving a channel keeps its edits in the edit copy. Nothing reaches the working
    // configuration before OK.
    list->setCurrentRow(1);
    type(Page::kPasswordEdit, "changed");
    list->setCurrentRow(2);
    type(Page::kNameEdit, "Renamed");
    list->setCurrentRow(1);
    // Coming back shows the edited password, not the one still held in working.
    EXPECT_EQ(edit(Page::kPasswordEdit)->text(), QStringLiteral("changed"));
    pressOk();
    ASSERT_TRUE(accepted());
    // The password of channel 1 needs a new connection. The rename of channel 2 is applied too,
    // but leaves its tile alone.
    EXPECT_EQ(tiles.calls, (std::vector<std::string>{"m1", "d1"}));
    EXPECT_EQ(config.working.cameras[1].cam_passwd.get(), "changed");
    EXPECT_EQ(config.working.cameras[2].cam_name.get(), "Renamed");
    EXPECT_EQ(actionOf(2), ws::config::ChangeFlags{});
}

// The channels are edited in the order 6, 2, 4, yet the tiles are operated as 2, 4, 6. Every kind
// of operation occurs once: reconnect for the changed port, connect for the completed entry, reset
// for the emptied one.
TEST_F(ConfigureCamerasDialogTest, OkOperatesTheTilesInChannelOrder) {
    setDirect(config.working.cameras[2], "Two", "192.0.2.2");
    setDirect(config.working.cameras[6], "Six", "192.0.2.6");
    open();
    auto* list = control<QListWidget>(DialogConfigCamera::kChannelList);
    list->setCurrentRow(6);
    type(Page::kAddressEdit, "");
    list->setCurrentRow(2);
    type(Page::kWebPortEdit, "81");
    list->setCurrentRow(4);
    type(Page::kNameEdit, "Four");
    type(Page::kAddressEdit, "192.0.2.4");
    type(Page::kLoginEdit, "operator");
    type(Page::kPasswordEdit, "pw");
    pressOk();
    ASSERT_TRUE(accepted());
    EXPECT_EQ(tiles.calls, (std::vector<std::string>{"m2", "d2", "c4", "r6"}));
}

TEST_F(ConfigureCamerasDialogTest, RemoteModeRadiosEnableTheirSection) {
    struct Case {
        int nyxEnable, qxEnable;
        int checked;
    };
    // The last case has both remote modes switched on; Nyx then takes precedence.
    const Case cases[] = {{1, 0, Page::kNyxRadio},
                          {0, 1, Page::kQxRadio},
                          {0, 0, Page::kManualRadio},
                          {1, 1, Page::kNyxRadio}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checked);
        CameraEntry& camera = config.working.cameras[0];
        camera = CameraEntry{};
        camera.Nyx_Enable = c.nyxEnable;
        // Both remote sections are filled in all cases, so the enable values alone decide which
        // radio is checked.
        camera.Nyx_CameraID = "nyx-1";
        camera.Nyx_Password = "nyxpw";
        camera.QX_Enable = c.qxEnable;
        camera.QX_CameraID = "001002003";
        camera.QX_Password = "qxpw";
        open();
        for (int radio : {Page::kNyxRadio, Page::kQxRadio, Page::kManualRadio}) {
            EXPECT_EQ(control<QRadioButton>(radio)->isChecked(), radio == c.checked) << radio;
        }
        // One or two controls stand for each section: the chosen section is enabled and the other
        // two are not.
        EXPECT_EQ(edit(Page::kNyxIdEdit)->isEnabled(), c.checked == Page::kNyxRadio);
        EXPECT_EQ(edit(Page::kQxPasswordEdit)->isEnabled(), c.checked == Page::kQxRadio);
        EXPECT_EQ(edit(Page::kNameEdit)->isEnabled(), c.checked == Page::kManualRadio);
        EXPECT_EQ(control<QTreeWidget>(Page::kSearchList)->isEnabled(),
                  c.checked == Page::kManualRadio);
        EXPECT_EQ(edit(Page::kNyxPasswordEdit)->echoMode(), QLineEdit::Password);
        EXPECT_EQ(edit(Page::kPasswordEdit)->echoMode(), QLineEdit::Password);
        pressOk();
        EXPECT_TRUE(accepted());
        // Opening and confirming without an edit must not disturb a tile, not even where both
        // modes were on and the QX part is dropped.
        EXPECT_TRUE(dialog->channelActions().empty());
        dialog.reset();
    }
}

TEST_F(ConfigureCamerasDialogTest, FormatBoxFollowsTheModel) {
    struct Case {
        int kind, brand, format;
        int entries;  // 0: hidden
        int shown;    // the box's selection
        int stored;   // KX7752_DualMode after OK
    };
    // Kind 12 offers two entries, so its stored format 2 lies outside the box and falls back to
    // entry 0, which OK then stores. Format -1 on kind 25 ends at 0 in the same way. Where the box
    // is hidden, as for brand 29 or kind 5, OK stores 0 as well, and this counts as a change if
    // the entry held something else.
    const Case cases[] = {{12, 0, 1, 2, 1, 1},  {25, 0, 2, 3, 2, 2},  {25, 29, 2, 0, -1, 0},
                          {5, 0, -1, 0, -1, 0}, {25, 0, -1, 3, 0, 0}, {12, 0, 2, 2, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.brand << "/" << c.format);
        setDirect(config.working.cameras[0], "Gate", "192.0.2.5", "operator", "pw", 80, c.kind,
                  c.brand, c.format);
        open();
        auto* box = control<QComboBox>(Page::kFormatBox);
        // Box and label must appear and disappear together.
        EXPECT_EQ(box->isVisible(), c.entries > 0);
        EXPECT_EQ(control<QLabel>(Page::kFormatLabel)->isVisible(), c.entries > 0);
        if (c.entries > 0) {
            EXPECT_EQ(box->count(), c.entries);
            EXPECT_EQ(box->itemText(0), QStringLiteral("MJPEG"));
            EXPECT_EQ(box->currentIndex(), c.shown);
        }
        pressOk();
        ASSERT_TRUE(accepted());
        EXPECT_EQ(config.working.cameras[0].KX7752_DualMode, c.stored);
        // A changed format reconnects, once.
        EXPECT_EQ(actionOf(0).disconnect, c.stored != c.format ? 1 : 0);
        tiles.calls.clear();
        dialog.reset();
    }
}

TEST_F(ConfigureCamerasDialogTest, ResetClearsTheManualSection) {
    setDirect(config.working.cameras[0], "Gate", "192.0.2.5");
    // A leftover identifier with QX off must not keep the channel alive once the manual section is
    // cleared.
    config.working.cameras[0].QX_CameraID = "001002003";
    open();
    click(Page::kResetButton);
    EXPECT_EQ(edit(Page::kNameEdit)->text(), QString());
    EXPECT_EQ(edit(Page::kAddressEdit)->text(), QString());
    // The port returns to its default of 80 instead of becoming empty.
    EXPECT_EQ(edit(Page::kWebPortEdit)->text(), QStringLiteral("80"));
    EXPECT_EQ(edit(Page::kPasswordEdit)->text(), QString());
    pressOk();
    ASSERT_TRUE(accepted());
    // The channel was configured before and no longer is, so its tile is reset, not disconnected.
    EXPECT_EQ(tiles.calls, std::vector<std::string>{"r0"});
}

TEST_F(ConfigureCamerasDialogTest, TakingOverAFoundCamera) {
    struct Case {
        uint8_t code;
        uint16_t webPort;
        int kind;
        const char* port;
    };
    // Codes 40 and 44 are stored as kinds 23 and 27, while 25 is kept. The web port falls back to
    // 80 when the camera reports 0.
    const Case cases[] = {{40, 0, 23, "80"}, {25, 8081, 25, "8081"}, {44, 0, 27, "80"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        open();
        configtest::FakeCamera camera;
        camera.modelCode = c.code;
        camera.webPort = c.webPort;
        camera.brand = 0;
        discovery.Dispatch(camera.deviceReply());
        // The web port arrives only in this second reply, which belongs to the first one through
        // its MAC.
        discovery.Dispatch(camera.addressReply());
        configtest::FakeCamera other;
        // A different MAC makes this a second camera and not an update of the first.
        other.mac[5] = 0x99;
        // The length counts 4 letters, 2 line-break characters and 8 characters for the bracketed
        // part, 14 in all.
        other.name = std::string("Hall\r\n[Global]", 14);
        other.address = {192, 0, 2, 18};
        discovery.Dispatch(other.deviceReply());
        // Refreshes the list at once, so the test does not have to wait for the dialog to do it.
        dialog->cameraPage()->FillSearchList();

        auto* list = control<QTreeWidget>(Page::kSearchList);
        // The search object is shared by all rounds and gets the same two MACs every time, so the
        // count stays at two.
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Lobby"));
        EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("192.0.2.17"));
        // The list names the model by the code as reported. After the take-over the model field
        // uses the stored kind, so for 40 it looks up 23.
        EXPECT_EQ(list->topLevelItem(0)->text(2),
                  QString::fromStdString(ModelDisplayName(c.code, 0)));
        EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Hall[Global]"));

        click(Page::kSelectButton);  // nothing selected: nothing happens
        EXPECT_EQ(edit(Page::kAddressEdit)->text(), QString());

        list->setCurrentItem(list->topLevelItem(0));
        click(Page::kSelectButton);
        EXPECT_EQ(edit(Page::kNameEdit)->text(), QStringLiteral("Lobby"));
        EXPECT_EQ(edit(Page::kAddressEdit)->text(), QStringLiteral("192.0.2.17"));
        EXPECT_EQ(edit(Page::kWebPortEdit)->text(), QString::fromUtf8(c.port));
        EXPECT_EQ(edit(Page::kModelEdit)->text(),
                  QString::fromStdString(ModelDisplayName(c.kind, 0)));
        // These are the default login and password, since a discovery reply carries neither.
        EXPECT_EQ(edit(Page::kLoginEdit)->text(), QStringLiteral("admin"));
        EXPECT_EQ(edit(Page::kPasswordEdit)->text(), QStringLiteral("7095"));

        pressOk();
        ASSERT_TRUE(accepted());
        const CameraEntry& taken = config.working.cameras[0];
        EXPECT_EQ(taken.cam_type, c.kind);
        EXPECT_EQ(taken.cam_model, 0);
        EXPECT_EQ(taken.cam_webport, std::stoi(c.port));
        EXPECT_EQ(taken.cam_ip.get(), "192.0.2.17");
        EXPECT_EQ(taken.KX7752_DualMode, 0);
        // Channel 0 was empty before, so the take-over asks for a connect.
        EXPECT_EQ(actionOf(0).connect, 1);
        // The default password is stored with the camera, but must not be readable in the file.
        EXPECT_EQ(fileBytes().find("7095"), std::string::npos);
        // Empties the channel again; otherwise the next round would find it configured and ask for
        // a reconnect instead.
        config.working.cameras[0] = CameraEntry{};
        tiles.calls.clear();
        dialog.reset();
    }
}

TEST_F(ConfigureCamerasDialogTest, TheDefaultLoginIsASetting) {
    config.working.defaultCameraLogin = "installer";
    config.working.defaultCameraPassword = "other-default";
    open();
    discovery.Dispatch(configtest::FakeCamera{}.deviceReply());
    dialog->cameraPage()->FillSearchList();
    auto* list = control<QTreeWidget>(Page::kSearchList);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
    // Emits the signal directly. It must take the camera over just as the select button does.
    list->itemActivated(list->topLevelItem(0), 0);  // double-click or Enter on the line
    EXPECT_EQ(edit(Page::kLoginEdit)->text(), QStringLiteral("installer"));
    EXPECT_EQ(edit(Page::kPasswordEdit)->text(), QStringLiteral("other-default"));
    pressOk();
    ASSERT_TRUE(accepted());
    const auto ini = file();
    // The login is written as plain text, the password only in protected form.
    EXPECT_EQ(ini.value("Global", "default_cam_login").value_or(""), "installer");
    EXPECT_EQ(fileBytes().find("other-default"), std::string::npos);

    // A separate configuration read from the same file shows that the protected password can be
    // turned back into the original.
    CameraConfig reread;
    reread.working.m_strFileName = config.working.m_strFileName.get();
    reread.LoadINIConfig();
    EXPECT_EQ(reread.working.defaultCameraLogin.get(), "installer");
    EXPECT_EQ(reread.working.defaultCameraPassword.get(), "other-default");
}

TEST_F(ConfigureCamerasDialogTest, ADefaultPasswordTypedIntoTheFileIsStoredProtected) {
    {
        // The inner scope closes the stream, so the text is on disk before it is loaded.
        std::ofstream out(folder_ / "rivud.ini");
        out << "[Global]\ndefault_cam_passwd=4321\n";
    }
    CameraConfig stored;
    stored.working.m_strFileName = config.working.m_strFileName.get();
    stored.Load();
    // The file names no default login, so the built-in one applies, while the plain password is
    // accepted as typed.
    EXPECT_EQ(stored.working.defaultCameraLogin.get(), "admin");
    EXPECT_EQ(stored.working.defaultCameraPassword.get(), "4321");
    stored.SaveINIConfig();
    EXPECT_EQ(fileBytes().find("4321"), std::string::npos);
    // Saving leaves the key out as long as the login is the built-in one.
    EXPECT_FALSE(file().value("Global", "default_cam_login").has_value());

    CameraConfig reread;
    reread.working.m_strFileName = config.working.m_strFileName.get();
    reread.LoadINIConfig();
    EXPECT_EQ(reread.working.defaultCameraPassword.get(), "4321");
}

TEST_F(ConfigureCamerasDialogTest, HostsTheProgramsChannelPages) {
    setDirect(config.working.cameras[2], "Two", "192.0.2.2");
    config.working.cameras[2].cam_mute = 1;
    tiles.selected = 2;
    // Fills the slots with the program's own pages instead of the recording ones, on the same
    // configuration.
    open(ConfigureCamerasDialogPages(config, configtest::englishTexts(), messages));
    auto* tabs = control<QTabWidget>(DialogConfigCamera::kTabControl);
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("Motion Recording"));
    for (const auto tab : {DialogConfigCamera::kScheduleTab, DialogConfigCamera::kAudioTab,
                           DialogConfigCamera::kMotionTab}) {
        EXPECT_EQ(dialog->page(tab)->channelIndex(), 2);
    }
    // The tabs are camera 0, schedule 1, audio 2 and motion 3, so this opens the audio page.
    tabs->setCurrentIndex(2);
    auto* mute = control<QCheckBox>(1142);
    ASSERT_TRUE(mute->isEnabled());
    EXPECT_TRUE(mute->isChecked());
    mute->click();
    pressOk();
    ASSERT_TRUE(accepted());
    // The mute state reaches working through the audio page, as the camera page does not write it.
    // It also needs no tile operation.
    EXPECT_EQ(config.working.cameras[2].cam_mute, 0);
    EXPECT_EQ(file().value("cam2", "cam_mute").value_or(""), "0");
    EXPECT_TRUE(tiles.calls.empty());
}

// Samples labels, buttons, a list header and a radio, because each kind of control has its text
// set in its own way.
TEST_F(ConfigureCamerasDialogTest, TextsComeFromTheLanguageFile) {
    open();
    EXPECT_EQ(control<QLabel>(DialogConfigCamera::kChannelLabel)->text(),
              QStringLiteral("Channel"));
    EXPECT_EQ(control<QPushButton>(DialogConfigCamera::kOk)->text(), QStringLiteral("OK"));
    EXPECT_EQ(control<QLabel>(Page::kNameLabel)->text(), QStringLiteral("Name"));
    EXPECT_EQ(control<QPushButton>(Page::kRefreshButton)->text(), QStringLiteral("Refresh"));
    EXPECT_EQ(control<QTreeWidget>(Page::kSearchList)->headerItem()->text(1),
              QStringLiteral("IP Address"));
    // Being the default button is what lets Enter in a field act as OK.
    EXPECT_TRUE(control<QPushButton>(DialogConfigCamera::kOk)->isDefault());
    EXPECT_EQ(control<QRadioButton>(Page::kManualRadio)->text(), QStringLiteral("Manual"));
}

}  // namespace
