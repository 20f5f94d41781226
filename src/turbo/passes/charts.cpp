// Feature passes for charts and pictures of worksheets and chartsheets.
#include "turbo/passes/passes.hpp"

#include <utility>

#include "turbo/structural/charts.hpp"

namespace tavro::turbo::passes {

using structural::RelMap;

Result<void> charts_pass(Bytes pkg, std::string_view base, const RelMap& rels, uint32_t index, TurboSheet& sheet) {
    TAVRO_ASSIGN_OR_RETURN(sheet.charts, load_sheet_charts(pkg, base, rels, index));
    return {};
}

Result<void> images_pass(Bytes pkg, std::string_view base, const RelMap& rels, uint32_t index, TurboSheet& sheet) {
    TAVRO_ASSIGN_OR_RETURN(sheet.images, load_sheet_images(pkg, base, rels, index));
    return {};
}

}  // namespace tavro::turbo::passes
