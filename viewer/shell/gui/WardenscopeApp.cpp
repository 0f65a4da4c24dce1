#include "viewer/shell/gui/WardenscopeApp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/SingleInstance.h"
#include "platform/WorkerThread.h"
#include "viewer/core/ViewerServices.h"
#include "viewer/shell/gui/QtMessageBoxService.h"
#include "viewer/shell/gui/WardenscopeDlg.h"
#include "viewer/shell/gui/WindowMessageHub.h"

WardenscopeApp::WardenscopeApp() = default;
WardenscopeApp::~WardenscopeApp() = default;

namespace {

// After the exit sequence's own waits, how long threads still running get to end before
// the process ends without freeing what they use.
constexpr int kLastThreadsWaitMs = 5000;

// The message-box service: headless (recording to WS_HEADLESS_MESSAGES, "-" for standard
// error) when that variable is set, else Qt's boxes. Both live until the process ends (a
// thread still running at the exit may yet show one); the pointer held here keeps them
// reachable.
ws::MessageBoxService* makeMessageBoxes() {
    static ws::MessageBoxService* const service = []() -> ws::MessageBoxService* {
        const char* log = std::getenv("WS_HEADLESS_MESSAGES");
        if (log && *log) {
            return new ws::gui::LoggingMessageBoxService(log);
        }
        return new ws::gui::QtMessageBoxService(qApp);
    }();
    return service;
}

int g_exitSignalPipe[2] = {-1, -1};

extern "C" void onExitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_exitSignalPipe[1], &byte, 1);
    errno = saved;
}

// SIGTERM, SIGINT and SIGHUP close the window as its power button does, once the window's
// loop runs: the settings are saved, recordings finished and Ovrac ended.
class ExitSignals {
  public:
    explicit ExitSignals(QWidget& window) {
        if (::pipe2(g_exitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        notifier_ = new QSocketNotifier(g_exitSignalPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(notifier_, &QSocketNotifier::activated, &window, [&window] {
            char drained[16];
            while (::read(g_exitSignalPipe[0], drained, sizeof drained) > 0) {
            }
            window.close();
        });
        struct sigaction action {};
        action.sa_handler = onExitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int number : {SIGTERM, SIGINT, SIGHUP}) {
            sigaction(number, &action, nullptr);
        }
    }
    ~ExitSignals() {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int number : {SIGTERM, SIGINT, SIGHUP}) {
            sigaction(number, &standard, nullptr);
        }
        delete notifier_;
    }
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

  private:
    QSocketNotifier* notifier_ = nullptr;
};

// Ends the process at once: nothing is freed that a thread could still use.
[[noreturn]] void endNow(int exitCode) {
    std::fflush(nullptr);
    ::_exit(exitCode);
}

}  // namespace

int WardenscopeApp::InitInstance(int argc, char** argv) {
    ws::platform::SingleInstance instance(ws::platform::SingleInstance::defaultLockFile());
    if (instance.outcome() == ws::platform::SingleInstance::Outcome::Running) {
        return 0;  // a second instance ends silently
    }

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");  // the skin is in fixed pixels
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    ws::MessageBoxService* messageBoxes = makeMessageBoxes();
    if (!instance.acquired()) {
        // Not another instance: a lock that cannot be taken (another user's file) is said.
        messageBoxes->show(
            "Wardenscope cannot start: its single-instance lock is not "
            "usable (" +
                instance.problem() + ").",
            "Error", ws::MessageBoxButtons::Ok);
        return 1;
    }

    // The hub receives every thread's window messages; it is never destroyed, so a late
    // post from a worker that outlived the exit reaches a live object.
    auto* hub = new ws::gui::WindowMessageHub;
    ws::core::InstallWindowMessageSink(hub);

    int exitCode = 0;
    {
        WardenscopeDlg window(*hub, *messageBoxes);
        ExitSignals exitSignals(window);
        if (auto* qtBoxes = dynamic_cast<ws::gui::QtMessageBoxService*>(messageBoxes)) {
            qtBoxes->setOwner(&window);
        }
        switch (window.OnInitDialog()) {
            case WardenscopeDlg::Startup::Running:
            case WardenscopeDlg::Startup::Stopped:
                window.show();
                application.exec();
                window.OnClose();
                break;
            case WardenscopeDlg::Startup::Ended:
                break;
            case WardenscopeDlg::Startup::ExitProcess:
                ws::core::EndOvrac();
                endNow(window.exitCode());
        }
        exitCode = window.exitCode();
        // Threads that outlived their stop waits (a camera that never answers) still use the
        // window's objects: the window goes only once every one of them has ended.
        ws::core::OvraLinkClose();
        if (!ws::platform::WorkerThread::waitForLive(0, kLastThreadsWaitMs)) {
            endNow(exitCode);
        }
        if (auto* qtBoxes = dynamic_cast<ws::gui::QtMessageBoxService*>(messageBoxes)) {
            qtBoxes->setOwner(nullptr);
        }
    }
    return exitCode;
}
