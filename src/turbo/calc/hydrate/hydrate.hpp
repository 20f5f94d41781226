#pragma once
// Recalculation of a write-model workbook in place: every formula is parsed once, the formulas
// are ordered by the dependency graph, evaluated over the workbook's cell resolver, dynamic
// arrays are spilled into free neighbouring cells, and every formula cell's value is written
// back as its cached value.
//
// What is not computed is never passed off as computed:
// - formulas whose references are only known when they run (the dynamic functions, unknown
//   sheets or names, tables, other books, computed ranges), formulas that do not parse, every
//   formula on a cycle and every formula that reads one of these keep the cached values they
//   had, and one warning record counts them and names the first few; each cycle gets a warning
//   record naming its cells;
// - an evaluation that reads only empty cells stores 0, never the stale value;
// - an array result that cannot spill (a target cell taken, or past the grid's edge) stores
//   #SPILL! in its anchor; a spilled array's values are visible to the formulas that read
//   them, which are evaluated again after the spill when the order had put them first.
//
// hydrate_workbook needs no Python and touches nothing but the workbook it is given, so a
// caller holding the interpreter lock may release it around the call (the write API does,
// after building the model and before writing it).
#include <cstdint>
#include <vector>

#include "base/progress.hpp"
#include "turbo/calc/ast/expr.hpp"
#include "turbo/calc/deps/deps.hpp"
#include "turbo/calc/sheetdata/sheetdata.hpp"
#include "turbo/write/model/model.hpp"

namespace tavro::turbo::calc::hydrate {

struct HydrateOptions {
    uint32_t reserved = 0;
    bool date1904 = false;  // or the workbook's own flag
    bool force = true;      // false: a formula with a cached value keeps it and is not evaluated
    Progress progress;      // told (formulas evaluated, formulas ordered); false stops the work
};

// A formula whose array result spilled: its cell and the last cell of the range it covers
// (0-based, inclusive).
struct SpillRange {
    deps::CellKey anchor;
    uint32_t last_row = 0;
    uint32_t last_col = 0;
};

struct HydrateStats {
    uint64_t formulas = 0;    // formula cells found
    uint64_t stored = 0;      // results stored (a scalar, a spill, or #SPILL! for a blocked one)
    uint64_t not_stored = 0;  // unordered formulas, plus results that could not be stored
    uint64_t errors = 0;      // stored results that are error values
    uint64_t cycles = 0;      // distinct cycles
    std::vector<SpillRange> spills = {};  // every array result that spilled
    bool stopped = false;     // the progress hook asked to stop: the workbook is half done
};

struct CollectedGraph {
    deps::DependencyGraph graph;
    deps::KeyMap<ast::Expr> trees;  // the formulas that parse
    deps::KeyMap<bool> cached;      // the formula cells that carry a cached value (only those)
    uint64_t formula_count = 0;
};

// Every formula cell of the sheets as a graph node (columns past 65,535 are left out).
CollectedGraph collect_graph(const std::vector<write::model::Sheet>& sheets, const sheetdata::SheetData& data);

// The workbook's graph with sorted occupancy indexes; nothing evaluated.
deps::DependencyGraph graph_only(const write::model::Workbook& wb);

HydrateStats hydrate_workbook(write::model::Workbook& wb, const HydrateOptions& options);

}  // namespace tavro::turbo::calc::hydrate
