/*
 * Runs InitDataFolder with HOME pointing into a temporary folder and checks the paths, folders and
 * access rights it leaves behind. SetUp records the environment variables before it changes them,
 * and TearDown puts them back, so later tests in the process see the real ones. A last test checks
 * that the global settings object is the same under both of its names.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ConfigTestSupport.h"
#include "viewer/shell/CameraConfig.h"

namespace {

namespace fs = std::filesystem;

// Points HOME at a temporary folder for one test.
class CameraConfigStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saveVariable("HOME");
        // Has to be saved before it is unset. While it is unset, the settings folder is expected
        // under .config in HOME.
        saveVariable("XDG_CONFIG_HOME");
        ::setenv("HOME", home.folder().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        fs::create_directories(home.folder() / "Documents");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // An empty optional means the variable did not exist, which is different from an empty
            // value and is restored by unsetting it.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void saveVariable(const char* name) {
        const char* value = std::getenv(name);
        // The value is copied because the pointer from getenv may become invalid once setenv
        // changes the variable.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    TempConfigFolder home;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CameraConfigStartTest, InitDataFolderSetsUpFoldersAndTheFileName) {
    CameraConfig config;
    int setupCalls = 0;
    // The callback must be registered before InitDataFolder, which is expected to call it exactly
    // once and with this same settings object.
    config.SetRecordingSpaceSetup([&setupCalls](CameraConfig& settings) {
        ++setupCalls;
        settings.working.recordSpace[ConfigBlock::kUsableFolder1] = 1234;
    });
    EXPECT_TRUE(config.InitDataFolder());

    const fs::path settingsFolder = home.folder() / ".config" / "PELMOR Wardenscope";
    EXPECT_EQ(config.working.documentsPath, (home.folder() / "Documents").string());
    EXPECT_TRUE(fs::is_directory(home.folder() / "Documents" / "Data"));
    EXPECT_EQ(config.working.m_strFileName, (settingsFolder / "rivud.ini").string());
    struct stat info {};
    ASSERT_EQ(::stat(settingsFolder.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode; what remains must give access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Snapshots and recordings start out in the parent of the working directory, not in a folder
    // under HOME.
    const std::string parent = fs::current_path().parent_path().string();
    EXPECT_EQ(config.working.snapshotPaths[0], parent);
    EXPECT_EQ(config.working.rec_path[0], parent);
    EXPECT_EQ(setupCalls, 1);
    EXPECT_EQ(config.working.recordSpace[ConfigBlock::kUsableFolder1], 1234);

    // The first run writes the file, with its key beside it.
    config.Load();
    config.working.cameras[0].cam_passwd = "pw";
    config.SaveINIConfig();
    EXPECT_TRUE(fs::exists(settingsFolder / "rivud.ini"));
    EXPECT_TRUE(fs::exists(settingsFolder / CameraConfig::kKeyFileName));
}

TEST_F(CameraConfigStartTest, MissingDocumentsFolderIsNoFailure) {
    // This only works while the folder is empty, since fs::remove does not delete contents.
    fs::remove(home.folder() / "Documents");
    CameraConfig config;
    EXPECT_TRUE(config.InitDataFolder());
    EXPECT_EQ(config.working.documentsPath, (home.folder() / "Documents").string());
    EXPECT_FALSE(fs::exists(home.folder() / "Documents"));
}

TEST(CameraConfigGlobalTest, OneInstanceUnderBothNames) {
    EXPECT_EQ(&m_CameraConfig, &cameraConfig());
    // The tests above use local objects, so the global one still has its initial value here.
    EXPECT_EQ(m_CameraConfig.loaded, 0);
}

}  // namespace
