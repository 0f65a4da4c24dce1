#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <atomic>
#include <functional>

#include "viewer/core/WindowMessages.h"

namespace ws::gui {

// Receives the window messages of every thread on the user-interface thread. It is created
// before the first worker and lives until the process ends, so posting never reaches a
// destroyed object. Repaint requests for one target are coalesced until handled.
class WindowMessageHub : public QObject, public ws::core::WindowMessageSink {
    Q_OBJECT
  public:
    using Handler = std::function<void(int message, int target, int wParam, const std::string&)>;

    explicit WindowMessageHub(QObject* parent = nullptr);
    ~WindowMessageHub() override;

    // The main window's handler; cleared before the window goes.
    void setHandler(Handler handler);
    void clearHandler();

    void post(int message, int target, int wParam, std::string text) override;

  protected:
    void customEvent(QEvent* event) override;

  private:
    static constexpr int kTargets = 17;  // main window and 16 tiles
    static int slotOf(int message, int target);

    Handler handler_;
    std::array<std::atomic<bool>, kTargets * 2> repaintPending_{};
};

}  // namespace ws::gui
