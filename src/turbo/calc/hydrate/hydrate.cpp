#include "turbo/calc/hydrate/hydrate.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "log/log.hpp"
#include "turbo/calc/eval/eval.hpp"
#include "turbo/calc/parser/parser.hpp"
#include "turbo/calc/refs/a1.hpp"

namespace tavro::turbo::calc::hydrate {

namespace {

namespace model = write::model;
using deps::CellKey;
using value::CalcError;
using value::CalcResult;
using value::CalcValue;

constexpr std::string_view LOG_TARGET = "tavro::turbo::calc::hydrate";
constexpr uint64_t GRID_ROWS = 1'048'576;
constexpr uint64_t GRID_COLS = 16'384;
constexpr size_t NAMED_IN_LOG = 5;  // cells named in one warning record

enum class Outcome : uint8_t { Stored, StoredError, NotStored };

std::string cell_name(const model::Workbook& wb, const CellKey& k) {
    std::string out = k.sheet < wb.sheets.size() ? wb.sheets[k.sheet].name : std::to_string(k.sheet);
    out += '!';
    out += refs::cell_to_a1(ast::CellRef{k.row, k.col, false, false});
    return out;
}

std::string cell_list(const model::Workbook& wb, const std::vector<CellKey>& keys) {
    std::string out;
    for (size_t i = 0; i < keys.size() && i < NAMED_IN_LOG; ++i) {
        if (i > 0) out += ", ";
        out += cell_name(wb, keys[i]);
    }
    if (keys.size() > NAMED_IN_LOG) out += ", ...";
    return out;
}

bool unstorable_error(const CalcValue& v) {
    return v.is_error() && v.as_error().code() >= CalcError::Cycle;
}

// A grid value as a model cell value (Number, String, Bool, Error) or a cached value (the
// Cached* kinds); nothing for Empty, arrays and errors 9 to 11.
template <class Out, class Num, class Text, class Boolean, class Err>
std::optional<Out> stored_as(const CalcValue& v) {
    switch (v.tag()) {
        case CalcValue::Tag::Number: return Num{v.as_number()};
        case CalcValue::Tag::Text: return Text{std::string(v.as_text())};
        case CalcValue::Tag::Bool: return Boolean{v.as_bool()};
        case CalcValue::Tag::Error:
            if (unstorable_error(v)) return std::nullopt;
            return Err{std::string(CalcError::as_str(v.as_error()))};
        default: return std::nullopt;
    }
}

std::optional<model::CellValue> model_value(const CalcValue& v) {
    return stored_as<model::CellValue, model::Number, model::String, model::Bool, model::Error>(v);
}

std::optional<model::CachedValue> cached_value(const CalcValue& v) {
    return stored_as<model::CachedValue, model::CachedNumber, model::CachedText, model::CachedBool, model::CachedError>(v);
}

struct Spill {
    CellKey anchor;
    uint32_t last_row = 0;  // inclusive, 0-based
    uint16_t last_col = 0;
    size_t order_index = 0;
};

class Run {
public:
    Run(model::Workbook& wb, sheetdata::SheetData& data, bool date1904) : wb_(wb), data_(data), date1904_(date1904) {}

    Outcome evaluate(const CellKey& key, const ast::Expr& tree, size_t order_index) {
        const functions::EvalContext ctx{data_, key.sheet, key.row, key.col, date1904_, nullptr, nullptr};
        CalcResult r = eval::eval_depth(tree, ctx, 0);
        CalcValue v = r ? std::move(*r) : CalcValue::error(r.error());
        if (v.is_array()) {
            const value::ArrayValue& a = v.as_array();
            if (a.rows() == 0 || a.cols() == 0) return Outcome::NotStored;
            if (a.rows() > 1 || a.cols() > 1) return spill(key, a, order_index);
            v = a.at(0, 0);
        }
        return store_scalar(key, std::move(v));
    }

    const std::vector<Spill>& spills() const { return spills_; }

private:
    Outcome store_scalar(const CellKey& key, CalcValue v) {
        if (v.is_empty()) v = CalcValue::number(0);  // what a reference to an empty cell shows
        if (unstorable_error(v)) return Outcome::NotStored;
        const bool error = v.is_error();
        if (!data_.update_computed(key.sheet, key.row, key.col, std::move(v))) return Outcome::NotStored;
        return error ? Outcome::StoredError : Outcome::Stored;
    }

    // The sheet's rows are in ascending order (hydrate_workbook sorts them first), so a row
    // and a cell are found by bisection.
    static std::vector<model::Row>::iterator first_row_at(model::Sheet& sheet, uint64_t number) {
        return std::lower_bound(sheet.rows.begin(), sheet.rows.end(), number,
                                [](const model::Row& r, uint64_t n) { return r.number < n; });
    }

    bool occupied(model::Sheet& sheet, const CellKey& anchor, uint64_t rows, uint64_t cols) const {
        const uint64_t r0 = uint64_t{anchor.row} + 1, c0 = uint64_t{anchor.col} + 1;
        for (auto row = first_row_at(sheet, r0); row != sheet.rows.end() && row->number < r0 + rows; ++row) {
            auto cell = std::lower_bound(row->cells.begin(), row->cells.end(), c0,
                                         [](const model::Cell& c, uint64_t n) { return c.col < n; });
            for (; cell != row->cells.end() && cell->col < c0 + cols; ++cell) {
                if (row->number == r0 && cell->col == c0) continue;  // the anchor itself
                if (!std::holds_alternative<model::Empty>(cell->value)) return true;
            }
        }
        return false;
    }

    Outcome spill(const CellKey& key, const value::ArrayValue& a, size_t order_index) {
        const bool fits = key.sheet < wb_.sheets.size() && uint64_t{key.row} + a.rows() <= GRID_ROWS &&
                          uint64_t{key.col} + a.cols() <= GRID_COLS;
        if (!fits || occupied(wb_.sheets[key.sheet], key, a.rows(), a.cols())) {
            log::warn(LOG_TARGET, "array result of " + cell_name(wb_, key) + " cannot spill into " +
                                      std::to_string(a.rows()) + "x" + std::to_string(a.cols()) +
                                      " cells: " + (fits ? "a target cell is taken" : "it runs off the sheet"));
            return store_scalar(key, CalcValue::error(CalcError::Spill)) == Outcome::NotStored ? Outcome::NotStored
                                                                                                : Outcome::StoredError;
        }
        CalcValue first = a.at(0, 0);
        const bool first_error = first.is_error();
        if (first.is_empty()) first = CalcValue::number(0);
        data_.update_computed(key.sheet, key.row, key.col, std::move(first));

        model::Sheet& sheet = wb_.sheets[key.sheet];
        for (uint32_t i = 0; i < a.rows(); ++i) {
            const uint32_t number = key.row + 1 + i;
            std::vector<model::Cell> cells;
            std::vector<CalcValue> values;  // beside cells: what later formulas read there
            for (uint32_t j = 0; j < a.cols(); ++j) {
                if (i == 0 && j == 0) continue;
                auto mv = model_value(a.at(i, j));
                if (!mv) continue;
                model::Cell cell;
                cell.value = std::move(*mv);
                cell.col = key.col + 1 + j;
                cells.push_back(std::move(cell));
                values.push_back(a.at(i, j));
            }
            if (cells.empty()) continue;
            auto row = first_row_at(sheet, number);
            if (row == sheet.rows.end() || row->number != number) {
                model::Row fresh;
                fresh.number = number;
                for (size_t k = 0; k < cells.size(); ++k) data_.store_spilled(key.sheet, number - 1, cells[k].col - 1, values[k]);
                fresh.cells = std::move(cells);
                sheet.rows.insert(row, std::move(fresh));
                continue;
            }
            for (size_t k = 0; k < cells.size(); ++k) {
                model::Cell& cell = cells[k];
                auto at = std::lower_bound(row->cells.begin(), row->cells.end(), cell.col,
                                           [](const model::Cell& c, uint32_t col) { return c.col < col; });
                if (at != row->cells.end() && at->col == cell.col) continue;  // a styled blank stays
                data_.store_spilled(key.sheet, number - 1, cell.col - 1, values[k]);
                row->cells.insert(at, std::move(cell));
            }
        }
        spills_.push_back({key, key.row + a.rows() - 1, static_cast<uint16_t>(key.col + a.cols() - 1), order_index});
        return first_error ? Outcome::StoredError : Outcome::Stored;
    }

    model::Workbook& wb_;
    sheetdata::SheetData& data_;
    bool date1904_;
    std::vector<Spill> spills_;
};

bool reads_spill(const deps::Rect& r, const Spill& s) {
    if (s.anchor.sheet < r.first_sheet || s.anchor.sheet > r.last_sheet) return false;
    if (r.first_row > s.last_row || (r.last_row && *r.last_row < s.anchor.row)) return false;
    if (r.first_col > s.last_col || (r.last_col && *r.last_col < s.anchor.col)) return false;
    return true;
}

// The first position in the order of a formula that reads cells an array result later in the
// order spilled into: it saw them as they were. The order's size when there is none. Spills are
// kept by sheet and anchor row, so a reference looks only at those anchored from the tallest
// spill's height above its first row down to its last row.
size_t first_early_reader(const deps::DependencyGraph& graph, const std::vector<CellKey>& order,
                          const std::vector<Spill>& spills) {
    if (spills.empty()) return order.size();
    std::vector<const Spill*> by_place;
    by_place.reserve(spills.size());
    uint32_t tallest = 1;
    for (const Spill& s : spills) {
        by_place.push_back(&s);
        tallest = std::max(tallest, s.last_row - s.anchor.row + 1);
    }
    std::sort(by_place.begin(), by_place.end(), [](const Spill* a, const Spill* b) {
        return std::pair(a->anchor.sheet, a->anchor.row) < std::pair(b->anchor.sheet, b->anchor.row);
    });
    for (size_t i = 0; i < order.size(); ++i) {
        const auto node = graph.nodes.find(order[i]);
        if (node == graph.nodes.end()) continue;
        for (const deps::Rect& r : node->second.refs) {
            const uint32_t from_row = r.first_row >= tallest ? r.first_row - tallest + 1 : 0;
            const auto at = [&](auto from, uint32_t sheet) {
                return std::lower_bound(from, by_place.end(), std::pair(sheet, from_row),
                                        [](const Spill* x, const std::pair<uint32_t, uint32_t>& key) {
                                            return std::pair(x->anchor.sheet, x->anchor.row) < key;
                                        });
            };
            auto it = at(by_place.begin(), r.first_sheet);
            while (it != by_place.end() && (*it)->anchor.sheet <= r.last_sheet) {
                const Spill& s = **it;
                if (r.last_row && s.anchor.row > *r.last_row) {  // past the rows on this sheet: the next sheet
                    if (s.anchor.sheet >= r.last_sheet) break;
                    it = at(it, s.anchor.sheet + 1);
                    continue;
                }
                if (s.order_index > i && !(order[i] == s.anchor) && reads_spill(r, s)) return i;
                ++it;
            }
        }
    }
    return order.size();
}

void write_back(model::Workbook& wb, const sheetdata::SheetData& data) {
    const size_t n = std::min(wb.sheets.size(), data.sheets().size());
    for (size_t i = 0; i < n; ++i) {
        for (model::Row& row : wb.sheets[i].rows) {
            const uint32_t r = row.number > 0 ? row.number - 1 : 0;
            for (model::Cell& cell : row.cells) {
                auto* f = model::formula_of(cell.value);
                if (!f) continue;
                const uint32_t c = cell.col > 0 ? cell.col - 1 : 0;
                const uint32_t s = static_cast<uint32_t>(i);
                if (!data.is_formula(s, r, c)) continue;
                const auto v = data.cell(s, r, c);
                if (!v) continue;
                if (auto cached = cached_value(*v)) f->cached = std::move(*cached);
            }
        }
    }
}

}  // namespace

CollectedGraph collect_graph(const std::vector<model::Sheet>& sheets, const sheetdata::SheetData& data) {
    CollectedGraph out;
    for (size_t i = 0; i < sheets.size() && i <= UINT32_MAX; ++i) {
        const uint32_t sheet = static_cast<uint32_t>(i);
        for (const model::Row& row : sheets[i].rows) {
            for (const model::Cell& cell : row.cells) {
                const auto* f = model::formula_of(cell.value);
                if (!f) continue;
                const uint32_t c = cell.col > 0 ? cell.col - 1 : 0;
                if (c >= functions::STORED_COLS) continue;
                const CellKey key{sheet, row.number > 0 ? row.number - 1 : 0, static_cast<uint16_t>(c)};
                ++out.formula_count;
                if (f->cached)
                    out.cached.insert_or_assign(key, true);
                else if (!out.cached.empty())
                    out.cached.erase(key);
                deps::Node node;
                if (auto tree = parser::parse_formula(f->text)) {
                    deps::collect(*tree, sheet, data, node.refs, node.opaque);
                    out.trees.insert_or_assign(key, std::move(*tree));
                } else {
                    node.opaque = true;
                    out.trees.erase(key);
                }
                out.graph.add(key, std::move(node));
            }
        }
    }
    return out;
}

deps::DependencyGraph graph_only(const model::Workbook& wb) {
    const sheetdata::SheetData data = sheetdata::SheetData::build(wb);
    CollectedGraph g = collect_graph(wb.sheets, data);
    g.graph.sort_indexes();
    return std::move(g.graph);
}

static HydrateStats hydrate_stages(model::Workbook& wb, const HydrateOptions& options);

HydrateStats hydrate_workbook(model::Workbook& wb, const HydrateOptions& options) {
    log::Stage stage(LOG_TARGET, "recalculate");
    HydrateStats stats = hydrate_stages(wb, options);
    stage.detail(std::to_string(wb.sheets.size()) + " sheets, " + std::to_string(stats.formulas) + " formulas, " +
                 std::to_string(stats.stored) + " results stored, " + std::to_string(stats.cycles) + " cycles");
    return stats;
}

static HydrateStats hydrate_stages(model::Workbook& wb, const HydrateOptions& options) {
    HydrateStats stats;
    // Spilled values are placed by bisection over the rows.
    for (model::Sheet& sheet : wb.sheets)
        if (!std::is_sorted(sheet.rows.begin(), sheet.rows.end(), [](const model::Row& x, const model::Row& y) { return x.number < y.number; }))
            std::stable_sort(sheet.rows.begin(), sheet.rows.end(),
                             [](const model::Row& x, const model::Row& y) { return x.number < y.number; });
    sheetdata::SheetData data = sheetdata::SheetData::build(wb);
    CollectedGraph g = collect_graph(wb.sheets, data);
    g.graph.sort_indexes();
    stats.formulas = g.formula_count;
    const deps::TopoResult topo = deps::evaluation_order(g.graph);
    stats.not_stored = topo.unordered.size();
    stats.cycles = topo.cycles.size();
    for (const auto& cycle : topo.cycles)
        log::warn(LOG_TARGET, "formulas on a cycle keep their previous values: " + cell_list(wb, cycle));
    if (!topo.unordered.empty())
        log::warn(LOG_TARGET, std::to_string(topo.unordered.size()) +
                                  " formulas could not be recalculated and keep their previous values: " +
                                  cell_list(wb, topo.unordered));

    Run run(wb, data, options.date1904 || wb.date1904);
    // By place in the order (each formula has one): the last outcome of its evaluation.
    std::vector<std::optional<Outcome>> outcomes(topo.order.size());
    boost::unordered_flat_set<CellKey, deps::CellKeyHash> anchors;  // kept on the second pass
    // Only the first pass reports, so `done` never goes back.
    const auto pass = [&](size_t from, bool reporting) {
        for (size_t i = from; i < topo.order.size(); ++i) {
            if (reporting && !report(options.progress, i, topo.order.size())) return false;
            const CellKey& key = topo.order[i];
            const auto tree = g.trees.find(key);
            if (tree == g.trees.end()) continue;
            if (!options.force && g.cached.contains(key)) continue;
            if (!anchors.empty() && anchors.contains(key)) continue;
            outcomes[i] = run.evaluate(key, tree->second, i);
        }
        return true;
    };
    if (!pass(0, true)) {
        stats.stopped = true;
        return stats;
    }
    // A formula ordered before an anchor whose spill it reads saw the cells as they were; it
    // and everything after it is evaluated again, the spilled anchors kept as they are.
    const size_t redo = first_early_reader(g.graph, topo.order, run.spills());
    if (redo < topo.order.size()) {
        for (const Spill& s : run.spills()) anchors.insert(s.anchor);
        pass(redo, false);
    }
    if (!report(options.progress, topo.order.size(), topo.order.size())) {
        stats.stopped = true;
        return stats;
    }

    for (const auto& outcome : outcomes) {
        if (!outcome) continue;
        if (*outcome == Outcome::NotStored) {
            ++stats.not_stored;
            continue;
        }
        ++stats.stored;
        if (*outcome == Outcome::StoredError) ++stats.errors;
    }
    write_back(wb, data);
    stats.spills.reserve(run.spills().size());
    for (const Spill& sp : run.spills()) stats.spills.push_back({sp.anchor, sp.last_row, sp.last_col});
    return stats;
}

}  // namespace tavro::turbo::calc::hydrate
