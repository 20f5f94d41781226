#include "sheetreader/core/formula_text.hpp"

#include "grid/sheet_name.hpp"
#include "text/number.hpp"

namespace tavro::sheetreader::core {

std::string token_area(const grid::Cell& a, const grid::Cell& b, const AreaRule& rule) {
    const bool rows_abs = !rule.whole_needs_absolute || (a.row_abs && b.row_abs);
    const bool cols_abs = !rule.whole_needs_absolute || (a.col_abs && b.col_abs);
    if (a.row == 0 && b.row == rule.max_row && rows_abs) return grid::cols_a1(a.col, b.col, a.col_abs, b.col_abs);
    if (a.col == 0 && b.col == rule.max_col && cols_abs) return grid::rows_a1(a.row, b.row, a.row_abs, b.row_abs);
    return grid::area_a1(a, b);
}

std::string sheet_prefix(std::string_view book, std::string_view first, std::string_view last) {
    std::string out;
    if (first != last) {
        std::string span(book);
        span.append(first);
        span.push_back(':');
        span.append(last);
        grid::append_quoted(out, span);
    } else if (grid::needs_quotes(first)) {
        std::string name(book);
        name.append(first);
        grid::append_quoted(out, name);
    } else {
        out.append(book);
        out.append(first);
    }
    out.push_back('!');
    return out;
}

std::string token_number(double v) {
    std::string s = text::format_f64(v);
    if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

std::string token_string(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace tavro::sheetreader::core
