#include "turbo/features/query/query.hpp"

#include <algorithm>
#include <memory>

#include "base/result.hpp"
#include "turbo/calc/filegraph/filegraph.hpp"
#include "turbo/calc/hydrate/hydrate.hpp"
#include "turbo/fsio/fsio.hpp"
#include "turbo/structural/a1.hpp"
#include "turbo/zipmin/archive_map.hpp"

namespace tavro::turbo::features::query {

namespace {

using calc::deps::CellKeyHash;
using calc::deps::Rect;
using KeySet = boost::unordered_flat_set<CellKey, CellKeyHash>;
// column -> ascending rows of the cells that hold something (a value or a formula)
using Occupancy = boost::unordered_flat_map<uint16_t, std::vector<uint32_t>>;

std::vector<CellKey> sorted_unique(std::vector<CellKey> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

std::vector<CellKey> sorted(const KeySet& s) { return sorted_unique(std::vector<CellKey>(s.begin(), s.end())); }

// Cells and references a query may visit before it stops (see QueryResult::truncated).
struct Budget {
    uint64_t left;
    // Takes one step; false once the budget is spent.
    bool step() {
        if (left == 0) return false;
        --left;
        return true;
    }
};

bool contains(const Rect& r, const CellKey& k) {
    return k.sheet >= r.first_sheet && k.sheet <= r.last_sheet && k.row >= r.first_row &&
           (!r.last_row || k.row <= *r.last_row) && k.col >= r.first_col && (!r.last_col || k.col <= *r.last_col);
}

}  // namespace

struct WorkbookQuery::State {
    calc::deps::DependencyGraph graph;
    // Readers are found from the rectangles and this order, never from a list of edges: a
    // column of running totals would list every pair of its cells.
    calc::deps::TopoResult order;
    std::vector<Occupancy> occupied;  // per sheet

    bool is_opaque(const CellKey& k) const {
        const auto it = graph.nodes.find(k);
        return it != graph.nodes.end() && it->second.opaque;
    }

    // The occupied cells inside one rectangle.
    void expand(const Rect& r, std::vector<CellKey>& out, Budget& budget) const {
        const uint32_t last_sheet = std::min<uint64_t>(r.last_sheet, occupied.empty() ? 0 : occupied.size() - 1);
        for (uint64_t s = r.first_sheet; s <= last_sheet && s < occupied.size(); ++s) {
            const Occupancy& cols = occupied[s];
            const uint16_t c0 = r.first_col;
            const uint16_t c1 = r.last_col.value_or(structural::GRID_COLS - 1);
            const uint32_t r1 = r.last_row.value_or(UINT32_MAX);
            const auto rows_of = [&](uint16_t col, const std::vector<uint32_t>& rows) {
                for (auto it = std::lower_bound(rows.begin(), rows.end(), r.first_row); it != rows.end() && *it <= r1; ++it) {
                    if (!budget.step()) return;
                    out.push_back({static_cast<uint32_t>(s), *it, col});
                }
            };
            if (c1 < c0) continue;
            if (cols.size() < uint64_t{c1} - c0 + 1) {
                for (const auto& [col, rows] : cols)
                    if (col >= c0 && col <= c1) rows_of(col, rows);
            } else {
                for (uint32_t col = c0; col <= c1 && budget.left > 0; ++col)
                    if (const auto it = cols.find(static_cast<uint16_t>(col)); it != cols.end()) rows_of(it->first, it->second);
            }
        }
    }

    std::vector<CellKey> direct_precedents(const CellKey& k, Budget& budget) const {
        std::vector<CellKey> out;
        const auto it = graph.nodes.find(k);
        if (it == graph.nodes.end()) return out;
        for (const Rect& r : it->second.refs) expand(r, out, budget);
        if (const auto p = graph.places.find(k); p != graph.places.end())
            for (const Rect& r : p->second) expand(r, out, budget);
        return sorted_unique(std::move(out));
    }

    // Formula cells reading `k`, whatever `k` holds (a value, a formula or nothing).
    std::vector<CellKey> direct_dependents(const CellKey& k, Budget& budget) const {
        std::vector<CellKey> out;
        for (const auto& [key, node] : graph.nodes) {
            const auto reads = [&](std::span<const Rect> rects) {
                for (const Rect& r : rects)
                    if (budget.step() && contains(r, k)) return true;
                return false;
            };
            const auto p = graph.places.find(key);
            if (reads(node.refs) || (p != graph.places.end() && reads(p->second))) out.push_back(key);
            if (budget.left == 0) break;
        }
        return sorted_unique(std::move(out));
    }

    void precedents_deep(const CellKey& seed, KeySet& hit, KeySet& unresolved, Budget& budget) const {
        if (is_opaque(seed)) unresolved.insert(seed);
        KeySet expanded;
        std::vector<CellKey> stack = direct_precedents(seed, budget);
        while (!stack.empty() && budget.step()) {
            const CellKey k = stack.back();
            stack.pop_back();
            hit.insert(k);
            if (!graph.nodes.contains(k) || !expanded.insert(k).second) continue;
            if (is_opaque(k)) unresolved.insert(k);
            const auto next = direct_precedents(k, budget);
            stack.insert(stack.end(), next.begin(), next.end());
        }
    }

    void dependents_deep(const CellKey& seed, KeySet& hit, Budget& budget) const {
        const std::vector<CellKey> direct = direct_dependents(seed, budget);
        KeySet found(direct.begin(), direct.end());
        calc::deps::add_readers(graph, order, found);
        for (const CellKey& k : sorted(found)) {
            if (!budget.step()) return;
            hit.insert(k);
        }
    }
};

std::optional<Mode> mode_of(std::string_view text) {
    if (text == "precedents") return Mode::Precedents;
    if (text == "dependents") return Mode::Dependents;
    if (text == "precedents_deep") return Mode::PrecedentsDeep;
    if (text == "dependents_deep") return Mode::DependentsDeep;
    if (text == "impact") return Mode::Impact;
    if (text == "roots") return Mode::Roots;
    return std::nullopt;
}

WorkbookQuery WorkbookQuery::build(const write::model::Workbook& wb) {
    auto st = std::make_shared<State>();
    st->graph = calc::hydrate::graph_only(wb);
    st->order = calc::deps::evaluation_order(st->graph);
    st->occupied.resize(wb.sheets.size());
    for (size_t s = 0; s < wb.sheets.size(); ++s) {
        Occupancy& cols = st->occupied[s];
        for (const write::model::Row& row : wb.sheets[s].rows) {
            if (row.number == 0 || row.number > structural::GRID_ROWS) continue;
            for (const write::model::Cell& c : row.cells) {
                if (std::holds_alternative<write::model::Empty>(c.value)) continue;
                if (c.col == 0 || c.col > structural::GRID_COLS) continue;
                cols[static_cast<uint16_t>(c.col - 1)].push_back(row.number - 1);
            }
        }
        for (auto& [col, rows] : cols) {
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        }
    }
    WorkbookQuery q;
    q.state_ = std::move(st);
    return q;
}

QueryResult WorkbookQuery::run(const std::vector<CellKey>& seeds, Mode mode, uint64_t step_limit) const {
    const State& st = *state_;
    QueryResult out;
    Budget budget{step_limit};
    KeySet hit, unresolved;
    std::vector<CellKey> raw;
    const auto opaque_outside = [&](const std::vector<CellKey>& answer) {
        std::vector<CellKey> u;
        for (const auto& [k, node] : st.graph.nodes)
            if (node.opaque && !std::binary_search(answer.begin(), answer.end(), k)) u.push_back(k);
        return sorted_unique(std::move(u));
    };
    switch (mode) {
        case Mode::Precedents:
            for (const CellKey& s : seeds) {
                const auto p = st.direct_precedents(s, budget);
                raw.insert(raw.end(), p.begin(), p.end());
                if (st.is_opaque(s)) unresolved.insert(s);
            }
            out.cells = sorted_unique(std::move(raw));
            out.unresolved = sorted(unresolved);
            break;
        case Mode::PrecedentsDeep:
            for (const CellKey& s : seeds) st.precedents_deep(s, hit, unresolved, budget);
            out.cells = sorted(hit);
            out.unresolved = sorted(unresolved);
            break;
        case Mode::Dependents:
            for (const CellKey& s : seeds) {
                const auto d = st.direct_dependents(s, budget);
                raw.insert(raw.end(), d.begin(), d.end());
            }
            out.cells = sorted_unique(std::move(raw));
            out.unresolved = opaque_outside(out.cells);
            break;
        case Mode::DependentsDeep:
        case Mode::Impact:
            for (const CellKey& s : seeds) st.dependents_deep(s, hit, budget);
            out.cells = sorted(hit);
            out.unresolved = opaque_outside(out.cells);
            break;
        case Mode::Roots:
            for (const auto& [k, node] : st.graph.nodes)
                if (!calc::deps::reads_formula(st.graph, node)) out.cells.push_back(k);
            std::sort(out.cells.begin(), out.cells.end());
            for (const CellKey& k : out.cells)
                if (st.is_opaque(k)) out.unresolved.push_back(k);
            break;
    }
    out.truncated = budget.left == 0;
    return out;
}

error::Result<QueryResult> query_file(const std::string& path, const std::vector<CellKey>& seeds, Mode mode) {
    TAVRO_ASSIGN_OR_RETURN(auto bytes, fsio::read_file(path));
    return query_package(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), seeds, mode);
}

error::Result<QueryResult> query_package(std::shared_ptr<const std::vector<uint8_t>> pkg, const std::vector<CellKey>& seeds,
                                         Mode mode) {
    TAVRO_ASSIGN_OR_RETURN(const zipmin::ArchiveMap map, zipmin::ArchiveMap::parse(std::move(pkg)));
    TAVRO_ASSIGN_OR_RETURN(const write::model::Workbook wb, calc::filegraph::workbook_in_tab_order(map));
    for (const CellKey& s : seeds) {
        if (s.sheet < wb.sheets.size()) continue;
        QueryResult off;
        off.seed_off_book = s;
        off.sheets = wb.sheets.size();
        return off;
    }
    return WorkbookQuery::build(wb).run(seeds, mode);
}

}  // namespace tavro::turbo::features::query
