/*
 * Checks the MD5 class against the RFC vectors, against itself when the input arrives in pieces,
 * and against the system's md5sum tool on random data. The last check needs md5sum on the path and
 * a writable temporary folder.
 */
#include "common/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

struct Vector {
    const char* input;
    const char* hex;
};

// The test suite of RFC 1321, appendix A.5.
constexpr Vector kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890"
     "123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, RfcTestSuite) {
    for (const auto& v : kRfcSuite) {
        EXPECT_EQ(ws::Md5::hexDigest(v.input), v.hex) << '"' << v.input << '"';
    }
}

TEST(Md5, IncrementalUpdatesMatchOneShot) {
    const std::string text(1000, 'x');
    ws::Md5 md5;
    // Steps of 37 do not line up with MD5's 64-byte blocks, so updates cross block borders; the
    // 28th and last piece is a single byte.
    for (size_t i = 0; i < text.size(); i += 37) md5.update(text.substr(i, 37));
    EXPECT_EQ(ws::Md5::hex(md5.finish()), ws::Md5::hexDigest(text));
}

// Writes the data to a temporary file and returns the digest that md5sum prints. If no file or
// pipe can be opened the result is empty, which equals no digest, so the comparison fails.
std::string md5sumOf(const std::vector<uint8_t>& data) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ws-md5-XXXXXX").string();
    char* path = pattern.data();
    // mkstemp writes the chosen name into the buffer of pattern, which therefore has to be
    // writable and outlive path.
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE* f = fdopen(fd, "wb");
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    // Closing flushes the data; md5sum would otherwise read an incomplete file.
    fclose(f);
    const std::string command = std::string("md5sum ") + path;
    FILE* p = popen(command.c_str(), "r");
    char line[64] = {};
    if (p != nullptr) {
        if (fgets(line, sizeof line, p) == nullptr) line[0] = 0;
        pclose(p);
    }
    std::remove(path);
    // The digest is the first 32 characters, so it does not matter if the file name after it is
    // cut off.
    return std::string(line).substr(0, 32);
}

TEST(Md5, AgreesWithMd5sumOnRandomInputs) {
    std::mt19937 rng(1321);
    // Lengths around the 56- and 64-byte padding boundaries, and larger ones.
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 65537}) {
        std::vector<uint8_t> data(length);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        EXPECT_EQ(ws::Md5::hex(ws::Md5::digest(data.data(), data.size())), md5sumOf(data))
            << "length " << length;
    }
}

}  // namespace
