#include "turbo/scan/capture.hpp"

#include <cstring>

#include "turbo/decode/decode.hpp"
#include "turbo/structural/refs.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/structural/xml_syntax.hpp"

namespace tavro::turbo::scan {

namespace {

// ASCII digits into a wrapping u32; anything else (or nothing) is 0. Group numbers only key a
// hash map, so a wrapped value costs nothing.
uint32_t digits_u32_wrapping(std::span<const uint8_t> s) {
    if (s.empty()) return 0;
    uint32_t v = 0;
    for (uint8_t b : s) {
        if (b < '0' || b > '9') return 0;
        v = v * 10 + (b - '0');
    }
    return v;
}

}  // namespace

std::optional<RowDim> read_row_dim(std::span<const uint8_t> tag, std::optional<uint32_t> row) {
    static constexpr std::string_view MARKS[] = {"ht", "hidden", "outlineLevel", "collapsed", "s",
                                                 "customFormat", "thickBot", "thickTop", "customHeight"};
    // The attributes in any spelling, rewritten in the one spelling the attribute readers take
    // (` name="value"`); only for a tag that carries a mark, so a plain row costs one pass.
    bool any = false;
    structural::for_each_attr(tag, [&](Bytes name, Bytes) {
        for (auto mark : MARKS) any = any || as_text(name) == mark;
        return !any;
    });
    if (!any) return std::nullopt;
    std::string plain;
    structural::for_each_attr(tag, [&](Bytes name, Bytes value) {
        // A '"' inside a single-quoted value makes no number or flag: such a value is left out.
        if (find_byte(value, 0, '"') == NPOS) plain.append(" ").append(as_text(name)).append("=\"").append(as_text(value)).append("\"");
        return true;
    });
    const Bytes t = as_bytes(plain);
    RowDim d;
    if (row) {
        d.row = *row;
    } else if (auto r = structural::attr_int<uint32_t>(t, "r")) {
        d.row = *r;
    } else {
        d.row = 1;
    }
    d.height = structural::attr_f64(t, "ht");
    d.hidden = structural::attr_flag(t, "hidden").value_or(false);
    d.collapsed = structural::attr_flag(t, "collapsed").value_or(false);
    d.outline_level = structural::attr_int<uint8_t>(t, "outlineLevel").value_or(0);
    d.style = structural::attr_int<uint32_t>(t, "s");
    return d;
}

void record_formula(std::span<const uint8_t> attrs, std::string_view text, uint32_t row, uint32_t col,
                    Partial& out) {
    FEntry e;
    e.row = row;
    e.col = col;
    const auto t = structural::attr_raw(attrs, "t");
    const std::string_view kind = t ? as_text(*t) : std::string_view();
    if (kind == "shared") {
        const auto si = structural::attr_raw(attrs, "si");
        e.kind = FEntry::Kind::Shared;
        e.si = si ? digits_u32_wrapping(*si) : 0;
        if (structural::attr_raw(attrs, "ref")) {
            out.anchors.push_back(AnchorDef{e.si, out.formula_texts.intern(text), row, col});
        }
    } else if (kind == "array") {
        const auto ref = structural::attr_raw(attrs, "ref");
        e.kind = FEntry::Kind::Array;
        if (ref) e.range = structural::parse_ref_range(as_text(*ref));
        e.text = out.formula_texts.intern(text);
    } else if (kind == "dataTable") {
        e.kind = FEntry::Kind::DataTable;
        e.text = out.formula_texts.intern(as_text(attrs));
    } else {
        e.kind = FEntry::Kind::Plain;
        e.text = out.formula_texts.intern(text);
    }
    out.formulas.push_back(e);
}

void capture_formula(std::span<const uint8_t> body, uint32_t row, uint32_t col, Partial& out,
                     std::string& scratch) {
    const size_t at = find_bytes(body, 0, "<f");
    if (at == NPOS) return;
    if (at + 2 < body.size()) {
        const uint8_t b = body[at + 2];
        if (b != ' ' && b != '/' && b != '>') return;
    }
    const void* gtp = at + 2 < body.size() ? std::memchr(body.data() + at + 2, '>', body.size() - at - 2) : nullptr;
    // A start tag cut off before its '>' has no text we could trust: no entry.
    if (gtp == nullptr) return;
    const size_t gt = static_cast<size_t>(static_cast<const uint8_t*>(gtp) - body.data());
    std::string_view text;
    if (body[gt - 1] != '/') {
        size_t end = find_bytes(body, gt + 1, "</f>");
        if (end == NPOS) end = body.size();
        text = decode::decode_lines(as_text(body.subspan(gt + 1, end - gt - 1)), scratch);
    }
    record_formula(body.subspan(at + 2, gt - at - 2), text, row, col, out);
}

}  // namespace tavro::turbo::scan
