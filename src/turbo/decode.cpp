#include "turbo/decode.hpp"

#include <cstring>

namespace tavro::turbo::decode {
namespace {

template <class Buf>
inline void put(Buf& out, const char* p, size_t n) {
    if (n == 0) return;
    const auto old = out.size();
    out.resize(old + n);
    std::memcpy(reinterpret_cast<char*>(out.data()) + old, p, n);
}

template <class Buf>
inline void put_byte(Buf& out, unsigned char b) {
    out.push_back(static_cast<typename Buf::value_type>(b));
}

template <class Buf>
void put_code_point(Buf& out, uint32_t cp) {
    if (cp < 0x80) {
        put_byte(out, static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
        put_byte(out, static_cast<unsigned char>(0xC0 | (cp >> 6)));
        put_byte(out, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        put_byte(out, static_cast<unsigned char>(0xE0 | (cp >> 12)));
        put_byte(out, static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        put_byte(out, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
        put_byte(out, static_cast<unsigned char>(0xF0 | (cp >> 18)));
        put_byte(out, static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
        put_byte(out, static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        put_byte(out, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
}

inline int digit_value(char c, unsigned radix) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return -1;
    return static_cast<unsigned>(v) < radix ? v : -1;
}

// Digits of a numeric reference: one optional '+', then at least one digit of the radix, the
// whole value within 32 unsigned bits. Anything else does not read.
bool parse_u32(std::string_view s, unsigned radix, uint32_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        const int d = digit_value(c, radix);
        if (d < 0) return false;
        v = v * radix + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// `name` is the text strictly between '&' and ';'; `whole` runs from '&' to ';' inclusive.
template <class Buf>
void put_reference(Buf& out, std::string_view name, std::string_view whole) {
    switch (name.size()) {
        case 2:
            if (name == "lt") return put_byte(out, '<');
            if (name == "gt") return put_byte(out, '>');
            break;
        case 3:
            if (name == "amp") return put_byte(out, '&');
            break;
        case 4:
            if (name == "quot") return put_byte(out, '"');
            if (name == "apos") return put_byte(out, '\'');
            break;
        default: break;
    }
    if (!name.empty() && name.front() == '#') {
        std::string_view digits = name.substr(1);
        unsigned radix = 10;
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            radix = 16;
            digits.remove_prefix(1);
        }
        uint32_t cp = 0;
        if (!parse_u32(digits, radix, cp)) return put_byte(out, 0);
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return;  // no scalar value: nothing
        return put_code_point(out, cp);
    }
    put(out, whole.data(), whole.size());
}

// One pass. Each '&' looks for the first ';' after it; the copy then resumes after that ';', so
// no byte is searched twice. Once no ';' remains, the rest is copied as it stands: this keeps a
// text of many '&' and no ';' linear instead of rescanning the tail for every '&'.
template <class Buf>
void unescape_into(const char* p, size_t n, Buf& out) {
    out.clear();
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        const void* amp = std::memchr(p + i, '&', n - i);
        if (!amp) {
            put(out, p + i, n - i);
            return;
        }
        const size_t a = static_cast<size_t>(static_cast<const char*>(amp) - p);
        put(out, p + i, a - i);
        const void* semi = a + 1 < n ? std::memchr(p + a + 1, ';', n - a - 1) : nullptr;
        if (!semi) {
            put(out, p + a, n - a);
            return;
        }
        const size_t s = static_cast<size_t>(static_cast<const char*>(semi) - p);
        put_reference(out, std::string_view(p + a + 1, s - a - 1), std::string_view(p + a, s - a + 1));
        i = s + 1;
    }
}

// Length of the valid UTF-8 sequence at p (n bytes available), or 0 with `bad` set to the length
// of the maximal invalid subpart to replace by one U+FFFD.
inline size_t utf8_seq(const unsigned char* p, size_t n, size_t& bad) {
    const unsigned char b0 = p[0];
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 2;
    else if (b0 == 0xE0) { need = 3; lo = 0xA0; }
    else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) need = 3;
    else if (b0 == 0xED) { need = 3; hi = 0x9F; }
    else if (b0 == 0xF0) { need = 4; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 4;
    else if (b0 == 0xF4) { need = 4; hi = 0x8F; }
    else { bad = 1; return 0; }
    size_t k = 1;
    for (; k < need; ++k) {
        if (k >= n) { bad = k; return 0; }
        const unsigned char b = p[k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) { bad = k; return 0; }
    }
    return need;
}

}  // namespace

std::span<const uint8_t> decode_bytes(std::span<const uint8_t> input, std::vector<uint8_t>& scratch) {
    const char* p = reinterpret_cast<const char*>(input.data());
    if (input.empty() || !std::memchr(p, '&', input.size())) return input;
    unescape_into(p, input.size(), scratch);
    return {scratch.data(), scratch.size()};
}

std::string_view decode(std::string_view input, std::string& scratch) {
    if (input.empty() || !std::memchr(input.data(), '&', input.size())) return input;
    unescape_into(input.data(), input.size(), scratch);
    return scratch;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0, run = 0;  // [run, i) is valid and not yet copied
    out.reserve(out.size() + n);
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        size_t bad = 0;
        const size_t len = utf8_seq(p + i, n - i, bad);
        if (len) {
            i += len;
            continue;
        }
        out.append(bytes.data() + run, i - run);
        out.append("\xEF\xBF\xBD");
        i += bad;
        run = i;
    }
    out.append(bytes.data() + run, n - run);
}

bool valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        size_t bad = 0;
        const size_t len = utf8_seq(p + i, n - i, bad);
        if (!len) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    append_lossy_utf8(out, bytes);
    return out;
}

std::string lossy_utf8(std::span<const uint8_t> bytes) {
    return lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tavro::turbo::decode
