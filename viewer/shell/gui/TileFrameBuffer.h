#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <atomic>
#include <mutex>

namespace ws {

// A tile's picture between the drawing thread and the user-interface thread. The drawing
// thread fills the back image and publishes it (the two images swap, nothing is copied); the
// user-interface thread only copies the published image onto the screen.
class TileFrameBuffer {
  public:
    // Drawing thread: the back image, made width x height when its size differs.
    QImage& Back(int width, int height);
    // Drawing thread: the back image as it is (the caller sizes it).
    QImage& Back() { return back_; }
    // Drawing thread: shows the top-left source rectangle of the back image over the
    // destination rectangle of the tile (null: the whole tile).
    void Publish(const QRect& source, const QRect& destination = QRect());
    // What PaintTo may draw: only a picture that covers the whole tile, or any.
    enum class Cover { Whole, Part };
    // User-interface thread: draws the published picture; false when there is none (or, for
    // Cover::Whole, none over the whole tile). A picture of the destination's size is copied
    // as it is; another one (the tile changed size after it was drawn) is stretched until
    // the next one comes.
    bool PaintTo(QPainter& painter, const QRect& tile, Cover cover = Cover::Part);
    // Hides the picture until the next one is published (a new caption shows).
    void Hide();
    // A copy of the published picture (tests, snapshots of the shown picture).
    QImage Published() const;
    // The size of the published picture; 0 x 0 when none is shown.
    QSize PublishedSize() const;
    // Pictures published so far.
    unsigned PublishedCount() const { return publishedCount_.load(std::memory_order_relaxed); }
    // Published pictures that reached the screen (later ones replaced the others first).
    unsigned PaintedCount() const { return paintedCount_.load(std::memory_order_relaxed); }

  private:
    mutable std::mutex lock_;
    QImage back_;
    QImage front_;
    QRect frontSource_;
    QRect frontDestination_;
    bool visible_ = false;
    std::atomic<unsigned> publishedCount_{0};
    std::atomic<unsigned> paintedCount_{0};
    unsigned lastPainted_ = 0;  // the published count at the last paint
};

}  // namespace ws
