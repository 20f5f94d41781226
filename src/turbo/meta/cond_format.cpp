#include "turbo/meta/cond_format.hpp"

#include <string_view>

#include "turbo/decode/decode.hpp"
#include "turbo/meta/attrs.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/structural/xml_tags.hpp"
#include "turbo/styles/elements.hpp"

namespace tavro::turbo::meta {

namespace {

using structural::body_of;
using structural::first_main;
using structural::for_each_main;
using structural::Markup;
using structural::Prefixes;

// The text of every formula element of a rule's content, in order; a self-closing one adds
// nothing, one without its end tag runs to the end of the rule.
std::vector<std::string> read_formulas(Bytes body, const Prefixes& px) {
    std::vector<std::string> out;
    std::vector<uint8_t> scratch;
    structural::for_each_main_element(body, px, "formula", [&](const Markup& tag) {
        if (tag.kind != structural::MarkupKind::Start || !tag.closed) return;
        out.push_back(structural::content_text(body_of(body, tag).bytes, scratch));
    });
    return out;
}

DataBarParams read_data_bar(Bytes body, const Markup& tag, const Prefixes& px) {
    const Bytes region = tag.closed ? body_of(body, tag).bytes : Bytes{};
    DataBarParams d;
    d.cfvos = parse_cfvos(region, px);
    const auto colors = parse_cf_colors(region, px);
    d.color = colors.empty() ? styles::Color{styles::Color::Kind::Rgb, 0, 0.0f} : colors.front();
    d.show_value = attr_flag(tag, "showValue");
    return d;
}

CfRuleRec read_rule(const Markup& tag) {
    CfRuleRec r;
    r.type = attr_owned(tag, "type").value_or("");
    r.priority = structural::tag_int<int32_t>(tag, "priority").value_or(0);
    r.operator_ = attr_owned(tag, "operator");
    r.stop_if_true = attr_flag(tag, "stopIfTrue");
    r.dxf_id = attr_u32(tag, "dxfId");
    r.text = attr_owned(tag, "text");
    r.rank = structural::tag_int<int32_t>(tag, "rank");
    r.percent = attr_flag(tag, "percent");
    r.bottom = attr_flag(tag, "bottom");
    r.above_average = attr_flag(tag, "aboveAverage");
    r.equal_average = attr_flag(tag, "equalAverage");
    r.std_dev = structural::tag_int<int32_t>(tag, "stdDev");
    r.time_period = attr_owned(tag, "timePeriod");
    return r;
}

void read_body(Bytes body, const Prefixes& px, CfRuleRec& r) {
    r.formulas = read_formulas(body, px);
    if (const auto cs = first_main(body, px, "colorScale")) {
        const Bytes region = cs->closed ? body_of(body, *cs).bytes : Bytes{};
        r.color_scale = ColorScaleParams{parse_cfvos(region, px), parse_cf_colors(region, px)};
    }
    if (const auto db = first_main(body, px, "dataBar")) r.data_bar = read_data_bar(body, *db, px);
    if (const auto is = first_main(body, px, "iconSet")) {
        r.icon_set = IconSetParams{attr_owned(*is, "iconSet"), attr_flag(*is, "showValue"), attr_flag(*is, "percent"),
                                   attr_flag(*is, "reverse")};
    }
}

// The rules of one block.
void read_block(Bytes block, const Prefixes& px, const std::string& sqref, std::vector<CfRuleRec>& out) {
    structural::for_each_main_element(block, px, "cfRule", [&](const Markup& tag) {
        CfRuleRec r = read_rule(tag);
        if (tag.kind == structural::MarkupKind::Start && tag.closed) read_body(body_of(block, tag).bytes, px, r);
        r.sqref = sqref;
        out.push_back(std::move(r));
    });
}

}  // namespace

std::vector<CfRuleRec> scan_conditional_formatting(std::span<const uint8_t> tail, const Prefixes& px) {
    std::vector<CfRuleRec> out;
    // Blocks of the extension list are written in another namespace and never match here.
    structural::for_each_main_element(tail, px, "conditionalFormatting", [&](const Markup& tag) {
        if (!tag.closed || tag.kind == structural::MarkupKind::Empty) return;  // no rules
        const std::string sqref = attr_owned(tag, "sqref").value_or("");
        read_block(body_of(tail, tag).bytes, px, sqref, out);
    });
    return out;
}

std::vector<CfVo> parse_cfvos(std::span<const uint8_t> region, const Prefixes& px) {
    std::vector<CfVo> out;
    // A threshold always has a type: one without attributes says nothing.
    for_each_main(region, px, "cfvo", [&](const Markup& tag) {
        if (!structural::has_attrs(tag)) return;
        out.push_back(CfVo{attr_owned(tag, "type").value_or(""), attr_owned(tag, "val"), attr_flag(tag, "gte")});
    });
    return out;
}

std::vector<styles::Color> parse_cf_colors(std::span<const uint8_t> region, const Prefixes& px) {
    std::vector<styles::Color> out;
    std::string canonical;
    for_each_main(region, px, "color", [&](const Markup& tag) {
        if (!structural::has_attrs(tag)) return;
        // The colour reader takes a start tag in its plain spelling: the attributes are handed
        // to it one space apart and double-quoted, whatever their spelling here.
        canonical.assign("color");
        structural::for_each_attr(tag.attrs, [&](Bytes name, Bytes value) {
            canonical.append(" ").append(as_text(name)).append("=\"");
            for (const uint8_t c : value) {
                if (c == '"') canonical.append("&quot;");
                else canonical.push_back(static_cast<char>(c));
            }
            canonical.push_back('"');
            return true;
        });
        out.push_back(styles::parse_color(as_bytes(canonical)));
    });
    return out;
}

}  // namespace tavro::turbo::meta
