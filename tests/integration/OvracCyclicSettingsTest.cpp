/*
 * Runs the real Ovrac_1 against a temporary recording tree and checks what a cyclic-settings
 * request makes it delete. The test lays out the files, measures the free space of that file
 * system, starts the process with its home in a second temporary folder and then plays the viewer
 * over a loopback UDP socket. The files left on disk decide the result, and a close request then
 * has to end the process with exit code 240.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/InternalMsg.h"
#include "platform/FileDescriptor.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"
#include "tests/integration/OvracNetns.h"

namespace {

using namespace ws::ovra;
using ws::platform::ChildProcess;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;

fs::path tempDir(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    // An empty path means failure. Callers have to check for it, since paths built on it would be
    // relative to the working directory.
    return made ? fs::path(made) : fs::path();
}

void sparseFile(const fs::path& path, off_t bytes) {
    fs::create_directories(path.parent_path());
    const ws::platform::FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(file.isOpen());
    // Only the length is set and no data written, so the 300 MB files need hardly any room where
    // sparse files are supported.
    ASSERT_EQ(::ftruncate(file.get(), bytes), 0);
}

// Ovrac_1 in a network namespace of its own gets the viewer's cyclic settings with a reserve
// above the free space: its disk manager deletes the recordings in the tree at once, and
// nothing outside it.
TEST(OvracCyclicSettings, ARequestRunsADeletingPassAtOnce) {
    WS_USE_PRIVATE_NETWORK();
    const fs::path home = tempDir("ovrachome");
    const fs::path tree = tempDir("ovraccyclic");
    ASSERT_FALSE(home.empty());
    ASSERT_FALSE(tree.empty());
    setenv("OSTREL_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    const fs::path root = tree / "root";
    const fs::path day = root / "Camera 1" / "20260101";
    sparseFile(day / "080000.crf", 300 << 20);
    sparseFile(day / "080000@300@0.rfd", 64);
    sparseFile(tree / "outside.crf", 300 << 20);
    fs::create_symlink(tree / "outside.crf", day / "070000.crf");

    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(tree.c_str(), &vfs), 0);
    // Widened to 64 bits before multiplying: 2621440 free blocks of 4096 bytes are 10737418240
    // bytes, which the shift turns into 10240 MB.
    const uint64_t freeMb = (uint64_t{vfs.f_bavail} * vfs.f_frsize) >> 20;

    const fs::path ovracPath = fs::path(WS_BIN_DIR) / "Ovrac_1";
    auto ovrac = ChildProcess::spawn(ovracPath, {ovracPath.string()});
    ASSERT_TRUE(ovrac);
    auto viewer = UdpSocket::bound(Ipv4Endpoint::loopback(0));
    ASSERT_TRUE(viewer);
    // With 10240 MB free the reserve asked for is 15240 MB. Deleting the recordings cannot reach
    // it, so the pass has no reason to stop early.
    const auto request = MessageBuilder(OVRA_MSG_CYCLIC_SETTINGS_REQ)
                             .byteVar(OVRA_VAR_CHANNEL, 0)
                             .textVar(OVRA_VAR_RECORDING_PATH, root.string())
                             .be32Var(OVRA_VAR_RESERVE_MB, static_cast<uint32_t>(freeMb + 5000))
                             .byteVar(OVRA_VAR_CYCLIC_ACTION, 1)
                             .finish();
    bool deleted = false;
    // Ovrac_1 may not have bound its port yet, and a UDP datagram sent too early is lost, so the
    // request is repeated every 100 ms.
    for (int i = 0; i < kWaitMs / 100 && !deleted; ++i) {
        viewer->sendTo(request, Ipv4Endpoint::loopback(6037));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        deleted = !fs::exists(day / "080000.crf");
    }
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(fs::exists(day / "080000@300@0.rfd"));
    EXPECT_TRUE(fs::is_symlink(day / "070000.crf"));
    EXPECT_TRUE(fs::exists(tree / "outside.crf"));

    viewer->sendTo(MessageBuilder(OVRA_MSG_CLOSE_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish(),
                   Ipv4Endpoint::loopback(6037));
    EXPECT_EQ(ovrac->waitFor(kWaitMs), 240);
    // Reached with a live process only when the close request did not end it; it must not outlive
    // the test.
    if (!ovrac->exitCode()) {
        kill(ovrac->pid(), SIGKILL);
        ovrac->waitFor(kWaitMs);
    }
    std::error_code ec;
    fs::remove_all(tree, ec);
    fs::remove_all(home, ec);
}

}  // namespace
