#include "base/bytes.hpp"

#include <algorithm>
#include <string.h>

namespace tavro::base {

size_t find_bytes(Bytes hay, size_t from, std::string_view needle) {
    if (from > hay.size() || needle.size() > hay.size() - from) return NPOS;
    if (needle.empty()) return from;
    // Search a growing window rather than the whole tail: memmem may touch (and sanitizers do
    // check) the full range it is given, which would make a run of close hits quadratic.
    size_t window = 256;
    size_t pos = from;
    for (;;) {
        const size_t len = std::min(hay.size() - pos, window + needle.size() - 1);
        const void* hit = ::memmem(hay.data() + pos, len, needle.data(), needle.size());
        if (hit) return static_cast<size_t>(static_cast<const uint8_t*>(hit) - hay.data());
        if (pos + len >= hay.size()) return NPOS;
        pos += window;
        if (window < (size_t{1} << 20)) window *= 2;
    }
}

}  // namespace tavro::base
