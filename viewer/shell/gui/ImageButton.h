#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <array>

namespace ws {
class MessageBoxService;
}

namespace ws::gui {

// A control showing one of three bitmaps (normal, hover, pressed) that reports a click to
// its owner on release. In toggle mode a press flips between on and off.
class ImageButton : public QWidget {
    Q_OBJECT
  public:
    enum Look { kNormal = 0, kHover = 1, kPressed = 2 };
    enum ToggleState { kToggleOn = 0, kToggleOff = 1, kToggleOffHover = 2 };

    ImageButton(int id, QWidget* parent);

    int id() const { return id_; }

    // Loads the three files; a file that cannot be loaded leaves that look empty and is
    // reported through errors, when given.
    void LoadBitmaps(const QString& normal, const QString& hover, const QString& pressed,
                     ws::MessageBoxService* errors);
    bool SetToggleMode(int flag);
    int GetToggleState() const { return toggleState_; }
    void SetToggleState(int state);
    void ResetImage();

    int shownImage() const { return shownImage_; }
    int look() const { return look_; }

  signals:
    // WM_NOTIFY with code -5: the click the main window acts on.
    void clicked(int id);
    // The forwarded mouse move (no coordinates) that resets the other buttons' hover faces.
    void pointerMoved(ImageButton* source);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

  private:
    void showImage(int image);
    void onPointerMove(bool leftHeld);

    int id_;
    std::array<QPixmap, 3> images_;
    bool toggleMode_ = false;
    int look_ = kNormal;
    int toggleState_ = kToggleOff;
    int shownImage_ = kNormal;
};

}  // namespace ws::gui
