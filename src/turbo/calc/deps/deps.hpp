#pragma once
// The cell-level dependency graph of a workbook's formulas: which formula cells each formula
// reads, the order in which they can be evaluated, and the cycles that keep some of them from
// being ordered.
//
// The graph holds formula cells only. A formula's references are kept as rectangles and turned
// into cell-to-cell edges through two occupancy indexes (formula rows per column, formula
// columns per row), so a reference costs lookups along its shorter side and never a scan of
// the workbook. Nothing here recurses along chains of formulas: the ordering walks with its
// own stack, so chains of any length are ordered. Every list that leaves this module is
// sorted or built from sorted lists; nothing depends on hash-map iteration order.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "turbo/calc/ast/expr.hpp"

namespace tavro::turbo::calc::sheetdata {
class SheetData;
}

namespace tavro::turbo::calc::deps {

// One cell of a workbook, ordered by sheet, then row, then column.
struct CellKey {
    uint32_t sheet = 0;
    uint32_t row = 0;  // 0-based
    uint16_t col = 0;  // 0-based

    auto operator<=>(const CellKey&) const = default;
    bool operator==(const CellKey&) const = default;
};

// The key's coordinates packed into one word (exactly, below 65,536 sheets) and mixed with a
// per-process seed by a bijective finalizer: cheap, spread over every bit, and not steerable
// into collisions by a crafted file.
struct CellKeyHash {
    using is_avalanching = void;  // the map needs no mixing of its own
    size_t operator()(const CellKey& k) const noexcept;
};

// A referenced rectangle, bounds inclusive and ascending. An absent last row runs to the
// bottom of the sheet (whole columns), an absent last column to its right edge (whole rows).
struct Rect {
    uint32_t first_sheet = 0;
    uint32_t last_sheet = 0;
    uint32_t first_row = 0;
    std::optional<uint32_t> last_row;
    uint16_t first_col = 0;
    std::optional<uint16_t> last_col;

    bool operator==(const Rect&) const = default;
};

struct Node {
    std::vector<Rect> refs;  // in collection order, duplicates allowed
    // The formula's references cannot all be known before it runs (or its text did not parse).
    bool opaque = false;
    // The formula calls a function whose value changes without its inputs changing (NOW,
    // TODAY, RAND, ...): every recalculation computes it again.
    bool volatile_call = false;
};

template <class V>
using KeyMap = boost::unordered_flat_map<CellKey, V, CellKeyHash>;

// Precedents of every node: ascending, without duplicates; empty lists included.
using Edges = KeyMap<std::vector<CellKey>>;

struct DependencyGraph {
    KeyMap<Node> nodes;
    // References a formula names only for where they lie (ROW(A1:A9), OFFSET's base): shown as
    // precedents, but never an edge of the evaluation order, so a formula may stand inside one.
    // Kept apart from the nodes, which a million formulas make many of: few formulas have any.
    KeyMap<std::vector<Rect>> places;
    // sheet -> column -> rows of formula cells; sheet -> row -> columns. Every list must be
    // ascending before edges are made.
    boost::unordered_flat_map<uint32_t, boost::unordered_flat_map<uint16_t, std::vector<uint32_t>>> col_index;
    boost::unordered_flat_map<uint32_t, boost::unordered_flat_map<uint32_t, std::vector<uint16_t>>> row_index;

    // Adds a formula cell to the nodes and both indexes (a second node at one position
    // replaces the first and is indexed once).
    void add(const CellKey& key, Node node);
    // Whether row_index lists every node. index() may leave it for later: a sheet whose
    // formulas are ordered by position never walks it. Functions taking a graph whose rows are
    // not indexed walk columns instead (the order makes its own row lines).
    bool rows_indexed = true;

    // Lists cells already among the nodes in the column index, and in the row index too with
    // `rows` (add does all of it for one cell); each cell must be given once.
    void index(std::span<const CellKey> keys, bool rows = true);
    // Fills the row index from the column index when index() left it, each list ascending.
    void index_rows();
    // Sorts every index list ascending.
    void sort_indexes();
    // The formula cells inside each node's rectangles.
    Edges materialize_edges() const;
};

struct TopoResult {
    std::vector<CellKey> order;                // each cell after all its precedents
    // The strongly connected components that hold a cycle (two cells or more, or one reading
    // itself), each ascending, in the order the search completed them.
    std::vector<std::vector<CellKey>> cycles;
    std::vector<CellKey> unordered;            // opaque, on a cycle, or reading either; ascending
};

// The fourteen functions whose references are only known when they run.
bool is_dynamic_function(std::string_view upper_name);
// The volatile functions: NOW, TODAY, RAND, RANDBETWEEN, RANDARRAY, OFFSET, INDIRECT, CELL, INFO.
bool is_volatile_function(std::string_view upper_name);

// Appends the rectangles one formula references and sets `opaque` when some of them cannot be
// known statically (dynamic functions, unknown sheets or names, tables, other books whose values
// the workbook does not keep (a kept one reads no cell here), a range
// operator between anything but plain local references). Defined names resolve exactly as the
// evaluator resolves them (SheetData::name_target). Never clears `opaque`. A grid reference
// that ROW, COLUMN, ROWS or COLUMNS is given, or OFFSET as its base, reads no cell: it goes to
// `places` when given, else nowhere.
// (row, col) is the formula's cell, where a name's relative references land.
void collect(const ast::Expr& e, uint32_t sheet, const sheetdata::SheetData& data, std::vector<Rect>& refs, bool& opaque,
             std::vector<Rect>* places = nullptr, uint32_t row = 0, uint32_t col = 0);
// Whether a formula calls a volatile function.
bool calls_volatile(const ast::Expr& e);

// Whether every cell of the rectangle comes before `k` in key order: on an earlier sheet, in a
// row above, or left of it in its own row. When every node's rectangles do, the evaluation
// order is the nodes in ascending key order, without a cycle.
bool lies_before(const Rect& r, const CellKey& k);

// What one formula's rectangles cover, as the search for late formulas reads it: whether one
// of them does not lie before the formula's cell, and the least rectangle holding them all.
struct Reach {
    Rect bounds;
    bool any = false;      // the formula reads some rectangle
    bool forward = false;  // one of them does not lie before the formula's cell
};
Reach reach_of(std::span<const Rect> refs, const CellKey& k);

// The formulas that position order cannot evaluate, of `keys` (ascending, distinct, the formula
// cells of `graph`, whose column index must be sorted), `reach(i)` what keys[i]'s rectangles
// cover and `refs(i)` the rectangles: those with a rectangle holding a formula cell at or after
// their own, and every formula reading a cell of one of those, directly or through others (a
// rectangle reaching past the formula over plain values alone is no reason). Every other formula
// reads only earlier formulas, none of them late, so those are evaluated in position order and
// the late ones after them. Ascending indexes into `keys`; nothing once more than `limit` are
// found, or when the rectangles meet the late cells' columns so often that ordering the whole
// graph costs less.
std::optional<std::vector<uint32_t>> late_formulas(const DependencyGraph& graph, std::span<const CellKey> keys,
                                                   const std::function<const Reach&(size_t)>& reach,
                                                   const std::function<std::span<const Rect>(size_t)>& refs, size_t limit);

// The depth-first post-order from the nodes in ascending key order, precedents visited in
// ascending order, with the strongly connected components found in the same walk (Tarjan's,
// on an explicit stack): time linear in the nodes and edges, however the cycles interleave.
TopoResult evaluation_order(const KeyMap<Node>& nodes, const Edges& edges);

// The same order, cycles and unordered cells, computed from the graph's rectangles without
// materializing edges: each rectangle stays one interval over the occupancy indexes, whose
// finished cells are skipped in bulk, so a column of running totals (every formula reading all
// the formulas above it) is ordered in time and memory linear in its cells, and two tables
// whose every lookup range covers the other's lookups in time near-linear in their cells (one
// least-index query per line of a rectangle closes a cell's component). The indexes must be
// sorted.
TopoResult evaluation_order(const DependencyGraph& graph);

using KeySet = boost::unordered_flat_set<CellKey, CellKeyHash>;

// Cells by sheet and column, rows ordered, added in any order: whether a rectangle holds one of
// them costs a search per column of it that holds any.
class CellIndex {
public:
    void add(const CellKey& k);
    // Each sheet's bounding box turns most rectangles away at once. `steps`, when given, counts
    // the sheets and columns looked into.
    bool meets(const Rect& r, uint64_t* steps = nullptr) const;

private:
    struct Sheet {
        uint32_t first_row = 0, last_row = 0;
        uint16_t first_col = 0, last_col = 0;
        std::map<uint16_t, std::set<uint32_t>> cols;
    };
    boost::unordered_flat_map<uint32_t, Sheet> sheets_;
};

// Whether `pred` holds for one of the graph's formula cells inside the rectangle (sorted
// indexes); stops at the first. Costs lookups along the rectangle's shorter side.
bool any_cell_in(const DependencyGraph& graph, const Rect& r, const std::function<bool(const CellKey&)>& pred);

// Whether one of the node's rectangles holds a formula cell of the graph (sorted indexes).
bool reads_formula(const DependencyGraph& graph, const Node& node);

// Adds to `reached` every formula that reads a cell of it, directly or through other formulas.
// `topo` is evaluation_order(graph): the ordered formulas are settled in one pass (each after
// its precedents), the rest (cycles, unknown references and their readers) until nothing more
// is added. Time is the rectangles' count times a logarithm, memory linear in the cells, for
// any overlap of the rectangles.
void add_readers(const DependencyGraph& graph, const TopoResult& topo, KeySet& reached);

}  // namespace tavro::turbo::calc::deps
