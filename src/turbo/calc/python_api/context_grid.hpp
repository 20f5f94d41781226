#pragma once
// The cells a formula given to evaluate() reads: one sheet, index 0, named Sheet1, filled from
// the caller's context dict. References to any other sheet, names, tables and external books
// do not resolve.
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::python_api {

using functions::Span;
using value::CalcResult;
using value::CalcValue;

class ContextGrid final : public functions::CellResolver {
public:
    // Stores a value at (row, col), 0-based, replacing what was there. Columns of 65,536 or
    // more are never read back, so they are not stored.
    void set(uint32_t row, uint32_t col, CalcValue v);
    std::size_t size() const noexcept { return cells_.size(); }

    std::optional<CalcValue> cell(uint32_t sheet, uint32_t row, uint32_t col) const override;
    std::optional<uint32_t> sheet_index(std::string_view name) const override;
    // One sheet; no cell is known to hold a formula.
    std::optional<uint32_t> sheet_count() const override { return 1; }
    // Not clamped to the stored cells: a whole column is 1,048,576 rows.
    CalcResult dense(uint32_t sheet, Span<uint32_t> rows, Span<uint16_t> cols) const override;

private:
    struct KeyHash {
        std::size_t operator()(uint64_t key) const noexcept;
    };
    static uint64_t key(uint32_t row, uint32_t col) noexcept { return uint64_t{row} << 32 | col; }

    boost::unordered_flat_map<uint64_t, CalcValue, KeyHash> cells_;
};

}  // namespace tavro::turbo::calc::python_api
