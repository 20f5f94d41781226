#pragma once
// Two damages of a ZIP archive that byte mutations seldom reach whole, for the targets that read
// packages: the central directory shifted (bytes cut just before it, as when the last entry's
// data is cut short, so the end record points past the directory's start) and every entry name
// in another case (each ASCII letter of each central and local name flipped, nothing else moved).
// Both take whatever bytes come and give back a copy; what is no archive comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz_variants {

inline uint32_t u32(std::span<const uint8_t> b, size_t p) {
    return uint32_t{b[p]} | uint32_t{b[p + 1]} << 8 | uint32_t{b[p + 2]} << 16 | uint32_t{b[p + 3]} << 24;
}
inline uint16_t u16(std::span<const uint8_t> b, size_t p) { return static_cast<uint16_t>(b[p] | b[p + 1] << 8); }

// The offset of the last end record, or SIZE_MAX.
inline size_t end_record(std::span<const uint8_t> b) {
    if (b.size() < 22) return SIZE_MAX;
    for (size_t p = b.size() - 22;; --p) {
        if (u32(b, p) == 0x06054b50) return p;
        if (p == 0) return SIZE_MAX;
    }
}

inline std::vector<uint8_t> shifted_directory(std::span<const uint8_t> b, size_t cut) {
    std::vector<uint8_t> out(b.begin(), b.end());
    const size_t eocd = end_record(b);
    if (eocd == SIZE_MAX) return out;
    const size_t cd = u32(b, eocd + 16);
    if (cd > eocd || cut > cd) return out;
    out.erase(out.begin() + static_cast<ptrdiff_t>(cd - cut), out.begin() + static_cast<ptrdiff_t>(cd));
    return out;
}

inline std::vector<uint8_t> names_case_flipped(std::span<const uint8_t> b) {
    std::vector<uint8_t> out(b.begin(), b.end());
    const auto flip = [&](size_t at, size_t n) {
        for (size_t i = at; i < at + n && i < out.size(); ++i) {
            const uint8_t c = out[i];
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out[i] = static_cast<uint8_t>(c ^ 0x20);
        }
    };
    const size_t eocd = end_record(b);
    if (eocd == SIZE_MAX) return out;
    size_t p = u32(b, eocd + 16);
    for (uint32_t i = 0, count = u16(b, eocd + 10); i < count; ++i) {
        if (p > b.size() || b.size() - p < 46 || u32(b, p) != 0x02014b50) break;
        const size_t n = u16(b, p + 28);
        flip(p + 46, n);
        const size_t local = u32(b, p + 42);
        if (local <= b.size() && b.size() - local >= 30 + n && u32(b, local) == 0x04034b50 && u16(b, local + 26) == n)
            flip(local + 30, n);
        p += 46 + n + u16(b, p + 30) + u16(b, p + 32);
    }
    return out;
}

}  // namespace fuzz_variants
