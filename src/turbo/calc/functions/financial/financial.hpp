#pragma once
// The financial functions: annuities and interest conversions, the rate solver with the cash-flow
// functions, depreciation, day-count bases with coupon dates, bonds and discount securities, and
// odd-period bonds.
//
// Every member returns a Number or an error. Arguments are read left to right and the first
// failed reading is the result; an argument left empty reads as 0 (a default applies only past
// the end of the list); a non-finite result is #NUM!. No member walks more than a fixed number
// of steps, whatever its arguments.
#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::financial {

// Adds the family's rows to the registry.
void register_(Registry& reg);

}  // namespace tavro::turbo::calc::functions::financial
