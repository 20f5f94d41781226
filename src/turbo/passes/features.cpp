#include "turbo/passes/features.hpp"

#include <array>

namespace tavro::turbo::passes {

namespace {

struct NamedBit {
    std::string_view name;
    uint32_t bit;
};

constexpr std::array<NamedBit, 18> FEATURE_NAMES{{
    {"values", Features::VALUES},
    {"styles", Features::STYLES},
    {"formulas", Features::FORMULAS},
    {"merges", Features::MERGES},
    {"defined_names", Features::DEFINED_NAMES},
    {"tables", Features::TABLES},
    {"hyperlinks", Features::HYPERLINKS},
    {"comments", Features::COMMENTS},
    {"sheet_meta", Features::SHEET_META},
    {"page_setup", Features::PAGE_SETUP},
    {"workbook_meta", Features::WORKBOOK_META},
    {"validations", Features::VALIDATIONS},
    {"cond_format", Features::COND_FORMAT},
    {"charts", Features::CHARTS},
    {"pivots", Features::PIVOTS},
    {"vba", Features::VBA},
    {"images", Features::IMAGES},
    {"all", Features::ALL},
}};

}  // namespace

std::optional<uint32_t> feature_bit(std::string_view name) {
    for (const auto& nb : FEATURE_NAMES) {
        if (nb.name == name) return nb.bit;
    }
    return std::nullopt;
}

}  // namespace tavro::turbo::passes
