#include "turbo/write/build/finish.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "grid/cell.hpp"
#include "text/quote.hpp"
#include "turbo/calc/hydrate/hydrate.hpp"
#include "turbo/calc/stored/stored.hpp"

namespace tavro::turbo::write::build {

namespace {

// Every formula read with the formula parser: one that does not parse is refused, naming its
// sheet and cell, before anything is written. The rest get the prefixes Excel stores, and a
// plain formula whose meaning needs array evaluation becomes a dynamic-array formula over its
// own cell (recalculation widens it to the range it spills into).
std::expected<void, turbo::error::TurboError> store_formulas(model::Workbook& wb) {
    for (model::Sheet& sheet : wb.sheets) {
        for (model::Row& row : sheet.rows) {
            for (model::Cell& cell : row.cells) {
                model::Formula* f = model::formula_of(cell.value);
                if (!f) continue;
                auto stored = calc::stored::prepare(f->text);
                const uint32_t r = row.number > 0 ? row.number - 1 : 0;
                const uint32_t c = cell.col > 0 ? cell.col - 1 : 0;
                if (!stored)
                    return std::unexpected(turbo::error::TurboError::Refused(fmt::format(
                        "sheet {}, cell {}: the formula {} does not parse: {} (at byte {})",
                        text::debug_quoted(sheet.name), grid::a1(r, c), text::debug_quoted(f->text),
                        stored.error().message, stored.error().start)));
                if (!stored->prefixed.empty()) f->text = std::move(stored->prefixed);
                if (stored->needs_array && std::holds_alternative<model::FormulaNormal>(f->kind)) {
                    f->kind = model::FormulaArray{grid::a1(r, c), true};
                    wb.dynamic_arrays = true;
                }
            }
        }
    }
    return {};
}

model::Cell* cell_at(model::Sheet& sheet, uint32_t row0, uint32_t col0) {
    const auto row = std::lower_bound(sheet.rows.begin(), sheet.rows.end(), row0 + 1,
                                      [](const model::Row& r, uint32_t n) { return r.number < n; });
    if (row == sheet.rows.end() || row->number != row0 + 1) return nullptr;
    const auto cell = std::lower_bound(row->cells.begin(), row->cells.end(), col0 + 1,
                                       [](const model::Cell& c, uint32_t n) { return c.col < n; });
    return cell != row->cells.end() && cell->col == col0 + 1 ? &*cell : nullptr;
}

// A formula whose result spilled is stored as a dynamic-array formula over the spill range, as
// Excel stores it; the spilled cells keep their values only. A legacy array formula keeps its
// own range.
void mark_spills(model::Workbook& wb, const std::vector<calc::hydrate::SpillRange>& spills) {
    for (const auto& s : spills) {
        if (s.anchor.sheet >= wb.sheets.size()) continue;
        model::Cell* cell = cell_at(wb.sheets[s.anchor.sheet], s.anchor.row, s.anchor.col);
        model::Formula* f = cell ? model::formula_of(cell->value) : nullptr;
        if (!f) continue;
        const auto* array = std::get_if<model::FormulaArray>(&f->kind);
        if (!std::holds_alternative<model::FormulaNormal>(f->kind) && !(array && array->dynamic)) continue;
        f->kind = model::FormulaArray{grid::range_a1({s.anchor.row, s.anchor.col, s.last_row, s.last_col}), true};
        wb.dynamic_arrays = true;
    }
}

}  // namespace

std::expected<void, turbo::error::TurboError> finish_workbook(model::Workbook& wb, bool recalculate) {
    if (const auto clash = model::first_table_name_clash(wb)) {
        const std::string name = text::debug_quoted(clash->table->name);
        if (clash->first)
            return std::unexpected(turbo::error::TurboError::Refused(fmt::format(
                "tables: the name {} is used by two tables (on the sheets {} and {}); table names are unique in a "
                "workbook",
                name, text::debug_quoted(clash->first->name), text::debug_quoted(clash->sheet->name))));
        return std::unexpected(
            turbo::error::TurboError::Refused(fmt::format("tables: the table name {} is also a defined name", name)));
    }
    if (auto stored = store_formulas(wb); !stored) return stored;
    if (wb.needs_style_engine()) wb.features |= model::FEATURES_STYLE_ENGINE;
    wb.auto_enable_structural_features();
    if (recalculate) {
        const auto stats = calc::hydrate::hydrate_workbook(wb, calc::hydrate::HydrateOptions{0, wb.date1904, true});
        mark_spills(wb, stats.spills);
    }
    return {};
}

}  // namespace tavro::turbo::write::build
