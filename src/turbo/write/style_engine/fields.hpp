#pragma once
// Equality and hashing of records that list their fields once, in `fields()` (a tuple of
// references): floats by bit pattern, optionals by presence then value, variants by form then
// payload, lists element by element. Hashes mix in the process's random seed.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "text/hash.hpp"

namespace tavro::turbo::write::style_engine::detail {

// ---- one walk over `fields()` for equality and one for hashing ----

template <class T>
concept Record = requires(const T& v) { v.fields(); };

// Declared before they are defined, so that every overload sees every other one whatever the
// nesting (a record of optionals of variants of records ...).
inline bool same(double a, double b);
template <class T>
    requires std::is_integral_v<T>
bool same(T a, T b);
inline bool same(const std::string& a, const std::string& b);
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b);
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b);
template <class... T>
bool same(const std::variant<T...>& a, const std::variant<T...>& b);
template <class... T>
bool same(const std::tuple<T...>& a, const std::tuple<T...>& b);
template <Record T>
bool same(const T& a, const T& b);

inline bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
template <class T>
    requires std::is_integral_v<T>
bool same(T a, T b) {
    return a == b;
}
inline bool same(const std::string& a, const std::string& b) { return a == b; }
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}
template <class... T>
bool same(const std::variant<T...>& a, const std::variant<T...>& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            return same(x, std::get<X>(b));
        },
        a);
}
template <class... T>
bool same(const std::tuple<T...>& a, const std::tuple<T...>& b) {
    return std::apply([&](const auto&... x) { return std::apply([&](const auto&... y) { return (same(x, y) && ...); }, b); },
                      a);
}
template <Record T>
bool same(const T& a, const T& b) {
    return same(a.fields(), b.fields());
}

// The hash state: words are folded in with a multiply-xor step; texts go through the seeded text
// hash, and the final state through it once more, so every value depends on the process seed.
struct Hasher {
    uint64_t state = 0x243F6A8885A308D3ull;
    void word(uint64_t w) {
        state ^= w + 0x9E3779B97F4A7C15ull + (state << 6) + (state >> 2);
        state *= 0xbf58476d1ce4e5b9ull;
        state ^= state >> 31;
    }
    std::size_t finish() const {
        char bytes[sizeof state];
        std::memcpy(bytes, &state, sizeof state);
        return text::SeededHash{}(std::string_view(bytes, sizeof bytes));
    }
};

inline void feed(Hasher& h, double v);
template <class T>
    requires std::is_integral_v<T>
void feed(Hasher& h, T v);
inline void feed(Hasher& h, const std::string& v);
template <class T>
void feed(Hasher& h, const std::optional<T>& v);
template <class T>
void feed(Hasher& h, const std::vector<T>& v);
template <class... T>
void feed(Hasher& h, const std::variant<T...>& v);
template <class... T>
void feed(Hasher& h, const std::tuple<T...>& v);
template <Record T>
void feed(Hasher& h, const T& v);

inline void feed(Hasher& h, double v) { h.word(std::bit_cast<uint64_t>(v)); }
template <class T>
    requires std::is_integral_v<T>
void feed(Hasher& h, T v) {
    h.word(static_cast<uint64_t>(v));
}
inline void feed(Hasher& h, const std::string& v) {
    h.word(v.size());
    h.word(text::SeededHash{}(v));
}
template <class T>
void feed(Hasher& h, const std::optional<T>& v) {
    h.word(v.has_value());
    if (v) feed(h, *v);
}
template <class T>
void feed(Hasher& h, const std::vector<T>& v) {
    h.word(v.size());
    for (const auto& x : v) feed(h, x);
}
template <class... T>
void feed(Hasher& h, const std::variant<T...>& v) {
    h.word(v.index());
    std::visit([&](const auto& x) { feed(h, x); }, v);
}
template <class... T>
void feed(Hasher& h, const std::tuple<T...>& v) {
    std::apply([&](const auto&... x) { (feed(h, x), ...); }, v);
}
template <Record T>
void feed(Hasher& h, const T& v) {
    feed(h, v.fields());
}

template <class T>
std::size_t hash_of(const T& v) {
    Hasher h;
    feed(h, v);
    return h.finish();
}

}  // namespace tavro::turbo::write::style_engine::detail
