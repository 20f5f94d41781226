// Feature passes for charts and pictures of worksheets and chartsheets.
#include "turbo/passes.hpp"

#include <utility>

#include "turbo/zipmin.hpp"

namespace tavro::turbo::passes {

using structural::RelKind;
using structural::RelMap;

Result<void> charts_pass(Bytes /*pkg*/, std::string_view /*base*/, const RelMap& /*rels*/, uint32_t /*index*/,
                         TurboSheet& sheet) {
    // Pending the chart loader.
    sheet.charts.emplace();
    return {};
}

Result<void> images_pass(Bytes /*pkg*/, std::string_view /*base*/, const RelMap& /*rels*/, uint32_t /*index*/,
                         TurboSheet& sheet) {
    // Pending the picture loader.
    sheet.images.emplace();
    return {};
}

}  // namespace tavro::turbo::passes
