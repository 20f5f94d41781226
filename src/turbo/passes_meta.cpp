// Feature passes for sheet metadata: sheet header and layout, page settings, auto filter,
// protection and data validations.
#include "turbo/passes.hpp"

#include <utility>

#include "turbo/zipmin.hpp"

namespace tavro::turbo::passes {

using structural::RelKind;
using structural::RelMap;

void sheet_meta_pass(SheetInput& in, TurboSheet& sheet) {
    sheet.row_dimensions = std::move(in.row_dims);
    // Pending the sheet-header, auto-filter and protection readers: the column list is present
    // and empty; format, view, code name, tab colour, filter and protection stay absent rather
    // than reporting defaults that may contradict the sheet.
    sheet.column_dimensions.emplace();
}

void page_setup_pass(const SheetInput& /*in*/, TurboSheet& /*sheet*/) {
    // Pending the page-settings readers: the four records stay absent rather than reporting
    // default margins and settings that may contradict the sheet.
}

void validations_pass(const SheetInput& /*in*/, TurboSheet& sheet) {
    // Pending the data-validation reader.
    sheet.data_validations.emplace();
}

}  // namespace tavro::turbo::passes
