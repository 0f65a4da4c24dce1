#pragma once

#include <QColor>
#include <QWidget>

namespace ws::gui {

// A solid panel of one colour with a one-pixel black border.
class CStatusStatic : public QWidget {
    Q_OBJECT
  public:
    explicit CStatusStatic(QWidget* parent);

    void SetColour(QColor colour);
    QColor colour() const { return colour_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    QColor colour_{255, 0, 0};  // 0x000000FF
};

}  // namespace ws::gui
