#include "turbo/edit/recompute.hpp"

#include <algorithm>

#include "pool/pool.hpp"
#include "turbo/calc/deps/deps.hpp"
#include "turbo/calc/hydrate/hydrate.hpp"
#include "turbo/overlay/hydrate.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::edit {

namespace model = write::model;
namespace deps = calc::deps;
using deps::CellKey;

namespace {

// Whether a referenced rectangle meets a changed one (0-based reference, 1-based change).
bool meets(const deps::Rect& r, const ChangedRange& c) {
    if (c.sheet < r.first_sheet || c.sheet > r.last_sheet) return false;
    const uint64_t r_last_row = r.last_row ? *r.last_row : UINT32_MAX;
    const uint64_t r_last_col = r.last_col ? *r.last_col : UINT16_MAX;
    return uint64_t{r.first_row} + 1 <= c.last_row && r_last_row + 1 >= c.first_row &&
           uint64_t{r.first_col} + 1 <= c.last_col && r_last_col + 1 >= c.first_col;
}

bool inside(const CellKey& k, const ChangedRange& c) {
    return k.sheet == c.sheet && k.row + 1 >= c.first_row && k.row + 1 <= c.last_row && k.col + 1u >= c.first_col &&
           k.col + 1u <= c.last_col;
}

model::Formula* formula_at(model::Workbook& wb, const CellKey& k) {
    if (k.sheet >= wb.sheets.size()) return nullptr;
    auto& rows = wb.sheets[k.sheet].rows;
    const auto row = std::lower_bound(rows.begin(), rows.end(), k.row + 1,
                                      [](const model::Row& r, uint32_t n) { return r.number < n; });
    if (row == rows.end() || row->number != k.row + 1) return nullptr;
    const auto cell = std::lower_bound(row->cells.begin(), row->cells.end(), uint32_t{k.col} + 1u,
                                       [](const model::Cell& c, uint32_t n) { return c.col < n; });
    if (cell == row->cells.end() || cell->col != uint32_t{k.col} + 1u) return nullptr;
    return model::formula_of(cell->value);
}

}  // namespace

namespace {

bool may_hold_formulas_in(Bytes xml) {
    // The letter is rare in worksheet markup (numbers, cell references and shared-string indexes
    // have none), so it is searched for alone and its surroundings checked only where it stands.
    const auto ends_name = [&](size_t i) {
        return i >= xml.size() || xml[i] == '>' || xml[i] == '/' || structural::is_xml_space(xml[i]);
    };
    for (size_t at = find_byte(xml, 0, 'f'); at != NPOS; at = find_byte(xml, at + 1, 'f')) {
        if (at == 0 || !ends_name(at + 1)) continue;
        if (xml[at - 1] == '<') return true;
        if (xml[at - 1] != ':') continue;
        // A prefixed name: the prefix runs back to the '<' that opens the tag.
        size_t p = at - 1;
        while (p > 0 && xml[p - 1] != '<' && !ends_name(p - 1)) --p;
        if (p > 0 && xml[p - 1] == '<' && p < at - 1) return true;
    }
    return false;
}

}  // namespace

bool may_hold_formulas(Bytes xml) {
    // A large part is searched in slices on the worker pool, each cut just before a '<' so that
    // no tag name spans two slices (a name cut short by a slice's end only reads as a formula in
    // malformed markup, a false alarm).
    constexpr size_t SLICE = size_t{8} << 20;
    if (xml.size() <= 2 * SLICE) return may_hold_formulas_in(xml);
    std::vector<size_t> cuts{0};
    for (size_t at = SLICE; at < xml.size(); at += SLICE) {
        const size_t lt = find_byte(xml, std::max(at, cuts.back()), '<');
        if (lt == NPOS) break;
        if (lt > cuts.back()) cuts.push_back(lt);
    }
    cuts.push_back(xml.size());
    const auto found = pool::parallel_map(cuts.size() - 1, [&](size_t k) {
        return static_cast<uint8_t>(may_hold_formulas_in(xml.subspan(cuts[k], cuts[k + 1] - cuts[k])));
    });
    return std::any_of(found.begin(), found.end(), [](uint8_t f) { return f != 0; });
}

error::Result<std::vector<overlay::CachedUpdates>> recompute_cached_values(std::span<const SheetInput> sheets,
                                                                           const structural::StringArena& shared_strings,
                                                                           std::span<const ChangedRange> changed,
                                                                           const RecomputeOptions& options) {
    std::vector<overlay::CachedUpdates> out(sheets.size());
    if (changed.empty() || std::none_of(sheets.begin(), sheets.end(), [](const SheetInput& s) { return may_hold_formulas(s.xml); }))
        return out;
    model::Workbook wb = model::Workbook::default_();
    wb.sheets.clear();
    wb.date1904 = options.date1904;
    wb.defined_names = options.defined_names;
    for (const SheetInput& s : sheets) {
        TAVRO_ASSIGN_OR_RETURN(model::Sheet sheet, overlay::hydrate_sheet_from_xml(s.xml, shared_strings));
        sheet.name = s.name;
        sheet.tables = s.tables;
        wb.sheets.push_back(std::move(sheet));
    }

    // The formulas a change reaches: those reading a changed place or standing in one, those
    // whose references are unknown until they run, the volatile ones (NOW, RAND, ...), then
    // everything that reads those.
    const deps::DependencyGraph graph = calc::hydrate::graph_only(wb);
    deps::KeySet reached;
    for (const auto& [key, node] : graph.nodes) {
        const bool hit = node.opaque || node.volatile_call || std::any_of(changed.begin(), changed.end(), [&](const ChangedRange& c) {
                             return inside(key, c) ||
                                    std::any_of(node.refs.begin(), node.refs.end(), [&](const deps::Rect& r) { return meets(r, c); });
                         });
        if (hit) reached.insert(key);
    }
    if (reached.empty()) return out;
    deps::add_readers(graph, deps::evaluation_order(graph), reached);

    // Only the reached formulas are evaluated: they lose their values, every other formula keeps
    // its own and is read as it is.
    std::vector<CellKey> order(reached.begin(), reached.end());
    std::sort(order.begin(), order.end());
    std::vector<std::optional<model::CachedValue>> before;
    before.reserve(order.size());
    for (const CellKey& key : order) {
        model::Formula* f = formula_at(wb, key);
        before.push_back(f ? f->cached : std::nullopt);
        if (f) f->cached.reset();
    }
    calc::hydrate::HydrateOptions hydrate_options;
    hydrate_options.force = false;
    hydrate_options.date1904 = options.date1904;
    calc::hydrate::hydrate_workbook(wb, hydrate_options);

    for (size_t i = 0; i < order.size(); ++i) {
        const CellKey& key = order[i];
        const model::Formula* f = formula_at(wb, key);
        if (!f || f->cached == before[i] || key.sheet >= out.size()) continue;
        out[key.sheet].emplace(overlay::CellPos{key.row + 1, uint32_t{key.col} + 1u}, f->cached);
    }
    return out;
}

}  // namespace tavro::turbo::edit
