#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/LinkPortFile.h"
#include "platform/Process.h"

namespace ws::connections {

// The Ovrac that this viewer started, as the viewer's only peer on the local link. The link
// ports are learned from the port file of the user's private runtime folder, and only from
// one that names this very child (its PID is this process's unreaped child, so it cannot
// belong to anyone else): a process that took a link port first learns nothing and is sent
// nothing. The child is reaped only once it has ended, so its PID stays its own until then.
class OvracProcess {
  public:
    struct Timing {
        int portFileWaitMs = 5000;  // for the port file, after the start-up pauses
        int pollMs = 20;
        int closeWaitMs = 1000;      // for the end after the link's close request
        int terminateWaitMs = 1000;  // for the end after SIGTERM
    };

    OvracProcess() = default;
    explicit OvracProcess(Timing timing) : timing_(timing) {}
    ~OvracProcess() { End(); }
    OvracProcess(const OvracProcess&) = delete;
    OvracProcess& operator=(const OvracProcess&) = delete;

    // Starts the program (standard streams on /dev/null); 0, or the system error code.
    int Start(const std::filesystem::path& program);
    // Waits until the port file names this child and gives its ports; nullopt when no such
    // file came in time or the child ended first.
    std::optional<platform::LinkPorts> LearnLinkPorts(const std::filesystem::path& portFile);
    // True while the child runs.
    bool Running();
    pid_t Pid() const;
    // Ends the child: a wait for it to end by itself (the close request was sent), then
    // SIGTERM, then SIGKILL; it is reaped. Nothing when none was started or it ended.
    void End();

  private:
    // Waits up to ms for the child to end; true when it has.
    bool WaitEnded(int ms);

    Timing timing_;
    mutable std::mutex mutex_;
    std::optional<platform::ChildProcess> child_;
};

}  // namespace ws::connections
