#pragma once
// The byte vocabulary every reader of package parts shares: a view of bytes, its text view, and
// the two searches every scanner is built on. Exported into `tavro` so that no layer declares
// its own spelling of them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tavro::base {

using Bytes = std::span<const uint8_t>;

// "Not found" for every offset search over bytes.
inline constexpr size_t NPOS = static_cast<size_t>(-1);

inline Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
inline std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Offset of the first occurrence of `needle` in `hay` at or after `from`, or NPOS. A vectorised
// substring search whose cost stays linear in the bytes it passes, however close the hits.
size_t find_bytes(Bytes hay, size_t from, std::string_view needle);

// Offset of the first byte `c` in `hay` at or after `from`, or NPOS (also when `from` is past
// the end).
inline size_t find_byte(Bytes hay, size_t from, uint8_t c) {
    if (from >= hay.size()) return NPOS;
    const void* hit = std::memchr(hay.data() + from, c, hay.size() - from);
    return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - hay.data()) : NPOS;
}

}  // namespace tavro::base

namespace tavro {
using base::as_bytes;
using base::as_text;
using base::Bytes;
using base::find_byte;
using base::find_bytes;
using base::NPOS;
}  // namespace tavro
