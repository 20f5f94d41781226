// Any bytes through the xlsb reader: as a whole package (open, then every worksheet's range), and
// as the raw records of each part kind and of a name formula, so the fuzzer reaches the record
// decoders without first having to build a ZIP archive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sheetreader/xlsb/formula.hpp"
#include "sheetreader/xlsb/records.hpp"
#include "sheetreader/xlsb/xlsb.hpp"

namespace xlsb = tavro::sheetreader::xlsb;
namespace core = tavro::sheetreader::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> b(data, size);
    if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
        auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
        if (auto book = xlsb::open(bytes)) {
            for (const auto& s : (*book)->sheets()) {
                (void)(*book)->worksheet_range(s.name, core::HeaderRow{});
                (void)(*book)->worksheet_range(s.name, core::HeaderRow{core::HeaderRow::Mode::Absolute, 3});
            }
        }
        return 0;
    }
    const std::vector<std::string> sst = {"a", "b"};
    std::vector<xlsb::CellStyle> styles(3);
    styles[1].is_date = true;
    (void)xlsb::read_sheet_cells(b, sst, styles, false);
    (void)xlsb::parse_shared_strings(b);
    (void)xlsb::parse_styles(b);
    if (auto wb = xlsb::parse_workbook(b)) {
        std::vector<std::string> names;
        for (const auto& s : wb->sheets) names.push_back(s.name);
        const xlsb::FormulaContext ctx{&names, &wb->names, &wb->books, &wb->extern_sheets};
        for (const auto& n : wb->names) (void)xlsb::decompile(n.tokens, n.extra, ctx);
    }
    const std::vector<std::string> sheets = {"One", "Two"};
    const std::vector<xlsb::ExternSheet> xti = {{0, 0, 1}, {0, -2, -2}};
    const std::vector<xlsb::SupBook> books = {{true, {}}};
    const std::vector<xlsb::RawName> names = {{"N", false, {}, {}}};
    (void)xlsb::decompile(b, {}, xlsb::FormulaContext{&sheets, &names, &books, &xti});
    return 0;
}
