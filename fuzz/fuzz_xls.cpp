// Any bytes through the xls reader twice: as a whole file (compound file, stream, globals, every
// sheet's cells, defined names) and as a bare workbook stream, so that mutations also reach the
// record layer without having to keep a valid compound file around it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sheetreader/xls/biff.hpp"
#include "sheetreader/xls/xls.hpp"

namespace xls = tavro::sheetreader::xls;
namespace core = tavro::sheetreader::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    if (auto book = xls::open(bytes)) {
        for (const auto& s : (*book)->sheets()) {
            (void)(*book)->worksheet_range(s.name, {});
            (void)(*book)->worksheet_range(s.name, {core::HeaderRow::Mode::Absolute, 1});
        }
    }
    const std::span<const uint8_t> stream(data, size);
    if (auto g = xls::read_globals(stream)) {
        for (const auto& s : g->sheets) (void)xls::read_sheet_cells(stream, s.offset, *g);
    }
    return 0;
}
