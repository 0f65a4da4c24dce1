/*
 * Computes tile rectangles in two steps: a layout is first described as cells on a square grid,
 * then scaled to pixels and moved to the tile area. The cells of each layout fill its grid without
 * overlap, and their order is the tile order. LayoutGridSize and LayoutCells must accept the same
 * tile counts.
 */
#include "viewer/shell/gui/TileLayout.h"

namespace ws::gui {

namespace {

std::vector<GridCell> uniformGrid(int side) {
    std::vector<GridCell> cells;
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            cells.push_back({column, row, 1, 1});
        }
    }
    return cells;
}

void appendRow(std::vector<GridCell>& cells, int row, int firstColumn, int lastColumn) {
    for (int column = firstColumn; column <= lastColumn; ++column) {
        cells.push_back({column, row, 1, 1});
    }
}

}  // namespace

int LayoutGridSize(int tiles) {
    switch (tiles) {
        case 1:
            return 1;
        case 4:
            return 2;
        case 6:
        case 9:
            return 3;
        case 8:
        case 10:
        case 13:
        case 16:
            return 4;
        default:
            // LayoutRects tests for this 0 before dividing by the grid size.
            return 0;
    }
}

std::vector<GridCell> LayoutCells(int tiles) {
    std::vector<GridCell> cells;
    switch (tiles) {
        case 1:
            return {{0, 0, 1, 1}};
        case 4:
            return uniformGrid(2);
        case 9:
            return uniformGrid(3);
        case 16:
            return uniformGrid(4);
        case 6:
            // One 2 x 2 tile, two beside it and three below: 4 + 2 + 3 fills the 9 units.
            cells = {{0, 0, 2, 2}, {2, 0, 1, 1}, {2, 1, 1, 1}};
            appendRow(cells, 2, 0, 2);
            return cells;
        case 8:
            // One 3 x 3 tile, three beside it and four below: 9 + 3 + 4 fills the 16 units.
            cells = {{0, 0, 3, 3}, {3, 0, 1, 1}, {3, 1, 1, 1}, {3, 2, 1, 1}};
            appendRow(cells, 3, 0, 3);
            return cells;
        case 10:
            cells = {{0, 0, 2, 2}, {2, 0, 2, 2}};
            appendRow(cells, 2, 0, 3);
            appendRow(cells, 3, 0, 3);
            return cells;
        case 13:
            cells = {{0, 0, 2, 2}, {2, 0, 1, 1}, {3, 0, 1, 1}, {2, 1, 1, 1}, {3, 1, 1, 1}};
            appendRow(cells, 2, 0, 3);
            appendRow(cells, 3, 0, 3);
            return cells;
        default:
            return {};
    }
}

std::vector<TileRect> LayoutRects(int tiles, int videoWidth, int videoHeight) {
    const int side = LayoutGridSize(tiles);
    std::vector<TileRect> rects;
    if (side == 0) {
        return rects;
    }
    // Integer division leaves a remainder unused at the right and bottom: 640 / 3 gives 213, so
    // one pixel column stays free.
    const int unitWidth = videoWidth / side;
    const int unitHeight = videoHeight / side;
    for (const GridCell& cell : LayoutCells(tiles)) {
        // Right and bottom are exclusive, so neighbours share an edge value. With six tiles in 640
        // x 480 the large tile spans 60 to 486 across, and the next begins at 486.
        rects.push_back({kTileAreaLeft + cell.column * unitWidth,
                         kTileAreaTop + cell.row * unitHeight,
                         kTileAreaLeft + (cell.column + cell.width) * unitWidth,
                         kTileAreaTop + (cell.row + cell.height) * unitHeight});
    }
    return rects;
}

TileRect InitialTileRect(int channel) {
    // Channel 5 is column 1, row 1 with 160 x 120 units: 220,180 to 380,300. Outside 0 to 15, at()
    // throws.
    return LayoutRects(16, kVideoAreaWidth, kVideoAreaHeight).at(static_cast<size_t>(channel));
}

WindowGeometry FullScreenWindowGeometry(int screenWidth, int screenHeight) {
    // Multiplying first keeps the ratio, as 1024 / 640 alone would truncate to 1. A 1920 x 1080
    // screen gives a 3072 x 1728 window.
    return {-kTileAreaLeft, -kTileAreaTop, screenWidth * kWindowWidth / kVideoAreaWidth,
            screenHeight * kWindowHeight / kVideoAreaHeight};
}

}  // namespace ws::gui
