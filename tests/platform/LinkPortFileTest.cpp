/*
 * Checks that a port file written by this process reads back with its process ID and both ports,
 * goes when the object that wrote it goes, and gives no result for malformed text.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/LinkPortFile.h"

namespace {

using namespace ws::platform;
namespace fs = std::filesystem;

TEST(LinkPortFile, NamesThisProcessAndItsPorts) {
    char pattern[] = "/tmp/wsport-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path path = dir / "Ovrac_1.port";
    {
        auto file = writeLinkPortFile(path, 6137, 40123);
        ASSERT_TRUE(file);
        const auto ports = readLinkPortFile(path);
        ASSERT_TRUE(ports);
        EXPECT_EQ(ports->pid, getpid());
        EXPECT_EQ(ports->link, 6137);
        EXPECT_EQ(ports->reply, 40123);
    }
    EXPECT_FALSE(fs::exists(path)) << "the file goes with its writer";

    // Text that names no port pair is no port file.
    const std::string self = std::to_string(getpid());
    // Each text starts with the ID of a live process, so only the port part can be at fault:
    // missing, zero, above 65535, not a number, followed by a third value, or lacking the final
    // newline.
    for (const std::string& text :
         {self + "\n", self + " 6037\n", self + " 0 1\n", self + " 70000 1\n", self + " 6037 x\n",
          self + " 6037 1 9\n", self + " 6037 1"}) {
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(readLinkPortFile(path)) << text;
    }
    fs::remove_all(dir);
}

}  // namespace
