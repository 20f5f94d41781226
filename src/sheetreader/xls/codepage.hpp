#pragma once
// Text in the code page a legacy workbook names (BIFF5 and earlier store 8-bit text in the
// workbook's code page): single-byte Windows, DOS, ISO and Mac pages, and the double-byte East
// Asian pages 932, 936, 949, 950 and 1361. Decoding goes through the C library's iconv; a byte
// (or byte pair) the page does not define becomes U+FFFD, and so does every non-ASCII byte of a
// page we do not know.
#include <cstdint>
#include <string>

#include "base/bytes.hpp"

namespace tavro::sheetreader::xls {

std::string decode_codepage(Bytes bytes, uint16_t codepage);

}  // namespace tavro::sheetreader::xls
