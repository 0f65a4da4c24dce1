#pragma once

#include <QWidget>

// One channel's tile in the main window.
class CViewerElement : public QWidget {
    Q_OBJECT
public:
    explicit CViewerElement(int channel, QWidget* parent = nullptr);

    int channel() const { return channel_; }

private:
    int channel_;
};
