// Any bytes through every ZIP entry point: listing, lookup, decompression. The sanitizers turn
// an out-of-bounds read, an overflow or an unbounded allocation into a crash. The listing also
// reads the archive with its central directory shifted and with its entry names in another case.
#include <cstddef>
#include <cstdint>
#include <span>

#include "turbo/zipmin/zipmin.hpp"
#include "zip_variants.hpp"

namespace zm = tavro::turbo::zipmin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> b(data, size);
    (void)zm::parse_eocd(b);
    if (auto listing = zm::list_entries(b)) {
        size_t n = 0;
        for (const auto& e : listing->entries) {
            if (++n > 16) break;
            (void)zm::inflate_entry(b, e);
            (void)zm::find_entry(b, e.name);
        }
    }
    (void)zm::read_entry(b, "xl/workbook.xml");
    if (size > 0) {
        const auto shifted = fuzz_variants::shifted_directory(b, 1 + data[0] % 8);
        if (auto listing = zm::list_entries(shifted))
            for (size_t i = 0; i < listing->entries.size() && i < 16; ++i) (void)zm::inflate_entry(shifted, listing->entries[i]);
        const auto flipped = fuzz_variants::names_case_flipped(b);
        (void)zm::list_entries(flipped);
        (void)zm::read_entry(flipped, "xl/workbook.xml");
    }
    // The input itself as one Deflate payload, with a declared size taken from its first bytes:
    // sometimes a forged 64-bit size, mostly a small one so runs stay fast.
    uint64_t declared = 0;
    for (size_t i = 0; i < size && i < 8; ++i) declared |= static_cast<uint64_t>(data[i]) << (8 * i);
    if (size > 0 && (data[0] & 1) == 0) declared &= 0xFFFF;
    (void)zm::inflate(8, b, declared);
    return 0;
}
