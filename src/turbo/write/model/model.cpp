#include "turbo/write/model/model.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

namespace tavro::turbo::write::model {

namespace {

template <class T>
bool same_shared(const std::shared_ptr<const std::vector<T>>& a, const std::shared_ptr<const std::vector<T>>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

}  // namespace

std::optional<SheetState> parse_sheet_state(std::string_view text) {
    if (text == "visible") return SheetState::Visible;
    if (text == "hidden") return SheetState::Hidden;
    if (text == "veryHidden" || text == "veryhidden") return SheetState::VeryHidden;
    return std::nullopt;
}

bool Cell::operator==(const Cell& o) const {
    const bool same_style = style == o.style || (style && o.style && *style == *o.style);
    return col == o.col && format == o.format && same_style && value == o.value;
}

bool Image::operator==(const Image& o) const {
    return format == o.format && anchor == o.anchor && same_shared(bytes, o.bytes);
}

bool NumericGrid::operator==(const NumericGrid& o) const {
    return sheet_name == o.sheet_name && rows == o.rows && cols == o.cols && same_shared(values, o.values);
}

Sheet Sheet::new_(std::string_view name) {
    Sheet s;
    s.name = std::string(name);
    return s;
}

Workbook Workbook::default_() {
    Workbook wb;
    wb.sheets.push_back(Sheet::new_("Sheet"));
    return wb;
}

uint8_t Workbook::resolve_string_mode() const {
    if (string_mode != STRING_MODE_AUTO) return string_mode;
    // Borrowed texts: the count needs no copies.
    boost::unordered_flat_set<std::string_view, text::SeededHash> distinct;
    uint64_t total = 0;
    for (const Sheet& sheet : sheets)
        for (const Row& row : sheet.rows)
            for (const Cell& cell : row.cells)
                if (const auto* s = std::get_if<String>(&cell.value)) {
                    ++total;
                    distinct.insert(s->text);
                }
    return auto_string_mode(distinct.size(), total);
}

uint8_t Workbook::auto_string_mode(uint64_t distinct, uint64_t total) const {
    if (total == 0) return STRING_MODE_INLINE;
    const double share = static_cast<double>(distinct) / static_cast<double>(total);
    return auto_mode_ratio > share ? STRING_MODE_SST : STRING_MODE_INLINE;
}

bool Workbook::needs_style_engine() const {
    if (named_styles_requested || !named_styles.empty()) return true;
    if (features & (FEATURE_STYLES | FEATURE_CF_DV)) return true;
    for (const Sheet& s : sheets)
        if (s.has_dates_or_rich_text || !s.conditional_formats.empty() || !s.data_validations.empty() ||
            !s.row_styles.empty() || !s.col_styles.empty())
            return true;
    return false;
}

uint32_t Workbook::structural_features() const {
    uint32_t features = this->features;
    if (props.title || props.creator || !props.custom.empty() || lock_structure) features |= FEATURE_DOC_PROPS;

    if (!defined_names.empty()) {
        features |= FEATURE_DEFINED_NAMES;
    } else {
        for (const Sheet& s : sheets)
            if (s.print_area || s.print_titles || s.auto_filter) {
                features |= FEATURE_DEFINED_NAMES;
                break;
            }
    }

    if (!external_links.empty()) features |= FEATURE_DOC_PROPS;
    if (!chartsheets.empty()) features |= FEATURE_CHARTS;

    for (const Sheet& s : sheets) {
        if (!s.merges.empty() || s.protection || !s.scenarios.empty() || s.auto_filter || s.print_options ||
            s.page_margins || s.page_setup || s.header_footer || !s.row_breaks.empty() || !s.col_breaks.empty() ||
            s.tab_color)
            features |= FEATURE_STRUCTURE;
        if (!s.hyperlinks.empty()) features |= FEATURE_HYPERLINKS;
        if (!s.comments.empty()) features |= FEATURE_COMMENTS;
        if (!s.tables.empty()) features |= FEATURE_TABLES;
        if (!s.charts.empty()) features |= FEATURE_CHARTS;
        if (!s.images.empty()) features |= FEATURE_IMAGES;
        if (!s.pivot_tables.empty()) features |= FEATURE_PIVOTS;
    }
    return features;
}

uint32_t SstBuilder::intern(std::string_view text) {
    ++total_;
    if (const auto it = index_.find(text); it != index_.end()) return it->second;
    const auto index = static_cast<uint32_t>(strings_.size());
    strings_.emplace_back(text);
    index_.emplace(std::string(text), index);
    return index;
}

std::optional<uint32_t> SstBuilder::lookup(std::string_view text) const {
    if (const auto it = index_.find(text); it != index_.end()) return it->second;
    return std::nullopt;
}

}  // namespace tavro::turbo::write::model
