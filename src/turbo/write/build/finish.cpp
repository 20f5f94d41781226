#include "turbo/write/build/finish.hpp"

#include <fmt/format.h>

#include "grid/cell.hpp"
#include "text/quote.hpp"
#include "turbo/calc/hydrate/hydrate.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::write::build {

namespace {

// An array formula's `ref` is a range of the formula's own sheet whose top-left cell is the
// formula's: anything else makes a spreadsheet application repair the file. A range given
// upside down is turned round.
std::expected<void, turbo::error::TurboError> check_array_refs(model::Workbook& wb) {
    for (model::Sheet& sheet : wb.sheets)
        for (model::Row& row : sheet.rows)
            for (model::Cell& cell : row.cells) {
                auto* boxed = std::get_if<model::Boxed<model::Formula>>(&cell.value);
                auto* array = boxed ? std::get_if<model::FormulaArray>(&(*boxed)->kind) : nullptr;
                if (!array) continue;
                if (array->ref.empty()) {  // no range given: the formula's own cell
                    array->ref.clear();
                    xml::write_coord(array->ref, row.number, cell.col);
                    continue;
                }
                const auto rect = grid::parse_range(array->ref);
                if (rect && rect->first_row + 1 == row.number && rect->first_col + 1 == cell.col) {
                    array->ref = grid::range_a1(*rect);
                    continue;
                }
                std::string at;
                xml::write_coord(at, row.number, cell.col);
                return std::unexpected(turbo::error::TurboError::Refused(fmt::format(
                    "formulas: the array formula of sheet {}, cell {} has 'ref' {}; allowed: a range on the sheet "
                    "(such as \"{}:{}\") whose top-left cell is the formula's own",
                    text::debug_quoted(sheet.name), at, text::debug_quoted(array->ref), at, at)));
            }
    return {};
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
    if (auto checked = check_array_refs(wb); !checked) return checked;
    if (wb.needs_style_engine()) wb.features |= model::FEATURES_STYLE_ENGINE;
    wb.auto_enable_structural_features();
    if (recalculate) calc::hydrate::hydrate_workbook(wb, calc::hydrate::HydrateOptions{0, wb.date1904, true});
    return {};
}

}  // namespace tavro::turbo::write::build
