#pragma once
// The workbook's sheets in tab order with the part each one lives in, resolved through
// xl/workbook.xml and its relationships. Tools that number sheets by position (a sheet index,
// the sheets of a dependency query) use this one list, so a workbook whose tabs were reordered,
// or whose parts are named freely, gives the sheet the user sees at that position.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace tavro::turbo::structural {

struct SheetPart {
    std::string name;          // unescaped, as the tab shows it
    std::string path;          // package path of its part; empty when its relationship is missing
    bool is_chartsheet = false;
};

// `workbook` and `rels` are the decompressed workbook part and its relationships (either may be
// empty). `exists` tells whether the package holds an entry: a target written from the package
// root without its leading slash ("xl/worksheets/sheet1.xml") is read so when only that reading
// names an entry. External targets name no part.
std::vector<SheetPart> sheet_parts(Bytes workbook, Bytes rels, const std::function<bool(std::string_view)>& exists);

}  // namespace tavro::turbo::structural
