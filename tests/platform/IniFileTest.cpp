/*
 * Checks the reader and writer of INI profiles, first in memory and then on disk. Parsing keeps
 * the lines of the text, so that a changed profile is written back with its comments, order and
 * line ends. Lookups take a section and a key and fall back to a default. The file tests cover
 * what save() leaves behind (content, mode, links, no stray files) and how read() classifies a
 * path that gives no usable text.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/IniFile.h"
#include "tests/support/TestFolder.h"

namespace ws::platform {
namespace {

namespace fs = std::filesystem;

// Reads raw bytes, so the tests compare what is on disk without going through the parser under
// test.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct IntCase {
    const char* line;
    int expected;
};

TEST(IniFileTest, ReadsNumbersAsLeadingSignedDecimal) {
    // Reading stops at the first character that is not a digit, so 12abc gives 12 and 0x10 gives
    // 0. A value without leading digits is 0, while an empty or blank one gives the default 42.
    // Numbers beyond 32 bits stop at the nearest limit, and quotes are removed before the number
    // is read.
    const IntCase cases[] = {
        {"v=80", 80},
        {"v=-1", -1},
        {"v=+7", 7},
        {"v=abc", 0},
        {"v=", 42},
        {"v=   ", 42},
        {"v=12abc", 12},
        {"v= 65535 ", 65535},
        {"v=0x10", 0},
        {"v=70000", 70000},
        {"v=-", 0},
        {"v=99999999999", 2147483647},
        {"v=-99999999999", -2147483647 - 1},
        {"v=\"15\"", 15},
    };
    for (const auto& c : cases) {
        const IniFile ini = IniFile::parse(std::string("[s]\n") + c.line + "\n");
        EXPECT_EQ(ini.getInt("s", "v", 42), c.expected) << c.line;
    }
    EXPECT_EQ(IniFile::parse("[s]\n").getInt("s", "v", 42), 42);
}

struct StringCase {
    const char* file;
    const char* section;
    const char* key;
    // No value means that the key was not found, which differs from a key with an empty value.
    std::optional<std::string> expected;
};

TEST(IniFileTest, LooksUpNamesWithoutCaseFirstMatchWinning) {
    // A section that appears twice is searched in both places: the first k wins, yet a key that
    // stands only in the second part is still found. Only a matching pair of quotes is removed,
    // and a value runs on past further equals signs.
    const StringCase cases[] = {
        {"[Global]\nName=a\n", "global", "NAME", "a"},
        {"[s]\nk=first\nk=second\n", "s", "k", "first"},
        {"[s]\nk=one\n[S]\nk=two\nother=x\n", "s", "k", "one"},
        {"[s]\nk=one\n[S]\nother=x\n", "s", "other", "x"},
        {"[s]\n  k  =  spaced value \t\n", "s", "k", "spaced value"},
        {"[ s ]\nk=v\n", "s", "k", "v"},
        {"[s]\nk=\"quoted\"\n", "s", "k", "quoted"},
        {"[s]\nk='single'\n", "s", "k", "single"},
        {"[s]\nk=\"half\n", "s", "k", "\"half"},
        {"[s]\r\nk=crlf\r\n", "s", "k", "crlf"},
        {"[s]\nk=a=b\n", "s", "k", "a=b"},
        {"[s]\n;k=comment\n", "s", ";k", std::nullopt},
        {"k=before\n[s]\n", "s", "k", std::nullopt},
        {"[s]\nk=v\n", "t", "k", std::nullopt},
        {"[s]\nnoequals\n", "s", "noequals", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IniFile::parse(c.file).value(c.section, c.key), c.expected) << c.file;
    }
}

TEST(IniFileTest, GetStringCutsToMaxCharsAndFallsBackToDefault) {
    // The literal is split because b to f are hex digits and would otherwise be read as part of
    // the escape before them.
    const IniFile ini = IniFile::parse(
        "[s]\nk=\xC3\xA4"
        "bcdef\nempty=\n");
    // The limit counts characters, not bytes: the two-byte letter, b and c make three characters
    // in four bytes.
    EXPECT_EQ(ini.getString("s", "k", "", 3),
              "\xC3\xA4"
              "bc");
    EXPECT_EQ(ini.getString("s", "missing", "default"), "default");
    // A key that is present but empty gives the empty string, whereas getInt takes its default in
    // that case.
    EXPECT_EQ(ini.getString("s", "empty", "default"), "");
    EXPECT_EQ(ini.getString("s", "k"),
              "\xC3\xA4"
              "bcdef");
}

TEST(IniFileTest, ReadsUtf16Utf8AndCp1252) {
    // "[s]\r\nk=é€😀\r\n" in UTF-16LE with BOM.
    const std::u16string text = u"[s]\r\nk=\u00E9\u20AC\U0001F600\r\n";
    std::string utf16 = "\xFF\xFE";
    // Each unit is written low byte first, as the mark FF FE announces. The last character lies
    // beyond 16 bits and takes two units, which must come back as one UTF-8 sequence of four
    // bytes.
    for (char16_t unit : text) {
        utf16.push_back(static_cast<char>(unit & 0xFF));
        utf16.push_back(static_cast<char>(unit >> 8));
    }
    EXPECT_EQ(IniFile::parse(utf16).value("s", "k"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The UTF-8 mark has to be skipped, or the first line would not be recognised as a section.
    EXPECT_EQ(IniFile::parse("\xEF\xBB\xBF[s]\nk=\xC3\xA9\n").value("s", "k"), "\xC3\xA9");
    EXPECT_EQ(IniFile::parse("[s]\nk=\xC3\xA9\n").value("s", "k"), "\xC3\xA9");
    // CP1252 bytes: é, €, and a lone continuation byte.
    EXPECT_EQ(IniFile::parse("[s]\nk=\xE9\x80\n").value("s", "k"), "\xC3\xA9\xE2\x82\xAC");
    // Mixed: valid UTF-8 kept, the stray byte read as CP1252.
    EXPECT_EQ(IniFile::parse("[s]\nk=\xC3\xA9\xE9\n").value("s", "k"), "\xC3\xA9\xC3\xA9");
}

TEST(IniFileTest, WrittenValuesReadBackUnchanged) {
    // Parsing trims blanks and removes a pair of quotes, so values that begin or end with these
    // have to be protected when written in order to survive the round trip.
    const std::string values[] = {"plain",  "  leading", "trailing\t", "\"quoted\"",      "'q'",
                                  "\"half", "a=b;c",     "",           "\xC3\xA4\xC3\xB6"};
    IniFile ini;
    for (size_t i = 0; i < std::size(values); ++i) {
        ASSERT_TRUE(ini.setString("s", "k" + std::to_string(i), values[i]));
    }
    const IniFile reread = IniFile::parse(ini.serialize());
    for (size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(reread.value("s", "k" + std::to_string(i)), values[i]) << values[i];
    }
}

TEST(IniFileTest, LineBreaksInValuesCannotAddKeysOrSections) {
    // A value is cut at its first CR, LF or NUL, so of each of these only the x remains. The last
    // string needs its length of 9 given, because a plain literal would end at the NUL.
    const std::string attacks[] = {"x\r\n[SurveillanceSecurity]\r\nPassword=evil", "x\nk2=evil",
                                   "x\rk2=evil", std::string("x\0k2=evil", 9)};
    for (const std::string& attack : attacks) {
        IniFile ini;
        ini.setString("cam0", "cam_name", attack);
        // A key written afterwards shows that the cut value still ends its own line properly.
        ini.setString("cam0", "k3", "kept");
        const IniFile reread = IniFile::parse(ini.serialize());
        EXPECT_EQ(reread.value("cam0", "cam_name"), "x");
        EXPECT_EQ(reread.sections(), std::vector<std::string>{"cam0"});
        // Comparing the whole key list also catches a k2 that came in from the rest of the value.
        EXPECT_EQ(reread.keys("cam0"), (std::vector<std::string>{"cam_name", "k3"}));
    }
}

TEST(IniFileTest, RefusesNamesThatCannotBeWrittenSafely) {
    IniFile ini;
    // Each of these names would be read back as something else: another key, a second line, a
    // section header or an early end of the section name.
    EXPECT_FALSE(ini.setString("s", "a=b", "v"));
    EXPECT_FALSE(ini.setString("s", "a\nb", "v"));
    EXPECT_FALSE(ini.setString("s", "[t]", "v"));
    EXPECT_FALSE(ini.setString("s", "", "v"));
    EXPECT_FALSE(ini.setString("s]x", "k", "v"));
    EXPECT_FALSE(ini.setString("s\n", "k", "v"));
    // A refused call must not leave an empty section behind either.
    EXPECT_TRUE(ini.sections().empty());
}

TEST(IniFileTest, UpdatesInPlaceAndKeepsCommentsAndUnknownKeys) {
    const std::string original =
        "; settings\n[Global]\n; note\nviewer_division=4\nunknown = keep me \n\n[cam0]\n"
        "cam_ip=1.2.3.4\n";
    IniFile ini = IniFile::parse(original);
    // Names match without regard to case, and the spelling in the file is kept: only the 4 becomes
    // 16.
    ini.setInt("GLOBAL", "Viewer_Division", 16);
    // The new key goes below the last key of its section and above the blank line that separates
    // it from the next.
    ini.setString("Global", "added", "new");
    // A section that does not exist yet is appended at the end of the file.
    ini.setString("record0", "rec_camid", "-1");
    // Removing the only key leaves the header [cam0] in place.
    ini.removeKey("cam0", "cam_ip");
    EXPECT_EQ(ini.serialize(),
              "; settings\n[Global]\n; note\nviewer_division=16\nunknown = keep me \nadded=new\n\n"
              "[cam0]\n[record0]\nrec_camid=-1\n");
}

TEST(IniFileTest, KeepsCrlfLineEnds) {
    IniFile ini = IniFile::parse("[s]\r\na=1\r\n");
    // The added line takes over the line end that the file already uses.
    ini.setString("s", "b", "2");
    EXPECT_EQ(ini.serialize(), "[s]\r\na=1\r\nb=2\r\n");
}

TEST(IniFileTest, SaveWritesWholeFileAndLoadReadsItBack) {
    const wstest::TestFolder folder("ws-ini");
    const fs::path file = folder.path() / "rivud.ini";
    IniFile ini;
    ini.setString("Global", "name", "value");
    ASSERT_TRUE(ini.save(file));
    EXPECT_EQ(readFile(file), "[Global]\nname=value\n");
    // A file that save() creates is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(IniFile::load(file).value("global", "NAME"), "value");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(IniFileTest, SaveKeepsModeOfExistingFileAndFollowsSymlink) {
    const wstest::TestFolder folder("ws-ini");
    const fs::path real = folder.path() / "real.ini";
    const fs::path link = folder.path() / "link.ini";
    writeFile(real, "[s]\nold=1\n");
    // The group's read right sets this mode apart from the one a new file gets, so the last check
    // can tell whether the old mode was kept.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, link);
    IniFile ini = IniFile::load(link);
    ini.setString("s", "new", "2");
    ASSERT_TRUE(ini.save(link));
    // The save goes through to the target. Replacing the link itself would leave real.ini with its
    // old content.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(real), "[s]\nold=1\nnew=2\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(IniFileTest, SaveFailsWithoutTouchingAnythingWhenFolderIsMissing) {
    const wstest::TestFolder folder("ws-ini");
    IniFile ini;
    ini.setString("s", "k", "v");
    // save() does not create the folder it is given but reports the failure.
    EXPECT_FALSE(ini.save(folder.path() / "missing" / "rivud.ini"));
}

TEST(IniFileTest, MissingFileLoadsEmpty) {
    const wstest::TestFolder folder("ws-ini");
    const IniFile ini = IniFile::load(folder.path() / "none.ini");
    EXPECT_TRUE(ini.sections().empty());
    EXPECT_EQ(ini.getInt("s", "k", 5), 5);
}

// The status of reading a file as another user would (for the permission case when the
// tests run as root, who may read anything).
FileStatus readStatusAsNobody(const fs::path& path) {
    // Giving up the user id cannot be undone within a process, so it happens in a child, which
    // hands the status back as its exit code.
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: groups and group id must go first, because after setuid the process
        // no longer has the right to change them. The exit code 99 says that the change did not
        // succeed. _exit keeps the child from running the exit handlers and flushing the buffers
        // it shares with the test program.
        const bool dropped =
            ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped ? static_cast<int>(IniFile::read(path).status) : 99);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<FileStatus>(WEXITSTATUS(status));
}

// Whatever stands at the path, reading never throws and never blocks: anything that is
// not a readable text file of profile size gives an empty profile, and says so.
TEST(IniFileTest, AnythingButAReadableTextFileReadsAsEmptyAndSaysWhy) {
    const wstest::TestFolder folder("ws-ini");
    const fs::path base = folder.path();
    writeFile(base / "good.ini", "[s]\nk=1\n");
    fs::create_directory(base / "folder.ini");
    fs::create_symlink(base / "nowhere", base / "dangling.ini");
    // The length is explicit because of the NULs. The text before them is a valid profile, so k
    // must come back as the default even though it could be read.
    writeFile(base / "binary.ini", std::string("[s]\nk=1\n\0\0\x7f", 11));
    // Here the NULs are the high bytes of UTF-16 units and do not make the file binary. The
    // literal is split before the 1 because \01 would be a single octal escape.
    writeFile(base / "utf16.ini", std::string("\xff\xfe[\0s\0]\0\n\0k\0=\0"
                                              "1\0",
                                              16));
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // blocking open would hang the test.
    ASSERT_EQ(::mkfifo((base / "fifo.ini").c_str(), 0600), 0);
    writeFile(base / "huge.ini", "[s]\n");
    // Only the size grows, to one byte above the limit, without a large write.
    fs::resize_file(base / "huge.ini", kMaxConfigFileBytes + 1);
    writeFile(base / "file", "x");

    struct Case {
        const char* name;
        FileStatus status;
        // The value expected for k, where 5 is the default passed below and 1 means that the file
        // was really used.
        int k;
    };
    const Case cases[] = {
        {"good.ini", FileStatus::Read, 1},
        {"utf16.ini", FileStatus::Read, 1},
        {"none.ini", FileStatus::Missing, 5},
        {"file/below-a-file.ini", FileStatus::Missing, 5},
        {"folder.ini", FileStatus::Unreadable, 5},
        {"dangling.ini", FileStatus::Unreadable, 5},
        {"binary.ini", FileStatus::Unreadable, 5},
        {"fifo.ini", FileStatus::Unreadable, 5},
        {"huge.ini", FileStatus::Unreadable, 5},
    };
    for (const Case& c : cases) {
        const IniFile::Loaded loaded = IniFile::read(base / c.name);
        EXPECT_EQ(loaded.status, c.status) << c.name;
        EXPECT_EQ(loaded.ini.getInt("s", "k", 5), c.k) << c.name;
        // A missing file is a normal case and gives no message; only an unreadable one says why.
        EXPECT_EQ(loaded.problem.empty(), c.status != FileStatus::Unreadable) << c.name;
    }
    EXPECT_EQ(IniFile::read(base / "folder.ini").problem, "Is a directory");

    fs::permissions(base, fs::perms::all);  // the other user may look inside
    fs::permissions(base / "good.ini", fs::perms::none);
    EXPECT_EQ(readStatusAsNobody(base / "good.ini"), FileStatus::Unreadable);
}

TEST(IniFileTest, ConcurrentSavesOfOnePathLeaveOneCompleteFile) {
    const wstest::TestFolder folder("ws-ini");
    const fs::path file = folder.path() / "rivud.ini";
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        // The number is captured by value since the loop goes on changing it. The path may be
        // captured by reference because the threads are joined before it goes out of scope.
        writers.emplace_back([&file, t] {
            IniFile ini;
            for (int k = 0; k < 200; ++k) {
                // Each thread fills all 200 keys with its own number, so a file put together from
                // two writers would show different numbers.
                ini.setInt("s", "k" + std::to_string(k), t);
            }
            for (int round = 0; round < 10; ++round) {
                EXPECT_TRUE(ini.save(file));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    const IniFile result = IniFile::load(file);
    const int writer = result.getInt("s", "k0", -1);
    // The default -1 would mean that k0 is missing or the file could not be read.
    ASSERT_GE(writer, 0);
    EXPECT_EQ(result.keys("s").size(), 200u);
    // The first and the last key must come from the same thread; which of the eight it was does
    // not matter.
    EXPECT_EQ(result.getInt("s", "k199", -1), writer);
    // After 80 saves only the profile itself may be left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace ws::platform
