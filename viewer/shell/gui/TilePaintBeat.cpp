/*
 * Collects the tiles that have a new picture in a waiting list and calls update() on them together
 * when a single-shot timer runs out.
 */
#include "viewer/shell/gui/TilePaintBeat.h"

#include <algorithm>
#include <utility>

namespace ws::gui {

TilePaintBeat* TilePaintBeat::Of(QWidget* window) {
    if (window == nullptr) {
        return nullptr;
    }
    if (auto* beat = window->findChild<TilePaintBeat*>(QString(), Qt::FindDirectChildrenOnly)) {
        return beat;
    }
    return new TilePaintBeat(window);
}

TilePaintBeat::TilePaintBeat(QWidget* window) : QObject(window) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kBeatMs);
    connect(&timer_, &QTimer::timeout, this, &TilePaintBeat::Beat);
}

void TilePaintBeat::Add(QWidget* tile) {
    if (std::find(waiting_.begin(), waiting_.end(), tile) == waiting_.end()) {
        waiting_.emplace_back(tile);
    }
    // A running timer is not started again, so a steady flow of pictures cannot push the end of
    // the beat back.
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void TilePaintBeat::Beat() {
    // The list is emptied before the loop, so a tile added during the updates waits for a new
    // beat.
    const std::vector<QPointer<QWidget>> tiles = std::exchange(waiting_, {});
    for (const QPointer<QWidget>& tile : tiles) {
        if (!tile.isNull()) {
            tile->update();
        }
    }
}

}  // namespace ws::gui
