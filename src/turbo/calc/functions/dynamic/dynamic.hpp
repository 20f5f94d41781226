#pragma once
// The dynamic-array family: functions that take whole arrays and return whole arrays (FILTER,
// UNIQUE, SORT, SORTBY, SEQUENCE, RANDARRAY, TAKE, DROP, CHOOSECOLS, CHOOSEROWS, TOCOL, TOROW,
// EXPAND, HSTACK, VSTACK).
//
// Every row takes its arrays whole. An array argument is a grid: an Array value keeps its
// shape, any other value (an Error value and Empty included) is a 1 x 1 grid holding it. A
// count is converted as a number, truncated toward zero and saturated to 64 bits, so a huge
// count is simply out of range rather than overflowing. An optional argument left empty
// between commas takes its default, as if it were not written. Every grid built from computed
// counts is checked against the 4,000,000-cell cap in 64-bit arithmetic before allocating.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::dynamic {

// The state of RANDARRAY's generator (SplitMix64); one atomic step per drawn cell.
inline constexpr uint64_t SEED_START = 0x4D595DF4D0F33173ULL;
extern std::atomic<uint64_t> SEED;
// One draw in [0, 1) with the top 53 bits of the next SplitMix64 output.
double next_draw() noexcept;

// A flag: Number non-zero, Text "TRUE"/"FALSE" (trimmed, any case) or a number, Bool itself,
// Empty FALSE, Error its error, Array #VALUE!.
std::expected<bool, CalcError> as_bool_arg(const CalcValue& v);

// The equality key of one value and of a row or column of values; two items are duplicates
// exactly when their keys are equal byte for byte.
std::string canonical_key(const CalcValue& v);
void append_slice_key(std::string& out, const CalcValue& v);

// The ordering of sort keys: a strict weak order with fixed ranks Number < Text < Bool <
// Empty < Error (NaN after every number, texts with ASCII case folded).
int key_order(const CalcValue& a, const CalcValue& b) noexcept;

// TOCOL/TOROW: the ignore code (0 keep all, 1 skip Empty, 2 skip Error, 3 skip both) of
// argument 1, and the cells kept by a scan in row or column order.
std::expected<int, CalcError> ignore_code(const EvalContext& ctx, std::span<const FuncArg> args);
std::vector<CalcValue> scan_elements(const value::ArrayValue& grid, int ignore, bool by_column);

CalcResult filter(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult unique(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult sort(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult sortby(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult sequence(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult randarray(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult take(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult drop_(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult choosecols(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult chooserows(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult tocol(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult torow(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult expand(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult hstack(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult vstack(const EvalContext& ctx, std::span<const FuncArg> args);

// Inserts the family's rows into the registry.
void register_(Registry& reg);

}  // namespace tavro::turbo::calc::functions::dynamic
