#include "turbo/write/python/python_refs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "grid/cell.hpp"
#include "grid/sheet_name.hpp"
#include "py/py.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "turbo/structural/a1.hpp"
#include "turbo/structural/refs.hpp"
#include "turbo/write/python/python_dict.hpp"
#include "turbo/write/structural/text.hpp"

namespace tavro::turbo::write::python {

namespace {

namespace st = turbo::structural;

[[noreturn]] void bad(const std::string& where, std::string_view text, std::string_view what) {
    py::raise(PyExc_ValueError, fmt::format("{}: {} {}", where, text::debug_quoted(text), what));
}

// The reference part of `text` after a qualifier naming `sheet`, or ValueError.
std::string_view own_sheet_part(std::string_view text, std::string_view sheet, const std::string& where) {
    const auto split = write::structural::split_sheet_ref(text);
    if (split.sheet && !text::iequals_ascii(*split.sheet, sheet))
        bad(where, text, fmt::format("refers to the sheet {}, not to this sheet {}", text::debug_quoted(*split.sheet),
                                     text::debug_quoted(sheet)));
    return split.ref;
}

std::string without_anchors(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (c != '$') out += c;
    return out;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool all_letters(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), text::is_ascii_letter); }

// A whole-row or whole-column bound: digits within the rows, or at most three letters within the
// columns. Zero when it does not read.
uint32_t band_bound(std::string_view s, bool rows) {
    if (rows) {
        if (!all_digits(s) || s.size() > 7) return 0;
        const uint32_t n = static_cast<uint32_t>(std::stoul(std::string(s)));
        return n <= st::GRID_ROWS ? n : 0;
    }
    if (!all_letters(s) || s.size() > 3) return 0;
    const uint32_t n = grid::letters_number(s).value_or(0);
    return n <= st::GRID_COLS ? n : 0;
}

}  // namespace

std::string GridRange::a1() const {
    return st::range_a1({first_row - 1, first_col - 1, last_row - 1, last_col - 1});
}

GridRange range_on_sheet(std::string_view text, std::string_view sheet, const std::string& where) {
    const auto r = st::parse_ref_range_strict(own_sheet_part(text, sheet, where));
    if (!r) bad(where, text, "is not a cell or range on the sheet (A1 to XFD1048576)");
    const auto [r1, c1, r2, c2] = *r;
    return {r1, c1, r2, c2};
}

GridRange cell_on_sheet(std::string_view text, std::string_view sheet, const std::string& where) {
    const GridRange r = range_on_sheet(text, sheet, where);
    if (!r.is_cell()) bad(where, text, "is not a single cell");
    return r;
}

std::string checked_location(std::string_view text, const std::string& where) {
    const auto split = write::structural::split_sheet_ref(text);
    if (!split.sheet) return std::string(text);
    return checked_range(text, where);
}

std::string checked_print_titles(std::string_view text, std::string_view sheet, const std::string& where) {
    std::optional<std::pair<uint32_t, uint32_t>> rows, cols;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = without_anchors(own_sheet_part(text.substr(start, comma - start), sheet, where));
        const size_t colon = part.find(':');
        const std::string_view first = std::string_view(part).substr(0, colon);
        const std::string_view last = colon == std::string::npos ? first : std::string_view(part).substr(colon + 1);
        const bool is_rows = all_digits(first);
        uint32_t a = band_bound(first, is_rows), b = band_bound(last, is_rows);
        if (a == 0 || b == 0)
            bad(where, text, "is not whole rows (1:2) or whole columns (A:B) on the sheet, or both joined by ','");
        if (a > b) std::swap(a, b);
        auto& slot = is_rows ? rows : cols;
        if (slot) bad(where, text, is_rows ? "gives the title rows twice" : "gives the title columns twice");
        slot = std::pair{a, b};
        start = comma + 1;
    }
    const std::string q = grid::quote_if_needed(sheet, grid::NonAscii::Quote) + "!";
    std::string out;
    if (cols) out += q + grid::cols_a1(cols->first - 1, cols->second - 1, true, true);
    if (rows) out += (out.empty() ? "" : ",") + q + grid::rows_a1(rows->first - 1, rows->second - 1, true, true);
    return out;
}

}  // namespace tavro::turbo::write::python
