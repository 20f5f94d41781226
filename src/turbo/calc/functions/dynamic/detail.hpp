#pragma once
// Argument reading shared by the dynamic-array family's source files.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::dynamic::detail {

using value::ArrayValue;

// Whether argument i is absent: not written, or left empty between commas (an evaluated
// Empty; a blank cell arrives as a reference and is not omitted).
bool omitted(std::span<const FuncArg> args, std::size_t i) noexcept;

// A value as a grid: an Array its own grid, anything else a 1 x 1 grid holding it.
ArrayValue as_grid(CalcValue v);
// The grid of an argument; only a failure to take the argument fails.
std::expected<ArrayValue, CalcError> grid_arg(const EvalContext& ctx, const FuncArg& arg);

// A value as a count: converted as a number, truncated toward zero, saturated at the 64-bit
// limits.
std::expected<int64_t, CalcError> count_of(const CalcValue& v);
// The count of argument i, or nothing when it is omitted.
std::expected<std::optional<int64_t>, CalcError> opt_count(const EvalContext& ctx, std::span<const FuncArg> args,
                                                           std::size_t i);
// The number of argument i (not truncated), or `fallback` when it is omitted.
std::expected<double, CalcError> opt_number(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i,
                                            double fallback);
// The flag of argument i, FALSE when it is not written.
std::expected<bool, CalcError> opt_flag(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i);

// |x| without overflow (INT64_MIN included).
constexpr uint64_t magnitude(int64_t x) noexcept {
    return x < 0 ? static_cast<uint64_t>(-(x + 1)) + 1 : static_cast<uint64_t>(x);
}

// An Array value over cells already laid out row-major; the caller checked the cap.
CalcResult finish(uint64_t rows, uint64_t cols, std::vector<CalcValue> cells);
// Room for rows x cols cells, or #VALUE! beyond the cap (checked before allocating).
std::expected<std::vector<CalcValue>, CalcError> reserve_cells(uint64_t rows, uint64_t cols);

// The rows at `picks` (the columns when by_col) copied whole in the order given, repeats
// allowed; #VALUE! beyond the cap.
CalcResult pick_items(const ArrayValue& a, std::span<const uint32_t> picks, bool by_col);

}  // namespace tavro::turbo::calc::functions::dynamic::detail
