/*
 * Checks the debug-configuration parser, the log writer, the packet dump files and a few
 * formatting helpers. The file tests run in a fixture that makes a fresh temporary directory and
 * installs a manual clock, so a test can move on to the next log hour by itself. The log
 * configuration and the clock are process-wide, so the tear-down puts both back before it deletes
 * the directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/InternalMsg.h"
#include "p2pclient/OvracLog.h"
#include "platform/Clock.h"

namespace {

using namespace ws::ovrac;
namespace fs = std::filesystem;

TEST(ParseDebugConf, ReadsDestinationAndLevelInEveryForm) {
    struct Case {
        const char* text;
        DebugConf expected;
    };
    // The level may be decimal, hexadecimal or binary: 0x4c is 4 * 16 + 12 = 76, as in the second
    // row, and bi101 is 4 + 1 = 5. Both keys need a value and a closing semicolon, or the whole
    // result falls back to {0, 0}.
    const Case cases[] = {
        {"LogMsgDestination:3;LogMsgLevel:0x4c;", {3, 0x4c}},
        {"LogMsgDestination:1;LogMsgLevel:76;", {1, 76}},
        {"LogMsgDestination:2;LogMsgLevel:bi1;", {2, 1}},
        {"LogMsgDestination:2;LogMsgLevel:bi101;", {2, 5}},
        {"LogMsgDestination:2;LogMsgLevel:0xff;", {2, 255}},
        {"LogMsgDestination:2;LogMsgLevel:0xFF;", {2, 0}},  // upper-case digits count as zero
        {"junk\nLogMsgLevel:0x20000; LogMsgDestination:2;\n", {2, 0x20000}},
        {"LogMsgDestination:2;", {0, 0}},               // no level: silent
        {"LogMsgDestination:2;LogMsgLevel:;", {0, 0}},  // empty level
        {"LogMsgDestination:2;LogMsgLevel:7", {0, 0}},  // no ';'
        {"LogMsgDestination:;LogMsgLevel:7;", {0, 0}},
        {"", {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDebugConf(c.text), c.expected) << c.text;
    // Only the first 199 bytes count.
    EXPECT_EQ(ParseDebugConf(std::string(190, ' ') + "LogMsgDestination:3;LogMsgLevel:1;"),
              (DebugConf{0, 0}));
}

class LogFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
        char pattern[] = "/tmp/ovraclog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ws::platform::setClock(&clock_);
    }
    void TearDown() override {
        // The clock is a member of the fixture and dies with it, so the global pointer must be
        // dropped first.
        ws::platform::setClock(nullptr);
        SetLogConfig({}, {});
        fs::remove_all(dir_);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    ws::platform::ManualClock clock_{0, 1766116800000};  // 2025-12-19 04:00:00 UTC
};

TEST_F(LogFiles, WritesOnlyTheChosenClassesIntoHourlyFiles) {
    SetLogConfig({LOG_TO_FILE, LOG_ERROR | LOG_INFO}, dir_);
    EXPECT_GT(LogMsgIf(LOG_ERROR, "\n error line %d\n", 1), 0);
    EXPECT_EQ(LogMsgIf(LOG_CHANNEL, "\n channel line\n"), 0);
    const time_t first = clock_.wallSeconds();
    // One hour on, the next line has to land in another file, because the file name carries the
    // hour.
    clock_.advance(3600 * 1000);
    EXPECT_GT(LogMsgIf(LOG_INFO, "\n info line\n"), 0);

    const fs::path firstFile = LogFilePath(dir_, first);
    const fs::path secondFile = LogFilePath(dir_, clock_.wallSeconds());
    ASSERT_NE(firstFile, secondFile);
    char hour[16];
    std::tm tm{};
    // The expected name is built in local time, so the test holds in whatever zone it runs; in UTC
    // it is 20251219/2025121904.log.
    localtime_r(&first, &tm);
    std::strftime(hour, sizeof hour, "%Y%m%d%H", &tm);
    EXPECT_EQ(firstFile.filename(), std::string(hour) + ".log");
    EXPECT_EQ(firstFile.parent_path().filename(), std::string(hour).substr(0, 8));
    const std::string a = read(firstFile);
    EXPECT_NE(a.find(" -- \n error line 1"), std::string::npos);
    EXPECT_EQ(a.find("channel line"), std::string::npos);
    EXPECT_NE(read(secondFile).find("info line"), std::string::npos);
}

TEST_F(LogFiles, ConsoleOnlyWritesNoFile) {
    SetLogConfig({LOG_TO_CONSOLE, LOG_ERROR}, dir_);
    EXPECT_EQ(LogMsgIf(LOG_ERROR, "\n console\n"), 0);
    // With an empty root LogFilePath gives a relative path, whose parent is the day folder that
    // must not appear.
    EXPECT_FALSE(fs::exists(dir_ / LogFilePath({}, clock_.wallSeconds()).parent_path()));
}

TEST_F(LogFiles, PacketDumpsBlankPasswordsAndArePrivate) {
    SetLogConfig({LOG_TO_FILE, LOG_DUMP}, dir_);
    const auto play = ws::ovra::MessageBuilder(ws::ovra::OVRA_MSG_PLAY_REQ)
                          .byteVar(1, 0)
                          .textVar(2, "123456789")
                          .textVar(3, "s3cr3tpw")
                          .finish();
    // The same packet is dumped twice and must give two files, so a second dump may not replace
    // the first.
    DumpPkt2File(play.data(), play.size(), play[5]);
    DumpPkt2File(play.data(), play.size(), play[5]);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        ++files;
        const std::string name = e.path().filename();
        EXPECT_TRUE(name.rfind("0x3 msg(", 0) == 0) << name;
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string content = read(e.path());
        // The size is unchanged, so the password is blanked in place and the other fields keep
        // their offsets.
        EXPECT_EQ(content.size(), play.size());
        EXPECT_EQ(content.find("s3cr3tpw"), std::string::npos);
        EXPECT_NE(content.find("123456789"), std::string::npos);
    }
    EXPECT_EQ(files, 2);
}

TEST(LogHelpers, FormatHexAndSmallFunctions) {
    std::vector<uint8_t> bytes(17);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    // A row holds 15 values, so 17 bytes give a full row up to 0xe and a second one with 0xf and
    // 0x10.
    const std::string dump = FormatHex(bytes.data(), bytes.size());
    EXPECT_EQ(dump,
              "\n=====================\n 0x0 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8 0x9 0xa 0xb 0xc "
              "0xd 0xe\n 0xf 0x10\n=====================");
    EXPECT_TRUE(CheckFunctionVersion(0x33));
    EXPECT_FALSE(CheckFunctionVersion(0x32));
    EXPECT_EQ(FormatTimeHMS(1).size(), 8u);
}

}  // namespace
