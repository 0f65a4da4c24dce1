#include "viewer/shell/gui/WardenscopeApp.h"

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/SingleInstance.h"
#include "viewer/shell/gui/QtMessageBoxService.h"
#include "viewer/shell/gui/WardenscopeDlg.h"
#include "viewer/shell/gui/WindowMessageHub.h"

WardenscopeApp::WardenscopeApp() = default;
WardenscopeApp::~WardenscopeApp() = default;

namespace {

// The message-box service: headless (recording to WS_HEADLESS_MESSAGES, "-" for standard
// error) when that variable is set, else Qt's boxes. Both live until the process ends.
ws::gui::MessageBoxService* installMessageBoxes() {
    const char* log = std::getenv("WS_HEADLESS_MESSAGES");
    ws::gui::MessageBoxService* service = nullptr;
    if (log && *log) {
        service = new ws::gui::LoggingMessageBoxService(log);
    } else {
        service = new ws::gui::QtMessageBoxService(qApp);
    }
    ws::gui::InstallMessageBoxService(service);
    return service;
}

}  // namespace

int WardenscopeApp::InitInstance(int argc, char** argv) {
    ws::platform::SingleInstance instance(ws::platform::SingleInstance::defaultLockFile());
    if (!instance.acquired()) {
        return 0;  // a second instance ends silently
    }

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");  // the skin is in fixed pixels
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    ws::gui::MessageBoxService* messageBoxes = installMessageBoxes();

    // The hub receives every thread's window messages; it is never destroyed, so a late
    // post from a worker that outlived the exit reaches a live object.
    auto* hub = new ws::gui::WindowMessageHub;
    ws::gui::InstallWindowMessageSink(hub);

    int exitCode = 0;
    bool workersLeft = false;
    {
        WardenscopeDlg window(*hub);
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
                std::fflush(nullptr);
                std::_Exit(window.exitCode());
        }
        exitCode = window.exitCode();
        workersLeft = window.threadRecords().runningCount() > 0;
        if (auto* qtBoxes = dynamic_cast<ws::gui::QtMessageBoxService*>(messageBoxes)) {
            qtBoxes->setOwner(nullptr);
        }
    }
    if (workersLeft) {
        // A worker that did not end within its wait must not run into destroyed statics.
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    return exitCode;
}
