// Any bytes through the compound-file parse and its classification, plus the chain helpers on
// a FAT read from the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "turbo/crypto/cfb.hpp"

namespace cfb = tavro::turbo::crypto::cfb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> b(data, size);
    if (auto r = cfb::Cfb::parse(b); r && *r) (void)(*r)->kind();

    std::vector<uint32_t> fat;
    for (size_t i = 0; i + 4 <= size && fat.size() < 256; i += 4)
        fat.push_back(static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1]) << 8) |
                      (static_cast<uint32_t>(data[i + 2]) << 16) | (static_cast<uint32_t>(data[i + 3]) << 24));
    if (!fat.empty()) {
        if (auto chain = cfb::collect_chain(fat, fat[0], fat.size())) (void)cfb::read_chain_bytes(b, 512, *chain);
    }
    for (uint64_t off = 0; off < size && off < 4096; off += 128) (void)cfb::parse_dir_entry(b, off);
    return 0;
}
