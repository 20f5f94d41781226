#include "turbo/write/build/refs.hpp"

#include <cstdint>
#include <utility>

#include "grid/cell.hpp"
#include "grid/sheet_name.hpp"
#include "turbo/write/structural/text.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::write::build {

namespace {

// One side of a reference: a column, a row or both, each with its "$" marker.
struct Side {
    uint32_t col = 0;  // 0: no column (a whole row)
    uint32_t row = 0;  // 0: no row (a whole column)
    bool col_abs = false;
    bool row_abs = false;
};

std::optional<Side> parse_side(std::string_view s) {
    Side out;
    size_t i = 0;
    auto marker = [&] {
        const bool abs = i < s.size() && s[i] == '$';
        if (abs) ++i;
        return abs;
    };
    const bool first_abs = marker();
    const size_t letters_at = i;
    while (i < s.size() && i - letters_at < 4 && ((s[i] | 0x20) >= 'a' && (s[i] | 0x20) <= 'z')) ++i;
    const size_t letters = i - letters_at;
    if (letters > 3) return std::nullopt;
    if (letters > 0) {
        out.col = grid::letters_number(s.substr(letters_at, letters)).value_or(0);
        out.col_abs = first_abs;
        if (out.col > grid::MAX_COLS) return std::nullopt;
    }
    const bool row_abs = letters > 0 ? marker() : first_abs;
    const size_t digits_at = i;
    uint64_t row = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && row <= grid::MAX_ROWS) row = row * 10 + static_cast<uint64_t>(s[i++] - '0');
    if (i != s.size()) return std::nullopt;
    if (i > digits_at) {
        if (row < 1 || row > grid::MAX_ROWS) return std::nullopt;
        out.row = static_cast<uint32_t>(row);
        out.row_abs = row_abs;
    } else if (row_abs || letters == 0) {
        return std::nullopt;  // "A$" or nothing at all
    }
    return out;
}

void write_side(std::string& out, uint32_t col, bool col_abs, uint32_t row, bool row_abs) {
    char scratch[4];
    if (col != 0) {
        if (col_abs) out += '$';
        out += xml::col_letters(col, scratch);
    }
    if (row != 0) {
        if (row_abs) out += '$';
        out += std::to_string(row);
    }
}

// The area without a sheet qualifier, normalised; nothing when it is not one. `markers` false
// drops the "$" markers.
std::optional<std::string> normal_area(std::string_view text, bool markers) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        auto one = parse_side(text);
        if (!one || one->col == 0 || one->row == 0) return std::nullopt;  // a lone "A" or "7" is no cell
        if (!markers) one->col_abs = one->row_abs = false;
        std::string out;
        write_side(out, one->col, one->col_abs, one->row, one->row_abs);
        return out;
    }
    auto a = parse_side(text.substr(0, colon));
    auto b = parse_side(text.substr(colon + 1));
    if (!a || !b || (a->col == 0) != (b->col == 0) || (a->row == 0) != (b->row == 0)) return std::nullopt;
    if (a->col > b->col) {
        std::swap(a->col, b->col);
        std::swap(a->col_abs, b->col_abs);
    }
    if (a->row > b->row) {
        std::swap(a->row, b->row);
        std::swap(a->row_abs, b->row_abs);
    }
    if (!markers) a->col_abs = a->row_abs = b->col_abs = b->row_abs = false;
    std::string out;
    write_side(out, a->col, a->col_abs, a->row, a->row_abs);
    out += ':';
    write_side(out, b->col, b->col_abs, b->row, b->row_abs);
    return out;
}

}  // namespace

std::optional<std::string> normal_range(std::string_view text, bool cell_only) {
    const auto split = structural::split_sheet_ref(text);
    if (split.sheet && split.sheet->empty()) return std::nullopt;
    auto area = normal_area(split.ref, true);
    if (!area || (cell_only && area->find(':') != std::string::npos)) return std::nullopt;
    if (!split.sheet) return area;
    return grid::quote_if_needed(*split.sheet, grid::NonAscii::Quote) + "!" + *area;
}

std::optional<std::string> normal_sqref(std::string_view text) {
    std::string out;
    size_t start = 0;
    bool any = false;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty()) {
            auto area = normal_area(part, false);
            if (!area) return std::nullopt;
            if (any) out += ' ';
            out += *area;
            any = true;
        }
        start = end + 1;
    }
    if (!any) return std::nullopt;
    return out;
}

}  // namespace tavro::turbo::write::build
