#pragma once
// ASCII letter case, for the words file formats spell in any case ("TRUE", "Inf", stream names
// of compound files). Only A-Z and a-z fold: bytes of non-ASCII text never compare equal to a
// different byte, so UTF-8 text can be compared as it stands.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavro::text {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A copy with ASCII letters lower-cased (lookup keys that ignore ASCII case).
inline std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// True when `a` and `b` are equal once ASCII letters are folded to one case.
constexpr bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace tavro::text
