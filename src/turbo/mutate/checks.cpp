#include "turbo/mutate/checks.hpp"

#include <algorithm>
#include <charconv>

#include "grid/cell.hpp"
#include "turbo/mutate/elements.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::mutate {

bool formula_blocks(Bytes body, const structural::Prefixes& px, std::vector<FormulaBlock>& out, bool spills) {
    // Both kinds are marked by their `t` value; a sheet without either word has none.
    if (find_bytes(body, 0, "array") == NPOS && find_bytes(body, 0, "dataTable") == NPOS) return true;
    bool damaged = false;
    for (size_t pos = 0; auto row = next_elem(body, pos, px, "row", damaged);) {
        pos = row->end;
        if (row->empty()) continue;
        const Bytes bytes = row->bytes(body);
        if (find_bytes(bytes, 0, "array") == NPOS && find_bytes(bytes, 0, "dataTable") == NPOS) continue;
        const Bytes content = body.subspan(0, row->content_end);
        for (size_t cpos = row->content_begin; auto cell = next_elem(content, cpos, px, "c", damaged);) {
            cpos = cell->end;
            const Bytes tag = cell->start_tag(content);
            if (cell->empty()) continue;
            const auto f = next_elem(body.subspan(0, cell->content_end), cell->content_begin, px, "f", damaged);
            if (damaged) return false;
            if (!f) continue;
            const Bytes ftag = f->start_tag(body);
            const auto t = structural::find_attr(ftag, "t");
            if (!t) continue;
            const std::string_view kind = as_text(*t);
            const bool data_table = kind == "dataTable";
            const bool dynamic = !data_table && structural::find_attr(tag, "cm").has_value();
            if (!data_table && (kind != "array" || (dynamic && !spills))) continue;
            const auto ref = structural::find_attr(ftag, "ref");
            const auto rect = ref ? parse_dim_ref(as_text(*ref)) : std::nullopt;
            if (!rect || (rect->r1 == rect->r2 && rect->c1 == rect->c2)) continue;  // one cell: nothing to cut
            out.push_back({*rect, data_table, dynamic});
        }
        if (damaged) return false;
    }
    return !damaged;
}

bool shift_cuts(const FormulaBlock& block, const refshift::Shift& shift) {
    const int64_t lo = shift.is_col ? block.rect.c1 : block.rect.r1;
    const int64_t hi = shift.is_col ? block.rect.c2 : block.rect.r2;
    if (shift.delta > 0) return lo < shift.at && shift.at <= hi;
    if (shift.delta < 0) {
        const int64_t at = shift.at, end = shift.band_end();
        const bool meets = at <= hi && end > lo;
        const bool covers = at <= lo && end > hi;
        return meets && !covers;
    }
    return false;
}

std::string block_refusal(const FormulaBlock& block) {
    const std::string range = serialize_dim(block.rect.r1, block.rect.c1, block.rect.r2, block.rect.c2);
    return block.data_table ? "cannot change part of a data table (the data table in " + range + ")"
                            : "cannot change part of an array (the array formula in " + range + ")";
}

std::string ref_text(Bytes raw) {
    std::string out;
    for (const uint8_t b : raw) {
        if (out.size() == 16) {
            out += "...";
            break;
        }
        if (grid::is_ascii_letter(static_cast<char>(b)) || (b >= '0' && b <= '9') || b == '$' || b == '+')
            out.push_back(static_cast<char>(b));
    }
    return out;
}

bool row_past_grid(Bytes row_tag) {
    const auto r = structural::find_attr(row_tag, "r");
    if (!r) return false;
    std::string_view v = structural::trim_ws(as_text(*r));
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
    uint32_t n = 0;
    return v.size() > 7 || std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc() || n > refshift::GRID_ROWS;
}

std::optional<std::vector<FormulaBlock>> array_ranges(Bytes part) {
    // Most sheets hold no array formula, which a search for the word tells without a walk over
    // the markup.
    if (!structural::holds_word(part, "array", 4)) return std::vector<FormulaBlock>{};
    const structural::Prefixes px = structural::Prefixes::from_root(part);
    const auto sd = structural::next_tag(part, 0, px, structural::Ns::Main, "sheetData");
    if (!sd || !sd->closed) return std::nullopt;
    std::vector<FormulaBlock> out;
    if (sd->kind != structural::MarkupKind::Start) return out;
    const auto content = structural::element_content(part, *sd);
    if (!content.closed) return std::nullopt;
    if (!formula_blocks(content.bytes, px, out, true)) return std::nullopt;
    std::erase_if(out, [](const FormulaBlock& b) { return b.data_table; });
    return out;
}

std::optional<SheetDataFacts> sheet_data_facts(Bytes part) {
    const structural::Prefixes px = structural::Prefixes::from_root(part);
    const auto sd = structural::next_tag(part, 0, px, structural::Ns::Main, "sheetData");
    if (!sd || !sd->closed) return std::nullopt;
    SheetDataFacts out;
    if (sd->kind != structural::MarkupKind::Start) return out;
    const auto content = structural::element_content(part, *sd);
    if (!content.closed) return std::nullopt;
    const Bytes body = content.bytes;
    if (!formula_blocks(body, px, out.blocks)) return std::nullopt;
    out.shared = find_bytes(body, 0, "shared") != NPOS;
    bool damaged = false;
    uint32_t prev_row = 0;
    for (size_t pos = 0; auto row = next_elem(body, pos, px, "row", damaged);) {
        pos = row->end;
        const Bytes tag = row->start_tag(body);
        const auto r = structural::attr_int<uint32_t>(tag, "r");
        const uint32_t num = r && *r > 0 ? *r : prev_row + 1;
        prev_row = num;
        if (num > refshift::GRID_ROWS || (!r && row_past_grid(tag))) return std::nullopt;
        out.last_row = std::max(out.last_row, num);
        if (row->empty()) continue;
        const Bytes cells = body.subspan(0, row->content_end);
        uint32_t prev_col = 0;
        for (size_t cpos = row->content_begin; auto cell = next_elem(cells, cpos, px, "c", damaged);) {
            cpos = cell->end;
            const Bytes ctag = cell->start_tag(cells);
            const auto named = cell_column(ctag);
            const uint32_t col = named.value_or(prev_col + 1);
            prev_col = col;
            if (col > refshift::GRID_COLS || (!named && names_column(ctag))) return std::nullopt;
            out.last_col = std::max(out.last_col, col);
        }
        if (damaged) return std::nullopt;
    }
    if (damaged) return std::nullopt;
    return out;
}

bool names_column(Bytes cell_tag) {
    const auto r = structural::find_attr(cell_tag, "r");
    if (!r) return false;
    std::string_view v = as_text(*r);
    while (!v.empty() && v.front() == '$') v.remove_prefix(1);
    return !v.empty() && grid::is_ascii_letter(v.front());
}

}  // namespace tavro::turbo::mutate
