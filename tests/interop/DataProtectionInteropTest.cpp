/*
 * Checks that text protected by DataProtection can be opened by a separate AES-GCM implementation.
 * The test protects several secrets under a key file in a fresh folder, gives the key file's path
 * and the stored text to a Python script on its command line, and compares the script's output
 * with the secret. A stored value with one changed character must make the script fail.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/DataProtection.h"

namespace {

namespace fs = std::filesystem;

// Runs the python3-cryptography reference and returns what it printed.
std::string openWithReference(const fs::path& keyFile, const std::string& stored) {
    const std::string command = "/usr/bin/python3 '" + std::string(WS_SOURCE_DIR) +
                                "/tests/interop/open_protected_value.py' '" + keyFile.string() +
                                "' '" + stored + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "<not run>";
    }
    std::string output;
    std::array<char, 256> chunk{};
    size_t got = 0;
    // Reads to end of file before pclose, so a child with much output cannot block on a full pipe.
    // Nothing is trimmed: an extra newline would fail the comparison.
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        output.append(chunk.data(), got);
    }
    const int status = ::pclose(pipe);
    return status == 0 ? output : "<failed>";
}

// The stored form is plain AES-256-GCM: a standard implementation opens it with the key.
TEST(DataProtectionInterop, ReferenceImplementationOpensTheStoredForm) {
    std::string pattern = (fs::temp_directory_path() / "ws-dpi-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const fs::path keyFile = folder / "rivud.key";
    ws::platform::DataProtection protection(keyFile);
    for (const std::string secret :
         {"a", "camera password", "p\xC3\xA4ss;=[x] 12345678901234567890"}) {
        const auto stored = protection.protect(secret);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(openWithReference(keyFile, *stored), secret);
    }
    // A changed nonce fails there as well.
    std::string stored = *protection.protect("secret");
    // Skips the marker. Swapping A and B changes the character whatever it was.
    char& first = stored[ws::platform::DataProtection::kMarker.size()];
    first = first == 'A' ? 'B' : 'A';
    EXPECT_EQ(openWithReference(keyFile, stored), "<failed>");
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
