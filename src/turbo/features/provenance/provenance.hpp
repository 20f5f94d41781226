#pragma once
// Dependency questions over the formula cells of a workbook: which formula cells a cell reads
// (precedents), which read it (dependents), both transitively, which formulas read no other
// formula (roots), and which formulas a change of some cells affects, in an order in which they
// could be recalculated (impact). Built once from a dependency graph, then only read. Every
// walk uses an explicit stack, so long chains cost no recursion.
#include <vector>

#include "turbo/calc/deps/deps.hpp"

namespace tavro::turbo::features::provenance {

using calc::deps::CellKey;

class Provenance {
public:
    static Provenance new_(const calc::deps::DependencyGraph& graph);

    std::vector<CellKey> precedents(const CellKey& key) const;
    std::vector<CellKey> dependents(const CellKey& key) const;
    // Ascending; the key itself only when it reaches itself.
    std::vector<CellKey> precedents_deep(const CellKey& key) const;
    std::vector<CellKey> dependents_deep(const CellKey& key) const;
    // Formula cells that read no formula cell, ascending.
    std::vector<CellKey> roots() const;
    // Every cell reachable from a seed through dependents, in topological order.
    std::vector<CellKey> impact_of(const std::vector<CellKey>& seeds) const;

    const std::vector<CellKey>& order() const noexcept { return order_; }

private:
    std::vector<CellKey> order_;
    calc::deps::Edges precedents_;
    calc::deps::Edges dependents_;
};

// Every formula cell once: smallest placeable key first (a min-heap), then the cells on or
// after cycles in ascending order.
std::vector<CellKey> topo_order(const calc::deps::Edges& precedents, const calc::deps::Edges& dependents);

}  // namespace tavro::turbo::features::provenance
