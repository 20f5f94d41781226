#pragma once
// A sheet's cells as read_excel keeps them, and the rows one conversion reads.
//
// The cells are the spreadsheet reader's sparse range; positions are relative to its first cell.
// Owned ranges hold their texts; referencing ranges (xlsx) hold shared-string references that
// resolve through the table the range carries, which keeps that table alive as long as the range.
#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "sheetreader/core/cells.hpp"
#include "types/excelsheet/skip_rows.hpp"

namespace tavro::data {

namespace core = sheetreader::core;

// Rows up to and including the last one holding content: a cell that is not a text, or a text
// with a character other than Unicode white space. Row 0 always counts, so a non-empty range
// gives at least 1; an empty range gives 0.
size_t height_without_tail_whitespace(const core::Range& range);

class ExcelSheetData {
public:
    struct Owned {
        core::Range range;
    };
    struct Referencing {
        core::Range range;
    };

    ExcelSheetData(Owned o) : data_(std::move(o)) {}
    ExcelSheetData(Referencing r) : data_(std::move(r)) {}

    bool is_referencing() const { return std::holds_alternative<Referencing>(data_); }
    // The cells, whichever kind they are; every operation reads them through the same code.
    const core::Range& range() const {
        return std::visit([](const auto& d) -> const core::Range& { return d.range; }, data_);
    }
    size_t height_without_tail_whitespace() const { return data::height_without_tail_whitespace(range()); }

private:
    std::variant<Owned, Referencing> data_;
};

// The rows of a conversion, ascending, relative to the range.
class RowSelector {
public:
    // [start, end); nothing when end is not beyond start.
    struct Range {
        size_t start = 0, end = 0;
    };
    struct List {
        std::vector<size_t> rows;
    };

    RowSelector(Range r) : sel_(r) {}
    RowSelector(List l) : sel_(std::move(l)) {}

    const std::variant<Range, List>& value() const { return sel_; }
    // How many rows the selector yields.
    size_t count() const;
    // Calls f(row) for every selected row, in order.
    template <class F>
    void for_each(F&& f) const {
        if (const auto* r = std::get_if<Range>(&sel_)) {
            for (size_t row = r->start; row < r->end; ++row) f(row);
        } else {
            for (size_t row : std::get<List>(sel_).rows) f(row);
        }
    }
    // The selected rows as a list (for tests and callers that need them all).
    std::vector<size_t> iter() const;

private:
    std::variant<Range, List> sel_;
};

using types::excelsheet::SkipRows;

// The rows [start_row, end_row) that `skip` keeps. An unset option or a count (which the caller
// has already added to start_row) keeps the whole span; a set of data row numbers or a predicate
// is asked once per row, in order, with the row's position from start_row. Only the predicate
// form can fail, and its first failure ends the selection.
error::Result<RowSelector> generate_row_selector(const SkipRows& skip, size_t start_row, size_t end_row);

}  // namespace tavro::data
