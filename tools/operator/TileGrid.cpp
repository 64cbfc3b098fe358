#include "TileGrid.h"

#include <algorithm>

namespace zelk::operator_ {

TileGrid FitTiles(int count, int width, int height, int minWidth, int minHeight) {
    count = std::max(count, 1);
    TileGrid best;
    double bestScale = 0;
    for (int columns = 1; columns <= count; ++columns) {
        const int rows = (count + columns - 1) / columns;
        const int tileWidth = width / columns;
        const int tileHeight = height / rows;
        if (tileWidth < minWidth || tileHeight < minHeight) continue;
        // The tile grows with its tighter side; a wide, flat tile reads no better than a small one.
        const double scale = std::min(static_cast<double>(tileWidth) / minWidth,
                                      static_cast<double>(tileHeight) / minHeight);
        if (scale > bestScale) {
            bestScale = scale;
            best = TileGrid{columns, rows, false};
        }
    }
    if (bestScale > 0) return best;
    const int columns = std::clamp(width / std::max(minWidth, 1), 1, count);
    return TileGrid{columns, (count + columns - 1) / columns, true};
}

}  // namespace zelk::operator_
