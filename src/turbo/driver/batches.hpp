#pragma once
// The record batches a loaded sheet hands out: its values, its error cells, its formulas and its
// legacy comments. Batches share the sheet's arrays where they can; nothing here needs the
// interpreter, so callers build them with the lock released.
#include <vector>

#include "arrow/array.hpp"
#include "turbo/passes/sheet.hpp"  // the sheet and the scan and structural records it holds

namespace tavro::turbo::driver {

// The value columns, one per header cell, sharing the sheet's arrays: a field is nullable
// exactly when its column holds a null or is empty; a sheet without columns gives a batch of
// `nrows` rows and no columns. Names beyond the arrays (or arrays beyond the names) are dropped.
arrow::Result<arrow::RecordBatch> values_batch(const passes::TurboSheet& sheet);

// The error cells, sparse: row and col (uint32, 0-based data indices) and code (utf8).
arrow::Result<arrow::RecordBatch> errors_batch(const std::vector<scan::CellError>& errors);

// The sparse formula rows: row, col, kind (dictionary of the kinds that occur, in order of
// first occurrence), text, and ref (array formulas only, null otherwise).
arrow::Result<arrow::RecordBatch> formulas_to_batch(const scan::FormulaColumn& column);

// The legacy comments: ref (A1 of the comment's cell), author (dictionary-encoded, entries in
// order of first use; an author index past the list shows as "") and text.
arrow::Result<arrow::RecordBatch> comments_to_batch(const structural::SheetComments& comments);

}  // namespace tavro::turbo::driver
