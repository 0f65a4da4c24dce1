/*
 * Checks how a secret is sealed for storage under a key kept in a file, and how it is opened
 * again. Sealing gives a marker followed by Base64 text, or nothing when no fit key can be had.
 * Opening gives the text and its source, which tells a sealed value from a clear one and from one
 * that cannot be opened. The fixture gives each test a temporary folder of its own, so no key
 * passes from one test to another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/Base64.h"
#include "platform/DataProtection.h"

namespace ws::platform {
namespace {

namespace fs = std::filesystem;

class DataProtectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ws-dp-XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer itself and returns a pointer to it, so the
        // pattern has to be a modifiable string that is still alive here.
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        // With an error code the removal reports a failure instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path keyPath(const char* name = "rivud.key") const { return folder_ / name; }

    fs::path folder_;
};

TEST_F(DataProtectionTest, RoundTripThroughKeyFileCreatedOnFirstUse) {
    DataProtection protection(keyPath());
    const std::string secret = "p\xC3\xA4ss word;=[x]";
    const auto stored = protection.protect(secret);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->starts_with(DataProtection::kMarker));
    EXPECT_EQ(stored->find("ss word"), std::string::npos);

    struct stat info {};
    ASSERT_EQ(::stat(keyPath().c_str(), &info), 0);
    // The key file is created with access for its owner only, whatever the text sealed with it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);

    // A second instance (a later run) reads the same key.
    DataProtection later(keyPath());
    const auto opened = later.unprotect(*stored);
    EXPECT_EQ(opened.text, secret);
    EXPECT_EQ(opened.source, DataProtection::Source::Protected);
    // A fresh nonce every time.
    EXPECT_NE(protection.protect(secret), stored);
    // An empty text stays empty and gets no marker.
    EXPECT_EQ(protection.protect(""), std::string());
}

TEST_F(DataProtectionTest, TamperedOrForeignValuesReadAsEmpty) {
    DataProtection protection(keyPath());
    const std::string stored = *protection.protect("secret");
    // The bytes behind the marker are decoded so that single bits can be changed and encoded
    // again. The damaged values are then still valid Base64, and only the unsealing can refuse
    // them.
    auto sealed = *base64Decode(stored.substr(DataProtection::kMarker.size()));

    std::vector<std::string> bad;
    for (size_t at : {size_t{0}, size_t{12}, sealed.size() - 1}) {
        auto flipped = sealed;
        flipped[at] ^= 0x01;
        bad.push_back(std::string(DataProtection::kMarker) + base64Encode(flipped));
    }
    // Dropping four characters takes away a whole Base64 group, which leaves a sealed value that
    // is too short rather than badly encoded.
    bad.push_back(stored.substr(0, stored.size() - 4));
    bad.push_back(std::string(DataProtection::kMarker) + "not base64 !");
    bad.push_back(std::string(DataProtection::kMarker));
    // A proper value, but sealed under another key file.
    DataProtection foreign(keyPath("other.key"));
    bad.push_back(*foreign.protect("secret"));

    for (const std::string& value : bad) {
        const auto opened = protection.unprotect(value);
        EXPECT_EQ(opened.text, "") << value;
        EXPECT_EQ(opened.source, DataProtection::Source::Unopenable) << value;
    }
}

TEST_F(DataProtectionTest, ClearLegacyValueIsReturnedAndFlagged) {
    DataProtection protection(keyPath());
    // Without the marker the value is handed back as it stands, and the source says that it was
    // never sealed.
    const auto opened = protection.unprotect("old clear password");
    EXPECT_EQ(opened.text, "old clear password");
    EXPECT_EQ(opened.source, DataProtection::Source::Clear);
    // Reading alone creates no key.
    EXPECT_FALSE(fs::exists(keyPath()));
}

TEST_F(DataProtectionTest, UnfitKeyFileIsNeitherUsedNorReplaced) {
    struct Case {
        const char* what;
        std::string content;
        fs::perms mode;
    };
    const fs::perms userRw = fs::perms::owner_read | fs::perms::owner_write;
    // The first file has the right length and fails by its mode alone; the other two miss the 32
    // bytes by one.
    const Case cases[] = {
        {"readable by group", std::string(32, 'k'), userRw | fs::perms::group_read},
        {"too short", std::string(31, 'k'), userRw},
        {"too long", std::string(33, 'k'), userRw},
    };
    for (const Case& c : cases) {
        const fs::path path = keyPath(c.what);
        std::ofstream(path, std::ios::binary) << c.content;
        // The mode is set explicitly, since the one given at creation depends on the umask.
        fs::permissions(path, c.mode);
        DataProtection protection(path);
        EXPECT_FALSE(protection.protect("secret").has_value()) << c.what;
        // The content is read back because a refusal must not overwrite the file: values sealed
        // earlier may depend on it.
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << c.what;
    }
    // A symbolic link to a fit key file is not followed.
    DataProtection real(keyPath());
    // This creates a fit key first, so the refusal below is due to the link and not to the key.
    ASSERT_TRUE(real.protect("x").has_value());
    fs::create_symlink(keyPath(), keyPath("link.key"));
    DataProtection linked(keyPath("link.key"));
    EXPECT_FALSE(linked.protect("secret").has_value());
}

TEST_F(DataProtectionTest, MissingFolderGivesNoKey) {
    DataProtection protection(folder_ / "missing" / "rivud.key");
    EXPECT_FALSE(protection.protect("secret").has_value());
}

}  // namespace
}  // namespace ws::platform
