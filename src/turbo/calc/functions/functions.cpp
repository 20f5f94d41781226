#include "turbo/calc/functions/functions.hpp"

#include "text/ascii.hpp"

namespace tavro::turbo::calc::functions {

CalcResult FuncArg::value(const EvalContext& ctx) const {
    if (const auto* v = std::get_if<Value>(&form)) return v->value;
    if (const auto* r = std::get_if<Ref>(&form)) return ctx.resolver.resolve_ref(ctx.sheet, r->ref);
    return std::unexpected(CalcError::Value);
}

void Registry::insert(const FuncSpec& spec) { map_.insert_or_assign(tavro::text::ascii_lowered(spec.name), &spec); }

const FuncSpec* Registry::get(std::string_view name) const {
    const auto it = map_.find(tavro::text::ascii_lowered(name));
    return it == map_.end() ? nullptr : it->second;
}

Registry build() {
    // The families register here in this fixed order, each with one call: math, statistical,
    // logical, text, datetime, information, lookup, financial, engineering, dynamic, lambda,
    // database; then the ENCODEURL row. A family that is not built yet adds nothing, and its
    // names evaluate to #NAME?.
    Registry reg;
    return reg;
}

const Registry& RegistryCell::get() {
    std::call_once(once_, [this] { registry_.emplace(build()); });
    return *registry_;
}

RegistryCell REGISTRY;

bool is_lazy_name(std::string_view name) noexcept {
    for (std::string_view lazy : LAZY_NAMES)
        if (tavro::text::iequals_ascii(name, lazy)) return true;
    return false;
}

}  // namespace tavro::turbo::calc::functions
