// The start-up and exit of the real program, run as a process under X.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "MainWindowHarness.h"
#include "platform/IniFile.h"

namespace {

namespace fs = std::filesystem;
using wstest::EnglishText;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kStartTimeoutMs = 60000;

// Serves as the condition for waitForState, and tests apply it again to the state they get back,
// so that a state alone is not taken as proof of a start.
bool started(const WindowState& state) {
    return state.number("started") == 1;
}

// Ends the program with its power button (repeated when a click is lost under load).
std::optional<int> closeWithPowerButton(ViewerRun& run) {
    return run.closeWithPowerButton();
}

// Looks for a whole line; a line that merely contains the wanted text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// 1280 is wide enough, so the height of 720, below 768, is what stops the program. The settings
// are compared byte for byte, because an early end must not rewrite them either.
TEST(StartupTest, ScreenBelowMinimumEndsBeforeOvracWithoutWritingSettings) {
    ViewerRun run(1280, 720);
    ASSERT_TRUE(run.hasDisplay()) << "no private X server";
    const std::string settings = "[Global]\r\nviewer_division=9\r\n";
    run.writeSettings(settings);

    run.start();
    const auto code = run.waitExit(kStartTimeoutMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    // An entry of messages() is one string with a tab in it: here "Error" stands before the tab,
    // while the message about a wrong security password has nothing there.
    EXPECT_EQ(run.messages(),
              std::vector<std::string>{"Error\tPlease adjust the monitor resolution to 1024x768 "
                                       "above then restart the viewer."});
    EXPECT_TRUE(run.peerLog().empty()) << "Ovrac was started";
    EXPECT_EQ(wstest::ReadFile(run.settingsFile()), settings);
}

// Like the screen check, this ends with code 0 after one message. No settings file was written
// beforehand, so finding one would mean that the program had created it.
TEST(StartupTest, MissingSkinEndsBeforeOvrac) {
    ViewerRun run;
    run.withoutSkin();
    run.start();
    const auto code = run.waitExit(kStartTimeoutMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(run.messages(),
              std::vector<std::string>{"Error\tLoading ./Image/bg.bmp error, please check"});
    EXPECT_TRUE(run.peerLog().empty());
    EXPECT_FALSE(fs::exists(run.settingsFile()));
}

// A failed start of Ovrac gives code 1, where the screen and skin checks give 0. The expected text
// ends in a backslash and the letter n, two characters and not a line break.
TEST(StartupTest, OvracThatCannotStartEndsTheProcessWithCodeOne) {
    ViewerRun run;
    run.withoutOvrac();
    run.start();
    const auto code = run.waitExit(kStartTimeoutMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(run.messages(), std::vector<std::string>{
                                  "Error\tCreateProcess Ovrac.exe  failed, Error Code is 2\\n"});
}

TEST(StartupTest, SecondInstanceEndsSilentlyWhileTheFirstRuns) {
    ViewerRun run;
    run.start();
    // The first instance has to be fully started before the second one is launched, or it would be
    // open which of them has to give way.
    ASSERT_TRUE(run.waitForState(started, kStartTimeoutMs).has_value());

    const pid_t second = run.startAnother();
    // Waits for the second process by its pid; the first one must still be running afterwards.
    const auto code = run.waitExit(kStartTimeoutMs, second);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(run.messages().empty());
    EXPECT_TRUE(run.running());
    const auto peer = run.peerLog();
    // The count must be exactly 1: none would mean that the first never registered, two that the
    // second got as far as Ovrac before it ended.
    EXPECT_EQ(std::count(peer.begin(), peer.end(), "abcd000901010d021796fe0100"), 1)
        << "only the first instance registers with Ovrac";

    EXPECT_EQ(closeWithPowerButton(run), 0);
}

// No settings are written, so all sixteen channels are unconfigured: each tile shows its number
// and the no-signal text at status 5, and neither thread count goes above 0.
TEST(StartupTest, SixteenUnconfiguredChannelsShowNoSignalAndStartNoThread) {
    ViewerRun run;
    run.start();
    const auto state = run.waitForState(started, kStartTimeoutMs);
    ASSERT_TRUE(state.has_value());
    ASSERT_EQ(state->tiles.size(), 16u);
    // The text is looked up by section and key, so the test does not repeat the wording.
    const std::string noSignal = EnglishText("ViewerElement", "Message_NoSignal");
    for (int channel = 0; channel < 16; ++channel) {
        const auto& tile = state->tiles[static_cast<size_t>(channel)];
        EXPECT_EQ(tile.caption, std::to_string(channel + 1) + " " + noSignal) << channel;
        EXPECT_EQ(tile.status, 5) << channel;
        EXPECT_TRUE(tile.visible) << channel;
    }
    EXPECT_EQ(state->number("connect_threads"), 0);
    EXPECT_EQ(state->number("threads_running"), 0);

    // The program is closed before the peer's log is read, because the close request is sent only
    // at exit.
    EXPECT_EQ(closeWithPowerButton(run), 0);
    // Registration at start, the close request at exit.
    const auto peer = run.peerLog();
    EXPECT_TRUE(contains(peer, "abcd000901010d021796fe0100"));
    EXPECT_TRUE(contains(peer, "abcd000801f0010100fe0100"));
    EXPECT_TRUE(run.messages().empty());
}

// Only cam0 is configured. Tile 1 is there for comparison: it must stay at status 5 while tile 0
// leaves it.
TEST(StartupTest, DirectChannelStartsItsConnectThreadAndExitStopsIt) {
    ViewerRun run;
    run.writeSettings(
        "[Global]\r\n[cam0]\r\ncam_name=Door\r\ncam_ip=127.0.0.1\r\n"
        "cam_login=admin\r\ncam_passwd=secret\r\ncam_webport=80\r\ncam_type=1\r\n");
    run.start();
    // Waits for one state that has both the start and the connect thread, since the two need not
    // show up in the same one.
    const auto state = run.waitForState(
        [](const WindowState& s) { return started(s) && s.number("connect_threads") >= 1; },
        kStartTimeoutMs);
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(started(*state));
    EXPECT_GE(state->number("connect_threads"), 1);
    ASSERT_EQ(state->tiles.size(), 16u);
    // Only the channel number at the front is checked; the rest of the caption is left open
    // because the connection is still being tried.
    EXPECT_TRUE(state->tiles[0].caption.starts_with("1 ")) << state->tiles[0].caption;
    EXPECT_NE(state->tiles[0].status, 5);
    EXPECT_EQ(state->tiles[1].status, 5);
    EXPECT_EQ(closeWithPowerButton(run), 0);
}

// Cancelling is not an error: the code is 0 and no message appears, but no channel may have been
// started.
TEST(StartupTest, SecurityPromptCancelledEndsWithoutStartingChannels) {
    ViewerRun run;
    const std::string settings =
        "[Global]\r\n[SurveillanceSecurity]\r\nEnableSecurity=1\r\n"
        "SurveillancePassword=81aaec388138a8a2b5d0e79943c660c6\r\n";
    run.writeSettings(settings);
    run.start();
    const auto prompt = run.findWindow("Authentication required", kStartTimeoutMs);
    ASSERT_TRUE(prompt.has_value());
    run.keyToWindow(*prompt, "Escape");
    const auto code = run.waitExit(kStartTimeoutMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    const auto state = run.state();
    // The program may have ended without reporting a state at all; no state and a state that is
    // not started both pass.
    EXPECT_FALSE(state && started(*state)) << "channels were started";
    EXPECT_TRUE(run.messages().empty());
    // The two security values are compared instead of the whole file, so the test allows the file
    // to be written again as long as the protection stays switched on with the same password.
    const auto after = ws::platform::IniFile::load(run.settingsFile());
    EXPECT_EQ(after.getInt("SurveillanceSecurity", "EnableSecurity", 0), 1);
    EXPECT_EQ(after.getString("SurveillanceSecurity", "SurveillancePassword"),
              "81aaec388138a8a2b5d0e79943c660c6");
}

}  // namespace

namespace {

TEST(StartupTest, SecurityPromptAdmitsTheRightPasswordOnly) {
    struct Case {
        const char* typed;
        bool admitted;
    };
    // Each password gets a run of its own, because a wrong one ends the program and messages would
    // otherwise mix.
    for (const Case& c : {Case{"1234", true}, Case{"9999", false}}) {
        ViewerRun run;
        run.writeSettings(
            "[SurveillanceSecurity]\r\nEnableSecurity=1\r\n"
            "SurveillancePassword=81aaec388138a8a2b5d0e79943c660c6\r\n");
        run.start();
        const auto prompt = run.findWindow("Authentication required", kStartTimeoutMs);
        ASSERT_TRUE(prompt.has_value()) << c.typed;
        run.typeToWindow(*prompt, c.typed);
        run.keyToWindow(*prompt, "Return");
        if (c.admitted) {
            const auto state = run.waitForState(started, kStartTimeoutMs);
            EXPECT_TRUE(state && started(*state)) << c.typed;
            EXPECT_TRUE(run.messages().empty());
            EXPECT_EQ(closeWithPowerButton(run), 0);
        } else {
            // waitExit returns an optional, and an empty one is not equal to 0, so a program that
            // keeps running fails here too. A refused password also ends with code 0; the message
            // is what tells it from a cancelled prompt.
            EXPECT_EQ(run.waitExit(kStartTimeoutMs), 0) << c.typed;
            EXPECT_EQ(run.messages(),
                      std::vector<std::string>{"\tSecurity password is incorrect."});
            const auto state = run.state();
            EXPECT_FALSE(state && started(*state));
        }
    }
}

}  // namespace

namespace {

// Whatever stands where the settings file should be, the program starts with the defaults,
// says in its event list that it kept the file, ends its Ovrac at exit and leaves the file
// as it was.
TEST(StartupTest, ASettingsFileThatCannotBeReadIsKeptAndTheProgramRuns) {
    // The text contains a zero byte, so its length is given: 8 bytes for the section line, 13 for
    // "cam_name=Door" and 4 control bytes make 25. Without it the string would stop at "Door".
    const std::string binary("[cam0]\r\ncam_name=Door\0\x01\x02\x03", 25);
    // make puts the obstacle at the settings path. It is a plain function pointer, so the lambdas
    // below cannot capture anything and get the bytes as an argument.
    struct Case {
        const char* name;
        void (*make)(const fs::path& file, const std::string& binary);
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& file, const std::string&) { fs::create_directory(file); }},
        {"bytes that are no text",
         [](const fs::path& file, const std::string& bytes) {
             std::ofstream(file, std::ios::binary) << bytes;
         }},
        {"a link to nothing",
         [](const fs::path& file, const std::string&) {
             fs::create_symlink(file.parent_path() / "moved-away.ini", file);
         }},
    };
    for (const Case& c : cases) {
        ViewerRun run;
        // The program has not run yet, so the folder has to be made before anything can be placed
        // in it.
        fs::create_directories(run.settingsFile().parent_path());
        c.make(run.settingsFile(), binary);
        // symlink_status looks at the link itself. status would follow it and report the dangling
        // link as not found, and a link replaced by a file could not be told apart properly.
        const auto kind = fs::symlink_status(run.settingsFile()).type();
        run.start();
        const auto state = run.waitForState(
            [](const WindowState& s) { return started(s) && s.hasEvent("Settings not read"); },
            kStartTimeoutMs);
        ASSERT_TRUE(state && started(*state)) << c.name << ": the program did not start";
        EXPECT_TRUE(state->hasEvent("Settings not read, file kept unchanged")) << c.name;
        // Status 5 is that of an unconfigured channel: nothing from the [cam0] section in the
        // unreadable bytes may reach the tile.
        EXPECT_EQ(state->tiles.at(0).status, 5) << c.name;
        EXPECT_EQ(closeWithPowerButton(run), 0) << c.name;
        EXPECT_TRUE(contains(run.peerLog(), "closed")) << c.name << ": Ovrac was not closed";
        EXPECT_EQ(fs::symlink_status(run.settingsFile()).type(), kind) << c.name;
        // Only the file of bytes has contents to compare; for the folder and the link the
        // unchanged type is the check.
        if (kind == fs::file_type::regular) {
            EXPECT_EQ(wstest::ReadFile(run.settingsFile()), binary) << c.name;
        }
        EXPECT_TRUE(run.messages().empty()) << c.name;
    }
}

// The single-instance lock lives only in a folder of the user's own: a lock file there that
// belongs to someone else is reported, not taken for a running instance.
TEST(StartupTest, ALockFilePlantedByAnotherUserIsReported) {
    ViewerRun run;
    const fs::path lock = run.runtimeDir() / "Wardenscope.lock";
    std::ofstream(lock) << "";
    // Giving a file to another user needs root rights on Linux; without them the test stops here
    // instead of going on with a lock file of its own user.
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    run.start();
    // Code 1 and a message set this apart from a second instance, which ends silently with code 0.
    EXPECT_EQ(run.waitExit(kStartTimeoutMs), 1);
    const auto messages = run.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("single-instance lock"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("not a file of this user"), std::string::npos) << messages[0];
    EXPECT_TRUE(run.peerLog().empty()) << "Ovrac was started";
}

// With XDG_RUNTIME_DIR unset, the lock moves to a "run" folder next to the settings file. The
// second instance has to work out the same place, or it would not see the first and would keep
// running.
TEST(StartupTest, WithoutARuntimeFolderTheLockIsKeptInThePrivateSettingsFolder) {
    ViewerRun run;
    run.unsetEnv("XDG_RUNTIME_DIR");
    run.start();
    ASSERT_TRUE(run.waitForState(started, kStartTimeoutMs).has_value());
    const fs::path folder = run.settingsFile().parent_path() / "run";
    EXPECT_TRUE(fs::exists(folder / "Wardenscope.lock"));
    // The comparison is exact: a single right for the group or for others fails it.
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(folder / "Ovrac_1.port")) << "the stand-in follows the same rule";
    const pid_t second = run.startAnother();
    EXPECT_EQ(run.waitExit(kStartTimeoutMs, second), 0);
    EXPECT_EQ(closeWithPowerButton(run), 0);
    EXPECT_TRUE(run.messages().empty());
}

}  // namespace
