#include "turbo/structural/elements.hpp"

#include <cstring>

#include "text/utf.hpp"

namespace tavro::turbo::structural {


std::optional<size_t> find_element(Bytes part, std::string_view name, size_t start) {
    if (start >= part.size()) return std::nullopt;
    // "<" + name, on the stack for every name a caller actually uses.
    char buf[64];
    std::string heap;
    std::string_view needle;
    if (name.size() < sizeof buf) {
        buf[0] = '<';
        std::memcpy(buf + 1, name.data(), name.size());
        needle = {buf, name.size() + 1};
    } else {
        heap = "<";
        heap.append(name);
        needle = heap;
    }
    size_t i = start;
    for (;;) {
        const size_t hit = find_bytes(part, i, needle);
        if (hit == NPOS) return std::nullopt;
        const size_t after = hit + needle.size();
        if (after >= part.size()) return std::nullopt;
        const uint8_t c = part[after];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>') return hit;
        i = after;
    }
}

std::optional<std::string> extract_xml_attr(Bytes tag, std::string_view name) {
    char buf[64];
    std::string heap;
    std::string_view needle;
    if (name.size() + 2 <= sizeof buf) {
        std::memcpy(buf, name.data(), name.size());
        buf[name.size()] = '=';
        buf[name.size() + 1] = '"';
        needle = {buf, name.size() + 2};
    } else {
        heap.append(name).append("=\"");
        needle = heap;
    }
    const size_t at = find_bytes(tag, 0, needle);
    if (at == NPOS) return std::nullopt;
    const size_t vs = at + needle.size();
    if (vs >= tag.size()) return std::nullopt;
    const void* q = std::memchr(tag.data() + vs, '"', tag.size() - vs);
    if (!q) return std::nullopt;
    const size_t qe = static_cast<size_t>(static_cast<const uint8_t*>(q) - tag.data());
    return text::utf8_lossy(as_text(tag.subspan(vs, qe - vs)));
}

std::optional<std::string> extract_tag_value(Bytes bytes, std::string_view open, std::string_view close) {
    const size_t o = find_bytes(bytes, 0, open);
    if (o == NPOS) return std::nullopt;
    const size_t c = find_bytes(bytes, 0, close);
    if (c == NPOS) return std::nullopt;
    const size_t vs = o + open.size();
    if (c <= vs) return std::nullopt;
    return text::utf8_lossy(as_text(bytes.subspan(vs, c - vs)));
}

}  // namespace tavro::turbo::structural
