#pragma once

#include <QImage>
#include <QSize>
#include <array>

namespace ws {

// The off-screen camera surfaces of a channel's DirectDraw form, one per picture size.
// At most one holds memory: selecting a size releases the others.
class CameraSurfaces {
  public:
    static constexpr int kCount = 6;
    // In the order 160, 176, 320, 640, 1024, 1280.
    static const std::array<QSize, kCount>& Sizes();
    // The surface index for a picture width, or -1.
    static int IndexOfWidth(int width);

    // Releases every other surface and creates this width's one (black). Null when the
    // width has no surface or the surface cannot be made.
    QImage* Select(int width);
    QImage* Current() {
        return current_ < 0 ? nullptr : &surfaces_[static_cast<std::size_t>(current_)];
    }
    int HeldCount() const;

  private:
    std::array<QImage, kCount> surfaces_;
    int current_ = -1;
};

}  // namespace ws
