#include "turbo/calc/deps/deps.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "text/hash.hpp"
#include "turbo/calc/sheetdata/sheetdata.hpp"

namespace tavro::turbo::calc::deps {

size_t CellKeyHash::operator()(const CellKey& k) const noexcept {
    std::array<char, 10> b{};
    std::memcpy(b.data(), &k.sheet, 4);
    std::memcpy(b.data() + 4, &k.row, 4);
    std::memcpy(b.data() + 8, &k.col, 2);
    return text::SeededHash{}(std::string_view(b.data(), b.size()));
}

void DependencyGraph::add(const CellKey& key, Node node) {
    const bool fresh = !nodes.contains(key);
    nodes.insert_or_assign(key, std::move(node));
    if (!fresh) return;
    col_index[key.sheet][key.col].push_back(key.row);
    row_index[key.sheet][key.row].push_back(key.col);
}

void DependencyGraph::sort_indexes() {
    for (auto& [sheet, cols] : col_index)
        for (auto& [col, rows] : cols) std::sort(rows.begin(), rows.end());
    for (auto& [sheet, rows] : row_index)
        for (auto& [row, cols] : rows) std::sort(cols.begin(), cols.end());
}

bool is_dynamic_function(std::string_view name) {
    static constexpr std::string_view DYNAMIC[] = {"MAP",    "RANK",   "TYPE",    "SCAN",    "INDEX",
                                                   "ISREF",  "BYROW",  "BYCOL",   "OFFSET",  "REDUCE",
                                                   "ADDRESS", "TO_DATE", "INDIRECT", "EPOCHTODATE"};
    return std::find(std::begin(DYNAMIC), std::end(DYNAMIC), name) != std::end(DYNAMIC);
}

namespace {

Rect core_rect(const ast::RefCore& core, uint32_t first_sheet, uint32_t last_sheet) {
    Rect r{first_sheet, last_sheet, 0, std::nullopt, 0, std::nullopt};
    if (const auto* c = std::get_if<ast::RefCore::Cell>(&core.form)) {
        r.first_row = c->cell.row;
        r.last_row = c->cell.row;
        r.first_col = c->cell.col;
        r.last_col = c->cell.col;
    } else if (const auto* a = std::get_if<ast::RefCore::Area>(&core.form)) {
        r.first_row = std::min(a->first.row, a->last.row);
        r.last_row = std::max(a->first.row, a->last.row);
        r.first_col = std::min(a->first.col, a->last.col);
        r.last_col = std::max(a->first.col, a->last.col);
    } else if (const auto* rows = std::get_if<ast::RefCore::Rows>(&core.form)) {
        r.first_row = std::min(rows->first, rows->last);
        r.last_row = std::max(rows->first, rows->last);
    } else {
        const auto& cols = std::get<ast::RefCore::Cols>(core.form);
        r.first_col = std::min(cols.first, cols.last);
        r.last_col = std::max(cols.first, cols.last);
    }
    return r;
}

bool is_plain_local(const ast::Expr& e) {
    const auto* r = std::get_if<ast::Expr::Ref>(&e.node);
    return r && std::holds_alternative<ast::RefExpr::Local>(r->ref.form);
}

void collect_ref(const ast::RefExpr& ref, uint32_t sheet, const sheetdata::SheetData& data, std::vector<Rect>& refs,
                 bool& opaque) {
    if (const auto* l = std::get_if<ast::RefExpr::Local>(&ref.form)) {
        refs.push_back(core_rect(l->core, sheet, sheet));
    } else if (const auto* s = std::get_if<ast::RefExpr::Sheet>(&ref.form)) {
        if (const auto idx = data.sheet_index(s->sheet)) refs.push_back(core_rect(s->core, *idx, *idx));
        else opaque = true;
    } else if (const auto* s3 = std::get_if<ast::RefExpr::Sheets3D>(&ref.form)) {
        const auto a = data.sheet_index(s3->first);
        const auto b = data.sheet_index(s3->last);
        if (a && b) refs.push_back(core_rect(s3->core, std::min(*a, *b), std::max(*a, *b)));
        else opaque = true;
    } else if (const auto* n = std::get_if<ast::RefExpr::Name>(&ref.form)) {
        std::optional<uint32_t> from = sheet;
        if (n->sheet) from = data.sheet_index(*n->sheet);
        const auto target = from ? data.name_target(n->name, *from) : std::nullopt;
        if (target) refs.push_back(core_rect(target->core, target->sheet, target->sheet));
        else opaque = true;
    } else {
        opaque = true;  // tables and other books
    }
}

// Every line (row or column) of an occupancy index between first and last, inclusive: through
// the index when it holds fewer lines than the span, else one lookup per line of the span.
template <class Line, class Index, class Emit>
void walk_lines(const Index& index, Line first, Line last, Emit&& emit) {
    if (index.size() < uint64_t{last} - first + 1) {
        for (const auto& [line, list] : index)
            if (line >= first && line <= last) emit(line, list);
        return;
    }
    for (uint64_t line = first; line <= last; ++line)
        if (const auto it = index.find(static_cast<Line>(line)); it != index.end()) emit(it->first, it->second);
}

}  // namespace

void collect(const ast::Expr& e, uint32_t sheet, const sheetdata::SheetData& data, std::vector<Rect>& refs, bool& opaque) {
    using E = ast::Expr;
    struct Visit {
        uint32_t sheet;
        const sheetdata::SheetData& data;
        std::vector<Rect>& refs;
        bool& opaque;
        void go(const E& x) { std::visit(*this, x.node); }
        void operator()(const E::Literal&) {}
        void operator()(const E::Missing&) {}
        void operator()(const E::Ref& r) { collect_ref(r.ref, sheet, data, refs, opaque); }
        void operator()(const E::Unary& u) { go(*u.operand); }
        void operator()(const E::Percent& p) { go(*p.operand); }
        void operator()(const E::Binary& b) {
            go(*b.left);
            go(*b.right);
        }
        void operator()(const E::Chain& c) {
            for (const E& x : c.operands) go(x);
        }
        void operator()(const E::Range& r) {
            if (!is_plain_local(*r.left) || !is_plain_local(*r.right)) opaque = true;
            go(*r.left);
            go(*r.right);
        }
        void operator()(const E::Union& u) {
            for (const E& x : u.items) go(x);
        }
        void operator()(const E::Call& c) {
            if (is_dynamic_function(c.name)) opaque = true;
            for (const E& x : c.args) go(x);
        }
    };
    Visit{sheet, data, refs, opaque}.go(e);
}

Edges DependencyGraph::materialize_edges() const {
    Edges edges;
    edges.reserve(nodes.size());
    for (const auto& [key, node] : nodes) {
        std::vector<CellKey> found;
        for (const Rect& r : node.refs) {
            for (uint64_t s = r.first_sheet; s <= r.last_sheet; ++s) {
                const uint32_t sheet = static_cast<uint32_t>(s);
                const auto ci = col_index.find(sheet);
                const auto ri = row_index.find(sheet);
                // Rows of one column between two bounds (the last inclusive, absent: to the end).
                const auto rows_of = [&](uint16_t col, const std::vector<uint32_t>& rows) {
                    auto lo = std::lower_bound(rows.begin(), rows.end(), r.first_row);
                    auto hi = r.last_row ? std::upper_bound(lo, rows.end(), *r.last_row) : rows.end();
                    for (auto it = lo; it != hi; ++it) found.push_back({sheet, *it, col});
                };
                const auto cols_of = [&](uint32_t row, const std::vector<uint16_t>& cols) {
                    auto lo = std::lower_bound(cols.begin(), cols.end(), r.first_col);
                    auto hi = r.last_col ? std::upper_bound(lo, cols.end(), *r.last_col) : cols.end();
                    for (auto it = lo; it != hi; ++it) found.push_back({sheet, row, *it});
                };
                if (!r.last_row && !r.last_col) {
                    if (ci == col_index.end()) continue;
                    for (const auto& [col, rows] : ci->second)
                        if (col >= r.first_col) rows_of(col, rows);
                } else if (!r.last_row || (r.last_col && uint64_t{*r.last_col} - r.first_col < uint64_t{*r.last_row} - r.first_row + 1)) {
                    // Whole columns, or an area with no more columns than rows: walk the columns.
                    if (ci != col_index.end()) walk_lines(ci->second, r.first_col, *r.last_col, rows_of);
                } else if (ri != row_index.end()) {
                    // Whole rows, or a wide area: walk the rows.
                    walk_lines(ri->second, r.first_row, *r.last_row, cols_of);
                }
            }
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        edges.insert_or_assign(key, std::move(found));
    }
    return edges;
}

TopoResult evaluation_order(const KeyMap<Node>& nodes, const Edges& edges) {
    enum class Mark : uint8_t { None = 0, OnPath, Finished };
    TopoResult out;
    KeyMap<Mark> marks;
    marks.reserve(nodes.size());
    KeyMap<size_t> path_pos;  // position on the current path of every cell marked OnPath
    boost::unordered_flat_set<CellKey, CellKeyHash> unordered, in_cycle;
    std::vector<CellKey> keys;
    keys.reserve(nodes.size());
    for (const auto& [key, node] : nodes) {
        keys.push_back(key);
        if (node.opaque) unordered.insert(key);
    }
    std::sort(keys.begin(), keys.end());
    static const std::vector<CellKey> NONE;
    const auto precedents = [&](const CellKey& k) -> const std::vector<CellKey>& {
        const auto it = edges.find(k);
        return it == edges.end() ? NONE : it->second;
    };
    std::vector<CellKey> path;
    std::vector<std::pair<CellKey, size_t>> stack;
    for (const CellKey& start : keys) {
        if (marks[start] != Mark::None) continue;
        marks[start] = Mark::OnPath;
        path_pos[start] = 0;
        path.push_back(start);
        stack.push_back({start, 0});
        while (!stack.empty()) {
            auto& [top, pos] = stack.back();
            const auto& prec = precedents(top);
            if (pos < prec.size()) {
                const CellKey p = prec[pos++];
                Mark& m = marks[p];
                if (m == Mark::OnPath) {
                    const size_t from = path_pos[p];
                    std::vector<CellKey> cycle(path.begin() + static_cast<std::ptrdiff_t>(from), path.end());
                    for (const CellKey& c : cycle) in_cycle.insert(c);
                    std::sort(cycle.begin(), cycle.end());
                    if (std::find(out.cycles.begin(), out.cycles.end(), cycle) == out.cycles.end())
                        out.cycles.push_back(std::move(cycle));
                } else if (m == Mark::None) {
                    m = Mark::OnPath;
                    path_pos[p] = path.size();
                    path.push_back(p);
                    stack.push_back({p, 0});  // invalidates top and pos; the loop re-reads them
                }
                continue;
            }
            const CellKey done = top;
            stack.pop_back();
            path.pop_back();
            path_pos.erase(done);
            marks[done] = Mark::Finished;
            bool blocked = in_cycle.contains(done) || unordered.contains(done);
            for (const CellKey& p : precedents(done)) {
                if (blocked) break;
                blocked = in_cycle.contains(p) || unordered.contains(p);
            }
            if (blocked) unordered.insert(done);
            else out.order.push_back(done);
        }
    }
    out.unordered.assign(unordered.begin(), unordered.end());
    std::sort(out.unordered.begin(), out.unordered.end());
    return out;
}

}  // namespace tavro::turbo::calc::deps
