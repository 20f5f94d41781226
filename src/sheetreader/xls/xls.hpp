#pragma once
// Legacy Excel workbooks (.xls, .xla): BIFF8 in a compound file's `Workbook` stream, BIFF5 in
// its `Book` stream, and bare BIFF streams without the compound file (BIFF2 to BIFF4 worksheets,
// BIFF5 and BIFF8 workbooks). Encrypted workbooks are refused.
#include <cstdint>
#include <memory>
#include <vector>

#include "sheetreader/core/book.hpp"

namespace tavro::sheetreader::xls {

core::Result<std::unique_ptr<core::Book>> open(std::shared_ptr<const std::vector<uint8_t>> bytes);

}  // namespace tavro::sheetreader::xls
