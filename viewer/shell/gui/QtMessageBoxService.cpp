/*
 * Shows message boxes with Qt and, in a separate class, writes them to a log instead. Both show
 * and post end in showHere, which must run on the thread that the service object lives in. The
 * first blocks a foreign caller until the box is closed, the second queues the box and drops the
 * answer. That thread has to run an event loop, or boxes from other threads do not appear.
 */
#include "viewer/shell/gui/QtMessageBoxService.h"

#include <fcntl.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include "platform/FileDescriptor.h"

namespace ws::gui {

namespace {
QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

QtMessageBoxService::QtMessageBoxService(QObject* parent) : QObject(parent) {}

MessageBoxAnswer QtMessageBoxService::showHere(const QString& text, const QString& caption,
                                               MessageBoxButtons buttons) {
    // The owner is held by a QPointer, so a window destroyed meanwhile reads as null and the box
    // simply has no parent.
    QMessageBox box(owner_.data());
    // Without this Qt may take text that looks like markup for rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowTitle(caption.isEmpty() ? QStringLiteral("Wardenscope") : caption);
    switch (buttons) {
        case MessageBoxButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageBoxButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MessageBoxButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return MessageBoxAnswer::Cancel;
        case QMessageBox::Yes:
            return MessageBoxAnswer::Yes;
        case QMessageBox::No:
            return MessageBoxAnswer::No;
        default:
            return buttons == MessageBoxButtons::OkCancel ? MessageBoxAnswer::Cancel
                   : buttons == MessageBoxButtons::YesNo  ? MessageBoxAnswer::No
                                                          : MessageBoxAnswer::Ok;
    }
}

MessageBoxAnswer QtMessageBoxService::show(std::string_view text, std::string_view caption,
                                           MessageBoxButtons buttons) {
    const QString qText = toQString(text);
    const QString qCaption = toQString(caption);
    // A blocking queued call to the caller's own thread would deadlock, so here the box is opened
    // directly.
    if (QThread::currentThread() == thread()) {
        return showHere(qText, qCaption, buttons);
    }
    MessageBoxAnswer answer = MessageBoxAnswer::Cancel;
    // Capturing by reference works because this thread waits until the lambda has run.
    QMetaObject::invokeMethod(
        this, [&] { answer = showHere(qText, qCaption, buttons); }, Qt::BlockingQueuedConnection);
    return answer;
}

void QtMessageBoxService::post(std::string_view text, std::string_view caption) {
    // The lambda owns its strings, since the caller's views may be gone when it runs. With this as
    // context, Qt drops the call if the service is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, qText = toQString(text), qCaption = toQString(caption)] {
            showHere(qText, qCaption, MessageBoxButtons::Ok);
        },
        Qt::QueuedConnection);
}

LoggingMessageBoxService::LoggingMessageBoxService(const std::string& logPath) {
    // With "-" no file is opened and record writes to stderr, as it also does when opening fails.
    if (logPath == "-") {
        return;
    }
    ws::platform::FileDescriptor fd(
        ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (fd.isOpen()) {
        // fdopen takes over the descriptor only on success, so it is released only after the
        // check.
        log_ = ::fdopen(fd.get(), "a");
        if (log_) {
            fd.release();  // the stream owns it now
        }
    }
}

LoggingMessageBoxService::~LoggingMessageBoxService() {
    if (log_) {
        std::fclose(log_);
    }
}

void LoggingMessageBoxService::record(std::string_view text, std::string_view caption) {
    HeadlessMessageBoxService::record(text, caption);
    std::string line(caption);
    line += '\t';
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    line += '\n';
    // The line is built before locking, so the lock covers just the write and the flush, and lines
    // of different threads do not mix.
    std::lock_guard lock(logMutex_);
    std::FILE* out = log_ ? log_ : stderr;
    std::fputs(line.c_str(), out);
    std::fflush(out);
}

}  // namespace ws::gui
