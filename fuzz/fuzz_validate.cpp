// Any bytes through the validator and the repair: classification, the bounded decompression,
// every check, every planned fix and the rewritten archive. The sanitizers turn an out-of-bounds
// read, an overflow or an unbounded allocation into a crash; the budget keeps runs small.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "turbo/validate/validate.hpp"

namespace v = tavro::turbo::validate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    v::Inspection ins = v::inspect_bytes(bytes, {.inflate_budget = 64u << 20});
    if (!ins.is_package) return 0;
    std::vector<std::string> touched;
    for (const auto& fix : ins.fixes) {
        (void)fix.apply(ins.package.parts);
        touched.push_back(fix.part);
    }
    std::vector<tavro::turbo::validate::RepairAction> actions;
    auto archive = v::repair::rewrite_zip(std::span<const uint8_t>(*bytes), ins.entries, ins.package.parts, touched,
                                          actions);
    // What the repair writes must read back as an archive.
    if (archive) {
        const auto again = v::validate_bytes(tavro::base::as_bytes(std::string_view(*archive)));
        for (const auto& f : again.findings)
            if (f.code == v::FindingCode::CorruptZip || f.code == v::FindingCode::NotSpreadsheet) __builtin_trap();
    }
    return 0;
}
