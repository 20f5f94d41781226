#include "base/result.hpp"
#include "turbo/calc/functions/statistical/statistical.hpp"

namespace tavro::turbo::calc::functions::statistical {

std::expected<value::ArrayValue, CalcError> range_array(const EvalContext& ctx, const FuncArg& arg) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
    if (v.is_array()) return v.as_array();
    std::vector<CalcValue> one;
    one.push_back(std::move(v));
    return value::ArrayValue::make(1, 1, std::move(one));
}

}  // namespace tavro::turbo::calc::functions::statistical
