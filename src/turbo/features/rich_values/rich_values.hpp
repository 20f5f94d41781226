#pragma once
// The rich-data parts of a package (rich values, their structures and types, and the cell
// metadata part that points into them), decided from entry names alone.
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/error/error.hpp"

namespace tavro::turbo::features::rich_values {

// Every entry under xl/richData/ and, once however often the archive repeats it, xl/metadata.xml;
// sorted by byte value. Nothing is inflated; records the listing cannot read are left out.
error::Result<std::vector<std::string>> rich_data_part_names(Bytes pkg);

}  // namespace tavro::turbo::features::rich_values
