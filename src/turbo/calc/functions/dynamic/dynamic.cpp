#include "turbo/calc/functions/dynamic/dynamic.hpp"

namespace tavro::turbo::calc::functions::dynamic {

std::expected<bool, CalcError> as_bool_arg(const CalcValue& v) { return lookup::as_flag(v, false); }

void register_(Registry& reg) {
    // Arrays are taken whole; none of these rows is volatile.
    static constexpr FuncSpec ROWS[] = {
        {"XLOOKUP", 3, 6, &xlookup, false, true},
        {"XMATCH", 2, 4, &xmatch, false, true},
        {"TEXTSPLIT", 2, 6, &textsplit, false, true},
    };
    for (const FuncSpec& row : ROWS) reg.insert(row);
}

}  // namespace tavro::turbo::calc::functions::dynamic
