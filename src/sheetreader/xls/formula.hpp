#pragma once
// Defined-name formulas of legacy workbooks, turned from their token form back into the text a
// user types: references and areas (absolute or relative), 3-D references through the
// EXTERNSHEET table, names, constants and arrays, operators and the common built-in functions.
#include <string>

#include "base/bytes.hpp"

namespace tavro::sheetreader::xls {

struct Globals;

// The formula text without its leading '='. A token this reader does not know, or a token
// stream that does not leave exactly one expression, gives "#REF!" so the name is kept.
std::string decompile_name(Bytes rgce, Bytes extra, const Globals& g);

}  // namespace tavro::sheetreader::xls
