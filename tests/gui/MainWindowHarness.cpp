/*
 * Runs the real program in surroundings of its own and drives it from outside: a temporary folder,
 * a virtual X server and a network namespace for each run. The constructor makes the folders and
 * the server; start() then fills the program folder, opens the namespace on first use and launches
 * the program in it, while peers and network tools join the same namespace. Tests act through
 * xdotool and read back the text files that the environment tells the program to write, polling
 * until a state appears. Settings, flags and variables therefore have to be in place before
 * start(). The destructor ends the processes first and removes the folder last.
 */
#include "MainWindowHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/IniFile.h"
#include "tests/support/Pipe.h"
#include "tests/support/SpawnedProcess.h"

extern char** environ;

namespace wstest {

namespace fs = std::filesystem;

namespace {

constexpr int kPeerGraceMs = 5000;

// Ends a process of this run and reaps it: SIGTERM first when it is given graceMs to go,
// SIGKILL after that.
void EndProcess(pid_t pid, int graceMs) {
    // The guard matters beyond tidiness: kill() takes 0 as the caller's own process group and -1
    // as every process it may signal, and -1 is what a failed launch leaves behind.
    if (pid <= 0) {
        return;
    }
    if (graceMs > 0) {
        ::kill(pid, SIGTERM);
        // Asks every 20 ms, so a process that goes early costs little of the grace time; 5000 ms
        // allow 250 looks.
        for (int waited = 0; waited < graceMs; waited += 20) {
            if (::waitpid(pid, nullptr, WNOHANG) != 0) {
                return;  // gone (or not a child of ours)
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Ends the program and what it started (its Ovrac) at once: the program leads a process
// group of its own, so an Ovrac it leaves behind when it is killed does not outlive the run.
void EndProcessGroup(pid_t leader) {
    // Without this a leader of 0 would kill the test's own group, and -1 would turn into a signal
    // to process 1.
    if (leader <= 0) {
        return;
    }
    ::kill(-leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);  // fails at once when it was reaped before
}

// Builds the null-terminated array that the spawn calls take. The pointers lead into the strings'
// own buffers, so the vector passed in must stay alive and unchanged until the spawn has returned.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path ArtifactsDir() {
    fs::path dir = fs::path(WS_BIN_DIR).parent_path() / "artifacts";
    std::error_code ignored;  // tests running in parallel may create it at the same time
    fs::create_directories(dir, ignored);
    return dir;
}

// A key the program did not write gives -99999, so it cannot be mistaken for a real 0 or -1; text
// that is no number gives 0.
int WindowState::number(const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? -99999 : std::atoi(found->second.c_str());
}

// Reads numbers up to the first word that is none; an unknown key gives an empty list, so callers
// check the size or use at().
std::vector<int> WindowState::numbers(const std::string& key) const {
    std::vector<int> out;
    const auto found = values.find(key);
    if (found != values.end()) {
        std::istringstream in(found->second);
        int n = 0;
        while (in >> n) {
            out.push_back(n);
        }
    }
    return out;
}

std::string EnglishText(const char* section, const char* key) {
    const auto file = std::filesystem::path(WS_BIN_DIR) / "ini" / "English.ini";
    return ws::platform::IniFile::load(file).getString(section, key, "", 511);
}

// The index is the tile's place in the state text. Outside the list the answer is -1, so a test
// can ask before the tiles have been written.
int WindowState::status(int tile) const {
    return tile >= 0 && static_cast<size_t>(tile) < tiles.size() ? tiles[tile].status : -1;
}

int WindowState::pictures(int tile) const {
    const std::vector<int> counts = numbers("pictures");
    return tile >= 0 && static_cast<size_t>(tile) < counts.size() ? counts[tile] : -1;
}

std::string WindowState::caption(int tile) const {
    return tile >= 0 && static_cast<size_t>(tile) < tiles.size() ? tiles[tile].caption : "";
}

bool WindowState::hasEvent(const std::string& part) const {
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string& e) { return e.find(part) != std::string::npos; });
}

// Counts lines that begin with the prefix, not those that merely contain it. A file that does not
// exist yet counts as 0, which lets tests poll the log of a peer that is still starting.
int CountLines(const fs::path& file, const std::string& prefix) {
    std::ifstream in(file);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.rfind(prefix, 0) == 0;
    }
    return count;
}

// Turns the state text into tiles, events and plain values, one line each, with the first word as
// the key. Empty text, as from a file not yet written, gives no state at all. A plain key that
// comes twice keeps its last value, while tiles and events add up in their order.
std::optional<WindowState> ParseWindowState(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    WindowState state;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        // With no space in the line, substr up to npos takes the whole line as the key and the
        // rest stays empty.
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "tile") {
            // For example "tile 3 1 60 60 700 540 2 Front door" gives a visible tile with the
            // rectangle 60, 60, 700, 540, status 2 and caption "Front door". The channel number is
            // read to get past it and is not kept.
            std::istringstream in(rest);
            int channel = 0;
            int visible = 0;
            TileState tile;
            in >> channel >> visible >> tile.rect.left >> tile.rect.top >> tile.rect.right >>
                tile.rect.bottom >> tile.status;
            // Drops the one space after the status; getline then takes the caption whole, with the
            // spaces inside it.
            in.get();
            std::getline(in, tile.caption);
            tile.visible = visible != 0;
            state.tiles.push_back(tile);
        } else if (key == "event") {
            state.events.push_back(rest);
        } else {
            state.values[key] = rest;
        }
    }
    return state;
}

ViewerRun::ViewerRun(int screenWidth, int screenHeight)
    : xServer_(std::make_unique<PrivateXServer>(screenWidth, screenHeight)) {
    std::string pattern = (fs::temp_directory_path() / "ws-gui-XXXXXX").string();
    // mkdtemp writes the unique name into the pattern itself, hence a writable string and not a
    // literal.
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "home" / ".config");
    fs::create_directories(root_ / "home" / ".local" / "share");
    fs::create_directories(root_ / "home" / "ostrel");
    fs::create_directories(runtimeDir());
    // The XDG rules want the runtime folder open to its owner alone.
    fs::permissions(runtimeDir(), fs::perms::owner_all);
    // Stays empty when no X server came up, which is what a test has to check before it starts
    // anything.
    display_ = xServer_->display();
}

// The order counts: the programs go before the peers they talk to, and the namespace holder after
// both. The X server is a member, so it ends only after this body and outlasts every window.
ViewerRun::~ViewerRun() {
    for (pid_t pid : others_) {
        EndProcessGroup(pid);
    }
    // group_ still holds the number after waitExit has cleared pid_, so processes left in the
    // group of a program that already ended are killed too.
    EndProcessGroup(group_);
    for (pid_t pid : peers_) {
        EndProcess(pid, kPeerGraceMs);
    }
    EndProcess(networkHolder_, 0);
    // The program's Ovrac stand-in may still write its last log line: it ends within half a
    // second of the program.
    WaitUntil(
        [this] {
            // A file written during the removal can make it fail; the error is dropped and the
            // next round tries again, for up to five seconds.
            std::error_code ignored;
            fs::remove_all(root_, ignored);
            return !fs::exists(root_);
        },
        5000);
}

fs::path ViewerRun::settingsFile() const {
    return root_ / "home" / ".config" / "PELMOR Wardenscope" / "rivud.ini";
}

void ViewerRun::writeSettings(const std::string& text) const {
    fs::create_directories(settingsFile().parent_path());
    std::ofstream(settingsFile(), std::ios::binary) << text;
}

// Builds the folder once for all programs of the run. The skin and Ovrac choices are read here, so
// changing them after the first start has no effect on the folder.
void ViewerRun::prepareProgramFolder() {
    if (prepared_) {
        return;
    }
    prepared_ = true;
    // The null PCM accepts sound and discards it, so the program finds a working device on a host
    // without one. The second file defines no PCM, for runs without a sound card; environment()
    // picks between the two.
    std::ofstream(root_ / "asound.conf") << "pcm.!default { type null }\n";
    std::ofstream(root_ / "no-sound.conf") << "# no PCM at all\n";
    const fs::path bin(WS_BIN_DIR);
    const fs::path program = root_ / "program";
    fs::create_directories(program);
    std::error_code linkError;
    // With a hard link the running program's own path lies in this folder, where a symbolic link
    // would resolve to the build folder. Hard links cannot cross file systems, so a copy is the
    // fallback.
    fs::create_hard_link(bin / "wardenscope", program / "wardenscope", linkError);
    if (linkError) {
        fs::copy_file(bin / "wardenscope", program / "wardenscope");
    }
    for (const char* folder : {"Sound", "ini"}) {
        if (fs::exists(bin / folder)) {
            fs::create_directory_symlink(bin / folder, program / folder);
        }
    }
    if (withSkin_) {
        fs::create_directory_symlink(bin / "Image", program / "Image");
    }
    // A program named by the test wins over the real Ovrac, and the scripted peer serves when
    // neither was asked for. With withOvrac_ off, no Ovrac_1 is placed at all.
    if (withOvrac_ && !ovracProgram_.empty()) {
        fs::create_symlink(ovracProgram_, program / "Ovrac_1");
    } else if (withOvrac_ && realOvrac_) {
        std::error_code ovracLinkError;
        fs::create_hard_link(bin / "Ovrac_1", program / "Ovrac_1", ovracLinkError);
        if (ovracLinkError) {
            fs::copy_file(bin / "Ovrac_1", program / "Ovrac_1");
        }
    } else if (withOvrac_) {
        fs::create_symlink(fs::path(WS_PEERS_DIR) / "ovrac_link_peer.py", program / "Ovrac_1");
    }
}

// Layers the variables in a map, so each name ends up there once: the test process's own first,
// then the run's, then the test's extra ones, and removals last. A name both set and unset by a
// test is therefore unset.
std::vector<std::string> ViewerRun::environment() const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // Split at the first equals sign, since a value may contain more of them.
        const auto equals = entry.find('=');
        if (equals != std::string::npos) {
            env[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }
    const fs::path home = root_ / "home";
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_DATA_HOME"] = (home / ".local" / "share").string();
    env["XDG_RUNTIME_DIR"] = runtimeDir().string();
    env["OSTREL_HOME"] = (home / "ostrel").string();
    env["DISPLAY"] = display_;
    env.erase("XAUTHORITY");  // the private server takes no authorisation
    env["QT_QPA_PLATFORM"] = "xcb";
    env["LANG"] = "en_US.UTF-8";
    env["WS_HEADLESS_MESSAGES"] = (root_ / "messages.log").string();
    env["WS_WINDOW_STATE_FILE"] = (root_ / "state.txt").string();
    env["WS_OVRAC_PEER_LOG"] = (root_ / "peer.log").string();
    env["WS_STARTUP_PAUSE_PERCENT"] = "0";
    env["ALSA_CONFIG_PATH"] = (root_ / (withSoundCard_ ? "asound.conf" : "no-sound.conf")).string();
    for (const auto& [name, value] : extraEnv_) {
        env[name] = value;
    }
    for (const std::string& name : unsetEnv_) {
        env.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// Makes the namespace on first need and keeps it for the run, so the program, its peers and the
// tools all meet on one loopback. A failure leaves networkHolder_ unset, and the next call tries
// again.
bool ViewerRun::ensureNetwork() {
    if (networkHolder_ > 0) {
        return true;
    }
    // A process that only holds a network namespace with loopback up; it says when it is
    // ready, since before that its namespace is still the one it was started in.
    auto childOut = ws::test::OpenPipe();
    if (!childOut) {
        return false;
    }
    // Each stage replaces the one before by exec, so the spawned pid stays the same from unshare
    // to sleep; that pid names the namespace under /proc and is the one to kill.
    std::vector<std::string> arguments{
        "/usr/bin/unshare", "--net", "--",
        "/bin/sh",          "-c",    "ip link set lo up && echo up && exec sleep infinity"};
    std::vector<char*> argv = Pointers(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, childOut->writeEnd.get(), 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, a child that dies early ends the read at once instead of
    // letting it run into the timeout.
    childOut->writeEnd.reset();
    std::string said;
    pollfd pfd{childOut->readEnd.get(), POLLIN, 0};
    char c = 0;
    // Stops at the line end, because sleep inherits the pipe and no end of file would come. The
    // length limit of 8 bounds unexpected output, and each byte may take up to 20 seconds.
    while (rc == 0 && said.size() < 8 && ::poll(&pfd, 1, 20000) > 0 &&
           ::read(childOut->readEnd.get(), &c, 1) == 1 && c != '\n') {
        said += c;
    }
    childOut->readEnd.reset();
    if (rc != 0) {
        return false;
    }
    // Anything but "up" means that the namespace or its loopback could not be set up; the child is
    // ended and reaped here, as nothing else knows its pid.
    if (said != "up") {
        EndProcess(pid, 0);
        return false;
    }
    networkHolder_ = pid;
    return true;
}

// Valid only after ensureNetwork() has succeeded, since the path is built from the holder's pid.
std::string ViewerRun::networkOption() const {
    return "--net=/proc/" + std::to_string(networkHolder_) + "/ns/net";
}

pid_t ViewerRun::launch() {
    // A network namespace of the run, so that parallel runs never share the link ports.
    if (!ensureNetwork()) {
        return -1;
    }
    // nsenter replaces itself with the program, so the pid returned is the program's own and its
    // exit code reaches waitExit().
    std::vector<std::string> arguments{"/usr/bin/nsenter", networkOption(), "--",
                                       (root_ / "program" / "wardenscope").string()};
    std::vector<char*> argv = Pointers(arguments);
    // env and arguments own the text that envp and argv point into, so they are named variables
    // that live past the spawn.
    std::vector<std::string> env = environment();
    std::vector<char*> envp = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Started from its own folder, as a desktop entry does: the default recording folder
    // is the one above it.
    const std::string programFolder = (root_ / "program").string();
    posix_spawn_file_actions_addchdir_np(&actions, programFolder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group numbered like the child's pid; EndProcessGroup() relies on that
    // number, and the test process stays outside the group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Starts a helper inside the run's namespace and notes it for the destructor. A positive pid says
// only that the process was spawned, so callers wait for a sign of readiness, such as a PORT line
// in its log. It gets the test process's environment, not the one made for the program.
pid_t ViewerRun::startPeer(const std::vector<std::string>& arguments, const fs::path& log) {
    if (!ensureNetwork()) {
        return -1;
    }
    std::vector<std::string> all{"/usr/bin/nsenter", networkOption(), "--"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = Pointers(all);
    const std::string output = log.empty() ? std::string("/dev/null") : log.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // Comes after the open of descriptor 1, because the actions run in order and this one copies
    // whatever 1 then is.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    peers_.push_back(pid);
    return pid;
}

// Waits for the tool to end and gives its standard output; an exit code other than 0 gives
// nothing, even if the tool printed something.
std::optional<std::string> ViewerRun::runInNetwork(const std::vector<std::string>& arguments) {
    if (!ensureNetwork()) {
        return std::nullopt;
    }
    std::vector<std::string> all{"/usr/bin/nsenter", networkOption(), "--"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string output;
    if (runTool(all, &output) != 0) {
        return std::nullopt;
    }
    return output;
}

void ViewerRun::stopPeer(pid_t pid) {
    if (std::find(peers_.begin(), peers_.end(), pid) == peers_.end()) {
        return;  // not started by this run
    }
    EndProcess(pid, kPeerGraceMs);
    // Forgotten once reaped, or the destructor could signal a number that the system has since
    // given to another process.
    std::erase(peers_, pid);
}

void ViewerRun::start() {
    prepareProgramFolder();
    pid_ = launch();
    // Two copies of one number: waitExit() clears pid_ when the program is reaped, and the
    // destructor needs the group afterwards.
    group_ = pid_;
}

pid_t ViewerRun::startAnother() {
    prepareProgramFolder();
    const pid_t pid = launch();
    // A failed launch is noted as -1 too, which EndProcessGroup() ignores.
    others_.push_back(pid);
    return pid;
}

// Clicks up to four times, as a click can get lost, and splits the time between them: 20000 ms
// give each click 5000 ms. The wait for the window before that has the full time to itself.
std::optional<int> ViewerRun::closeWithPowerButton(int timeoutMs) {
    constexpr int kAttempts = 4;
    findWindow("^Wardenscope$", timeoutMs);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        click(85 + 36, 622 + 37);
        if (auto code = waitExit(timeoutMs / kAttempts)) {
            return code;
        }
    }
    return std::nullopt;
}

// Reaps the given process, or the main program when pid is not positive. A normal end gives its
// exit code and a signal gives 128 plus its number, as shells do: SIGKILL, 9, becomes 137.
std::optional<int> ViewerRun::waitExit(int timeoutMs, pid_t pid) {
    const pid_t target = pid > 0 ? pid : pid_;
    if (target <= 0) {
        return std::nullopt;
    }
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        int status = 0;
        if (::waitpid(target, &status, WNOHANG) == target) {
            if (target == pid_) {
                // The number is free for reuse once reaped; a second wait then returns nothing at
                // once.
                pid_ = -1;
            }
            std::erase(others_, target);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        sleepMs(20);
    }
    return std::nullopt;
}

// Nothing until the program has written its state file, because a file that cannot be opened reads
// as empty text.
std::optional<WindowState> ViewerRun::state() const {
    return ParseWindowState(ReadFile(root_ / "state.txt"));
}

static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> ViewerRun::messages() const {
    return lines(ReadFile(root_ / "messages.log"));
}

std::vector<std::string> ViewerRun::peerLog() const {
    return lines(ReadFile(root_ / "peer.log"));
}

// Runs a tool to its end and collects its standard output. The result is its exit code, or -1 when
// it could not be started or was ended by a signal.
int ViewerRun::runTool(const std::vector<std::string>& arguments, std::string* output) const {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv = Argv(args);
    // Only these two variables are passed on, so the tool talks to the run's private server and
    // not to the desktop of whoever runs the tests.
    std::vector<std::string> env{"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};

    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    auto childOut = ws::test::OpenPipe();
    if (!childOut) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childOut->writeEnd.get(), 1);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the read loop below would never see the end of the
    // output.
    childOut->writeEnd.reset();
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    // Reads everything before waiting: a tool that fills the pipe blocks until someone reads, and
    // waiting for its exit first would hang both.
    while (rc == 0 && (n = ::read(childOut->readEnd.get(), buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    childOut->readEnd.reset();
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes screen coordinates. The pause gives the window under the pointer time to notice it before
// the button goes down.
void ViewerRun::click(int x, int y) const {
    runTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    sleepMs(100);
    runTool({"xdotool", "click", "1"});
}

// Names no window, so the keys go to whichever has the focus; keyToWindow() sets that first.
void ViewerRun::key(const std::string& keys) const {
    runTool({"xdotool", "key", keys});
}

// The title is a regular expression, so an exact match needs ^ and $. Only the pauses count
// towards the time: 200 ms give three searches, and 0 gives one. A title that matches nothing
// makes this a plain pause, which some tests use.
std::optional<std::string> ViewerRun::findWindow(const std::string& title, int timeoutMs) const {
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
        std::string output;
        if (runTool({"xdotool", "search", "--onlyvisible", "--name", title}, &output) == 0 &&
            !output.empty()) {
            // xdotool prints one window id per line; the first is taken when several match.
            return output.substr(0, output.find('\n'));
        }
        sleepMs(100);
    }
    return std::nullopt;
}

// Keys reach a window as real input: the window gets the input focus, then the keys go
// through the server's test extension. (xdotool's --window sends a key through the test
// extension while that window has the focus and as a synthetic event once it has lost it:
// a dialog that closes on the press of Escape had its release sent synthetically, and the
// server kept Escape held down, repeating into every later popup, which closed at once.)
// The focus request fails while a just-shown window is not yet viewable to the server, and
// keys sent then are lost: it is repeated until the server reports the window focused.
void ViewerRun::focusWindow(const std::string& window) const {
    constexpr int kFocusTimeoutMs = 10000;
    // After about ten seconds it returns without the focus confirmed, and the callers send their
    // keys all the same.
    for (int waited = 0; waited <= kFocusTimeoutMs; waited += 50) {
        runTool({"xdotool", "windowfocus", window});
        std::string focused;
        if (runTool({"xdotool", "getwindowfocus"}, &focused) == 0 &&
            focused.substr(0, focused.find('\n')) == window) {
            return;
        }
        sleepMs(50);
    }
}

void ViewerRun::keyToWindow(const std::string& window, const std::string& keys) const {
    focusWindow(window);
    runTool({"xdotool", "key", keys});
}

// Sends the text character by character, where keyToWindow() takes key names such as Return.
void ViewerRun::typeToWindow(const std::string& window, const std::string& text) const {
    focusWindow(window);
    runTool({"xdotool", "type", text});
}

bool ViewerRun::clickRecordButton(const std::vector<int>& wanted) const {
    const auto now = state();
    const std::vector<int> window = now ? now->numbers("window") : std::vector<int>{};
    // The position is needed to aim the click, so without both coordinates nothing is clicked.
    if (window.size() < 2) {
        return false;
    }
    // Adds the button's place in the window to the window's place on the screen: a window at 100,
    // 50 is clicked at 657, 690.
    const auto after =
        clickUntil(window[0] + 515 + 42, window[1] + 625 + 15,
                   [&](const WindowState& s) { return s.numbers("record_buttons") == wanted; });
    return after && after->numbers("record_buttons") == wanted;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// once more after the last pause. The time it takes itself is not cut short.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void ViewerRun::sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QImage GrabScreen(const std::string& display, int x, int y, int width, int height) {
    if (display.empty()) {
        return QImage();
    }
    // Qt keeps references to argc and argv for as long as the application object lives, so they
    // are static.
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) {
        // Set before the application is constructed, because Qt chooses its platform and connects
        // to the display at that point. The object is made once per process, so the display named
        // in the first call is the one that counts.
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", display.c_str());
        qunsetenv("XAUTHORITY");
        new QGuiApplication(argc, argv);  // lives for the test process
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 stands for the whole screen, so x and y are screen coordinates.
    return screen ? screen->grabWindow(0, x, y, width, height).toImage() : QImage();
}

bool SaveScreenshot(const std::string& display, const fs::path& file, int x, int y, int width,
                    int height) {
    const QImage image = GrabScreen(display, x, y, width, height);
    return !image.isNull() && image.save(QString::fromStdString(file.string()), "PNG");
}

PrivateXServer::PrivateXServer(int width, int height) {
    // X servers in other network namespaces (parallel test runs) cannot see each other's
    // abstract sockets and take over the socket file of a number in use, and servers that
    // pick the lowest free number meet at the low numbers: a random high number whose
    // socket file does not exist keeps clear of them.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> numbers(1000, 59999);
    // A number in use costs one of the ten tries, as does a server that fails to start; display_
    // is set on success and ends the loop. If all fail it stays empty.
    for (int attempt = 0; attempt < 10 && display_.empty(); ++attempt) {
        const int number = numbers(random);
        const std::string name = std::to_string(number);
        if (fs::exists("/tmp/.X11-unix/X" + name) || fs::exists("/tmp/.X" + name + "-lock")) {
            continue;
        }
        tryStart(name, screen);
    }
}

void PrivateXServer::tryStart(const std::string& number, const std::string& screen) {
    auto childOut = ws::test::OpenPipe();
    if (!childOut) {
        return;
    }
    // With -displayfd the server reports its number on descriptor 3, which the spawn action below
    // connects to the pipe.
    std::vector<std::string> args{"Xvfb", ":" + number, "-displayfd", "3",  "-screen",
                                  "0",    screen,       "-nolisten",  "tcp"};
    std::vector<char*> argv = Pointers(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childOut->writeEnd.get(), 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Leaves the server as the writer, so its early death shows as end of file and not as a
    // ten-second wait.
    childOut->writeEnd.reset();
    if (rc != 0) {
        return;
    }
    // The server writes its number once it listens; it ends at once when it cannot.
    std::string said;
    pollfd pfd{childOut->readEnd.get(), POLLIN, 0};
    char c = 0;
    while (::poll(&pfd, 1, 10000) > 0 && ::read(childOut->readEnd.get(), &c, 1) == 1 && c != '\n') {
        said += c;
    }
    childOut->readEnd.reset();
    // Silence, an early end and another number all count as failure; the process is reaped and the
    // constructor goes on to another number.
    if (said != number) {
        EndProcess(pid, 0);
        return;
    }
    pid_ = pid;
    display_ = ":" + number;
}

// SIGTERM lets the server remove its socket and lock files, which would otherwise keep the number
// looking used; the wait reaps it.
PrivateXServer::~PrivateXServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace wstest
