#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace ws::gui {

// Tiles with a new picture are repainted together: the first picture starts a beat of
// kBeatMs, and every tile whose picture comes within it is updated when it ends, so that one
// paint of the window and one flush to the display serve all of them (a flush costs more than
// painting a small tile). One beat serves the tiles of one window and is its child.
// User-interface thread only.
class TilePaintBeat : public QObject {
    Q_OBJECT
  public:
    static constexpr int kBeatMs = 10;

    // The window's beat, made on first use.
    static TilePaintBeat* Of(QWidget* window);

    // The tile is updated when the beat ends, once however often it was added; a tile
    // destroyed before is left out.
    void Add(QWidget* tile);

  private:
    explicit TilePaintBeat(QWidget* window);
    void Beat();

    QTimer timer_;
    std::vector<QPointer<QWidget>> waiting_;
};

}  // namespace ws::gui
