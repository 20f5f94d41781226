// Any bytes through the XML text layer: unescaping, the element and attribute searches, the
// shared-strings table and the workbook and relationships readers. None of them may fail, read
// out of bounds or hang; the invariants below catch wrong results the sanitizers cannot see.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"
#include "turbo/structural/elements.hpp"
#include "turbo/structural/sst.hpp"
#include "turbo/structural/workbook.hpp"
#include "turbo/structural/xml.hpp"

using namespace tavro::turbo;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> b(data, size);
    std::vector<uint8_t> scratch;

    // Unescaping never grows the text, and text without '&' comes back untouched.
    const auto d = decode::decode_bytes(b, scratch);
    check(d.size() <= b.size());
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string sscratch;
    const auto ds = decode::decode(text, sscratch);
    check(ds.size() == d.size() && std::equal(ds.begin(), ds.end(), reinterpret_cast<const char*>(d.data())));
    if (text.find('&') == std::string_view::npos) check(d.data() == data);
    check(tavro::text::is_utf8(tavro::text::utf8_lossy(text)));

    for (std::string_view name : {"sheet", "t", "row", "definedName"}) {
        if (auto at = structural::find_open_local(b, 0, name)) check(*at < size && data[*at] == '<');
        if (auto at = structural::find_close_local(b, 0, name)) check(*at + 1 < size && data[*at + 1] == '/');
        if (auto at = structural::find_element(b, name, 0)) check(*at < size);
        (void)structural::first_elem_text(b, name, scratch);
        if (auto r = structural::child_elem_region(b, name)) check(r->data() >= data && r->data() + r->size() <= data + size);
    }
    for (std::string_view name : {"r", "t", "name", "r:id"}) {
        if (auto v = structural::find_attr(b, name)) check(v->data() >= data && v->data() + v->size() <= data + size);
        (void)structural::elem_attr_i64(b, name);
        (void)structural::extract_xml_attr(b, name);
    }
    (void)structural::extract_tag_value(b, "<v>", "</v>");
    check(tavro::text::is_utf8(structural::concat_t_texts(b, scratch)));

    const auto sst = structural::parse_shared_strings(b);
    check(!sst.offsets.empty() && sst.offsets.front() == 0 && sst.offsets.back() == sst.bytes.size());
    for (size_t i = 1; i < sst.offsets.size(); ++i) check(sst.offsets[i - 1] <= sst.offsets[i]);
    check(tavro::text::is_utf8(sst.bytes));

    (void)structural::parse_rels(b);
    (void)structural::parse_workbook(b);
    (void)structural::resolve_zip_path("xl/worksheets", text);
    return 0;
}
