#include "turbo/calc/functions/dynamic/dynamic.hpp"

namespace tavro::turbo::calc::functions::dynamic {

std::expected<bool, CalcError> as_bool_arg(const CalcValue& v) { return lookup::as_flag(v, false); }

void register_(Registry& reg) {
    constexpr std::optional<uint32_t> ANY = std::nullopt;
    // Name, minimum and maximum argument counts, implementation, volatile, arrays whole.
    // Arrays are taken whole by every row; only RANDARRAY is volatile.
    static constexpr FuncSpec ROWS[] = {
        {"XLOOKUP", 3, 6, &xlookup, false, true},
        {"FILTER", 2, 3, &filter, false, true},
        {"UNIQUE", 1, 3, &unique, false, true},
        {"SORT", 1, 4, &sort, false, true},
        {"SORTBY", 2, ANY, &sortby, false, true},
        {"SEQUENCE", 1, 4, &sequence, false, true},
        {"RANDARRAY", 0, 5, &randarray, true, true},
        {"XMATCH", 2, 4, &xmatch, false, true},
        {"TOCOL", 1, 3, &tocol, false, true},
        {"TOROW", 1, 3, &torow, false, true},
        {"TAKE", 2, 3, &take, false, true},
        {"DROP", 2, 3, &drop_, false, true},
        {"CHOOSECOLS", 2, 254, &choosecols, false, true},
        {"CHOOSEROWS", 2, 254, &chooserows, false, true},
        {"EXPAND", 2, 4, &expand, false, true},
        {"HSTACK", 1, 254, &hstack, false, true},
        {"VSTACK", 1, 254, &vstack, false, true},
        {"TEXTSPLIT", 2, 6, &textsplit, false, true},
    };
    for (const FuncSpec& row : ROWS) reg.insert(row);
}

}  // namespace tavro::turbo::calc::functions::dynamic
