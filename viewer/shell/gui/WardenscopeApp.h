#pragma once

#include <memory>

namespace ws::gui {
class WindowMessageHub;
}  // namespace ws::gui

// The application: one instance per user, the message-box service, the main window's life.
class WardenscopeApp {
  public:
    WardenscopeApp();
    ~WardenscopeApp();

    // Runs the program; the process exit code.
    int InitInstance(int argc, char** argv);
};
