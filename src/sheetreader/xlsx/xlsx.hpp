#pragma once
// The xlsx family (xlsx, xlsm, xlam) for the spreadsheet reader: a ZIP package whose workbook,
// shared strings, styles, sheets and tables are XML parts. Everything goes through the XML
// layer, so every spelling the XML grammar allows (prefixes, quotes, references, CDATA) reads
// the same.
#include <cstdint>
#include <memory>
#include <vector>

#include "sheetreader/core/book.hpp"

namespace tavro::sheetreader::xlsx {

core::Result<std::unique_ptr<core::Book>> open(std::shared_ptr<const std::vector<uint8_t>> bytes);

}  // namespace tavro::sheetreader::xlsx
