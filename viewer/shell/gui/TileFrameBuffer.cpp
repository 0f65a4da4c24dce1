/*
 * Hands pictures from the drawing thread to the painting thread by swapping two images under a
 * lock. The drawing thread calls Back, fills the image and calls Publish, then must call Back
 * again, because the earlier reference now names the other image. Filling takes no lock, so no
 * other thread may touch the back image.
 */
#include "viewer/shell/gui/TileFrameBuffer.h"

#include <utility>

namespace ws {

QImage& TileFrameBuffer::Back(int width, int height) {
    // A reused image still holds an older picture, so whatever is published must be drawn over
    // completely.
    if (back_.width() != width || back_.height() != height ||
        back_.format() != QImage::Format_RGB32) {
        back_ = QImage(width, height, QImage::Format_RGB32);
    }
    return back_;
}

void TileFrameBuffer::Publish(const QRect& source, const QRect& destination) {
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(back_, front_);
    // Clipped to the image; a source wholly outside leaves nothing to show.
    frontSource_ = source & front_.rect();
    frontDestination_ = destination;
    visible_ = !front_.isNull() && !frontSource_.isEmpty();
    publishedCount_.fetch_add(1, std::memory_order_relaxed);
}

bool TileFrameBuffer::PaintTo(QPainter& painter, const QRect& tile, Cover cover) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!visible_) {
        return false;
    }
    const QRect target = frontDestination_.isNull() ? tile : frontDestination_;
    if (cover == Cover::Whole && !target.contains(tile)) {
        return false;
    }
    if (target.size() == frontSource_.size()) {
        painter.drawImage(target.topLeft(), front_, frontSource_);
    } else {
        painter.drawImage(target, front_, frontSource_);
    }
    const unsigned published = publishedCount_.load(std::memory_order_relaxed);
    // Repainting the same picture counts once, and three publishes between two paints add only
    // one.
    if (published != lastPainted_) {
        lastPainted_ = published;
        paintedCount_.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

void TileFrameBuffer::Hide() {
    std::lock_guard<std::mutex> guard(lock_);
    visible_ = false;
}

QSize TileFrameBuffer::PublishedSize() const {
    std::lock_guard<std::mutex> guard(lock_);
    return visible_ ? frontSource_.size() : QSize(0, 0);
}

QImage TileFrameBuffer::Published() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!visible_) {
        return QImage();
    }
    // A deep copy, so later swaps and drawing cannot change the caller's image.
    return front_.copy(frontSource_);
}

}  // namespace ws
