// Any text through the write side's escaping and any entries through both ZIP writers, checked by
// reading them back with our own readers: escaped text must hold no byte XML cannot carry and
// must decode to what was written; every archive must list and inflate to the entries given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"
#include "turbo/write/xml/xml.hpp"
#include "turbo/write/zip/zip.hpp"
#include "turbo/zipmin/zipmin.hpp"

using namespace tavro;
using namespace tavro::turbo;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool xml_safe(std::string_view s) {
    for (const unsigned char c : s)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    return s.find("\xEF\xBF\xBE") == s.npos && s.find("\xEF\xBF\xBF") == s.npos;
}

void check_escaping(std::string_view text) {
    std::string scratch;
    std::string w;
    write::xml::write_escaped(w, text, false);
    check(xml_safe(w) && w.find('\r') == w.npos && w.find('<') == w.npos);
    check(decode::decode_text(w, scratch) == text);

    const bool representable = xml_safe(text);  // else only the workbook escape can carry it
    w.clear();
    write::xml::write_escaped(w, text, true);
    check(xml_safe(w) && w.find('"') == w.npos && w.find('<') == w.npos);
    if (representable) check(decode::decode_attr(w, scratch) == text);

    w.clear();
    write::xml::write_escaped_plain(w, text);
    check(xml_safe(w) && w.find('\r') == w.npos && w.find('<') == w.npos);
    if (representable) check(decode::decode(w, scratch) == text);
}

void check_archive(std::string_view archive, const std::vector<std::pair<std::string, std::string>>& entries) {
    auto listing = zipmin::list_entries(as_bytes(archive));
    check(listing && listing->problems.empty() && listing->entries.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = listing->entries[i];
        auto data = zipmin::inflate_entry(as_bytes(archive), e);
        check(e.name == entries[i].first && data && std::string(data->begin(), data->end()) == entries[i].second);
        check(write::zip::crc32(as_bytes(entries[i].second)) == e.crc32);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = text::utf8_lossy({reinterpret_cast<const char*>(data), size});
    check_escaping(text);

    // Entries: the input cut at each 0xFF byte, named by their position; the first byte picks the
    // streaming chunk size.
    std::vector<std::pair<std::string, std::string>> entries;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0xFF) {
            std::string body(reinterpret_cast<const char*>(data) + start, i - start);
            // Repeat short bodies so that some entries compress.
            if (!body.empty() && body.size() < 64) body = std::string(body.size() * 8, body[0]) + body;
            entries.emplace_back("p/" + std::to_string(entries.size()) + ".xml", std::move(body));
            start = i + 1;
        }
    }
    write::zip::ZipWriter mem;
    for (const auto& [name, body] : entries) check(mem.add(name, body).has_value());
    check(!mem.add(entries[0].first, std::string_view("dup")).has_value());
    check_archive(std::move(mem).finish(), entries);

    const size_t chunk = size > 0 ? static_cast<size_t>(data[0]) + 1 : 1;
    write::zip::StringSink sink;
    write::zip::StreamingZipWriter st(sink);
    for (size_t k = 0; k < entries.size(); ++k) {
        const auto& [name, body] = entries[k];
        check(st.start_entry(name, k % 2 ? write::zip::METHOD_STORED : write::zip::METHOD_DEFLATE).has_value());
        for (size_t at = 0; at < body.size(); at += chunk) check(st.write_chunk(std::string_view(body).substr(at, chunk)).has_value());
    }
    check(std::move(st).finish().has_value());
    check_archive(sink.bytes(), entries);
    return 0;
}
