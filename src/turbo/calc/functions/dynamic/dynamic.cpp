#include "turbo/calc/functions/dynamic/dynamic.hpp"

namespace tavro::turbo::calc::functions::dynamic {

std::expected<bool, CalcError> as_bool_arg(const CalcValue& v) { return functions::as_flag(v, false); }

}  // namespace tavro::turbo::calc::functions::dynamic
