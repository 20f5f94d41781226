#pragma once
// Argument reading shared by the math family's source files.
#include <span>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::math::detail {

// One argument taken for an aggregate: its value, and whether it is an area. References are
// always areas (one cell is a 1 x 1 area), as are Array values; everything else was written
// into the formula or computed, and is converted rather than skipped.
struct Taken {
    CalcValue value;
    bool area = false;
    // The cells of an area: the array's cells, or the one referenced value.
    std::span<const CalcValue> cells() const noexcept;
};
std::expected<Taken, CalcError> take(const EvalContext& ctx, const FuncArg& arg);

using functions::finite_number;

// A number truncated toward zero, saturating at the 64-bit limits (NaN gives 0).
int64_t saturating_trunc(double x) noexcept;

}  // namespace tavro::turbo::calc::functions::math::detail
