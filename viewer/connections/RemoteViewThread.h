#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "viewer/connections/RelayClient.h"
#include "viewer/connections/RemoteViewTile.h"

namespace ws {

class AvsObject;

namespace connections {

// The camera of a relay channel as the tile hands it to its thread.
struct RemoteViewSettings {
    std::string serverAddress;  // dotted IPv4 of the relay server
    std::string cameraId;
    std::string password;
    // When set, the server address is found on the thread (name resolution may take long).
    std::function<std::string()> resolveServer;
};

// Pauses of the remote view thread; tests shorten them.
struct RemoteViewTimings {
    int attemptSpacingMs = 30000;  // least time from one failed attempt's start to the next
    int pictureSilenceMs = 60000;  // a link without a picture this long is opened again
    int passPauseMs = 1;
};

// The thread of a relay channel: opens the relay link to the camera, checks its password,
// then shows it by fetching one "/snapshot.jpg" after another: each picture is drawn,
// saved on a snapshot request and written to the recorders that record. Queued pan/tilt
// commands are passed on. Reopens the link after a failure or a minute without a picture;
// ends for good on a wrong password.
class RemoteViewThread {
  public:
    static constexpr std::size_t kReplyBufferBytes = 3932160;

    RemoteViewThread(RelayClient& client, AvsObject& session, RemoteViewTile tile,
                     RemoteViewTimings timings = {},
                     const platform::Clock& clock = platform::clock());
    ~RemoteViewThread();
    RemoteViewThread(const RemoteViewThread&) = delete;
    RemoteViewThread& operator=(const RemoteViewThread&) = delete;

    // Starts the thread (run flag 1); false when one runs already.
    bool Start(RemoteViewSettings settings);
    // Clears the run flag and waits for the thread to end.
    void Stop();
    // Clears the run flag without waiting.
    void RequestStop();
    bool Running() const { return running_; }
    // True after the thread ended on a failed password check.
    bool EndedOnPasswordError() const { return passwordError_; }

  private:
    void Run();
    bool Attempt();
    void ShowPictures(std::vector<uint8_t>& buffer, uint64_t& lastPicture);
    void ShowPicture(const uint8_t* jpeg, std::size_t length);
    void End(bool passwordFailed);
    void Caption(const std::string& key);
    void SetStatus(int status);
    void SleepUntil(uint64_t deadline);
    void PausePass();
    int Slot() const;

    RelayClient& client_;
    AvsObject& session_;
    RemoteViewTile tile_;
    RemoteViewTimings timings_;
    const platform::Clock& clock_;
    RemoteViewSettings settings_;

    std::atomic<int> run_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> passwordError_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    std::thread thread_;
};

// The picture of an HTTP answer: the last Content-Length bytes of it; empty when the
// answer names no length or one larger than itself.
std::pair<const uint8_t*, std::size_t> SnapshotPicture(const uint8_t* answer, std::size_t length);

}  // namespace connections
}  // namespace ws
