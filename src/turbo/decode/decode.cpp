#include "turbo/decode/decode.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/number.hpp"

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
    char b[4];
    put(out, b, text::encode_utf8(cp, b));
}

// `name` is the text strictly between '&' and ';'. False (nothing written) for a name that is
// neither a predefined entity nor a numeric reference.
template <class Buf>
bool put_known_reference(Buf& out, std::string_view name) {
    switch (name.size()) {
        case 2:
            if (name == "lt") return put_byte(out, '<'), true;
            if (name == "gt") return put_byte(out, '>'), true;
            break;
        case 3:
            if (name == "amp") return put_byte(out, '&'), true;
            break;
        case 4:
            if (name == "quot") return put_byte(out, '"'), true;
            if (name == "apos") return put_byte(out, '\''), true;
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
        // The digits: one optional '+', then at least one digit of the radix, the whole value
        // within 32 unsigned bits. Anything else does not read.
        const auto cp = radix == 16 ? text::parse_hex<uint32_t>(digits, text::Plus::Accept)
                                    : text::parse_int<uint32_t>(digits, text::Plus::Accept);
        if (!cp) return put_byte(out, 0), true;
        if ((*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF) return true;  // no scalar value: nothing
        return put_code_point(out, *cp), true;
    }
    return false;
}

// `whole` runs from '&' to ';' inclusive; an unknown reference stays as written.
template <class Buf>
void put_reference(Buf& out, std::string_view name, std::string_view whole) {
    if (!put_known_reference(out, name)) put(out, whole.data(), whole.size());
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

// ---------------------------------------------------------------------------------------------
// User text

// The first byte of `p[0, n)` that is '&', CR or '_', or `n`: the one search that lets plain
// text through untouched. Sixteen bytes at a time where the target has SSE2.
size_t find_special(const char* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i low = _mm_set1_epi8('_');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, low));
        if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        const char c = p[i];
        if (c == '&' || c == '\r' || c == '_') return i;
    }
    return n;
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of an escape `_xHHHH_` starting at `p[i]`, or -1 when none starts there.
inline int32_t escape_at(const char* p, size_t n, size_t i) {
    if (n - i < 7 || p[i] != '_' || p[i + 1] != 'x' || p[i + 6] != '_') return -1;
    int32_t u = 0;
    for (size_t k = 2; k < 6; ++k) {
        const int h = hex_value(p[i + k]);
        if (h < 0) return -1;
        u = u * 16 + h;
    }
    return u;
}

// The first escape at or after `from`, or `n`.
size_t find_escape(const char* p, size_t n, size_t from) {
    while (from < n) {
        const void* u = std::memchr(p + from, '_', n - from);
        if (!u) return n;
        const size_t at = static_cast<size_t>(static_cast<const char*>(u) - p);
        if (escape_at(p, n, at) >= 0) return at;
        from = at + 1;
    }
    return n;
}

inline bool is_attr_space(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Appends `p[0, n)` with step 1 applied: CR LF and lone CR as LF, or, for an attribute, every
// TAB, LF and CR (a CR LF pair as one) as a space.
template <class Buf>
void put_line_ends(Buf& out, const char* p, size_t n, bool attr) {
    size_t run = 0;
    for (size_t i = 0; i < n;) {
        const char c = p[i];
        if (c != '\r' && !(attr && is_attr_space(c))) {
            ++i;
            continue;
        }
        put(out, p + run, i - run);
        put_byte(out, attr ? ' ' : '\n');
        i += (c == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
        run = i;
    }
    put(out, p + run, n - run);
}

// Steps 1 and 2 into `out` (cleared first). Line ends are raw bytes: a CR that a character
// reference names is not one. One pass, as `unescape_into`: each '&' searches for its ';' once,
// an unknown reference stays as written (its raw line ends still normalised) and once no ';'
// remains the rest is plain text.
template <class Buf>
void lines_and_references(const char* p, size_t n, Buf& out, bool attr) {
    out.clear();
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        const void* amp = std::memchr(p + i, '&', n - i);
        if (!amp) break;
        const size_t a = static_cast<size_t>(static_cast<const char*>(amp) - p);
        const void* semi = a + 1 < n ? std::memchr(p + a + 1, ';', n - a - 1) : nullptr;
        if (!semi) break;
        const size_t s = static_cast<size_t>(static_cast<const char*>(semi) - p);
        put_line_ends(out, p + i, a - i, attr);
        if (!put_known_reference(out, std::string_view(p + a + 1, s - a - 1))) put_line_ends(out, p + a, s - a + 1, attr);
        i = s + 1;
    }
    put_line_ends(out, p + i, n - i, attr);
}

// Appends one code point as UTF-8 at `w` (which never overtakes the read position).
inline size_t write_code_point(std::string& s, size_t w, uint32_t cp) {
    char b[4];
    const size_t len = text::encode_utf8(cp, b);
    std::memcpy(s.data() + w, b, len);
    return w + len;
}

// Steps 1 to 3 with the fast paths: nothing to do without '&', CR or '_'; a copy only once
// an escape is actually found when neither '&' nor CR is present.
std::string_view decode_user(std::string_view raw, std::string& scratch) {
    const char* p = raw.data();
    const size_t n = raw.size();
    const size_t first = find_special(p, n);
    if (first == n) return raw;
    if (!std::memchr(p + first, '&', n - first) && !std::memchr(p + first, '\r', n - first)) {
        const size_t e = find_escape(p, n, first);
        if (e == n) return raw;
        scratch.assign(p, n);
        unescape_xstring(scratch, e);
        return scratch;
    }
    lines_and_references(p, n, scratch, false);
    unescape_xstring(scratch, 0);
    return scratch;
}

std::string_view attr_value(std::string_view raw, std::string& scratch) {
    bool any = false;
    for (const char c : raw) any |= c == '&' || is_attr_space(c);
    if (!any) return raw;
    lines_and_references(raw.data(), raw.size(), scratch, true);
    return scratch;
}

}  // namespace

void unescape_xstring(std::string& text, size_t from) {
    const size_t n = text.size();
    size_t r = find_escape(text.data(), n, std::min(from, n));
    if (r == n) return;
    size_t w = r;
    while (r < n) {
        const int32_t u = escape_at(text.data(), n, r);
        if (u < 0) {
            text[w++] = text[r++];
            continue;
        }
        r += 7;
        uint32_t cp = static_cast<uint32_t>(u);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const int32_t lo = escape_at(text.data(), n, r);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<uint32_t>(lo - 0xDC00);
                r += 7;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        w = write_code_point(text, w, cp);
    }
    text.resize(w);
}

std::string_view decode_text(std::string_view raw, std::string& scratch) { return decode_user(raw, scratch); }

void normalise_line_ends(std::string& text, size_t from) {
    const size_t n = text.size();
    const void* cr = from < n ? std::memchr(text.data() + from, '\r', n - from) : nullptr;
    if (!cr) return;
    size_t r = static_cast<size_t>(static_cast<const char*>(cr) - text.data());
    size_t w = r;
    while (r < n) {
        if (text[r] != '\r') {
            text[w++] = text[r++];
            continue;
        }
        text[w++] = '\n';
        r += (r + 1 < n && text[r + 1] == '\n') ? 2 : 1;
    }
    text.resize(w);
}

std::string_view decode_lines(std::string_view raw, std::string& scratch) {
    if (raw.empty() || !std::memchr(raw.data(), '\r', raw.size())) return decode(raw, scratch);
    lines_and_references(raw.data(), raw.size(), scratch, false);
    return scratch;
}

void append_text_lines(std::string& out, std::span<const uint8_t> raw, std::vector<uint8_t>& scratch) {
    const std::string_view t(reinterpret_cast<const char*>(raw.data()), raw.size());
    if (t.empty() || (t.find('\r') == t.npos && t.find('&') == t.npos)) {
        text::append_utf8_lossy(out, t);
        return;
    }
    lines_and_references(t.data(), t.size(), scratch, false);
    text::append_utf8_lossy(out, {reinterpret_cast<const char*>(scratch.data()), scratch.size()});
}

std::string to_user_text(std::span<const uint8_t> raw, std::string& scratch) {
    std::string out;
    text::append_utf8_lossy(out, decode_text({reinterpret_cast<const char*>(raw.data()), raw.size()}, scratch));
    return out;
}

std::string_view decode_attr(std::string_view raw, std::string& scratch) { return attr_value(raw, scratch); }

std::string to_attr_text(std::span<const uint8_t> raw, std::string& scratch) {
    std::string out;
    text::append_utf8_lossy(out, attr_value({reinterpret_cast<const char*>(raw.data()), raw.size()}, scratch));
    return out;
}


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

void append_text(std::string& out, std::span<const uint8_t> raw, std::vector<uint8_t>& scratch) {
    const auto t = decode_bytes(raw, scratch);
    text::append_utf8_lossy(out, {reinterpret_cast<const char*>(t.data()), t.size()});
}

std::string to_text(std::span<const uint8_t> raw, std::vector<uint8_t>& scratch) {
    std::string out;
    append_text(out, raw, scratch);
    return out;
}

}  // namespace tavro::turbo::decode
