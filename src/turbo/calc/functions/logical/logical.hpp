#pragma once
// The logical functions: IF, IFS, AND, OR, NOT, XOR, IFERROR, IFNA, TRUE, FALSE and SWITCH.
//
// The texts "TRUE" and "FALSE" (any letter case) count as booleans wherever a truth is taken;
// any other text is #VALUE!. The element-wise forms (an array condition of IF or IFS, an array
// value of IFERROR, an array expression of SWITCH) give a result as large as their largest
// array argument in each direction: an argument of one row (column) supplies that row
// (column) to every row (column) of the result, and a position past an argument's own extent
// is #N/A.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::logical {

// The truth of a value: a Number is true unless 0, a Bool itself, Empty false, the texts TRUE
// and FALSE (any case) their boolean, any other text #VALUE!, an Error its error, an Array the
// truth of its first cell (false without cells).
std::expected<bool, CalcError> truthy(const CalcValue& v);

// The booleans of AND, OR and XOR, arguments left to right: scalar numbers and booleans, the
// texts TRUE/FALSE written as a value; inside arrays and areas the Number and Bool cells (text
// and blank cells skipped). The first error ends the walk; nothing collected is #VALUE!.
std::expected<std::vector<bool>, CalcError> collect_booleans(const EvalContext& ctx, std::span<const FuncArg> args);

// The rows and columns of an element-wise result: the largest extent of the array values among
// `values` in each direction; nothing when none of them is an array.
struct Shape {
    uint32_t rows = 0;
    uint32_t cols = 0;
};
std::optional<Shape> broadcast_shape(std::span<const CalcValue> values);

// Element (row, col) of a value inside a result of broadcast shape: a scalar is its own
// element everywhere; an array of one row (column) repeats it down (across); a position past
// the array's extent is the Error value #N/A.
CalcValue arr_elem(const CalcValue& v, uint32_t row, uint32_t col);

// Empty becomes Number 0; every other value is unchanged.
CalcValue taken(CalcValue v);

Handler f_if, f_ifs, f_and, f_or, f_not, f_xor, f_iferror, f_ifna, f_true, f_false, f_switch;


}  // namespace tavro::turbo::calc::functions::logical
