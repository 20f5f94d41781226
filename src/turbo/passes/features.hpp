#pragma once
// The feature mask of a load: one bit per feature name that load_sheet accepts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::turbo::passes {

// What one load extracts besides the values: one bit per feature name that load_sheet accepts.
// Every mask the system builds carries VALUES, which is always done.
struct Features {
    static constexpr uint32_t VALUES = 0x1;
    static constexpr uint32_t STYLES = 0x2;
    static constexpr uint32_t FORMULAS = 0x4;
    static constexpr uint32_t MERGES = 0x8;
    static constexpr uint32_t DEFINED_NAMES = 0x10;
    static constexpr uint32_t TABLES = 0x20;
    static constexpr uint32_t HYPERLINKS = 0x40;
    static constexpr uint32_t COMMENTS = 0x80;
    static constexpr uint32_t SHEET_META = 0x100;
    static constexpr uint32_t PAGE_SETUP = 0x200;
    static constexpr uint32_t WORKBOOK_META = 0x400;
    static constexpr uint32_t VALIDATIONS = 0x800;
    static constexpr uint32_t COND_FORMAT = 0x1000;
    static constexpr uint32_t CHARTS = 0x2000;
    static constexpr uint32_t PIVOTS = 0x4000;
    static constexpr uint32_t VBA = 0x8000;
    static constexpr uint32_t IMAGES = 0x10000;
    static constexpr uint32_t ALL = 0x1FFFF;

    uint32_t bits = VALUES;

    // Whether any of the given bits is requested.
    constexpr bool any(uint32_t b) const { return (bits & b) != 0; }
    // The style table is read for cell styles and for the differential formats of
    // conditional formats alike.
    constexpr bool wants_style_table() const { return any(STYLES | COND_FORMAT); }
    bool operator==(const Features&) const = default;
};

// The bit of one feature name of the feature table (table.hpp), or ALL for "all"; absent for
// anything else. Names match exactly, case-sensitively.
std::optional<uint32_t> feature_bit(std::string_view name);

// "styles|formulas|…|vba": the names a caller may add to the values, in the feature table's order.
std::string optional_feature_names();

}  // namespace tavro::turbo::passes
