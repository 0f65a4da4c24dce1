#pragma once

// The one QApplication of a Qt test program, made by whichever test needs it first. Without
// a display (and no platform chosen) it draws offscreen.

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>

namespace wstest {

inline QApplication& TestApplication() {
    if (QCoreApplication::instance() == nullptr) {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "ws_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

}  // namespace wstest
