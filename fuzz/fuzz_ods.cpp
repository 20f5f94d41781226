// Any bytes as an ods package and as a content.xml part alone: every table of whatever opens is
// read under both header-row options. The sanitizers turn an out-of-bounds read, an overflow or an
// unbounded allocation (a forged repeat, a forged space count) into a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sheetreader/ods/ods.hpp"

namespace ods = tavro::sheetreader::ods;
namespace core = tavro::sheetreader::core;

namespace {
void read_all(core::Book& book) {
    size_t n = 0;
    for (const auto& s : book.sheets()) {
        if (++n > 8) break;
        (void)book.worksheet_range(s.name, {});
        (void)book.worksheet_range(s.name, {core::HeaderRow::Mode::Absolute, 2});
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    if (auto book = ods::open(bytes)) read_all(**book);
    if (auto book = ods::open_parts(std::vector<uint8_t>(data, data + size), {})) read_all(**book);
    return 0;
}
