#pragma once
// Formulas of defined names, turned from their BIFF12 token form back into the text the user
// typed: references and areas (absolute or relative), 3-D references through the workbook's
// table of sheet ranges, names, constants, operators with their precedence kept by the tokens'
// own order and parentheses, and functions by their built-in number.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sheetreader/core/cells.hpp"
#include "sheetreader/xlsb/records.hpp"

namespace tavro::sheetreader::xlsb {

struct FormulaContext {
    const std::vector<std::string>* sheet_names = nullptr;  // this workbook's sheets in order
    const std::vector<RawName>* names = nullptr;            // defined names, for name tokens
    const std::vector<SupBook>* books = nullptr;
    const std::vector<ExternSheet>* extern_sheets = nullptr;
};

// The formula text without a leading '='; an error for a token we do not know, a token cut
// short, or a stack that does not balance.
core::Result<std::string> decompile(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                                    const FormulaContext& ctx);

}  // namespace tavro::sheetreader::xlsb
