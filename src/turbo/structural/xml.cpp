#include "turbo/structural/xml.hpp"

#include <algorithm>
#include <cstring>

#include "text/ascii.hpp"
#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"

namespace tavro::turbo::structural {
namespace {

// The local part of a qualified name: after its first ':', or the whole name.
Bytes local_of(Bytes qname) {
    const void* c = qname.empty() ? nullptr : std::memchr(qname.data(), ':', qname.size());
    if (c == nullptr) return qname;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(c) - qname.data()) + 1;
    return qname.subspan(at);
}

bool same(Bytes a, std::string_view b) {
    return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

// Which elements a search is after: by local name alone, or by namespace and local name.
struct Wanted {
    std::string_view local;
    const Prefixes* prefixes = nullptr;
    Ns ns = Ns::Main;

    bool start(const Markup& m) const {
        if (!m.is_tag()) return false;
        if (prefixes != nullptr) return prefixes->element_is(m, ns, local);
        return same(local_of(m.qname), local);
    }
    bool end(Bytes part, const Markup& m) const {
        if (m.kind != MarkupKind::End) return false;
        // An end tag's name ends at white space or '>' only: `</sheet/>` is not `</sheet>`.
        const size_t after = static_cast<size_t>(m.qname.data() - part.data()) + m.qname.size();
        if (after < part.size() && part[after] != '>' && !is_xml_space(part[after])) return false;
        if (prefixes != nullptr) return prefixes->name_is(m.qname, ns, local);
        return same(local_of(m.qname), local);
    }
};

// The next start tag at or after `pos` that is wanted; comments, processing instructions,
// CDATA sections and declarations are stepped over whole.
std::optional<Markup> next_open(Bytes part, size_t pos, const Wanted& w) {
    while (auto m = next_markup(part, pos)) {
        if (w.start(*m)) return m;
        pos = m->end;
    }
    return std::nullopt;
}

std::optional<Markup> next_close(Bytes part, size_t pos, const Wanted& w) {
    while (auto m = next_markup(part, pos)) {
        if (w.end(part, *m)) return m;
        pos = m->end;
    }
    return std::nullopt;
}

// A start tag found by next_markup as the TagSpan the callers of cut_start_tag know.
TagSpan span_of(Bytes region, const Markup& m) {
    TagSpan t;
    t.closed = m.closed;
    t.end = m.closed ? m.end - 1 : m.end;
    t.tag = region.subspan(m.begin, t.end - m.begin);
    t.self_closing = m.kind == MarkupKind::Empty;
    return t;
}

// Whether an element's content holds a child element (rather than only text, CDATA, comments
// and processing instructions).
bool has_child_element(Bytes content) {
    size_t pos = 0;
    while (auto m = next_markup(content, pos)) {
        if (m->is_tag()) return true;
        pos = m->end;
    }
    return false;
}

std::optional<std::string> elem_text(Bytes part, const Wanted& w, std::vector<uint8_t>& scratch) {
    const auto open = next_open(part, 0, w);
    if (!open || !open->closed) return std::nullopt;
    if (open->kind == MarkupKind::Empty) return std::string();
    const auto close = next_close(part, open->end, w);
    if (!close) return std::nullopt;
    const Bytes content = part.subspan(open->end, close->begin - open->end);
    std::string out;
    // Text alone (CDATA and comments included) reads as XML text; content holding child elements
    // is handed back with its markup, entities decoded, for the caller to look into.
    if (has_child_element(content)) {
        decode::append_text(out, content, scratch);
    } else {
        append_text(content, out, scratch);
    }
    return out;
}

std::optional<Bytes> elem_region(Bytes part, const Wanted& w) {
    const auto open = next_open(part, 0, w);
    if (!open || !open->closed) return std::nullopt;
    if (open->kind == MarkupKind::Empty) return part.subspan(open->begin, open->end - open->begin);
    const auto close = next_close(part, open->end, w);
    if (!close) return std::nullopt;
    return close->closed ? part.subspan(open->begin, close->end - open->begin) : part.subspan(open->begin);
}

std::string t_texts(Bytes region, const Wanted& t, const Wanted& rph, std::vector<uint8_t>& scratch) {
    std::string out;
    size_t pos = 0;
    while (auto m = next_markup(region, pos)) {
        pos = m->end;
        const bool is_t = t.start(*m);
        if (!is_t && !rph.start(*m)) continue;
        if (!m->closed || m->kind == MarkupKind::Empty) continue;
        const Wanted& w = is_t ? t : rph;
        const auto close = next_close(region, m->end, w);
        if (is_t) append_user_text(region.subspan(m->end, (close ? close->begin : region.size()) - m->end), out, scratch);
        // A phonetic run (the reading of the text before it) is skipped whole; one that is never
        // closed runs to the region's end like any unterminated element.
        if (!close) break;
        pos = close->end;
    }
    return out;
}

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

Bytes attr_bytes(Bytes tag) {
    const size_t n = tag.size();
    size_t i = 0;
    if (i < n && tag[i] == '<') ++i;
    // A leading name is the element's unless '=' follows it (then it is the first attribute).
    size_t j = i;
    while (j < n && !is_xml_space(tag[j]) && tag[j] != '=' && tag[j] != '/' && tag[j] != '>') ++j;
    if (j > i) {
        size_t k = j;
        while (k < n && is_xml_space(tag[k])) ++k;
        if (k >= n || tag[k] != '=') i = j;
    }
    // Nothing past the tag's own '>' (outside quotes) belongs to it.
    size_t stop = 0;
    const size_t gt = tag_end(tag, i, stop);
    return tag.subspan(i, (gt == NPOS ? stop : gt) - i);
}

std::optional<Bytes> find_attr(Bytes tag, std::string_view name) { return attr_raw(attr_bytes(tag), name); }

std::optional<Bytes> find_attr(Bytes tag, const Prefixes& prefixes, Ns ns, std::string_view local) {
    return attr_raw_ns(attr_bytes(tag), prefixes, ns, local);
}

std::optional<std::string> attr_text(Bytes tag, std::string_view name, std::vector<uint8_t>& scratch) {
    const auto raw = find_attr(tag, name);
    if (!raw) return std::nullopt;
    return decode::to_text(*raw, scratch);
}

std::optional<std::string> attr_text_normalised(Bytes tag, std::string_view name) {
    const auto raw = find_attr(tag, name);
    if (!raw) return std::nullopt;
    std::string scratch;
    return decode::to_attr_text(*raw, scratch);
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
    const auto m = next_open(part, start, Wanted{local});
    return m ? std::optional<size_t>(m->begin) : std::nullopt;
}
std::optional<size_t> find_open(Bytes part, size_t start, const Prefixes& prefixes, Ns ns, std::string_view local) {
    const auto m = next_open(part, start, Wanted{local, &prefixes, ns});
    return m ? std::optional<size_t>(m->begin) : std::nullopt;
}

std::optional<size_t> find_close_local(Bytes part, size_t start, std::string_view local) {
    const auto m = next_close(part, start, Wanted{local});
    return m ? std::optional<size_t>(m->begin) : std::nullopt;
}
std::optional<size_t> find_close(Bytes part, size_t start, const Prefixes& prefixes, Ns ns, std::string_view local) {
    const auto m = next_close(part, start, Wanted{local, &prefixes, ns});
    return m ? std::optional<size_t>(m->begin) : std::nullopt;
}

TagSpan cut_start_tag(Bytes region, size_t lt) {
    TagSpan t;
    if (lt >= region.size()) {
        t.end = region.size();
        return t;
    }
    size_t stop = 0;
    const size_t gt = tag_end(region, lt + 1, stop);
    if (gt == NPOS) {
        t.end = stop;
        t.tag = region.subspan(lt, stop - lt);
        return t;
    }
    t.end = gt;
    t.tag = region.subspan(lt, gt - lt);
    t.closed = true;
    t.self_closing = gt > lt && region[gt - 1] == '/';
    return t;
}

std::optional<Markup> next_tag(Bytes region, size_t pos, std::string_view local) { return next_open(region, pos, Wanted{local}); }
std::optional<Markup> next_tag(Bytes region, size_t pos, const Prefixes& prefixes, Ns ns, std::string_view local) {
    return next_open(region, pos, Wanted{local, &prefixes, ns});
}
TagSpan tag_span(Bytes region, const Markup& m) { return span_of(region, m); }

std::optional<std::string> first_elem_text(Bytes part, std::string_view local, std::vector<uint8_t>& scratch) {
    return elem_text(part, Wanted{local}, scratch);
}
std::optional<std::string> first_elem_text(Bytes part, const Prefixes& prefixes, Ns ns, std::string_view local,
                                           std::vector<uint8_t>& scratch) {
    return elem_text(part, Wanted{local, &prefixes, ns}, scratch);
}

std::optional<Bytes> child_elem_region(Bytes part, std::string_view local) { return elem_region(part, Wanted{local}); }
std::optional<Bytes> child_elem_region(Bytes part, const Prefixes& prefixes, Ns ns, std::string_view local) {
    return elem_region(part, Wanted{local, &prefixes, ns});
}

std::string concat_t_texts(Bytes region, std::vector<uint8_t>& scratch) {
    return t_texts(region, Wanted{"t"}, Wanted{"rPh"}, scratch);
}
std::string concat_t_texts(Bytes region, const Prefixes& prefixes, std::vector<uint8_t>& scratch) {
    return t_texts(region, Wanted{"t", &prefixes, Ns::Main}, Wanted{"rPh", &prefixes, Ns::Main}, scratch);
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
