#include "turbo/meta/filters.hpp"

#include "turbo/meta/attrs.hpp"
#include "turbo/meta/sheet_header.hpp"
#include "turbo/structural/refs.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::meta {

using structural::cut_start_tag;

namespace {

// The `val` of every filter element of a filters body, unescaped, in order.
std::vector<std::string> filter_values(Bytes region) {
    std::vector<std::string> out;
    for (size_t at = find_element(region, 0, "<filter"); at != NPOS;) {
        const auto start = cut_start_tag(region, at);
        if (auto v = attr_owned(start.tag, "val")) out.push_back(std::move(*v));
        if (!start.closed) break;
        at = find_element(region, start.end + 1, "<filter");
    }
    return out;
}

}  // namespace

std::optional<AutoFilterMeta> scan_auto_filter(Bytes trailer) {
    const size_t at = find_first_element(trailer, "<autoFilter");
    if (at == NPOS) return std::nullopt;
    const auto start = cut_start_tag(trailer, at);
    if (!start.closed) return std::nullopt;
    const auto ref = structural::find_attr(start.tag, "ref");
    if (!ref) return std::nullopt;

    AutoFilterMeta out;
    out.range = structural::parse_ref_range(as_text(*ref));
    if (start.self_closing) return out;

    const Bytes body = body_until(trailer, start.end + 1, "</autoFilter>");
    for (size_t c = find_element(body, 0, "<filterColumn"); c != NPOS;) {
        const auto col_tag = cut_start_tag(body, c);
        FilterColumnMeta col;
        col.col_id = attr_u32(col_tag.tag, "colId").value_or(0);
        col.hidden_button = attr_flag(col_tag.tag, "hiddenButton").value_or(false);
        col.show_button = attr_flag(col_tag.tag, "showButton").value_or(true);

        size_t col_end = col_tag.end;
        if (col_tag.closed && !col_tag.self_closing) {
            const size_t close = find_bytes(body, col_tag.end + 1, "</filterColumn>");
            col_end = close == NPOS ? body.size() : close;
            const Bytes inner = body.subspan(col_tag.end + 1, col_end - col_tag.end - 1);
            if (size_t f = find_bytes(inner, 0, "<filters"); f != NPOS) {
                const auto filters = cut_start_tag(inner, f);
                col.blank = attr_flag(filters.tag, "blank");
                if (filters.closed && !filters.self_closing) {
                    col.values = filter_values(body_until(inner, filters.end + 1, "</filters>"));
                }
            }
        }
        out.columns.push_back(std::move(col));
        if (col_end >= body.size()) break;
        c = find_element(body, col_end + 1, "<filterColumn");
    }
    return out;
}

std::vector<DataValidationRec> scan_data_validations(Bytes trailer) {
    std::vector<DataValidationRec> out;
    const size_t at = find_first_element(trailer, "<dataValidations");
    if (at == NPOS) return out;
    const auto start = cut_start_tag(trailer, at);
    if (!start.closed || start.self_closing) return out;

    const Bytes region = body_until(trailer, start.end + 1, "</dataValidations>");
    for (size_t d = find_element(region, 0, "<dataValidation"); d != NPOS;) {
        const auto tag = cut_start_tag(region, d);
        std::string sqref = attr_owned(tag.tag, "sqref").value_or(std::string());

        size_t end = tag.end;
        Bytes inner;
        if (tag.closed && !tag.self_closing) {
            const size_t close = find_bytes(region, tag.end + 1, "</dataValidation>");
            end = close == NPOS ? region.size() : close;
            inner = region.subspan(tag.end + 1, end - tag.end - 1);
        }
        if (!structural::trim_ws(sqref).empty()) {
            DataValidationRec v;
            v.type = attr_owned(tag.tag, "type");
            v.operator_ = attr_owned(tag.tag, "operator");
            v.allow_blank = attr_flag(tag.tag, "allowBlank").value_or(false);
            v.show_input_message = attr_flag(tag.tag, "showInputMessage").value_or(false);
            v.show_error_message = attr_flag(tag.tag, "showErrorMessage").value_or(false);
            v.show_drop_down = attr_flag(tag.tag, "showDropDown").value_or(false);
            v.error_style = attr_owned(tag.tag, "errorStyle");
            v.sqref = std::move(sqref);
            if (tag.closed && !tag.self_closing) {
                v.formula1 = text_child(inner, "formula1");
                v.formula2 = text_child(inner, "formula2");
            }
            v.prompt_title = attr_owned(tag.tag, "promptTitle");
            v.prompt = attr_owned(tag.tag, "prompt");
            v.error_title = attr_owned(tag.tag, "errorTitle");
            v.error = attr_owned(tag.tag, "error");
            out.push_back(std::move(v));
        }
        if (end >= region.size()) break;
        d = find_element(region, end + 1, "<dataValidation");
    }
    return out;
}

}  // namespace tavro::turbo::meta
