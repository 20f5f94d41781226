#include "turbo/scan/columns.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "turbo/decode.hpp"

namespace tavro::turbo::scan {

namespace {

uint64_t process_seed() {
    static const uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ull;
    }();
    return seed;
}

inline uint64_t mix(uint64_t x) noexcept {
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return x;
}

constexpr double null_nan() { return std::numeric_limits<double>::quiet_NaN(); }

}  // namespace

size_t SeededHash::operator()(std::string_view s) const noexcept {
    static const uint64_t seed = process_seed();
    uint64_t h = seed ^ (s.size() * 0x9E3779B97F4A7C15ull);
    const char* p = s.data();
    size_t n = s.size();
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h ^ w) + 0x2545F4914F6CDD1Dull;
        p += 8;
        n -= 8;
    }
    uint64_t w = 0;
    if (n != 0) std::memcpy(&w, p, n);
    return static_cast<size_t>(mix(h ^ w ^ (static_cast<uint64_t>(n) << 56)));
}

uint32_t Dict::intern(std::string_view s) {
    if (!map.empty()) {
        const auto it = map.find(s);
        if (it != map.end()) return it->second;
    }
    const size_t n = size();
    // Codes are 32-bit and NULL_CODE is reserved; a part cannot hold that many distinct cells
    // within the inflate limits, so reaching it is a broken invariant, not a file error.
    if (n >= NULL_CODE) throw std::length_error("string dictionary full");
    const auto code = static_cast<uint32_t>(n);
    bytes.append(s);
    offsets.push_back(bytes.size());
    map.emplace(std::string(s), code);
    return code;
}

std::string_view Dict::get(uint32_t code) const noexcept {
    if (code >= size()) return {};
    return std::string_view(bytes).substr(offsets[code], offsets[code + 1] - offsets[code]);
}

std::vector<std::string> Dict::strings() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (size_t i = 0; i < size(); ++i) out.push_back(decode::lossy_utf8(get(static_cast<uint32_t>(i))));
    return out;
}

Column Column::of_kind(Kind k) {
    switch (k) {
        case Kind::Empty: return Column{Empty{}};
        case Kind::Numeric: return Column{Numeric{}};
        case Kind::Str: return Column{Str{}};
        case Kind::Mixed: return Column{Mixed{}};
    }
    return Column{};
}

size_t Column::len() const noexcept {
    switch (kind()) {
        case Kind::Empty: return 0;
        case Kind::Numeric: return std::get<Numeric>(data).bits;
        case Kind::Str: return std::get<Str>(data).codes.size();
        case Kind::Mixed: return std::get<Mixed>(data).values.size();
    }
    return 0;
}

void Column::pad_to(size_t n) {
    switch (kind()) {
        case Kind::Empty: return;
        case Kind::Numeric: {
            auto& c = std::get<Numeric>(data);
            if (c.bits >= n) return;
            c.values.resize(n, null_nan());
            c.validity.resize((n + 63) / 64, 0);
            c.bits = n;
            return;
        }
        case Kind::Str: {
            auto& c = std::get<Str>(data);
            if (c.codes.size() < n) c.codes.resize(n, NULL_CODE);
            return;
        }
        case Kind::Mixed: {
            auto& c = std::get<Mixed>(data);
            if (c.values.size() < n) c.values.resize(n, MixedValue::null());
            return;
        }
    }
}

void Column::push_null(size_t row) {
    if (kind() == Kind::Empty) return;
    pad_to(row + 1);
}

void Column::to_mixed() {
    Mixed m;
    if (auto* n = std::get_if<Numeric>(&data)) {
        m.values.reserve(n->bits);
        for (size_t i = 0; i < n->bits; ++i)
            m.values.push_back(n->valid(i) ? MixedValue::num(n->values[i]) : MixedValue::null());
    } else if (auto* s = std::get_if<Str>(&data)) {
        m.values.reserve(s->codes.size());
        for (uint32_t c : s->codes) m.values.push_back(c == NULL_CODE ? MixedValue::null() : MixedValue::str(c));
    }
    data = std::move(m);
}

void Column::push_num(size_t row, double v) {
    if (kind() == Kind::Empty) data = Numeric{};
    if (kind() == Kind::Str) to_mixed();
    pad_to(row + 1);
    if (auto* n = std::get_if<Numeric>(&data)) {
        n->values[row] = v;
        n->validity[row >> 6] |= uint64_t{1} << (row & 63);
    } else {
        std::get<Mixed>(data).values[row] = MixedValue::num(v);
    }
}

void Column::push_str(size_t row, uint32_t code) {
    if (kind() == Kind::Empty) data = Str{};
    if (kind() == Kind::Numeric) to_mixed();
    pad_to(row + 1);
    if (auto* s = std::get_if<Str>(&data)) {
        // A string holding the null code is a null; it must not erase a value either.
        if (code != NULL_CODE) s->codes[row] = code;
    } else if (code != NULL_CODE) {
        std::get<Mixed>(data).values[row] = MixedValue::str(code);
    }
}

Column::Kind Column::join(Kind a, Kind b) noexcept {
    if (a == Kind::Empty) return b;
    if (b == Kind::Empty || a == b) return a;
    return Kind::Mixed;
}

}  // namespace tavro::turbo::scan
