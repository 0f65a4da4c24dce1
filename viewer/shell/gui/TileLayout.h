#pragma once

#include <cstddef>
#include <vector>

// Geometry of the tile layouts, free of any toolkit.
namespace ws::gui {

inline constexpr int kChannelCount = 16;
inline constexpr int kTileAreaLeft = 60;
inline constexpr int kTileAreaTop = 60;
inline constexpr int kVideoAreaWidth = 640;
inline constexpr int kVideoAreaHeight = 480;
inline constexpr int kWindowWidth = 1024;
inline constexpr int kWindowHeight = 768;

struct TileRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const TileRect&) const = default;
};

// A tile's place in grid units.
struct GridCell {
    int column = 0;
    int row = 0;
    int width = 1;
    int height = 1;
};

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

// The layouts: 1, 4, 6, 8, 9, 10, 13 and 16 tiles.
// Units per side of the layout's grid (1 for the single view); 0 for no layout.
int LayoutGridSize(int tiles);
// The cells of tiles 0, 1, ... of a layout; empty for no layout.
std::vector<GridCell> LayoutCells(int tiles);
// The window rectangles of the visible tiles for a video area of the given size.
std::vector<TileRect> LayoutRects(int tiles, int videoWidth, int videoHeight);
// The rectangle of the tile at grid cell (column, row) of the sixteen-tile layout.
TileRect InitialTileRect(int channel);
// The window in full screen: at -60,-60, sized so that the tile area covers the screen.
WindowGeometry FullScreenWindowGeometry(int screenWidth, int screenHeight);

}  // namespace ws::gui
