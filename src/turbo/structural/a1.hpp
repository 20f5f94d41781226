#pragma once
// Cells and ranges as coordinates and as A1 text, under the names the package readers use.
// Readers of merges, tables, comments, filters and views keep zero-based coordinates; the grid
// vocabulary turns them back into the text users see.
#include <cstdint>

#include "grid/cell.hpp"

namespace tavro::turbo::structural {

inline constexpr uint32_t GRID_ROWS = grid::MAX_ROWS;
inline constexpr uint32_t GRID_COLS = grid::MAX_COLS;

// A rectangle of cells, zero-based, corners kept as they were read.
using CellRange = grid::Rect;

using grid::a1;
using grid::range_a1;

}  // namespace tavro::turbo::structural
