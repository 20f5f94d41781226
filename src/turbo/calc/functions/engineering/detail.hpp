#pragma once
// Argument reading shared by the engineering family's files.
#include <cmath>
#include <span>
#include <string>

#include "base/result.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/engineering/engineering.hpp"
#include "turbo/calc/functions/math/scalar.hpp"

namespace tavro::turbo::calc::functions::engineering::detail {

using math::number_arg;

// One argument as text: Number in its General form, TRUE/FALSE, blank as "", an Error value
// its error, an area #VALUE!.
inline std::expected<std::string, CalcError> text_arg(const EvalContext& ctx, const FuncArg& arg) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
    return coerce::coerce_text(v);
}

using functions::finite_number;

}  // namespace tavro::turbo::calc::functions::engineering::detail
