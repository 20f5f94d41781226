// Feature passes for styles: the style table and conditional formats.
#include "turbo/passes.hpp"

#include <utility>

#include "turbo/zipmin.hpp"

namespace tavro::turbo::passes {

using structural::RelKind;
using structural::RelMap;

Result<std::optional<styles::StyleTable>> read_styles(Bytes /*pkg*/) {
    // The style-table reader is not built yet; until then no table is reported, rather than a
    // default one that would misstate the workbook's formats.
    return std::optional<styles::StyleTable>{};
}

void cond_format_pass(const SheetInput& /*in*/, TurboSheet& sheet) {
    // Pending the conditional-format reader.
    sheet.conditional_formatting.emplace();
}

}  // namespace tavro::turbo::passes
