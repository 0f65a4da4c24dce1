/*
 * Holds the black RGB32 images that a channel's pictures go through, looked up by picture width
 * alone. Select frees the other sizes, makes the wanted one on first use and records its index,
 * which Current then reads.
 */
#include "viewer/shell/gui/CameraSurfaces.h"

namespace ws {

const std::array<QSize, CameraSurfaces::kCount>& CameraSurfaces::Sizes() {
    static const std::array<QSize, kCount> sizes = {QSize(160, 120),  QSize(176, 144),
                                                    QSize(320, 240),  QSize(640, 480),
                                                    QSize(1024, 768), QSize(1280, 1024)};
    return sizes;
}

// Compares the width only, so callers check the height themselves: 640x360 gives index 3, the
// 640x480 surface, while 704 gives -1.
int CameraSurfaces::IndexOfWidth(int width) {
    for (int i = 0; i < kCount; ++i) {
        if (Sizes()[static_cast<std::size_t>(i)].width() == width) {
            return i;
        }
    }
    return -1;
}

QImage* CameraSurfaces::Select(int width) {
    const int index = IndexOfWidth(width);
    // An unknown width returns before anything is released, so the earlier surface stays current.
    if (index < 0) {
        return nullptr;
    }
    for (int i = 0; i < kCount; ++i) {
        if (i != index) {
            surfaces_[static_cast<std::size_t>(i)] = QImage();
        }
    }
    QImage& surface = surfaces_[static_cast<std::size_t>(index)];
    // A surface that is already held keeps its old pixels; only a new one is filled with black.
    if (surface.isNull()) {
        surface = QImage(Sizes()[static_cast<std::size_t>(index)], QImage::Format_RGB32);
        if (surface.isNull()) {
            // The other surfaces are already released here, so an old index would make Current
            // return a null image.
            current_ = -1;
            return nullptr;
        }
        surface.fill(Qt::black);
    }
    current_ = index;
    return &surface;
}

int CameraSurfaces::HeldCount() const {
    int held = 0;
    for (const QImage& surface : surfaces_) {
        held += surface.isNull() ? 0 : 1;
    }
    return held;
}

}  // namespace ws
