#pragma once
// The sheet header: the bytes of a worksheet part before its sheet data. One pass over them
// gives the column definitions, the format defaults, the first sheet view with its pane, and
// the sheet properties (code name, tab colour, fit-to-page flag). Row records do not live here;
// the region scan collects them from the row start tags.
//
// Like every metadata reader this builds no tree and never fails: it cuts start tags out of the
// raw bytes with byte searches and reads them with the attribute readers of attrs.hpp, so a
// missing or malformed element gives an absent value. Also here: the few element-finding rules
// that all sheet metadata readers (header, page settings, protection, filters) share; start tags
// are cut with structural::cut_start_tag.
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

// The element-finding rules every sheet metadata reader shares.

// XML white space: the bytes that may separate an element name from its attributes.
constexpr bool xml_space(uint8_t b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

// Whether an element name matched up to `pos` really ends there: the name is followed by white
// space, '/', '>' or the end of the region (so "<pageSetup" does not match "<pageSetupX").
// Deliberately wider than the rule of text_child, the comment readers and the style readers,
// where only a space, '/' or '>' ends a name: each reader reports what its own rule finds.
inline bool name_ends_at(Bytes region, size_t pos) {
    if (pos >= region.size()) return true;
    const uint8_t b = region[pos];
    return xml_space(b) || b == '/' || b == '>';
}

// First occurrence of `open` ("<name") at or after `from` followed by white space: the elements
// that carry attributes (col, sheetView, pane, filterColumn, filter, dataValidation). So "<col"
// never matches "<cols", "<sheetView" skips "<sheetViews", and a bare `<col/>` is not a column.
size_t find_element(Bytes region, size_t from, std::string_view open);

// First occurrence of `open` at or after `from`, accepted only when its name ends there; a
// later occurrence is not tried. The rule of the single-instance elements (pageSetup,
// sheetProtection, autoFilter, …), where the first match decides.
size_t find_first_element(Bytes region, std::string_view open);

// The bytes of `region` from `from` to the first `close` after it, or to the region's end.
Bytes body_until(Bytes region, size_t from, std::string_view close);

}  // namespace tavro::turbo::meta
