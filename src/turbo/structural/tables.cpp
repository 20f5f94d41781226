#include "turbo/structural/tables.hpp"

#include "turbo/structural/refs.hpp"

namespace tavro::turbo::structural {

namespace {

CellRange lenient_range(Bytes raw) { return structural::parse_ref_range(as_text(raw)); }

// Calls `visit(tag)` for each start tag beginning with `open` in `bytes`, front to back. A tag
// without '>' runs to the end of the bytes and is the last one visited.
template <class Visit>
void for_each_tag(Bytes bytes, std::string_view open, Visit&& visit) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t at = find_bytes(bytes, pos, open);
        if (at == NPOS) return;
        const TagSpan t = cut_start_tag(bytes, at);
        visit(t.tag);
        if (!t.closed) return;
        pos = t.end + 1;
    }
}

}  // namespace

std::vector<std::string> scan_table_part_rids(Bytes sheet) {
    std::vector<std::string> out;
    for_each_tag(sheet, "<tablePart ", [&](Bytes tag) {
        if (auto rid = find_attr(tag, "r:id")) out.emplace_back(as_text(*rid));
    });
    return out;
}

std::vector<CellRange> scan_merges(Bytes sheet) {
    std::vector<CellRange> out;
    for_each_tag(sheet, "<mergeCell ", [&](Bytes tag) {
        if (auto ref = find_attr(tag, "ref")) out.push_back(lenient_range(*ref));
    });
    return out;
}

std::vector<Hyperlink> scan_hyperlinks(Bytes sheet, const RelMap& rels) {
    std::vector<Hyperlink> out;
    std::vector<uint8_t> scratch;
    for_each_tag(sheet, "<hyperlink ", [&](Bytes tag) {
        auto ref = find_attr(tag, "ref");
        if (!ref) return;
        Hyperlink h;
        h.ref = lenient_range(*ref);
        h.location = attr_text(tag, "location", scratch);
        h.display = attr_text(tag, "display", scratch);
        h.tooltip = attr_text(tag, "tooltip", scratch);
        // The id is looked up as written; relationship ids are plain names in practice.
        if (auto rid = find_attr(tag, "r:id"); rid && !rels.empty()) {
            auto it = rels.find(as_text(*rid));
            if (it != rels.end()) h.target = it->second.target;
        }
        out.push_back(std::move(h));
    });
    return out;
}

std::optional<Table> parse_table(Bytes part) {
    const size_t at = find_bytes(part, 0, "<table ");
    if (at == NPOS) return std::nullopt;
    const TagSpan start = cut_start_tag(part, at);
    if (!start.closed) return std::nullopt;
    const Bytes tag = start.tag;
    std::vector<uint8_t> scratch;

    Table t;
    t.display_name = attr_text(tag, "displayName", scratch).value_or(std::string());
    auto name = attr_text(tag, "name", scratch);
    t.name = name ? std::move(*name) : t.display_name;
    if (auto ref = find_attr(tag, "ref")) t.ref = lenient_range(*ref);
    t.header_row_count = attr_int<uint32_t>(tag, "headerRowCount").value_or(1);
    t.totals_row_count = attr_int<uint32_t>(tag, "totalsRowCount").value_or(0);

    // Columns: the first <tableColumns anywhere in the part, up to its closing tag.
    if (const size_t cols = find_bytes(part, 0, "<tableColumns"); cols != NPOS) {
        size_t end = find_bytes(part, cols, "</tableColumns>");
        if (end == NPOS) end = part.size();
        const Bytes region = part.subspan(cols, end - cols);
        for_each_tag(region, "<tableColumn ", [&](Bytes ctag) {
            TableColumn c;
            c.name = attr_text(ctag, "name", scratch).value_or(std::string());
            c.totals_row_function = attr_text(ctag, "totalsRowFunction", scratch);
            c.totals_row_label = attr_text(ctag, "totalsRowLabel", scratch);
            t.columns.push_back(std::move(c));
        });
    }

    // Style: present whenever the element is, even without a name (then the empty text).
    if (const size_t st = find_bytes(part, 0, "<tableStyleInfo"); st != NPOS) {
        // A style tag that never closes is read as an empty tag (the name then reads as "").
        const TagSpan style = cut_start_tag(part, st);
        const Bytes stag = style.closed ? style.tag : Bytes{};
        t.style_name = attr_text(stag, "name", scratch).value_or(std::string());
    }
    return t;
}

}  // namespace tavro::turbo::structural
