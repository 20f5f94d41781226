#pragma once
// Argument reading shared by the dynamic-array family's source files.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "turbo/calc/functions/functions.hpp"
#include "turbo/calc/functions/args.hpp"

namespace tavro::turbo::calc::functions::dynamic::detail {

using value::ArrayValue;

// Whether argument i is absent: not written, or left empty between commas (an evaluated
// Empty; a blank cell arrives as a reference and is not omitted).
bool omitted(std::span<const FuncArg> args, std::size_t i) noexcept;

// The count of argument i (functions::count_arg), or nothing when it is omitted.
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

// Room for rows x cols cells, or #VALUE! beyond the cap (checked before allocating); the
// filled cells become an Array value through finish.
std::expected<std::vector<CalcValue>, CalcError> reserve_cells(uint64_t rows, uint64_t cols);
inline CalcResult finish(uint64_t rows, uint64_t cols, std::vector<CalcValue> cells) {
    return functions::make_array(static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), std::move(cells));
}

// The rows at `picks` (the columns when by_col) copied whole in the order given, repeats
// allowed; #VALUE! beyond the cap.
CalcResult pick_items(const ArrayValue& a, std::span<const uint32_t> picks, bool by_col);

}  // namespace tavro::turbo::calc::functions::dynamic::detail
