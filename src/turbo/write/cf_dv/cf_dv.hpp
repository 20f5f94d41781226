#pragma once
// Conditional-format blocks and data validations of a model sheet. Texts (ranges, formulas,
// operators, type names) are kept as given; a cellIs or expression rule carries the differential
// format that the style engine numbers before the styles part is written.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "turbo/write/style_engine/desc.hpp"

namespace tavro::turbo::write::cf_dv {

// A value object of a colour scale, data bar or icon set: min, max, num, percent, ...
struct CfVo {
    std::string type;
    std::optional<std::string> val;
    bool operator==(const CfVo&) const = default;
};

struct ColorScaleRule {
    std::vector<CfVo> cfvos;
    std::vector<style_engine::ColorSpec> colors;
    bool operator==(const ColorScaleRule&) const = default;
};

struct DataBarRule {
    std::vector<CfVo> cfvos;
    style_engine::ColorSpec color;
    std::optional<bool> show_value;
    bool operator==(const DataBarRule&) const = default;
};

struct IconSetRule {
    std::string icon_set;
    std::vector<CfVo> cfvos;
    std::optional<bool> show_value;
    std::optional<bool> reverse;
    bool operator==(const IconSetRule&) const = default;
};

struct CellIsRule {
    style_engine::DxfDesc dxf;
    std::string operator_;
    std::vector<std::string> formulas;
    std::optional<bool> stop_if_true;
    bool operator==(const CellIsRule&) const = default;
};

struct ExpressionRule {
    style_engine::DxfDesc dxf;
    std::vector<std::string> formulas;
    std::optional<bool> stop_if_true;
    bool operator==(const ExpressionRule&) const = default;
};

using CfRuleKind = std::variant<ColorScaleRule, DataBarRule, IconSetRule, CellIsRule, ExpressionRule>;

struct CfRule {
    CfRuleKind kind;
    uint32_t priority = 0;
    // Position of the rule's differential format in the style engine's pool, once registered.
    std::optional<uint32_t> dxf_id;
    bool operator==(const CfRule&) const = default;
};

struct ConditionalFormatting {
    std::string sqref;  // space-separated A1 ranges
    std::vector<CfRule> rules;
    bool operator==(const ConditionalFormatting&) const = default;
};

struct DataValidation {
    std::string sqref;  // empty: not written
    std::optional<std::string> type;
    std::optional<std::string> operator_;
    std::optional<std::string> formula1;
    std::optional<std::string> formula2;
    std::optional<std::string> error_title;
    std::optional<std::string> error;
    std::optional<std::string> prompt_title;
    std::optional<std::string> prompt;
    bool allow_blank = false;
    bool show_error_message = false;
    bool show_input_message = false;
    bool show_drop_down = false;  // true hides the in-cell list arrow
    bool operator==(const DataValidation&) const = default;
};

}  // namespace tavro::turbo::write::cf_dv
