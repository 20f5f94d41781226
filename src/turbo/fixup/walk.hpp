#pragma once
// Steps shared by the fixups of several parts.
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "base/bytes.hpp"
#include "turbo/fixup/fixup.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::fixup {

// Relative formulas are read relative to a cell; a re-anchored formula is first moved by this
// many rows and columns.
struct Anchor {
    int32_t dr = 0, dc = 0;
};

// Shifts formula texts stored as element content (entities decoded first, escaped again after).
class FormulaShifter {
public:
    FormulaShifter(const Shift& shift, std::string_view sheet, bool edited) : shift_(shift), scope_{sheet, edited} {}

    // The raw content of a formula element after the edit; absent when unchanged.
    std::optional<std::string> shift(Bytes raw, Anchor a);
    // The element with the formula in its attribute `name` shifted; unchanged when it has none
    // or nothing moved.
    Change shift_attr(Bytes element, std::string_view name);
    // Every element `local` inside `element` (of the main namespace under `px`, of any without)
    // has its content shifted; absent when none changed.
    std::optional<std::string> shift_all(Bytes element, const structural::Prefixes* px, std::string_view local, Anchor a);

private:
    Shift shift_;
    refshift::Scope scope_;
    std::vector<uint8_t> scratch_;
};

// The element (bytes from its '<' through its end tag) with its content replaced by what `with`
// makes of it; unchanged when `with` gives nothing or the element is self-closing.
Change replace_content(Bytes el, const std::function<std::optional<std::string>(Bytes)>& with);

// An auto filter's `ref` shifted (rows under `row_rule`, columns clamped), its filter columns,
// whose positions are offsets from the filter's first column, renumbered after a column edit
// and dropped when their column was deleted.
Change shift_auto_filter(Bytes el, const structural::Prefixes& px, const Shift& shift, BandRule row_rule);

// A sort state's range and the ranges of its conditions, clamped; the sort state goes with its
// range.
Change shift_sort_state(Bytes el, const structural::Prefixes& px, const Shift& shift);

}  // namespace tavro::turbo::fixup
