#pragma once
// Opening a workbook of any format our spreadsheet reader knows: xlsx/xlsm/xlam, xlsb, xls/xla
// and ods. By path the extension chooses the format (case-insensitive); an unknown extension,
// and every workbook given as bytes, is recognised from its content. Encrypted workbooks are
// refused with a clear error; nothing is decrypted.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "sheetreader/core/book.hpp"

namespace tavro::sheetreader {

using core::Result;

Result<std::unique_ptr<core::Book>> open_path(const std::string& path);
// A file's contents already read, the format chosen by `path` as open_path would.
Result<std::unique_ptr<core::Book>> open_file_contents(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                                       const std::string& path);
Result<std::unique_ptr<core::Book>> open_bytes(std::shared_ptr<const std::vector<uint8_t>> bytes);

// The format the content shows: a ZIP package holding xl/workbook.xml (xlsx) or
// xl/workbook.bin (xlsb) or an OpenDocument mimetype/content.xml (ods); an OLE container
// holding a Workbook or Book stream, or a bare BIFF stream (xls). None for anything else.
std::optional<core::Format> detect_format(Bytes bytes);

}  // namespace tavro::sheetreader
