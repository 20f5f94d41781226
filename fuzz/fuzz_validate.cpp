// Any bytes through the validator and the repair: classification, the bounded decompression,
// every check, every planned fix and the rewritten archive. The sanitizers turn an out-of-bounds
// read, an overflow or an unbounded allocation into a crash; the budget keeps runs small. The
// last byte picks the archive as it is, with its central directory shifted, or with its entry
// names in another case.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "turbo/validate/validate.hpp"
#include "zip_variants.hpp"

namespace v = tavro::turbo::validate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    std::vector<uint8_t> variant;
    switch (size == 0 ? 0 : data[size - 1] % 4) {
        case 1: variant = fuzz_variants::shifted_directory(input, 1 + data[0] % 8); break;
        case 2: variant = fuzz_variants::names_case_flipped(input); break;
        default: variant.assign(data, data + size); break;
    }
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(variant));
    v::Inspection ins = v::inspect_bytes(bytes, {.inflate_budget = 64u << 20});
    if (!ins.is_package) return 0;
    auto copy = v::repair_inspection(std::move(ins), v::Severity::Info);
    // What the repair writes must read back as an archive.
    if (copy && copy->has_copy && copy->result.remaining)
        for (const auto& f : copy->result.remaining->findings)
            if ((f.code == v::FindingCode::CorruptZip && f.part == "package") || f.code == v::FindingCode::NotSpreadsheet)
                __builtin_trap();
    return 0;
}
