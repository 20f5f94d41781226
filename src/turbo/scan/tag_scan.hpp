#pragma once
// The byte steps of the sheet-data scans: the next '<' and a start tag written the way writers
// write them, read in one forward pass. Engines that walk sheet data byte by byte (the region
// scanner, the validator's sheet walk, the cell diff) share these, so every fast path reads a
// tag the same way.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::scan {

// Eight bytes at a time: the bytes of `w` equal to `b` get their top bit set in the result. A
// false hit can only stand above a true one (a borrow runs upwards), so the lowest set bit is
// exact: the first matching byte of the word when it was loaded little-endian.
constexpr uint64_t SWAR_ONES = 0x0101010101010101ull;
constexpr uint64_t SWAR_HIGH = 0x8080808080808080ull;
inline uint64_t swar_eq(uint64_t w, uint8_t b) noexcept {
    const uint64_t x = w ^ (SWAR_ONES * b);
    return (x - SWAR_ONES) & ~x & SWAR_HIGH;
}
inline uint64_t load8(const uint8_t* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
}
// Index (0..7) of the first byte a swar_eq mask marks; the mask must not be 0.
inline size_t swar_first(uint64_t mask) noexcept { return static_cast<size_t>(std::countr_zero(mask)) >> 3; }

// The first '<' in p[from, limit), or `limit`. Tags in sheet data are a few bytes apart: the
// next sixteen bytes are looked at a word at a time before paying for a library call.
inline size_t next_lt(const uint8_t* p, size_t from, size_t limit) noexcept {
    if (from >= limit) return limit;
    size_t i = from;
    for (const size_t near = from + 16 < limit ? from + 16 : limit; i + 8 <= near; i += 8)
        if (const uint64_t m = swar_eq(load8(p + i), '<')) return i + swar_first(m);
    if (limit - i < 16) {
        for (; i < limit; ++i)
            if (p[i] == '<') return i;
        return limit;
    }
    const void* q = std::memchr(p + i, '<', limit - i);
    return q ? static_cast<size_t>(static_cast<const uint8_t*>(q) - p) : limit;
}

// Whether p[pos, pos + s.size()) spells `s`, all below `limit`. The needles are a few bytes
// long and built per part, so a plain loop beats a call to memcmp for every tag.
inline bool spells(const uint8_t* p, size_t pos, std::string_view s, size_t limit) noexcept {
    if (pos > limit || s.size() > limit - pos) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (p[pos + i] != static_cast<uint8_t>(s[i])) return false;
    return true;
}

// Attribute names run to tens of bytes in some parts (office:value-type): one table lookup a byte
// rather than a chain of ranges.
struct AttrNameBytes {
    bool is[256] = {};
    constexpr AttrNameBytes() {
        for (int b = 0; b < 256; ++b)
            is[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == ':' || b == '_' ||
                    b == '-' || b == '.';
    }
};
inline constexpr AttrNameBytes ATTR_NAME_BYTES{};
constexpr bool is_attr_name_byte(uint8_t b) noexcept { return ATTR_NAME_BYTES.is[b]; }

// The closing quote of an attribute value starting at `value`, when no space, '<' or '>' comes
// before it below `limit`; `limit` otherwise.
inline size_t quoted_value_end(const uint8_t* p, size_t value, size_t limit) noexcept {
    // The first quote, space, '<' or '>' of the value ends it; only a quote ends it well.
    for (size_t i = value;; i += 8) {
        if (i + 8 > limit) {
            for (; i < limit && p[i] != '"'; ++i)
                if (p[i] == ' ' || p[i] == '<' || p[i] == '>') return limit;
            return i;
        }
        const uint64_t w = load8(p + i);
        if (const uint64_t m = swar_eq(w, '"') | swar_eq(w, ' ') | swar_eq(w, '<') | swar_eq(w, '>')) {
            i += swar_first(m);
            return p[i] == '"' ? i : limit;
        }
    }
}

// A start tag from just after its name when it is a run of ` NAME="VALUE"` attributes (single
// spaces, no space, '<' or '>' inside a value) closed by '>' or "/>", all below `limit`: sets
// `gt` to its '>' and calls visit(name, value) for each attribute in order (views into p).
// For such a tag this is exactly what the general tag reader finds (its '>' and its
// attributes); for any other tag it gives up (false) and the caller reads it in general.
template <class Visit>
inline bool quick_tag(const uint8_t* p, size_t from, size_t limit, size_t& gt, Visit&& visit) {
    size_t i = from;
    while (i < limit) {
        const uint8_t b = p[i];
        if (b == '>') {
            gt = i;
            return true;
        }
        if (b == '/') {
            if (i + 1 < limit && p[i + 1] == '>') {
                gt = i + 1;
                return true;
            }
            return false;
        }
        if (b != ' ') return false;
        const size_t name = ++i;
        while (i < limit && is_attr_name_byte(p[i])) ++i;
        if (i == name || i + 1 >= limit || p[i] != '=' || p[i + 1] != '"') return false;
        const size_t value = i + 2;
        i = quoted_value_end(p, value, limit);
        if (i >= limit) return false;
        visit(std::string_view(reinterpret_cast<const char*>(p) + name, value - 2 - name),
              std::string_view(reinterpret_cast<const char*>(p) + value, i - value));
        ++i;  // the closing quote
    }
    return false;
}

// The start, empty or end tag at the '<' at `lt` when it is written the plain way (a start tag
// in quick_tag's shape, an end tag `</name>`), all below `n`: fills `m` exactly as the general
// tokenizer (structural::next_markup) reads it and returns true. Anything else (white space in
// an end tag, other quoting, comments, declarations, a cut-off tag) gives false, and the caller
// reads it with the general tokenizer.
inline bool quick_markup(const uint8_t* p, size_t lt, size_t n, structural::Markup& m) {
    const auto name_start = [](uint8_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    };
    const auto ends_name = [](uint8_t c) { return structural::is_xml_space(c) || c == '/' || c == '>' || c == '<'; };
    if (lt + 2 >= n) return false;
    const bool end_tag = p[lt + 1] == '/';
    const size_t ns = lt + (end_tag ? 2 : 1);
    if (ns >= n || !name_start(p[ns])) return false;
    size_t ne = ns + 1;
    while (ne < n && !ends_name(p[ne])) ++ne;
    if (ne >= n) return false;
    m.begin = lt;
    m.qname = Bytes(p + ns, ne - ns);
    m.closed = true;
    if (end_tag) {
        if (p[ne] != '>') return false;
        m.kind = structural::MarkupKind::End;
        m.attrs = {};
        m.end = ne + 1;
        return true;
    }
    size_t gt = 0;
    if (p[ne] == '<' || !quick_tag(p, ne, n, gt, [](std::string_view, std::string_view) {})) return false;
    const bool empty = p[gt - 1] == '/' && gt > ne;
    m.kind = empty ? structural::MarkupKind::Empty : structural::MarkupKind::Start;
    m.attrs = Bytes(p + ne, (empty ? gt - 1 : gt) - ne);
    m.end = gt + 1;
    return true;
}

}  // namespace tavro::turbo::scan
