#pragma once
// What an edit of the sheet data must not do: change part of a formula block, or move a cell
// that lies past the grid onto it.
//
// Formulas that own a block of cells: an array formula entered over several cells, or a data
// table. Their cells hold one formula between them, so an edit may move or remove such a block
// whole but never change part of it: a row or column inserted through it, a deletion or a move
// that takes some of its cells and leaves the others, or a move that covers part of it.
//
// A dynamic array (an array formula whose cell carries cell metadata, `cm`) is not such a block:
// the cells around its formula hold what it spilled, which the next calculation lays out anew.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/mutate/mutate.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::mutate {

struct FormulaBlock {
    Rect rect;  // 1-based, ordered
    bool data_table = false;
    bool dynamic = false;  // a dynamic array's spill range (only with formula_blocks' `spills`)
};

// The blocks of the sheet data `body` (the content of sheetData), in document order, each where
// its formula's `ref` says; with `spills`, the ranges dynamic arrays last spilled into too, marked
// `dynamic`. False when a row, cell or formula tag is damaged.
bool formula_blocks(Bytes body, const structural::Prefixes& px, std::vector<FormulaBlock>& out, bool spills = false);

// The array formulas over several cells a worksheet part holds, legacy ones and dynamic arrays'
// spill ranges (marked `dynamic`; the formula is in each range's top-left cell), in document
// order, data tables left out. A value written inside a legacy one, other than on its formula's
// cell, changes part of an array; one typed into a spill range blocks the spill. Absent for a
// part without whole sheet data or with a damaged row, cell or formula tag; none (unread) for a
// part where the word "array" never stands.
std::optional<std::vector<FormulaBlock>> array_ranges(Bytes part);

// Whether a row (column) edit changes part of the block: an insertion strictly inside its rows
// (columns), or a deletion that takes some of them and leaves others.
bool shift_cuts(const FormulaBlock& block, const refshift::Shift& shift);

// The refusal's words: "cannot change part of an array (the array formula in A1:C3)".
std::string block_refusal(const FormulaBlock& block);

// A row or cell reference as a message shows it: its letters, digits, '+' and '$' signs, at
// most 16 of them.
std::string ref_text(Bytes raw);

// Whether a row's start tag numbers it past the grid's last row (a number too long for 32 bits
// included).
bool row_past_grid(Bytes row_tag);

// What a worksheet part's sheet data holds that a later edit of its rows, columns or ranges
// could meet: its formula blocks, whether it holds shared formulas, and the last row and column
// any row or cell names (numbered as the edits number them: from `r`, else one past the one
// before). Absent for a part without whole sheet data, a damaged row, cell or formula tag, or a
// row or cell past the grid: such a part is left to the edit itself, which says why.
struct SheetDataFacts {
    std::vector<FormulaBlock> blocks;
    bool shared = false;
    uint32_t last_row = 0, last_col = 0;
};
std::optional<SheetDataFacts> sheet_data_facts(Bytes part);

// Whether a cell's start tag names a column by letters (after '$' signs): with
// cell_column absent, a column past the grid.
bool names_column(Bytes cell_tag);

}  // namespace tavro::turbo::mutate
