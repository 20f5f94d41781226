#include "turbo/write/build/finish.hpp"

#include <fmt/format.h>

#include "text/quote.hpp"
#include "turbo/calc/hydrate/hydrate.hpp"

namespace tavro::turbo::write::build {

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
    if (wb.needs_style_engine()) wb.features |= model::FEATURES_STYLE_ENGINE;
    wb.auto_enable_structural_features();
    if (recalculate) calc::hydrate::hydrate_workbook(wb, calc::hydrate::HydrateOptions{0, wb.date1904, true, true});
    return {};
}

}  // namespace tavro::turbo::write::build
