#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <string>

#include "viewer/shell/MessageBoxService.h"

namespace ws::gui {

// Message boxes as QMessageBox on the user-interface thread. A caller on another thread
// waits for the answer (show) or goes on at once (post).
class QtMessageBoxService : public QObject, public MessageBoxService {
    Q_OBJECT
  public:
    explicit QtMessageBoxService(QObject* parent = nullptr);

    // The window the boxes belong to (may be null).
    void setOwner(QWidget* owner) { owner_ = owner; }

    MessageBoxAnswer show(std::string_view text, std::string_view caption,
                          MessageBoxButtons buttons) override;
    void post(std::string_view text, std::string_view caption) override;

  private:
    MessageBoxAnswer showHere(const QString& text, const QString& caption,
                              MessageBoxButtons buttons);

    QPointer<QWidget> owner_;
};

// The headless form that also appends each box as one line to a log (for tests that run
// the real program): "caption<TAB>text", text with line breaks escaped.
class LoggingMessageBoxService : public HeadlessMessageBoxService {
  public:
    explicit LoggingMessageBoxService(const std::string& logPath);
    ~LoggingMessageBoxService() override;

  protected:
    void record(std::string_view text, std::string_view caption) override;

  private:
    std::FILE* log_ = nullptr;
    std::mutex logMutex_;
};

}  // namespace ws::gui
