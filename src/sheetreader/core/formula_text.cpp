#include "sheetreader/core/formula_text.hpp"

#include "grid/cell.hpp"
#include "grid/sheet_name.hpp"
#include "text/number.hpp"

namespace tavro::sheetreader::core {

void append_token_cell(std::string& out, const TokenCell& c) {
    grid::append_a1(out, grid::Cell{c.row, c.col, !c.row_rel, !c.col_rel});
}

std::string token_cell(const TokenCell& c) {
    std::string out;
    append_token_cell(out, c);
    return out;
}

std::string token_area(const TokenCell& a, const TokenCell& b, const AreaRule& rule) {
    const bool rows_abs = !rule.whole_needs_absolute || (!a.row_rel && !b.row_rel);
    const bool cols_abs = !rule.whole_needs_absolute || (!a.col_rel && !b.col_rel);
    if (a.row == 0 && b.row == rule.max_row && rows_abs) return grid::cols_a1(a.col, b.col, !a.col_rel, !b.col_rel);
    if (a.col == 0 && b.col == rule.max_col && cols_abs) return grid::rows_a1(a.row, b.row, !a.row_rel, !b.row_rel);
    std::string out;
    append_token_cell(out, a);
    out.push_back(':');
    append_token_cell(out, b);
    return out;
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
