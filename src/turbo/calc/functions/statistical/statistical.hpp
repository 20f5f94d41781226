#pragma once
// The statistical family: the argument-to-grid operation the math family shares, and the
// criteria maxima and minima (MAXIFS, MINIFS), which scan with the math family's criteria.
#include <span>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::statistical {

// One argument as a grid owned by the caller: an Array value (an area, an array literal, a
// computed array) keeps its shape and placement; every other value, an Error value included,
// becomes a 1 x 1 grid holding it. Only a failure to take the argument fails.
std::expected<value::ArrayValue, CalcError> range_array(const EvalContext& ctx, const FuncArg& arg);

CalcResult maxifs(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult minifs(const EvalContext& ctx, std::span<const FuncArg> args);

// Inserts the family's implemented rows into the registry.
void register_(Registry& reg);

}  // namespace tavro::turbo::calc::functions::statistical
