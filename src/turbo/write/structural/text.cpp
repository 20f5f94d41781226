#include "turbo/write/structural/text.hpp"

#include "grid/cell.hpp"
#include "grid/sheet_name.hpp"
#include "text/ascii.hpp"
#include "turbo/structural/a1.hpp"
#include "turbo/write/charts/coord.hpp"
#include "turbo/write/charts/refs.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::write::structural {
namespace {

bool is_letter(char c) { return text::is_ascii_letter(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!pred(c)) return false;
    return true;
}

std::string qualified(const SheetRef& s, std::string body) {
    if (!s.sheet) return body;
    std::string out = grid::quote_if_needed(*s.sheet, grid::NonAscii::Quote);
    out += '!';
    out += body;
    return out;
}

// "$" + letters + "$" + row of a reference without qualifier.
std::string abs_cell_body(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (const char c : text)
        if (c != '$') plain += c;
    const auto [row, col] = charts::coord_to_tuple(plain);
    char letters[grid::MAX_LETTERS];
    std::string out = "$";
    out.append(letters, grid::write_letters(letters, col));
    out += '$';
    out += std::to_string(row);
    return out;
}

}  // namespace

std::string escape_attr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    xml::write_escaped(out, text, true);
    return out;
}

SheetRef split_sheet_ref(std::string_view text) {
    if (!text.empty() && text.front() == '\'') {
        auto quoted = grid::read_quoted(text);
        // A closing quote not followed by "!" makes no qualifier.
        if (!quoted || quoted->end >= text.size() || text[quoted->end] != '!') return {std::nullopt, text};
        return {std::move(quoted->name), text.substr(quoted->end + 1)};
    }
    const size_t bang = text.find('!');
    if (bang == std::string_view::npos || bang == 0) return {std::nullopt, text};
    return {std::string(text.substr(0, bang)), text.substr(bang + 1)};
}

std::string abs_cell(std::string_view text) {
    const SheetRef s = split_sheet_ref(text);
    return qualified(s, abs_cell_body(s.ref));
}

std::string abs_range(std::string_view text) {
    const SheetRef s = split_sheet_ref(text);
    const std::string_view ref = s.ref;
    if (ref.find('$') != std::string_view::npos) return qualified(s, std::string(ref));
    const size_t colon = ref.find(':');
    if (colon == std::string_view::npos) return qualified(s, abs_cell_body(ref));
    const std::string_view first = ref.substr(0, colon);
    const std::string_view last = ref.substr(colon + 1);
    if ((all_of(first, is_letter) && all_of(last, is_letter)) || (all_of(first, is_digit) && all_of(last, is_digit)))
        return qualified(s, "$" + std::string(first) + ":$" + std::string(last));
    // The second side may carry its own qualifier (Sheet1!A1:Sheet1!B2).
    return qualified(s, abs_cell_body(first) + ":" + abs_cell(last));
}

}  // namespace tavro::turbo::write::structural
