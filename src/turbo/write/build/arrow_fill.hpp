#pragma once
// Arrow columns into the rows of a model sheet: the bulk fill of the write functions' columnar
// input, run in blocks of rows on the worker pool. Reads only the Arrow buffers, whose owners the
// caller keeps alive for the whole fill.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "arrow/import.hpp"
#include "turbo/error/error.hpp"
#include "turbo/write/model/model.hpp"

namespace tavro::turbo::write::build {

template <class T>
using Result = std::expected<T, turbo::error::TurboError>;

// Slots [start, start + count) of one array: a whole array, or a record batch's window on its child.
struct ArrowChunk {
    arrow::ArrayView view;
    int64_t start = 0;
    int64_t count = 0;
};

// One column read in place: its chunks in order.
struct ArrowColumn {
    std::string name;
    std::vector<ArrowChunk> chunks;
    int64_t length = 0;
};

// "column 2" or "column 2 ('price')": how messages name a column.
std::string column_label(size_t i, const std::string& name);

// Whether every chunk has a kind the fill can write (numbers, booleans, texts, dates, timestamps).
bool readable(const ArrowColumn& c);

// Fills rows[0 .. rows.size()) from every column, column i becoming sheet column i + 1, each
// row's cells in column order; blocks of rows run on the pool. True when a date or timestamp
// was written (the style engine is then needed). A text that is not valid UTF-8 fails with a
// Format error naming the earliest such cell (by column, then row).
Result<bool> fill_arrow_rows(const std::vector<ArrowColumn>& cols, std::vector<model::Row>& rows);

// The same for column i alone, on the calling thread (a table mixing Arrow and list columns).
Result<bool> fill_arrow_column(const std::vector<ArrowColumn>& cols, size_t i, std::vector<model::Row>& rows);

}  // namespace tavro::turbo::write::build
