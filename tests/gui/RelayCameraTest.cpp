// A camera reached through the relay service, in the real program under X: its tile finds
// the relay server from the settings file and asks it for the camera.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "MainWindowHarness.h"

namespace {

namespace fs = std::filesystem;
using wstest::ViewerRun;
using wstest::WindowState;

bool LocateSent(const fs::path& log) {
    // "<code value="1030" /><id value="123456789"" in hex.
    const std::string locate =
        "3c636f64652076616c75653d223130333022202f3e3c69642076616c75653d"
        "2231323334353637383922";
    return wstest::ReadFile(log).find(locate) != std::string::npos;
}

TEST(RelayCameraTest, TheTileAsksTheRelayServerOfTheSettingsForItsCamera) {
    ViewerRun run;
    ASSERT_TRUE(run.hasDisplay()) << "no private X server";
    fs::create_directories(run.settingsFile().parent_path());
    std::ofstream(run.settingsFile(), std::ios::binary)
        << "[cam0]\r\ncam_name=Relayed\r\nNyx_Enable=1\r\nNyx_CameraID=123456789\r\n"
           "Nyx_Password=pw\r\n[RelayService]\r\nHostName=\r\nFallbackAddress=127.0.0.1\r\n";
    const fs::path log = run.root() / "relay-server.log";
    run.start();
    // The run's network namespace is its own: the service's port is free there.
    ASSERT_GT(run.startPeer({"/usr/bin/python3", std::string(WS_PEERS_DIR) + "/relay_server_sim.py",
                             "--port", "8766", "--script", "refuse", "--log", log.string(),
                             "--ready", (run.root() / "relay-server.ready").string()}),
              0);
    const auto connecting = run.waitForState(
        [&](const WindowState& s) {
            return !s.tiles.empty() && s.tiles[0].status == 10 && LocateSent(log);
        },
        90000);
    ASSERT_TRUE(connecting && LocateSent(log)) << "the tile's thread asked the server";
    EXPECT_EQ(connecting->tiles[0].status, 10);
}

}  // namespace
