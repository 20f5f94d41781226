#include "turbo/structural/pivots.hpp"

#include <fmt/format.h>

#include "text/number.hpp"

namespace tavro::turbo::structural {

namespace {

// The region of the first element named `local`: from its '<' to the next end tag of that name
// (exclusive), or to the end of `part`. Absent when there is no such element.
std::optional<Bytes> list_region(Bytes part, std::string_view local) {
    const auto open = find_open_local(part, 0, local);
    if (!open) return std::nullopt;
    const auto close = find_close_local(part, *open + 1, local);
    const size_t end = close ? *close : part.size();
    return part.subspan(*open, end - *open);
}

std::string field_name(const std::vector<std::string>& names, uint64_t x) {
    if (x < names.size()) return names[static_cast<size_t>(x)];
    return fmt::format("field{}", x);
}

// The names of the fields listed under `local` (rowFields or colFields). A field whose `x` is
// missing or not an unsigned number is skipped: -2 marks where the data fields stand.
std::vector<std::string> axis_fields(Bytes part, std::string_view local, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    const auto region = list_region(part, local);
    if (!region) return out;
    for_each_local_tag(*region, "field", [&](const TagSpan& t) {
        const Bytes tag = t.tag;
        const auto raw = find_attr(tag, "x");
        if (!raw) return;
        const auto x = text::parse_int<uint64_t>(as_text(*raw), text::Plus::Accept);
        if (x) out.push_back(field_name(names, *x));
    });
    return out;
}

}  // namespace

std::map<uint32_t, std::string> parse_workbook_pivot_caches(Bytes workbook, const RelMap& workbook_rels) {
    std::map<uint32_t, std::string> out;
    for_each_local_tag(workbook, "pivotCache", [&](const TagSpan& t) {
        const Bytes tag = t.tag;
        const auto id = attr_int<uint32_t>(tag, "cacheId");
        const auto rid = find_attr(tag, "r:id");
        if (!id || !rid || workbook_rels.empty()) return;
        const auto it = workbook_rels.find(as_text(*rid));
        if (it == workbook_rels.end()) return;
        out[*id] = resolve_zip_path("xl/", it->second.target);
    });
    return out;
}

PivotCacheMeta parse_pivot_cache(Bytes part, std::string path) {
    PivotCacheMeta c;
    c.part = std::move(path);
    std::vector<uint8_t> scratch;
    if (const auto src = find_open_local(part, 0, "cacheSource")) {
        const TagSpan t = cut_start_tag(part, *src);
        if (auto type = attr_text(t.tag, "type", scratch)) c.source_type = std::move(*type);
        Bytes region = t.tag;
        if (t.closed && !t.self_closing) {
            const auto close = find_close_local(part, t.end + 1, "cacheSource");
            size_t end = part.size();
            if (close) {
                const size_t close_gt = find_byte(part, *close, '>');
                end = close_gt == NPOS ? part.size() : close_gt + 1;
            }
            region = part.subspan(*src, end - *src);
        } else if (!t.closed) {
            region = part.subspan(*src);
        }
        if (const auto ws = find_open_local(region, 0, "worksheetSource")) {
            const TagSpan w = cut_start_tag(region, *ws);
            c.source_sheet = attr_text(w.tag, "sheet", scratch);
            c.source_ref = attr_text(w.tag, "ref", scratch);
            c.source_name = attr_text(w.tag, "name", scratch);
        }
    }
    for_each_local_tag(part, "cacheField", [&](const TagSpan& t) {
        if (auto name = attr_text(t.tag, "name", scratch)) c.field_names.push_back(std::move(*name));
    });
    return c;
}

std::optional<PivotTableMeta> parse_pivot_table(Bytes part, uint32_t sheet, PivotCacheMeta cache) {
    const auto def = find_open_local(part, 0, "pivotTableDefinition");
    if (!def) return std::nullopt;
    const TagSpan dt = cut_start_tag(part, *def);
    if (!dt.closed) return std::nullopt;
    std::vector<uint8_t> scratch;

    PivotTableMeta p;
    p.name = attr_text(dt.tag, "name", scratch).value_or(std::string());
    p.cache_id = attr_int<uint32_t>(dt.tag, "cacheId").value_or(0);
    if (const auto loc = find_open_local(part, 0, "location")) {
        const TagSpan lt = cut_start_tag(part, *loc);
        if (lt.closed) p.location_ref = attr_text(lt.tag, "ref", scratch).value_or(std::string());
    }
    const auto& names = cache.field_names;
    p.row_fields = axis_fields(part, "rowFields", names);
    p.col_fields = axis_fields(part, "colFields", names);
    if (const auto region = list_region(part, "dataFields")) {
        for_each_local_tag(*region, "dataField", [&](const TagSpan& t) {
            const Bytes tag = t.tag;
            PivotDataField f;
            f.fld = attr_int<uint32_t>(tag, "fld").value_or(0);
            auto name = attr_text(tag, "name", scratch);
            f.name = name ? std::move(*name) : field_name(names, f.fld);
            p.data_fields.push_back(std::move(f));
        });
    }
    p.cache = std::move(cache);
    p.sheet = sheet;
    return p;
}

}  // namespace tavro::turbo::structural
