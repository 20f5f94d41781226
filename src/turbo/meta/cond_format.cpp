#include "turbo/meta/cond_format.hpp"

#include <string_view>

#include "turbo/decode/decode.hpp"
#include "turbo/meta/attrs.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/styles/elements.hpp"

namespace tavro::turbo::meta {

namespace {

using structural::cut_start_tag;
using structural::TagSpan;

std::vector<std::string> read_formulas(Bytes body) {
    static constexpr std::string_view OPEN = "<formula";
    static constexpr std::string_view CLOSE = "</formula>";
    std::vector<std::string> out;
    std::vector<uint8_t> scratch;
    size_t pos = 0;
    while (pos < body.size()) {
        const size_t at = find_bytes(body, pos, OPEN);
        if (at == NPOS) break;
        const size_t after = at + OPEN.size();
        if (after < body.size()) {
            const uint8_t b = body[after];
            if (b != ' ' && b != '/' && b != '>') {  // <formula1>, <formulaX…
                pos = after;
                continue;
            }
        }
        const TagSpan st = cut_start_tag(body, at);
        if (!st.closed) break;  // the tag runs to the end: no text
        if (st.self_closing) {
            pos = st.end + 1;
            continue;
        }
        const size_t end = find_bytes(body, st.end + 1, CLOSE);
        const Bytes raw = body.subspan(st.end + 1, (end == NPOS ? body.size() : end) - (st.end + 1));
        out.push_back(decode::to_text(raw, scratch));
        if (end == NPOS) break;
        pos = end + CLOSE.size();
    }
    return out;
}

// The region of the first element opened by `open` in `body`, to the first `close` after it or
// to the end of the body.
std::optional<Bytes> region_of(Bytes body, std::string_view open, std::string_view close) {
    const size_t at = find_bytes(body, 0, open);
    if (at == NPOS) return std::nullopt;
    const size_t end = find_bytes(body, at, close);
    return body.subspan(at, (end == NPOS ? body.size() : end) - at);
}

DataBarParams read_data_bar(Bytes body, size_t at) {
    static constexpr std::string_view CLOSE = "</dataBar>";
    const Bytes rest = body.subspan(at);
    // A self-closing data bar (<dataBar/> or one whose start tag ends in "/>" within a few bytes)
    // must not take the following elements of the rule as its children.
    bool self_closing = rest.size() >= 9 && rest[8] == '/';
    if (!self_closing) {
        const Bytes head = rest.first(std::min<size_t>(20, rest.size()));
        self_closing = find_bytes(head, 0, "/>") != NPOS && find_bytes(rest, 0, CLOSE) == NPOS;
    }
    Bytes region;
    if (self_closing) {
        const size_t gt = find_byte(rest, 0, '>');
        region = gt == NPOS ? rest : rest.first(gt + 1);
    } else {
        const size_t end = find_bytes(rest, 0, CLOSE);
        region = end == NPOS ? rest : rest.first(end);
    }
    DataBarParams d;
    d.cfvos = parse_cfvos(region);
    const auto colors = parse_cf_colors(region);
    d.color = colors.empty() ? styles::Color{styles::Color::Kind::Rgb, 0, 0.0f} : colors.front();
    d.show_value = attr_flag(cut_start_tag(rest, 0).tag, "showValue");
    return d;
}

CfRuleRec read_rule(Bytes tag) {
    CfRuleRec r;
    r.type = attr_owned(tag, "type").value_or("");
    r.priority = structural::attr_int<int32_t>(tag, "priority").value_or(0);
    r.operator_ = attr_owned(tag, "operator");
    r.stop_if_true = attr_flag(tag, "stopIfTrue");
    r.dxf_id = attr_u32(tag, "dxfId");
    r.text = attr_owned(tag, "text");
    r.rank = structural::attr_int<int32_t>(tag, "rank");
    r.percent = attr_flag(tag, "percent");
    r.bottom = attr_flag(tag, "bottom");
    r.above_average = attr_flag(tag, "aboveAverage");
    r.equal_average = attr_flag(tag, "equalAverage");
    r.std_dev = structural::attr_int<int32_t>(tag, "stdDev");
    r.time_period = attr_owned(tag, "timePeriod");
    return r;
}

void read_body(Bytes body, CfRuleRec& r) {
    r.formulas = read_formulas(body);
    if (const auto cs = region_of(body, "<colorScale", "</colorScale>"))
        r.color_scale = ColorScaleParams{parse_cfvos(*cs), parse_cf_colors(*cs)};
    if (const size_t at = find_bytes(body, 0, "<dataBar"); at != NPOS) r.data_bar = read_data_bar(body, at);
    if (const size_t at = find_bytes(body, 0, "<iconSet"); at != NPOS) {
        const Bytes tag = cut_start_tag(body, at).tag;
        r.icon_set = IconSetParams{attr_owned(tag, "iconSet"), attr_flag(tag, "showValue"), attr_flag(tag, "percent"),
                                   attr_flag(tag, "reverse")};
    }
}

// The rules of one block; returns false when the last rule ran to the end of the block.
void read_block(Bytes block, const std::string& sqref, std::vector<CfRuleRec>& out) {
    static constexpr std::string_view OPEN = "<cfRule ";
    static constexpr std::string_view CLOSE = "</cfRule>";
    size_t pos = 0;
    while (pos < block.size()) {
        const size_t at = find_bytes(block, pos, OPEN);
        if (at == NPOS) return;
        const TagSpan st = cut_start_tag(block, at);
        CfRuleRec r = read_rule(st.tag);
        size_t end;  // the rule's end: its '>' when self-closing, else its closing tag
        if (!st.closed) {
            end = block.size();
        } else if (st.self_closing) {
            end = st.end;
        } else {
            const size_t c = find_bytes(block, st.end + 1, CLOSE);
            end = c == NPOS ? block.size() : c;
            read_body(block.subspan(st.end + 1, end - (st.end + 1)), r);
        }
        r.sqref = sqref;
        out.push_back(std::move(r));
        if (end >= block.size()) return;
        pos = end + 1;
    }
}

}  // namespace

std::vector<CfRuleRec> scan_conditional_formatting(std::span<const uint8_t> tail) {
    static constexpr std::string_view OPEN = "<conditionalFormatting ";
    static constexpr std::string_view CLOSE = "</conditionalFormatting>";
    std::vector<CfRuleRec> out;
    size_t pos = 0;
    while (pos < tail.size()) {
        const size_t at = find_bytes(tail, pos, OPEN);
        if (at == NPOS) break;
        const TagSpan st = cut_start_tag(tail, at);
        const std::string sqref = attr_owned(st.tag, "sqref").value_or("");
        if (!st.closed) break;  // a start tag that never ends holds no rules
        if (st.self_closing) {
            pos = st.end + 1;
            continue;
        }
        const size_t c = find_bytes(tail, st.end + 1, CLOSE);
        const size_t end = c == NPOS ? tail.size() : c;
        read_block(tail.subspan(st.end + 1, end - (st.end + 1)), sqref, out);
        if (end >= tail.size()) break;
        pos = end + 1;
    }
    return out;
}

std::vector<CfVo> parse_cfvos(std::span<const uint8_t> region) {
    std::vector<CfVo> out;
    size_t pos = 0;
    while (pos < region.size()) {
        const size_t at = find_bytes(region, pos, "<cfvo ");
        if (at == NPOS) break;
        const TagSpan st = cut_start_tag(region, at);
        out.push_back(CfVo{attr_owned(st.tag, "type").value_or(""), attr_owned(st.tag, "val"), attr_flag(st.tag, "gte")});
        if (!st.closed) break;
        pos = st.end + 1;
    }
    return out;
}

std::vector<styles::Color> parse_cf_colors(std::span<const uint8_t> region) {
    std::vector<styles::Color> out;
    size_t pos = 0;
    while (pos < region.size()) {
        const size_t at = find_bytes(region, pos, "<color ");
        if (at == NPOS) break;
        const size_t gt = find_byte(region, at, '>');
        const Bytes tag = region.subspan(at + 1, (gt == NPOS ? region.size() : gt) - (at + 1));
        out.push_back(styles::parse_color(tag));
        if (gt == NPOS) break;
        pos = gt + 1;
    }
    return out;
}

}  // namespace tavro::turbo::meta
