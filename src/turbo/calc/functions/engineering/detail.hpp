#pragma once
// Argument reading shared by the engineering family's files.
#include <cmath>
#include <span>
#include <string>

#include "base/result.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/engineering/engineering.hpp"
#include "turbo/calc/functions/args.hpp"

namespace tavro::turbo::calc::functions::engineering::detail {

using functions::number_arg;

using functions::text_arg;

using functions::finite_number;

}  // namespace tavro::turbo::calc::functions::engineering::detail
