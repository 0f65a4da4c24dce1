/*
 * Checks how the program finds its folders from environment variables, the user-dirs.dirs file and
 * the running program, and how it compares filesystems and measures free space. The fixture gives
 * a test its own temporary tree and a set() that remembers what it overwrites, so a test can
 * change variables freely. The functions under test are called again after each change, which also
 * shows that they keep no earlier answer. Variables belong to the whole process, so these tests
 * can't run in parallel threads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/Paths.h"

namespace ws::platform {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and restores them afterwards.
class EnvironmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a mutable buffer that
        // lives through the call.
        std::string pattern = (fs::temp_directory_path() / "ws-paths-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // The error code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void set(const std::string& name, const char* value) {
        // Only the first call for a name saves the old value. XDG_RUNTIME_DIR is set seven times
        // in one loop below, and saving again would restore a test value instead of the real one.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            // An empty optional records that the variable was unset, which TearDown must tell
            // apart from a variable set to empty text.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    void writeUserDirs(const fs::path& configFolder, const std::string& text) {
        fs::create_directories(configFolder);
        std::ofstream(configFolder / "user-dirs.dirs") << text;
    }

    fs::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(EnvironmentTest, FoldersFollowTheEnvironmentAtCallTime) {
    set("HOME", "/home/tester");
    for (const char* name : {"XDG_CONFIG_HOME", "OSTREL_HOME"}) {
        set(name, nullptr);
    }
    EXPECT_EQ(homeFolder(), "/home/tester");
    EXPECT_EQ(appDataFolder(), "/home/tester/.config");
    EXPECT_EQ(ovracHomeFolder(), "/home/tester/.local/share/ostrel");
    EXPECT_EQ(documentsFolder(), "/home/tester/Documents");

    set("XDG_CONFIG_HOME", "/cfg");
    set("OSTREL_HOME", "/opt/ostrel");
    EXPECT_EQ(appDataFolder(), "/cfg");
    EXPECT_EQ(ovracHomeFolder(), "/opt/ostrel");

    // Relative values are not used.
    set("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(appDataFolder(), "/home/tester/.config");
}

// The runtime folder holds the lock and the files that say which process holds the link
// ports: only a folder that no one else can write will do.
TEST_F(EnvironmentTest, RuntimeFolderIsAFolderNoOneElseCanWrite) {
    const fs::path config = root_ / "config";
    const fs::path fallback = config / "PELMOR Wardenscope" / "run";
    set("XDG_CONFIG_HOME", config.c_str());
    const fs::path own = root_ / "own";
    fs::create_directory(own);
    // create_directory applies the umask, so the mode is set explicitly to make the result the
    // same on every machine.
    fs::permissions(own, fs::perms::owner_all);
    const fs::path open = root_ / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    const fs::path link = root_ / "link";
    fs::create_directory_symlink(own, link);

    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        fs::path expected;
    };
    // Two cases are accepted as given, the others end in the fallback. The trailing slash stays in
    // the expected path because fs::path treats "own/" and "own" as different. The link points to
    // the private folder, which is accepted by its own name, so the link itself is the reason for
    // the refusal.
    const Case cases[] = {
        {"a private runtime folder", own.string(), own},
        {"with a trailing slash", own.string() + "/", own.string() + "/"},
        {"unset", std::nullopt, fallback},
        {"relative", std::string("run/user"), fallback},
        {"writable by everyone", open.string(), fallback},
        {"a link to a folder", link.string(), fallback},
        {"missing", (root_ / "missing").string(), fallback},
    };
    for (const Case& c : cases) {
        set("XDG_RUNTIME_DIR", c.runtime ? c.runtime->c_str() : nullptr);
        EXPECT_EQ(runtimeFolder(), std::optional<fs::path>(c.expected)) << c.name;
        EXPECT_EQ(runtimeFile("x.pid"), std::optional<fs::path>(c.expected / "x.pid")) << c.name;
    }
    // The test never creates the fallback itself, so runtimeFolder() must have made it and its
    // parents, with access for the owner alone.
    EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);

    // A fallback that someone replaced by a link, or that others can write, is refused.
    set("XDG_RUNTIME_DIR", nullptr);
    // fs::remove takes only an empty folder, which holds here because runtimeFile() just builds a
    // path. The later remove deletes the link and leaves its target alone.
    fs::remove(fallback);
    fs::create_directory_symlink(open, fallback);
    EXPECT_EQ(runtimeFolder(), std::nullopt);
    fs::remove(fallback);
    fs::create_directory(fallback);
    fs::permissions(fallback, fs::perms::all);
    EXPECT_EQ(runtimeFolder(), std::nullopt);
    // Giving a folder to another user takes root rights, so this part runs only as root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        set("XDG_RUNTIME_DIR", own.c_str());
        EXPECT_EQ(runtimeFolder(), std::nullopt) << "another user's folder";
    }
}

TEST_F(EnvironmentTest, DocumentsFolderComesFromUserDirs) {
    set("HOME", root_.c_str());
    set("XDG_CONFIG_HOME", nullptr);
    struct Case {
        std::string file;
        fs::path expected;
    };
    // In the file, \" inside the quotes stands for a plain quote character, so the third case
    // gives a folder named My "Files". A relative path, a longer key, a missing quote or an empty
    // file all lead to Documents under HOME.
    const Case cases[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         root_ / "Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"\n", root_ / "My \"Files\""},
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", root_ / "Documents"},
        {"XDG_DOCUMENTS_DIRX=\"/wrong\"\n", root_ / "Documents"},
        {"XDG_DOCUMENTS_DIR=/unquoted\n", root_ / "Documents"},
        {"", root_ / "Documents"},
    };
    for (const Case& c : cases) {
        // Opening the stream truncates the file, so nothing of the previous case is left.
        writeUserDirs(root_ / ".config", c.file);
        EXPECT_EQ(documentsFolder(), c.expected) << c.file;
    }
    // The file is looked for under $XDG_CONFIG_HOME.
    set("XDG_CONFIG_HOME", (root_ / "cfg").c_str());
    writeUserDirs(root_ / "cfg", "XDG_DOCUMENTS_DIR=\"/from/config/home\"\n");
    EXPECT_EQ(documentsFolder(), "/from/config/home");
}

TEST(PathsTest, ProgramFolderHoldsTheRunningProgram) {
    const fs::path folder = programFolder();
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_TRUE(fs::exists(folder / "platform_tests"));
}

TEST_F(EnvironmentTest, SameFilesystemUsesNearestExistingParent) {
    fs::create_directories(root_ / "a");
    EXPECT_TRUE(sameFilesystem(root_ / "a", root_));
    // None of the three last parts exists, so the comparison climbs to root_, which is on the same
    // filesystem as its folder "a".
    EXPECT_TRUE(sameFilesystem(root_ / "not" / "yet" / "there", root_ / "a"));
    EXPECT_TRUE(sameFilesystem(root_, root_));
    // /proc is a filesystem of its own.
    EXPECT_FALSE(sameFilesystem("/proc", root_));
    EXPECT_FALSE(sameFilesystem("/proc/self", root_ / "missing"));
}

TEST_F(EnvironmentTest, DiskSpaceOfAnExistingFolder) {
    const auto space = diskSpace(root_);
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->totalBytes, 0u);
    EXPECT_LE(space->freeBytes, space->totalBytes);
    // Unlike sameFilesystem(), diskSpace() doesn't climb to a parent that exists: a missing folder
    // has no result.
    EXPECT_FALSE(diskSpace(root_ / "missing").has_value());
}

}  // namespace
}  // namespace ws::platform
