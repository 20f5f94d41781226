#pragma once
// The sheet header: the bytes of a worksheet part before its sheet data. One pass over them
// gives the column definitions, the format defaults, the first sheet view with its pane, and
// the sheet properties (code name, tab colour, fit-to-page flag). Row records do not live here;
// the region scan collects them from the row start tags.
//
// Like every metadata reader this builds no tree and never fails: it finds its elements through
// the shared XML syntax (any spelling, the main namespace under any prefix, comments skipped) and
// reads their attributes in either quote, so a missing or malformed element gives an absent value.
// `head` starts at the part's beginning: its root element says how the main namespace is written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/meta/records.hpp"

namespace tavro::turbo::meta {

// Everything one header pass yields, in the order the sheet record takes it.
struct SheetHeader {
    std::vector<ColDim> columns;             // cols/col in document order, possibly empty
    std::optional<SheetFormat> format;       // sheetFormatPr
    std::optional<SheetViewMeta> view;       // the first sheet view and its first pane
    std::optional<std::string> code_name;    // sheetPr codeName, unescaped
    std::optional<std::string> tab_color;    // "FF00B050" (rgb as written), "theme:4" or "indexed:10"
    std::optional<bool> fit_to_page;         // sheetPr/pageSetUpPr fitToPage, for the page setup
    bool operator==(const SheetHeader&) const = default;
};

// The sheet properties alone (code name, tab colour, fit-to-page), for a load that wants only
// the page settings; the other fields stay empty.
SheetHeader scan_sheet_properties(Bytes head);

// The whole header. Dimension, selections, later sheet views, the customWidth of col, the tint
// of tabColor and thickTop/thickBottom of sheetFormatPr are not read.
SheetHeader scan_sheet_header(Bytes head);

}  // namespace tavro::turbo::meta
