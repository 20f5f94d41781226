#pragma once
// Page settings of a worksheet, read from the sheet trailer (the part's bytes after the sheet
// data): page setup, margins, print options, and header and footer. Each reader looks for its
// one element, cuts its start tag and reads its attributes; none fails, and each returns nothing
// when the element is missing so that the load can put in the defaults a printer would use.
// The fit-to-page flag of the page setup lives in the sheet header (sheetPr/pageSetUpPr) and is
// filled in by the load, not here.
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.hpp"
#include "turbo/meta/records.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::meta {


// pageSetup: orientation, paper size, scale, fit-to width/height, first page number, page order,
// black-and-white and draft. fit_to_page is always absent here. Other attributes (copies, DPI,
// the printer settings relationship, …) are not read.
std::optional<PageSetupMeta> scan_page_setup(Bytes trailer, const structural::Prefixes& prefixes = {});

// pageMargins, in inches as written; a missing or unreadable attribute takes its default
// (0.75 left and right, 1.0 top and bottom, 0.5 header and footer).
std::optional<PageMarginsMeta> scan_page_margins(Bytes trailer, const structural::Prefixes& prefixes = {});

// printOptions: the five flags as three-state values.
std::optional<PrintOptionsMeta> scan_print_options(Bytes trailer, const structural::Prefixes& prefixes = {});

// headerFooter: four flags and the six header and footer texts, unescaped, with their
// formatting codes (&L, &C, &P, …) left as written and not split into sections.
std::optional<HeaderFooterMeta> scan_header_footer(Bytes trailer, const structural::Prefixes& prefixes = {});

}  // namespace tavro::turbo::meta
