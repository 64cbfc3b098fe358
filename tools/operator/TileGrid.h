#pragma once

// How the fixtures' tiles share the line view: as large as they can be and all in view, or, when
// even the smallest readable tile leaves some out, the smallest ones in rows that scroll.

namespace zelk::operator_ {

struct TileGrid {
    int columns = 1;
    int rows = 1;
    bool scrolls = false;  // the rows are taller than the area together
};

// The grid for `count` tiles in an area of `width` by `height` pixels, no tile smaller than
// `minWidth` by `minHeight`.
TileGrid FitTiles(int count, int width, int height, int minWidth, int minHeight);

}  // namespace zelk::operator_
