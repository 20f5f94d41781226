#pragma once
// The external workbooks a package refers to, as its external-link parts store them: where each
// lives (the target of the part's externalLinkPath relationship), its sheet names, the defined
// names it exposes and the cell values kept cached for it. The other workbook is never opened
// and the target never resolved.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/error/error.hpp"

namespace tavro::turbo::features::external_links {

struct CachedCell {
    uint32_t sheet_id = 0;            // sheetId of the enclosing sheetData; 0 before any
    std::string cell;                 // its r attribute as written
    std::string value;                // its v content as text, never converted
    std::optional<std::string> kind;  // its t attribute
    bool operator==(const CachedCell&) const = default;
};

struct ExternalDefinedName {
    std::string name;
    std::string refers_to;
    std::optional<uint32_t> sheet_id;  // the sheet (position in sheet_names) a local name belongs to
    bool operator==(const ExternalDefinedName&) const = default;
};

struct ExternalBook {
    uint64_t index = 0;  // the digits of the part's file name (externalLink3.xml gives 3)
    std::optional<std::string> target;
    std::vector<std::string> sheet_names;
    std::vector<ExternalDefinedName> defined_names;
    std::vector<CachedCell> cached;
    bool operator==(const ExternalBook&) const = default;
};

// Every entry under xl/externalLinks/ (relationships included), sorted by byte value; names only.
error::Result<std::vector<std::string>> external_link_part_names(Bytes pkg);

// One book per xl/externalLinks/*.xml part, archive order. A part that does not inflate or is not
// XML fails the call.
error::Result<std::vector<ExternalBook>> load_external_books(Bytes pkg);

// The file-name index: the digits after "externalLink" (or at the start), modulo 2^32.
uint64_t index_of(std::string_view file_name);

// Sheet names, defined names and cached cells of one external-link part.
void read_external_book(Bytes part, ExternalBook& book);

// The externalLinkPath target of an external-link part's relationships part.
std::optional<std::string> link_target(Bytes rels);

}  // namespace tavro::turbo::features::external_links
