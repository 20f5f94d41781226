#pragma once
// A column name as the name of an Arrow field. The C data interface ends a field name at its
// first NUL, so a NUL in a header (Excel stores one as _x0000_) is written as U+FFFD in the field
// name; the cell itself and the column name the reader reports keep it.
#include <string>
#include <string_view>

namespace tavro::types {

std::string arrow_field_name(std::string_view name);

}  // namespace tavro::types
