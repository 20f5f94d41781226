#include "turbo/structural/xml.hpp"

#include <algorithm>
#include <cstring>

#include "text/ascii.hpp"
#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"

namespace tavro::turbo::structural {
namespace {

inline bool is_open_term(uint8_t c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>';
}
inline bool is_close_term(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>'; }

// Walks tag names for the local-name searches. Consecutive '<' can fall inside one long name
// ("<a<a<a…" on hostile input); the end of the current name and the next ':' are remembered, so
// each byte is examined a bounded number of times instead of once per '<' before it.
template <bool Closing>
class NameCursor {
public:
    explicit NameCursor(Bytes b) : b_(b) {}

    // The local name of the tag name starting at `s` (s < size): the bytes up to the first
    // terminator (or the end), after the first ':' when one lies inside the name.
    std::string_view local_at(size_t s) {
        if (term_ == NPOS || term_ < s || s < from_) {
            from_ = s;
            size_t t = s;
            while (t < b_.size() && !(Closing ? is_close_term(b_[t]) : is_open_term(b_[t]))) ++t;
            term_ = t;
            find_colon(s);
        } else if (s < colon_from_ || (colon_ < term_ && colon_ < s)) {
            find_colon(s);
        }
        const size_t ls = colon_ < term_ ? colon_ + 1 : s;
        return {reinterpret_cast<const char*>(b_.data()) + ls, term_ - ls};
    }
    bool name_empty(size_t s) {
        local_at(s);
        return term_ == s;
    }

private:
    // The first ':' of the current name at or after `s`; term_ when it has none. Searching only
    // inside the name keeps a part without any ':' from being scanned to its end for every tag.
    void find_colon(size_t s) {
        colon_from_ = s;
        const void* hit = s < term_ ? std::memchr(b_.data() + s, ':', term_ - s) : nullptr;
        colon_ = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - b_.data()) : term_;
    }

    Bytes b_;
    // Each cache is valid for any position between where its scan began and what it found.
    size_t from_ = 0, term_ = NPOS;        // first terminator at or after from_
    size_t colon_from_ = 0, colon_ = NPOS;  // first ':' in [colon_from_, term_), or term_
};

// The '>' ending the start tag at `lt`, remembered across calls for the same reason.
class GtCursor {
public:
    explicit GtCursor(Bytes b) : b_(b) {}
    size_t next(size_t from) {
        if (gt_ == NPOS || gt_ < from || from < from_) {
            from_ = from;
            gt_ = find_byte(b_, from, '>');
            if (gt_ == NPOS) gt_ = b_.size();
        }
        return gt_ < b_.size() ? gt_ : NPOS;
    }

private:
    Bytes b_;
    size_t from_ = 0, gt_ = NPOS;  // first '>' at or after from_ (size() when none)
};

// Shared by find_open_local and the walks below: the next start tag at or after `i` whose local
// name is `local`.
size_t next_open(Bytes b, size_t i, std::string_view local, NameCursor<false>& names) {
    const size_t n = b.size();
    while (i < n) {
        const size_t a = find_byte(b, i, '<');
        if (a == NPOS || a + 1 >= n) return NPOS;
        const uint8_t c = b[a + 1];
        i = a + 1;
        if (c == '/' || c == '!' || c == '?') continue;
        if (names.name_empty(a + 1)) continue;
        if (names.local_at(a + 1) == local) return a;
    }
    return NPOS;
}

size_t next_close(Bytes b, size_t i, std::string_view local, NameCursor<true>& names) {
    const size_t n = b.size();
    while (i < n) {
        const size_t a = find_byte(b, i, '<');
        if (a == NPOS || a + 1 >= n) return NPOS;
        if (b[a + 1] != '/') {
            i = a + 1;
            continue;
        }
        if (a + 2 >= n) return NPOS;
        if (names.local_at(a + 2) == local) return a;
        i = a + 2;
    }
    return NPOS;
}

inline std::optional<size_t> opt(size_t v) { return v == NPOS ? std::nullopt : std::optional<size_t>(v); }

// Length of the UTF-8 white-space code point (Unicode White_Space) at the front or back of `s`.
size_t ws_front(std::string_view s) {
    if (s.empty()) return 0;
    const auto c0 = static_cast<unsigned char>(s[0]);
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
    if (s.size() >= 2 && c0 == 0xC2) {
        const auto c1 = static_cast<unsigned char>(s[1]);
        if (c1 == 0x85 || c1 == 0xA0) return 2;
    }
    if (s.size() >= 3) {
        const auto c1 = static_cast<unsigned char>(s[1]), c2 = static_cast<unsigned char>(s[2]);
        if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                  // U+1680
        if (c0 == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
            return 3;                                                          // U+2000-200A, 2028, 2029, 202F
        if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                  // U+205F
        if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                  // U+3000
    }
    return 0;
}
size_t ws_back(std::string_view s) {
    for (size_t k = 1; k <= 3 && k <= s.size(); ++k)
        if (ws_front(s.substr(s.size() - k)) == k) return k;
    return 0;
}

}  // namespace

std::optional<Bytes> find_attr(Bytes tag, std::string_view name) {
    char buf[48];
    std::string heap;
    std::string_view needle;
    if (name.size() <= sizeof buf - 3) {
        buf[0] = ' ';
        std::memcpy(buf + 1, name.data(), name.size());
        buf[name.size() + 1] = '=';
        buf[name.size() + 2] = '"';
        needle = {buf, name.size() + 3};
    } else {
        heap.reserve(name.size() + 3);
        heap.append(" ").append(name).append("=\"");
        needle = heap;
    }
    const size_t at = find_bytes(tag, 0, needle);
    if (at == NPOS) return std::nullopt;
    const size_t vs = at + needle.size();
    if (vs >= tag.size()) return std::nullopt;
    const size_t q = find_byte(tag, vs, '"');
    if (q == NPOS) return std::nullopt;
    return tag.subspan(vs, q - vs);
}

std::optional<std::string> attr_text(Bytes tag, std::string_view name, std::vector<uint8_t>& scratch) {
    const auto raw = find_attr(tag, name);
    if (!raw) return std::nullopt;
    return decode::to_text(*raw, scratch);
}

std::optional<double> attr_f64(Bytes tag, std::string_view name) {
    const auto raw = find_attr(tag, name);
    if (!raw) return std::nullopt;
    const std::string_view s = as_text(*raw);
    if (!text::is_utf8(s)) return std::nullopt;
    return text::parse_f64(s, text::Plus::Accept);
}

std::optional<bool> attr_flag(Bytes tag, std::string_view name) {
    const auto raw = find_attr(tag, name);
    if (!raw) return std::nullopt;
    const std::string_view s = as_text(*raw);
    return s == "1" || text::iequals_ascii(s, "true");
}

std::optional<int64_t> elem_attr_i64(Bytes tag, std::string_view name) {
    const auto raw = find_attr(tag, name);
    if (!raw) return std::nullopt;
    std::string_view s = as_text(*raw);
    // Cheap check first: most values are plain ASCII digits.
    bool ascii = true;
    for (char c : s) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (!ascii && !text::is_utf8(s)) return std::nullopt;
    s = trim_ws(s);
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN reads.
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        if (v < (INT64_MIN + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (!neg) {
        if (v == INT64_MIN) return std::nullopt;
        v = -v;
    }
    return v;
}

std::optional<size_t> find_open_local(Bytes part, size_t start, std::string_view local) {
    NameCursor<false> names(part);
    return opt(next_open(part, start, local, names));
}

std::optional<size_t> find_close_local(Bytes part, size_t start, std::string_view local) {
    NameCursor<true> names(part);
    return opt(next_close(part, start, local, names));
}

TagSpan cut_start_tag(Bytes region, size_t lt) {
    TagSpan t;
    const size_t gt = find_byte(region, lt, '>');
    if (gt == NPOS) {
        t.end = region.size();
        t.tag = lt < region.size() ? region.subspan(lt) : Bytes{};
        return t;
    }
    t.end = gt;
    t.tag = region.subspan(lt, gt - lt);
    t.closed = true;
    t.self_closing = gt > lt && region[gt - 1] == '/';
    return t;
}

std::optional<std::string> first_elem_text(Bytes part, std::string_view local, std::vector<uint8_t>& scratch) {
    const auto open = find_open_local(part, 0, local);
    if (!open) return std::nullopt;
    const size_t gt = find_byte(part, *open, '>');
    if (gt == NPOS) return std::nullopt;
    if (part[gt - 1] == '/') return std::string();
    const auto close = find_close_local(part, gt + 1, local);
    if (!close) return std::nullopt;
    std::string out;
    decode::append_text(out, part.subspan(gt + 1, *close - gt - 1), scratch);
    return out;
}

std::optional<Bytes> child_elem_region(Bytes part, std::string_view local) {
    const auto open = find_open_local(part, 0, local);
    if (!open) return std::nullopt;
    const size_t gt = find_byte(part, *open, '>');
    if (gt == NPOS) return std::nullopt;
    if (part[gt - 1] == '/') return part.subspan(*open, gt + 1 - *open);
    const auto close = find_close_local(part, gt + 1, local);
    if (!close) return std::nullopt;
    const size_t end = find_byte(part, *close, '>');
    return end == NPOS ? part.subspan(*open) : part.subspan(*open, end + 1 - *open);
}

std::string concat_t_texts(Bytes region, std::vector<uint8_t>& scratch) {
    std::string out;
    const size_t n = region.size();
    NameCursor<false> names(region);
    NameCursor<true> close_names(region);
    GtCursor gts(region);
    size_t i = 0;
    while (i < n) {
        const size_t a = find_byte(region, i, '<');
        if (a == NPOS || a + 1 >= n) break;
        const uint8_t c = region[a + 1];
        i = a + 1;
        if (c == '/' || c == '!' || c == '?' || names.name_empty(a + 1)) continue;
        const std::string_view local = names.local_at(a + 1);
        const bool is_t = local == "t";
        if (!is_t && local != "rPh") continue;
        const size_t gt = gts.next(a + 1);
        if (gt == NPOS) break;  // the start tag runs to the region's end: nothing inside it
        if (region[gt - 1] == '/') {
            i = gt + 1;
            continue;
        }
        const size_t close = next_close(region, gt + 1, local, close_names);
        if (is_t) decode::append_text(out, region.subspan(gt + 1, (close == NPOS ? n : close) - gt - 1), scratch);
        // A phonetic run (the reading of the text before it) is skipped whole; one that is never
        // closed runs to the region's end like any unterminated element.
        if (close == NPOS) break;
        i = close + 1;
    }
    return out;
}

std::string_view trim_ws(std::string_view s) {
    while (size_t k = ws_front(s)) s.remove_prefix(k);
    while (size_t k = ws_back(s)) s.remove_suffix(k);
    return s;
}

std::string drop_dollars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '$') out.push_back(c);
    return out;
}

}  // namespace tavro::turbo::structural
