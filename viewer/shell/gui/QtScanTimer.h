#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "viewer/shell/CDisplayFrame.h"

namespace ws::gui {

// The scan's pause on the user-interface thread's event loop.
class QtScanTimer : public ws::ScanTimer {
  public:
    QtScanTimer();
    void Start(int milliseconds, std::function<void()> fire) override;
    void Cancel() override;

  private:
    QTimer timer_;
    std::function<void()> fire_;
};

}  // namespace ws::gui
