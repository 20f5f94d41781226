#include "turbo/write/charts/refs.hpp"

#include <string>

#include "grid/sheet_name.hpp"
#include "turbo/write/charts/coord.hpp"

namespace tavro::turbo::write::charts {

namespace {

// Characters a sheet name can never hold; a "sheet part" with one is not a sheet name.
bool holds_forbidden(std::string_view s) { return s.find_first_of(":\\/?*[]") != std::string_view::npos; }

std::string quote_area(std::string_view area) {
    if (area.empty() || area.front() == '\'') return std::string(area);
    const size_t bang = area.rfind('!');
    if (bang == std::string_view::npos || bang == 0) return std::string(area);
    const std::string_view sheet = area.substr(0, bang);
    if (holds_forbidden(sheet)) return std::string(area);
    std::string out = grid::quote_if_needed(sheet, grid::NonAscii::Quote);
    out.append(area.substr(bang));
    return out;
}

}  // namespace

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
