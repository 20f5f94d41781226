#include "text/utf.hpp"

#include <cstring>

namespace tavro::text {
namespace {

struct Decoded {
    char32_t value;
    uint8_t len;  // bytes consumed: the whole sequence, or the maximal ill-formed subpart
    bool ok;
};

// One step of the well-formed UTF-8 table: the lead byte fixes the sequence length and the
// range of the second byte (narrowed for E0, ED, F0 and F4 so that overlong forms,
// surrogates and values above U+10FFFF are refused at the earliest byte).
inline Decoded decode(const uint8_t* p, std::size_t avail) noexcept {
    const uint8_t b0 = p[0];
    if (b0 < 0x80) return {b0, 1, true};
    unsigned need;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t v;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        v = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        v = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        v = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {REPLACEMENT, 1, false};
    }
    for (unsigned i = 1; i <= need; ++i) {
        if (i >= avail) return {REPLACEMENT, static_cast<uint8_t>(i), false};
        const uint8_t b = p[i];
        const uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return {REPLACEMENT, static_cast<uint8_t>(i), false};
        v = (v << 6) | (b & 0x3F);
    }
    return {v, static_cast<uint8_t>(need + 1), true};
}

inline bool ascii8(const uint8_t* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ULL) == 0;
}

constexpr char REPLACEMENT_UTF8[] = "\xEF\xBF\xBD";

// Length of the longest well-formed prefix of p[0, n). ASCII goes eight bytes at a time.
std::size_t valid_prefix(const uint8_t* p, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n && ascii8(p + i)) {
            i += 8;
            continue;
        }
        const Decoded d = decode(p + i, n - i);
        if (!d.ok) return i;
        i += d.len;
    }
    return n;
}

}  // namespace

bool is_utf8(std::string_view s) noexcept {
    return valid_prefix(reinterpret_cast<const uint8_t*>(s.data()), s.size()) == s.size();
}

char32_t next_scalar(std::string_view s, std::size_t& pos) noexcept {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const Decoded d = decode(p + pos, s.size() - pos);
    pos += d.len;
    return d.value;
}

std::size_t encode_utf8(char32_t c, char (&out)[4]) noexcept {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void append_utf8(std::string& out, char32_t c) {
    char b[4];
    out.append(b, encode_utf8(c, b));
}

void append_utf8_lossy(std::string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (;;) {
        const std::size_t bad = i + valid_prefix(p + i, n - i);
        out.append(s.data() + i, bad - i);  // well-formed stretches are copied in one piece
        if (bad == n) return;
        out.append(REPLACEMENT_UTF8, 3);
        i = bad + decode(p + bad, n - bad).len;
    }
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_utf8_lossy(out, s);
    return out;
}

std::string utf16_lossy(std::span<const char16_t> units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            append_utf8(out, u);  // a lone surrogate turns into U+FFFD there
        }
    }
    return out;
}

std::string utf16le_lossy(std::span<const uint8_t> bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    std::string out = utf16_lossy(units);
    if (bytes.size() % 2 != 0) out.append(REPLACEMENT_UTF8, 3);
    return out;
}

}  // namespace tavro::text
