// Feature passes for charts and pictures of worksheets and chartsheets.
#include "turbo/passes/passes.hpp"

#include <utility>

#include "turbo/structural/charts.hpp"

namespace tavro::turbo::passes {

Result<void> charts_pass(const SheetInput& in, TurboSheet& sheet) {
    TAVRO_ASSIGN_OR_RETURN(sheet.charts, load_sheet_charts(in.pkg, sheet_folder(in), in.rels, in.index));
    return {};
}

Result<void> images_pass(const SheetInput& in, TurboSheet& sheet) {
    TAVRO_ASSIGN_OR_RETURN(sheet.images, load_sheet_images(in.pkg, sheet_folder(in), in.rels, in.index));
    return {};
}

}  // namespace tavro::turbo::passes
