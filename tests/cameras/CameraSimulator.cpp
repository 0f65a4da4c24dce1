/*
 * Runs a Python camera simulator as a child process and speaks to it from a test. The constructor
 * spawns it with one option pair per camera, then reads the single JSON line it prints to learn
 * the control port and each camera's ports. A command opens its own loopback connection to that
 * control port, sends one line and reads one line back. After a failed start either the process id
 * or the control port is not positive, so Running() must be checked before the ports are used.
 */
#include "CameraSimulator.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/TcpSocket.h"
#include "tests/support/Pipe.h"
#include "tests/support/SpawnedProcess.h"

extern char** environ;

namespace ws::test {

namespace {

// The value after "key": in a JSON text, from position 'from' on (numbers and plain
// strings only, which is all the simulator writes); 'from' moves past it.
std::string JsonValue(const std::string& text, const std::string& key, std::size_t& from) {
    // The match needs exactly one space after the colon; compact JSON would not be found.
    const std::string marker = "\"" + key + "\": ";
    const std::size_t at = text.find(marker, from);
    if (at == std::string::npos) {
        from = std::string::npos;
        return "";
    }
    std::size_t start = at + marker.size();
    std::size_t end = 0;
    if (text[start] == '"') {
        ++start;
        end = text.find('"', start);
    } else {
        end = text.find_first_of(",}", start);
    }
    if (end == std::string::npos) {
        from = std::string::npos;
        return "";
    }
    // The next search starts behind this value, so keys must be asked for in the order they stand
    // in the text.
    from = end;
    return text.substr(start, end - start);
}

int Number(const std::string& text) {
    return text.empty() ? 0 : std::atoi(text.c_str());
}

std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

}  // namespace

CameraSimulator::CameraSimulator(const std::vector<std::string>& cameras, int controlPort) {
    std::vector<std::string> args = {"/usr/bin/python3", WS_PEERS_DIR "/camera_sim.py",
                                     "--control-port", std::to_string(controlPort)};
    for (const std::string& camera : cameras) {
        args.push_back("--camera");
        args.push_back(camera);
    }
    std::vector<char*> argv = wstest::Argv(args);

    auto childOut = ws::test::OpenPipe(0);
    if (!childOut) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childOut->writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, childOut->readEnd.get());
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy must close before the read: while it is open, a child that dies without
    // printing would not give end of file.
    childOut->writeEnd.reset();
    if (spawned != 0) {
        // A failed spawn leaves the id undefined, and Stop() must not signal a stray process.
        pid_ = -1;
        return;
    }
    const std::string description = ReadLine(childOut->readEnd.get());
    childOut->readEnd.reset();

    std::size_t at = 0;
    control_ = Number(JsonValue(description, "control", at));
    // Back to the start, since the search for the control port may have passed the cameras or
    // ended at npos.
    at = 0;
    for (;;) {
        Camera camera;
        camera.name = JsonValue(description, "name", at);
        if (at == std::string::npos) {
            break;
        }
        camera.kind = Number(JsonValue(description, "kind", at));
        camera.family = JsonValue(description, "family", at);
        camera.port = Number(JsonValue(description, "port", at));
        camera.web = Number(JsonValue(description, "web", at));
        // A camera whose entry is cut short is dropped.
        if (at == std::string::npos) {
            break;
        }
        cameras_[camera.name] = camera;
    }
}

CameraSimulator::~CameraSimulator() {
    Stop();
}

void CameraSimulator::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        // Makes a second call, such as the destructor's, do nothing.
        pid_ = -1;
    }
}

std::string CameraSimulator::Command(const std::string& line) const {
    platform::TcpSocket socket;
    if (!socket.Connect("127.0.0.1", static_cast<uint16_t>(control_),
                        std::chrono::milliseconds(5000)) ||
        !socket.SetBlocking(true)) {
        return "error no control connection";
    }
    socket.SetReceiveTimeout(std::chrono::milliseconds(10000));
    const std::string text = line + "\n";
    socket.SendAll(text.data(), text.size());
    std::string answer;
    char c = 0;
    // A closed connection or the 10 s time-out also ends the loop, so the answer can be empty or
    // partial.
    while (socket.ReceiveExact(&c, 1) == 1 && c != '\n') {
        answer += c;
    }
    return answer;
}

int CameraSimulator::Stat(const std::string& camera, const std::string& key) const {
    const std::string stats = Command("stats " + camera);
    std::size_t at = 0;
    const std::string value = JsonValue(stats, key, at);
    // -1 means no such counter, or an error answer; a counter at zero gives 0.
    return at == std::string::npos ? -1 : Number(value);
}

}  // namespace ws::test
