#include "turbo/scan/columns.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "text/utf.hpp"

namespace tavro::turbo::scan {

namespace {

constexpr double null_nan() { return std::numeric_limits<double>::quiet_NaN(); }

}  // namespace

uint32_t Dict::intern_hashed(std::string_view s, uint64_t hash) {
    // Codes are 32-bit and NULL_CODE is reserved; a part cannot hold that many distinct cells
    // within the inflate limits, so reaching it is a broken invariant, not a file error.
    if (size() >= NULL_CODE) throw std::length_error("string dictionary full");
    if (indexed < size()) index_rest();
    const auto [it, fresh] = map.try_emplace(hash, 0u);
    if (!fresh) {
        if (get(it->second) == s) return it->second;
        // Another string has this hash: rare enough (64 random-seeded bits) for a side table.
        auto& others = collisions[hash];
        for (uint32_t c : others)
            if (get(c) == s) return c;
    }
    const auto code = static_cast<uint32_t>(size());
    bytes.append(s);
    offsets.push_back(bytes.size());
    hashes.push_back(hash);
    indexed = size();
    if (fresh)
        it->second = code;
    else
        collisions[hash].push_back(code);
    return code;
}

void Dict::index_rest() {
    map.reserve(size());
    for (; indexed < size(); ++indexed) {
        const auto code = static_cast<uint32_t>(indexed);
        if (!map.try_emplace(hashes[indexed], code).second) collisions[hashes[indexed]].push_back(code);
    }
}

uint32_t Dict::append_unindexed(std::string_view s, uint64_t hash) {
    if (size() >= NULL_CODE) throw std::length_error("string dictionary full");
    const auto code = static_cast<uint32_t>(size());
    bytes.append(s);
    offsets.push_back(bytes.size());
    hashes.push_back(hash);
    return code;
}

void Dict::reserve(size_t n) {
    map.reserve(n);
    hashes.reserve(n);
    offsets.reserve(n + 1);
}

std::string_view Dict::get(uint32_t code) const noexcept {
    if (code >= size()) return {};
    return std::string_view(bytes).substr(offsets[code], offsets[code + 1] - offsets[code]);
}

std::vector<std::string> Dict::strings() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (size_t i = 0; i < size(); ++i) out.push_back(text::utf8_lossy(get(static_cast<uint32_t>(i))));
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
