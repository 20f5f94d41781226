#pragma once
// Which data rows a load leaves out (`skip_rows`): none, the first n below the header, a set of
// data row numbers, or a predicate asked row by row. Data row 0 is the first row of the window:
// the row below the header row, or the first row of the range when there is no header row.
//
// A count only moves the start of the window, so the rows read stay one contiguous span; a set
// or a predicate is asked once per row of the window.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <boost/unordered/unordered_flat_set.hpp>

#include "error/error.hpp"
#include "types/excelsheet/predicate.hpp"

namespace tavro::types::excelsheet {

using error::Result;

// Rows of the largest sheet grid. No count or row number beyond it can mean anything, so such
// values are refused when the option is built instead of travelling on into 32-bit row
// arithmetic further down.
inline constexpr uint64_t GRID_ROW_COUNT = 1'048'576;

// Row-number hashing with the per-process random seed of the text maps.
struct SeededRowHash {
    std::size_t operator()(uint64_t row) const noexcept;
};

struct SkipRows {
    struct Unset {};
    struct Count {
        uint64_t n;
    };
    struct Rows {
        boost::unordered_flat_set<uint64_t, SeededRowHash> rows;
    };
    // Judges one data row. The binding supplies it and takes the interpreter lock inside it;
    // whatever it captures is shared between copies and released with the last one.
    using Predicate = std::function<PredicateOutcome(uint64_t)>;
    struct Callable {
        Predicate predicate;
    };

    std::variant<Unset, Count, Rows, Callable> value = Unset{};

    // The checked ways in: a count up to the grid's row count, row numbers below it.
    static Result<SkipRows> count(uint64_t n);
    static Result<SkipRows> rows(std::span<const uint64_t> rows);
    static SkipRows callable(Predicate predicate);

    bool is_set() const { return !std::holds_alternative<Unset>(value); }
    // The rows the start of the window moves by: the count, or 0 for every other form.
    uint64_t count_or_zero() const;

    // Whether data row `row` is left out. Never fails except through a predicate.
    Result<bool> should_skip_row(uint64_t row) const;
};

// The first data row of the cell range: one past the header row when there is one, plus a
// skipped count. Checked: values that overflow or lie beyond the grid are refused.
Result<uint64_t> data_row_offset(const std::optional<uint64_t>& header_row, const SkipRows& skip_rows);

}  // namespace tavro::types::excelsheet
