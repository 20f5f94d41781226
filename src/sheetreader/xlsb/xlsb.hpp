#pragma once
// The xlsb reader: a ZIP package of BIFF12 binary parts. Opening reads the workbook part (sheets,
// the date system, defined names), the shared strings and the cell formats; each worksheet's
// part is read when its range is asked for.
#include <cstdint>
#include <memory>
#include <vector>

#include "sheetreader/core/book.hpp"

namespace tavro::sheetreader::xlsb {

core::Result<std::unique_ptr<core::Book>> open(std::shared_ptr<const std::vector<uint8_t>> bytes);

}  // namespace tavro::sheetreader::xlsb
