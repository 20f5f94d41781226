#include "text/hash.hpp"

#include <cstdint>
#include <cstring>
#include <random>

namespace tavro::text {
namespace {

// The compiler's 128-bit integer (marked as an extension, so pedantic builds accept it).
__extension__ using U128 = unsigned __int128;

// 64x64 -> 128-bit multiply, folded: every input bit reaches every output bit in one step.
inline uint64_t mum(uint64_t a, uint64_t b) noexcept {
    const U128 r = static_cast<U128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

struct Seed {
    uint64_t a, b;
};

const Seed& process_seed() {
    static const Seed seed = [] {
        std::random_device rd;
        auto word = [&] { return (static_cast<uint64_t>(rd()) << 32) ^ rd(); };
        // b is odd so that multiplying by it never collapses the state to zero.
        return Seed{word(), word() | 1};
    }();
    return seed;
}

}  // namespace

std::size_t SeededHash::operator()(std::string_view s) const noexcept {
    const Seed& seed = process_seed();
    constexpr uint64_t k1 = 0xa0761d6478bd642full, k2 = 0xe7037ed1a0b428dbull;
    uint64_t h = seed.a ^ (s.size() * 0x9E3779B97F4A7C15ull);
    const char* p = s.data();
    std::size_t n = s.size();
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = mum(h ^ w ^ k1, seed.b ^ k2);
        p += 8;
        n -= 8;
    }
    if (n) {
        // The last one to seven bytes as one word without a copy of variable length: two
        // overlapping halves from four bytes on, else the first, middle and last byte (with the
        // length mixed in above, distinct tails of one length give distinct words).
        uint64_t w;
        if (n >= 4) {
            uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            w = a | (uint64_t{b} << 32);
        } else {
            w = uint64_t{static_cast<uint8_t>(p[0])} | (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) |
                (uint64_t{static_cast<uint8_t>(p[n - 1])} << 16);
        }
        h = mum(h ^ w ^ k1, seed.b ^ k2);
    }
    return static_cast<std::size_t>(mum(h ^ k2, k1 ^ seed.a));
}

}  // namespace tavro::text
