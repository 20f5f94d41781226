#include "turbo/overlay/save/recalc.hpp"

#include <cmath>
#include <map>
#include <optional>

#include "turbo/calc/hydrate/hydrate.hpp"
#include "turbo/mutate/mutate.hpp"
#include "turbo/overlay/hydrate.hpp"
#include "turbo/overlay/save/save.hpp"
#include "turbo/overlay/splice_sheet.hpp"
#include "turbo/structural/workbook.hpp"
#include "turbo/structural/xml_syntax.hpp"
#include "turbo/structural/xml_tags.hpp"
#include "turbo/write/model/model.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::overlay {

namespace {

namespace sx = structural;
namespace model = write::model;
using Cached = std::optional<model::CachedValue>;

// What to do with one formula cell's `v`: write this value, or (nullopt) drop it.
using Changes = std::map<CellPos, Cached>;

bool same_value(const Cached& a, const Cached& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    const auto* x = std::get_if<model::CachedNumber>(&*a);
    const auto* y = std::get_if<model::CachedNumber>(&*b);
    if (x && y) {
        // The cached text rounds to 17 digits at most; a difference in the last places is no change.
        const double scale = std::max(std::fabs(x->value), std::fabs(y->value));
        return x->value == y->value || std::fabs(x->value - y->value) <= scale * 1e-14;
    }
    return *a == *b;
}

// The value element and the `t` attribute of a cached result.
void value_text(const model::CachedValue& v, std::string& t, std::string& text) {
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, model::CachedNumber>) {
                t.clear();
                write::xml::write_f64(text, c.value);
            } else if constexpr (std::is_same_v<T, model::CachedBool>) {
                t = "b";
                text = c.value ? "1" : "0";
            } else if constexpr (std::is_same_v<T, model::CachedError>) {
                t = "e";
                write::xml::write_escaped(text, c.text, false);
            } else {
                t = "str";
                write::xml::write_escaped(text, c.text, false);
            }
        },
        v);
}

// The cell element `cell` (its start tag, content and end) rebuilt with the new value.
std::string rebuild_cell(Bytes xml, const sx::Markup& cell, const sx::Content& content, const Cached& value) {
    const std::string prefix = [&] {
        const Bytes p = sx::split_qname(cell.qname).prefix;
        return p.empty() ? std::string() : std::string(as_text(p)) + ":";
    }();
    std::string tag(as_text(xml.subspan(cell.begin, cell.end - cell.begin)));
    if (auto span = mutate::drop_attr(as_bytes(tag), "t")) tag.erase(span->start, span->end - span->start);
    std::string t, text;
    if (value) value_text(*value, t, text);
    if (!t.empty()) tag.insert(tag.size() - 1, " t=\"" + t + "\"");
    std::string out = tag;
    // The content without its value elements.
    const Bytes body = content.bytes;
    size_t copied = 0, pos = 0, depth = 0;
    while (auto m = sx::next_markup(body, pos)) {
        pos = m->end;
        if (m->kind == sx::MarkupKind::End) {
            if (depth > 0) --depth;
            continue;
        }
        if (!m->is_tag()) continue;
        if (depth == 0 && as_text(sx::split_qname(m->qname).local) == "v") {
            size_t end = m->end;
            if (m->kind == sx::MarkupKind::Start) {
                const sx::Content vc = sx::element_content(body, *m);
                end = pos = vc.end;
            }
            out.append(as_text(body.subspan(copied, m->begin - copied)));
            copied = end;
            continue;
        }
        if (m->kind == sx::MarkupKind::Start) ++depth;
    }
    out.append(as_text(body.subspan(copied)));
    if (value) out.append("<" + prefix + "v>").append(text).append("</" + prefix + "v>");
    out.append("</" + prefix + "c>");
    return out;
}

// The part with the changes applied; absent when no cell matched. Rows and cells are numbered
// as the sheet reader numbers them (a missing `r` follows the previous one).
std::optional<std::string> apply_changes(Bytes xml, const Changes& changes) {
    const sx::Prefixes px = sx::Prefixes::from_root(xml);
    const auto data = sx::find_element(xml, 0, px, sx::Ns::Main, "sheetData");
    if (!data || data->kind != sx::MarkupKind::Start) return std::nullopt;
    const sx::Content rows = sx::element_content(xml, *data);
    const size_t base = static_cast<size_t>(rows.bytes.data() - xml.data());
    std::string out;
    size_t copied = 0;
    bool any = false;
    uint32_t row_no = 0;
    sx::for_each_main_element(rows.bytes, px, "row", [&](const sx::Markup& row) {
        row_no = sx::tag_int<uint32_t>(row, "r").value_or(row_no + 1);
        if (row.kind != sx::MarkupKind::Start) return;
        const sx::Body cells = sx::body_of(rows.bytes, row);
        const size_t cells_base = static_cast<size_t>(cells.bytes.data() - xml.data());
        uint32_t col = 0;
        sx::for_each_main_element(cells.bytes, px, "c", [&](const sx::Markup& c) {
            const Bytes tag = cells.bytes.subspan(c.begin, c.end - c.begin);
            col = mutate::cell_column(tag).value_or(col + 1);
            if (c.kind != sx::MarkupKind::Start) return;
            const auto it = changes.find(CellPos{row_no, col});
            if (it == changes.end()) return;
            const sx::Content content = sx::element_content(cells.bytes, c);
            if (!content.closed) return;
            sx::Markup abs = c;
            abs.begin += cells_base;
            abs.end += cells_base;
            const size_t begin = abs.begin, end = content.end + cells_base;
            out.append(as_text(xml.subspan(copied, begin - copied)));
            out.append(rebuild_cell(xml, abs, content, it->second));
            copied = end;
            any = true;
        });
    });
    (void)base;
    if (!any) return std::nullopt;
    out.append(as_text(xml.subspan(copied)));
    return out;
}

bool workbook_date1904(std::string_view wb) {
    const Bytes b = as_bytes(wb);
    const sx::Prefixes px = sx::Prefixes::from_root(b);
    const auto pr = sx::find_element(b, 0, px, sx::Ns::Main, "workbookPr");
    return pr && sx::tag_flag(*pr, "date1904").value_or(false);
}

}  // namespace

error::Result<std::vector<std::pair<std::string, std::string>>> refresh_cached_values(
    const std::vector<RecalcSheet>& sheets, const structural::StringArena& sst, std::string_view workbook_xml) {
    // A part without any formula element needs nothing: a cheap byte test first (every spelling
    // of the element holds "<f" or ":f"), the XML reader to confirm.
    bool any_formula = false;
    for (const auto& s : sheets) {
        const std::string_view x = s.xml;
        if (x.find("<f") == std::string_view::npos && x.find(":f") == std::string_view::npos) continue;
        const Bytes b = as_bytes(x);
        if (sx::find_element(b, 0, sx::Prefixes::from_root(b), sx::Ns::Main, "f")) {
            any_formula = true;
            break;
        }
    }
    if (!any_formula) return std::vector<std::pair<std::string, std::string>>{};

    // The model workbook in the workbook's sheet order, so that sheet-scoped names line up; a
    // sheet without a worksheet part (a chart sheet) stays an empty sheet.
    const auto [metas, names] = sx::parse_workbook(as_bytes(workbook_xml));
    std::vector<const RecalcSheet*> order;
    model::Workbook wb = model::Workbook::default_();
    wb.sheets.clear();
    auto add = [&](const RecalcSheet* rs, std::string name) -> error::Result<void> {
        model::Sheet sheet;
        if (rs && !rs->xml.empty()) {
            TAVRO_ASSIGN_OR_RETURN(sheet, hydrate_sheet_from_xml(as_bytes(rs->xml), sst));
        }
        sheet.name = std::move(name);
        wb.sheets.push_back(std::move(sheet));
        order.push_back(rs);
        return {};
    };
    for (const auto& meta : metas) {
        const RecalcSheet* rs = nullptr;
        for (const auto& s : sheets)
            if (s.name == meta.name) rs = &s;
        TAVRO_RETURN_IF_ERROR(add(rs, meta.name));
    }
    for (const auto& s : sheets) {
        if (std::find(order.begin(), order.end(), &s) == order.end()) TAVRO_RETURN_IF_ERROR(add(&s, s.name));
    }
    for (const auto& n : names) {
        if (n.external) continue;
        wb.defined_names.push_back(model::DefinedName{n.name, n.value, n.scope, n.hidden});
    }
    wb.date1904 = workbook_date1904(workbook_xml);

    // The cached values as stored, then every formula evaluated afresh.
    std::vector<std::map<CellPos, Cached>> before(wb.sheets.size());
    for (size_t i = 0; i < wb.sheets.size(); ++i)
        for (auto& row : wb.sheets[i].rows)
            for (auto& cell : row.cells)
                if (model::Formula* f = model::formula_of(cell.value)) {
                    before[i][CellPos{row.number, cell.col}] = f->cached;
                    f->cached.reset();
                }
    calc::hydrate::HydrateOptions options;
    options.date1904 = wb.date1904;
    options.force = true;
    (void)calc::hydrate::hydrate_workbook(wb, options);

    std::vector<std::pair<std::string, std::string>> out;
    if (!any_formula) return out;
    for (size_t i = 0; i < wb.sheets.size(); ++i) {
        const RecalcSheet* rs = order[i];
        if (!rs || rs->xml.empty()) continue;
        Changes changes;
        for (const auto& row : wb.sheets[i].rows)
            for (const auto& cell : row.cells)
                if (const model::Formula* f = model::formula_of(cell.value)) {
                    const CellPos pos{row.number, cell.col};
                    const auto it = before[i].find(pos);
                    const Cached old = it == before[i].end() ? Cached{} : it->second;
                    if (!same_value(old, f->cached)) changes.emplace(pos, f->cached);
                }
        if (changes.empty()) continue;
        if (auto bytes = apply_changes(as_bytes(rs->xml), changes)) out.emplace_back(rs->path, std::move(*bytes));
    }
    return out;
}

std::optional<std::string> strip_formula_cached_values(Bytes part) {
    // Every formula cell loses its value: the changes name each formula cell with no value.
    const structural::StringArena none;
    auto sheet = hydrate_sheet_from_xml(part, none);
    if (!sheet) return std::nullopt;
    Changes changes;
    for (const auto& row : sheet->rows)
        for (const auto& cell : row.cells)
            if (const model::Formula* f = model::formula_of(cell.value); f && f->cached) changes.emplace(CellPos{row.number, cell.col}, Cached{});
    if (changes.empty()) return std::nullopt;
    return apply_changes(part, changes);
}

}  // namespace tavro::turbo::overlay
