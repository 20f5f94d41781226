#include "turbo/write/charts/refs.hpp"

#include <string>

#include "turbo/write/charts/coord.hpp"

namespace tavro::turbo::write::charts {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_high(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// One to three letters then digits: the name reads as a cell ("A1", "xfd12"); "Sheet1" does not.
bool reads_as_a1(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_letter(s[i])) ++i;
    if (i == 0 || i > 3 || i == s.size()) return false;
    for (size_t j = i; j < s.size(); ++j)
        if (!is_digit(s[j])) return false;
    return true;
}

// R, R1, C, C1, RC, R1C1, in either case: the name reads as R1C1 notation.
bool reads_as_r1c1(std::string_view s) {
    size_t i = 0;
    auto part = [&](char letter) {
        if (i < s.size() && (s[i] | 0x20) == letter) {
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

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

// Characters a sheet name can never hold; a "sheet part" with one is not a sheet name.
bool holds_forbidden(std::string_view s) { return s.find_first_of(":\\/?*[]") != std::string_view::npos; }

std::string quote_area(std::string_view area) {
    if (area.empty() || area.front() == '\'') return std::string(area);
    const size_t bang = area.rfind('!');
    if (bang == std::string_view::npos || bang == 0) return std::string(area);
    const std::string_view sheet = area.substr(0, bang);
    if (holds_forbidden(sheet) || !sheet_needs_quotes(sheet)) return std::string(area);
    std::string out;
    out.reserve(area.size() + 4);
    out.push_back('\'');
    for (const char c : sheet) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    out.push_back('\'');
    out.append(area.substr(bang));
    return out;
}

}  // namespace

bool sheet_needs_quotes(std::string_view name) {
    if (name.empty()) return true;
    const char first = name.front();
    if (!(is_letter(first) || first == '_' || is_high(first))) return true;
    for (const char c : name)
        if (!(is_letter(c) || is_digit(c) || c == '_' || c == '.' || is_high(c))) return true;
    return reads_as_a1(name) || reads_as_r1c1(name) || iequals(name, "true") || iequals(name, "false");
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
