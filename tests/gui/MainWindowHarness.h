#pragma once

#include <sys/types.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "viewer/shell/gui/TileLayout.h"

// Runs the real viewer as a process with a private home, program folder and network
// namespace, and reads what it reports about its window. Peers (camera servers) can be
// started inside the same namespace; only loopback is up there.
namespace wstest {

struct TileState {
    bool visible = false;
    ws::gui::TileRect rect;
    int status = 0;
    std::string caption;
};

struct WindowState {
    std::map<std::string, std::string> values;  // first word of a line -> the rest
    std::vector<TileState> tiles;
    std::vector<std::string> events;  // the event list's newest rows, newest first
    bool hasEvent(const std::string& part) const;
    int number(const std::string& key) const;
    std::vector<int> numbers(const std::string& key) const;
    // A tile's status, pictures shown and caption; -1 (or empty) for a tile not reported.
    int status(int tile = 0) const;
    int pictures(int tile = 0) const;
    std::string caption(int tile = 0) const;
};

// The program's English text of a key, as its language file holds it.
std::string EnglishText(const char* section, const char* key);

// A private X server of the given screen size, ended when the object goes.
class PrivateXServer {
  public:
    PrivateXServer(int width, int height);
    ~PrivateXServer();
    const std::string& display() const { return display_; }
    bool ok() const { return !display_.empty(); }

  private:
    void tryStart(const std::string& number, const std::string& screen);

    pid_t pid_ = -1;
    std::string display_;
};

class ViewerRun {
  public:
    // The program gets an X server of its own with a screen of this size.
    explicit ViewerRun(int screenWidth = 1280, int screenHeight = 1024);
    ~ViewerRun();

    // Folders: program (wardenscope, Image, Sound, ini and an Ovrac_1 stand-in), home.
    void withoutOvrac() { withOvrac_ = false; }
    // The real Ovrac_1 of the build instead of the stand-in; its home (ovracHome()) holds
    // ovrac.conf and debug.conf.
    void withRealOvrac() { realOvrac_ = true; }
    std::filesystem::path ovracHome() const { return root_ / "home" / "ostrel"; }
    // A program of one's own as the Ovrac_1 that the viewer starts.
    void withOvracProgram(const std::filesystem::path& program) { ovracProgram_ = program; }
    void withoutSkin() { withSkin_ = false; }
    // The sound library finds no device; by default it has a "default" PCM that plays
    // into nothing.
    void withoutSoundCard() { withSoundCard_ = false; }
    bool hasDisplay() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    void setEnv(const std::string& name, const std::string& value) { extraEnv_[name] = value; }
    void unsetEnv(const std::string& name) { unsetEnv_.push_back(name); }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path settingsFile() const;
    // Writes the settings file the program reads at start.
    void writeSettings(const std::string& text) const;
    std::filesystem::path runtimeDir() const { return root_ / "runtime"; }

    // Starts the program (in the run's network namespace).
    void start();
    // Starts a second program sharing this run's home and network; its pid.
    pid_t startAnother();
    // Starts a program in the run's network namespace, its output appended to log (none:
    // dropped); its pid, or -1. The run ends it when it goes.
    pid_t startPeer(const std::vector<std::string>& arguments,
                    const std::filesystem::path& log = {});
    // Runs a program to its end in the run's network namespace; its standard output, or
    // nullopt when it failed.
    std::optional<std::string> runInNetwork(const std::vector<std::string>& arguments);
    // Ends a peer of this run (SIGTERM, SIGKILL when it lingers) and reaps it.
    void stopPeer(pid_t pid);
    // Exit code, or nullopt when it still runs after timeoutMs.
    std::optional<int> waitExit(int timeoutMs, pid_t pid = -1);
    // Ends the program with its power button (clicked again when a click is lost under
    // load); its exit code, or nullopt when it did not end within timeoutMs.
    std::optional<int> closeWithPowerButton(int timeoutMs = 40000);
    bool running() const { return pid_ > 0; }
    // The program's process id (-1 when it is not running).
    pid_t pid() const { return pid_; }

    std::optional<WindowState> state() const;
    // Waits until the reported state satisfies check; the last state read.
    template <class Check>
    std::optional<WindowState> waitForState(Check check, int timeoutMs = 30000) const;
    // Clicks at (x, y) until the state satisfies check (a click that reaches X before the
    // window takes input is repeated); the last state read.
    template <class Check>
    std::optional<WindowState> clickUntil(int x, int y, Check check) const;
    // The same with keys (xdotool's names).
    template <class Check>
    std::optional<WindowState> keyUntil(const std::string& keys, Check check) const;

    std::vector<std::string> messages() const;
    std::vector<std::string> peerLog() const;

    // Pointer and keys through xdotool, at screen coordinates.
    void click(int x, int y) const;
    void key(const std::string& keys) const;
    std::optional<std::string> findWindow(const std::string& title, int timeoutMs) const;
    void focusWindow(const std::string& window) const;
    void keyToWindow(const std::string& window, const std::string& keys) const;
    void typeToWindow(const std::string& window, const std::string& text) const;
    // Clicks the record button (Start Record and Stop Record share its place) until the
    // record buttons of the state read wanted (Start, Stop shown, recording by hand).
    bool clickRecordButton(const std::vector<int>& wanted) const;

  private:
    void prepareProgramFolder();
    std::vector<std::string> environment() const;
    bool ensureNetwork();
    std::string networkOption() const;
    pid_t launch();
    int runTool(const std::vector<std::string>& arguments, std::string* output = nullptr) const;
    static void sleepMs(int ms);

    std::filesystem::path root_;
    bool withOvrac_ = true;
    bool realOvrac_ = false;
    std::filesystem::path ovracProgram_;
    std::vector<std::string> unsetEnv_;
    bool withSkin_ = true;
    bool withSoundCard_ = true;
    bool prepared_ = false;
    std::unique_ptr<PrivateXServer> xServer_;
    std::string display_;
    std::map<std::string, std::string> extraEnv_;
    pid_t pid_ = -1;
    pid_t group_ = -1;  // the program's process group, ended with the run even once it is reaped
    std::vector<pid_t> others_;
    std::vector<pid_t> peers_;
    pid_t networkHolder_ = -1;  // keeps the run's network namespace
};

template <class Check>
std::optional<WindowState> ViewerRun::clickUntil(int x, int y, Check check) const {
    std::optional<WindowState> state;
    for (int attempt = 0; attempt < 4; ++attempt) {
        click(x, y);
        state = waitForState(check, 10000);
        if (state && check(*state)) {
            break;
        }
    }
    return state;
}

template <class Check>
std::optional<WindowState> ViewerRun::keyUntil(const std::string& keys, Check check) const {
    std::optional<WindowState> state;
    for (int attempt = 0; attempt < 4; ++attempt) {
        key(keys);
        state = waitForState(check, 10000);
        if (state && check(*state)) {
            break;
        }
    }
    return state;
}

std::optional<WindowState> ParseWindowState(const std::string& text);
// The lines of a file (a peer's log) that begin with prefix.
int CountLines(const std::filesystem::path& file, const std::string& prefix);
// Polls the condition until it holds or timeoutMs have passed; whether it held.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
std::string ReadFile(const std::filesystem::path& path);
std::filesystem::path ArtifactsDir();
// A region of the screen of a display (one display per test process); null on failure.
QImage GrabScreen(const std::string& display, int x, int y, int width, int height);
// Saves a region of the screen of a display as PNG (one display per test process).
bool SaveScreenshot(const std::string& display, const std::filesystem::path& file, int x, int y,
                    int width, int height);

template <class Check>
std::optional<WindowState> ViewerRun::waitForState(Check check, int timeoutMs) const {
    std::optional<WindowState> last;
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        last = state();
        if (last && check(*last)) {
            return last;
        }
        sleepMs(50);
    }
    return last;
}

}  // namespace wstest
