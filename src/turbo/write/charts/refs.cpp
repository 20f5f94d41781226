#include "turbo/write/charts/refs.hpp"

#include <string>

#include "text/ascii.hpp"
#include "turbo/write/charts/coord.hpp"

namespace tavro::turbo::write::charts {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One to three letters then digits only (A1, XFD1048576, ZZZ9): a cell reference or close enough
// to one. Longer letter runs (Sheet1) name no column.
bool reads_as_a1(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && text::is_ascii_letter(s[i])) ++i;
    if (i == 0 || i > 3 || i == s.size()) return false;
    for (size_t j = i; j < s.size(); ++j)
        if (!is_digit(s[j])) return false;
    return true;
}

// R, C, R1, C3, RC, R1C1, rc2 ...: R1C1 notation in either case.
bool reads_as_r1c1(std::string_view s) {
    size_t i = 0;
    auto part = [&](char letter) {
        if (i < s.size() && text::ascii_lower(s[i]) == letter) {
            ++i;
            while (i < s.size() && is_digit(s[i])) ++i;
            return true;
        }
        return false;
    };
    const bool r = part('r');
    const bool c = part('c');
    return (r || c) && i == s.size();
}

// Characters a sheet name can never hold; a "sheet part" with one is not a sheet name.
bool holds_forbidden(std::string_view s) { return s.find_first_of(":\\/?*[]") != std::string_view::npos; }

std::string quote_area(std::string_view area) {
    if (area.empty() || area.front() == '\'') return std::string(area);
    const size_t bang = area.rfind('!');
    if (bang == std::string_view::npos || bang == 0) return std::string(area);
    const std::string_view sheet = area.substr(0, bang);
    if (holds_forbidden(sheet)) return std::string(area);
    std::string out = quote_sheet_name(sheet);
    out.append(area.substr(bang));
    return out;
}

}  // namespace

bool sheet_needs_quotes(std::string_view name) {
    if (name.empty() || is_digit(name[0]) || name[0] == '.') return true;
    for (const char c : name)
        if (!text::is_ascii_letter(c) && !is_digit(c) && c != '_' && c != '.') return true;
    return reads_as_a1(name) || reads_as_r1c1(name) || text::iequals_ascii(name, "true") ||
           text::iequals_ascii(name, "false");
}

std::string quote_sheet_name(std::string_view name) {
    if (!sheet_needs_quotes(name)) return std::string(name);
    std::string out = "'";
    for (const char c : name) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string quote_ref(std::string_view ref) {
    if (ref.size() < 2 || ref.front() != '(' || ref.back() != ')') return quote_area(ref);
    // A list of areas: split at the commas outside quoted sheet names.
    const std::string_view inner = ref.substr(1, ref.size() - 2);
    std::string out = "(";
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i <= inner.size(); ++i) {
        if (i < inner.size() && inner[i] == '\'') quoted = !quoted;  // a doubled quote flips twice
        if (i == inner.size() || (inner[i] == ',' && !quoted)) {
            if (start > 0) out.push_back(',');
            out += quote_area(inner.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(')');
    return out;
}

GridCell anchor_cell(std::string_view text) {
    if (const size_t bang = text.rfind('!'); bang != std::string_view::npos) text = text.substr(bang + 1);
    if (const size_t colon = text.find(':'); colon != std::string_view::npos) text = text.substr(0, colon);
    std::string cell;
    cell.reserve(text.size());
    for (const char c : text)
        if (c != '$' && c != ' ') cell.push_back(c);
    const auto [row, col] = coord_to_tuple(cell);
    return {row > 0 ? row - 1 : 0, col > 0 ? col - 1 : 0};
}

}  // namespace tavro::turbo::write::charts
