#include "turbo/features/provenance/provenance.hpp"

#include <algorithm>
#include <functional>
#include <queue>

namespace tavro::turbo::features::provenance {

namespace {

using calc::deps::Edges;
using KeySet = boost::unordered_flat_set<CellKey, calc::deps::CellKeyHash>;

const std::vector<CellKey>& list_of(const Edges& m, const CellKey& k) {
    static const std::vector<CellKey> NONE;
    const auto it = m.find(k);
    return it == m.end() ? NONE : it->second;
}

KeySet reach(const Edges& m, std::vector<CellKey> stack) {
    KeySet seen;
    while (!stack.empty()) {
        const CellKey k = stack.back();
        stack.pop_back();
        if (!seen.insert(k).second) continue;
        const auto& next = list_of(m, k);
        stack.insert(stack.end(), next.begin(), next.end());
    }
    return seen;
}

std::vector<CellKey> sorted(const KeySet& s) {
    std::vector<CellKey> out(s.begin(), s.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<CellKey> topo_order(const Edges& precedents, const Edges& dependents) {
    calc::deps::KeyMap<size_t> unmet;
    unmet.reserve(precedents.size());
    std::priority_queue<CellKey, std::vector<CellKey>, std::greater<>> heap;
    for (const auto& [k, list] : precedents) {
        unmet[k] = list.size();
        if (list.empty()) heap.push(k);
    }
    std::vector<CellKey> order;
    order.reserve(precedents.size());
    while (!heap.empty()) {
        const CellKey k = heap.top();
        heap.pop();
        order.push_back(k);
        for (const CellKey& d : list_of(dependents, k)) {
            auto it = unmet.find(d);
            if (it != unmet.end() && it->second > 0 && --it->second == 0) heap.push(d);
        }
    }
    std::vector<CellKey> tail;
    for (const auto& [k, n] : unmet)
        if (n > 0) tail.push_back(k);
    std::sort(tail.begin(), tail.end());
    order.insert(order.end(), tail.begin(), tail.end());
    return order;
}

Provenance Provenance::new_(const calc::deps::DependencyGraph& graph) {
    Provenance p;
    p.precedents_ = graph.materialize_edges();
    for (const auto& [k, list] : p.precedents_)
        for (const CellKey& q : list) p.dependents_[q].push_back(k);
    for (auto& [k, list] : p.dependents_) std::sort(list.begin(), list.end());
    p.order_ = topo_order(p.precedents_, p.dependents_);
    return p;
}

std::vector<CellKey> Provenance::precedents(const CellKey& key) const { return list_of(precedents_, key); }
std::vector<CellKey> Provenance::dependents(const CellKey& key) const { return list_of(dependents_, key); }

std::vector<CellKey> Provenance::precedents_deep(const CellKey& key) const {
    return sorted(reach(precedents_, list_of(precedents_, key)));
}

std::vector<CellKey> Provenance::dependents_deep(const CellKey& key) const {
    return sorted(reach(dependents_, list_of(dependents_, key)));
}

std::vector<CellKey> Provenance::roots() const {
    std::vector<CellKey> out;
    for (const auto& [k, list] : precedents_)
        if (list.empty()) out.push_back(k);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<CellKey> Provenance::impact_of(const std::vector<CellKey>& seeds) const {
    std::vector<CellKey> start;
    for (const CellKey& s : seeds) {
        const auto& d = list_of(dependents_, s);
        start.insert(start.end(), d.begin(), d.end());
    }
    const KeySet hit = reach(dependents_, std::move(start));
    std::vector<CellKey> out;
    for (const CellKey& k : order_)
        if (hit.contains(k)) out.push_back(k);
    return out;
}

}  // namespace tavro::turbo::features::provenance
