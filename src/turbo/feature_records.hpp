#pragma once
// The records a fast-reader load hands back for the features its mask asks for: what a sheet's
// tables, hyperlinks, comments, charts, pictures, pivot tables, layout, page settings,
// validations and conditional formats look like, and the workbook's style table and VBA project.
//
// They live in one header, in the namespaces of the readers that fill them, so the loaded-sheet
// record can hold every payload while those readers are still being written; each reader
// includes this header rather than declaring its record again. All are plain owned values:
// nothing here points into a package's bytes.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "turbo/structural/a1.hpp"

namespace tavro::turbo::styles {

// A colour of the style and metadata readers. The payload is `value` for rgb (ARGB, alpha in the
// top byte) and indexed, `value` and `tint` for theme, nothing for none and auto.
struct Color {
    enum class Kind : uint8_t { None = 0, Auto = 1, Rgb = 2, Indexed = 3, Theme = 4 };
    Kind kind = Kind::None;
    uint32_t value = 0;
    float tint = 0.0f;
    bool operator==(const Color&) const = default;
};

struct BorderSide {
    std::optional<std::string> style;  // line style as written; absent when missing or empty
    Color color;                       // kind none when the side has no colour
    bool operator==(const BorderSide&) const = default;
};

struct Border {
    BorderSide left, right, top, bottom, diagonal;
    bool diagonal_up = false;
    bool diagonal_down = false;
    bool outline = false;
    bool operator==(const Border&) const = default;
};

struct Alignment {
    std::optional<std::string> horizontal;
    std::optional<std::string> vertical;
    uint16_t text_rotation = 0;
    std::optional<bool> wrap_text;
    std::optional<bool> shrink_to_fit;
    uint8_t indent = 0;
    int16_t relative_indent = 0;
    std::optional<bool> justify_last_line;
    uint8_t reading_order = 0;
    bool operator==(const Alignment&) const = default;
};

struct Font {
    std::string name = "Calibri";
    float size = 11.0f;
    bool bold = false;
    bool italic = false;
    std::optional<std::string> underline;
    Color color{Color::Kind::Rgb, 0, 0.0f};
    bool operator==(const Font&) const = default;
};

struct Fill {
    std::string pattern;  // pattern type, "none", or "gradient"
    Color fg;
    Color bg;
    bool operator==(const Fill&) const = default;
};

// One cell format (cellXfs record).
struct Xf {
    uint16_t num_fmt_id = 0;
    uint16_t font_id = 0;
    uint16_t fill_id = 0;
    uint16_t border_id = 0;
    uint16_t xf_id = 0;
    Alignment alignment;
    bool locked = true;
    bool hidden = false;
    bool operator==(const Xf&) const = default;
};

struct NamedStyleRec {
    std::string name;
    uint16_t xf_id = 0;
    std::optional<uint16_t> builtin_id;
    bool hidden = false;
    bool operator==(const NamedStyleRec&) const = default;
};

struct DxfFont {
    std::optional<std::string> name;
    std::optional<float> size;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<std::string> underline;
    std::optional<Color> color;
    bool operator==(const DxfFont&) const = default;
};

// A differential format of conditional formats and table styles.
struct Dxf {
    std::optional<DxfFont> font;
    std::optional<Fill> fill;
    std::optional<Border> border;
    std::optional<std::string> num_fmt;
    std::optional<Alignment> alignment;
    std::optional<std::pair<bool, bool>> protection;  // (locked, hidden)
    bool operator==(const Dxf&) const = default;
};

// The workbook's style table. Once built it is never changed; fonts, fills, borders, cell_xfs
// and named_styles are never empty, and is_date / num_fmt_codes run parallel to cell_xfs.
struct StyleTable {
    std::map<uint16_t, std::string> num_fmts;
    std::vector<Font> fonts;
    std::vector<Fill> fills;
    std::vector<Border> borders;
    std::vector<Xf> cell_xfs;
    std::vector<NamedStyleRec> named_styles;
    std::vector<Dxf> dxfs;
    std::vector<bool> is_date;
    std::vector<std::string> num_fmt_codes;
    bool operator==(const StyleTable&) const = default;
};

}  // namespace tavro::turbo::styles

namespace tavro::turbo::structural {

struct TableColumn {
    std::string name;
    std::optional<std::string> totals_row_function;
    std::optional<std::string> totals_row_label;
    bool operator==(const TableColumn&) const = default;
};

struct Table {
    std::string name;
    std::string display_name;
    CellRange ref;
    uint32_t header_row_count = 1;
    uint32_t totals_row_count = 0;
    std::vector<TableColumn> columns;
    std::optional<std::string> style_name;
    bool operator==(const Table&) const = default;
};

struct Hyperlink {
    CellRange ref;
    std::optional<std::string> target;  // the relationship's target, not resolved
    std::optional<std::string> location;
    std::optional<std::string> display;
    std::optional<std::string> tooltip;
    bool operator==(const Hyperlink&) const = default;
};

struct Comment {
    std::string text;
    uint32_t row = 0;
    uint32_t col = 0;
    uint32_t author_id = 0;  // may point past the author list
    bool operator==(const Comment&) const = default;
};

struct SheetComments {
    std::vector<std::string> authors;
    std::vector<Comment> comments;
    // True when the sheet also has threaded comments: the legacy comments are then the copies
    // that accompany them.
    bool legacy_is_mirror = false;
    bool operator==(const SheetComments&) const = default;
};

struct ThreadedComment {
    std::string ref = "A1";
    uint32_t row = 0;
    uint32_t col = 0;
    std::string id;
    std::string person_id;
    std::string person_display_name;
    std::optional<std::string> parent_id;
    bool done = false;
    std::optional<std::string> datetime;
    std::string text;
    bool operator==(const ThreadedComment&) const = default;
};

struct Person {
    std::string id;
    std::string display_name;
    std::optional<std::string> user_id;
    std::optional<std::string> provider_id;
    bool operator==(const Person&) const = default;
};

struct PivotCacheMeta {
    std::string part;
    std::string source_type = "worksheet";
    std::vector<std::string> field_names;
    std::optional<std::string> source_sheet;
    std::optional<std::string> source_ref;
    std::optional<std::string> source_name;
    bool operator==(const PivotCacheMeta&) const = default;
};

struct PivotDataField {
    std::string name;
    uint32_t fld = 0;
    bool operator==(const PivotDataField&) const = default;
};

struct PivotTableMeta {
    std::string name;
    std::string location_ref;
    std::vector<std::string> row_fields;
    std::vector<std::string> col_fields;
    std::vector<PivotDataField> data_fields;
    PivotCacheMeta cache;
    uint32_t sheet = 0;
    uint32_t cache_id = 0;
    bool operator==(const PivotTableMeta&) const = default;
};

// The kind of one chart group; `Other` carries the group element's own local name.
struct ChartType {
    enum class Kind : uint8_t { Bar = 0, Line, Pie, Scatter, Area, Radar, Bubble, Doughnut, Other };
    Kind kind = Kind::Bar;
    std::string other;  // only for Other, e.g. "ofPieChart"
    bool operator==(const ChartType&) const = default;
};

struct SeriesMeta {
    std::optional<std::string> title_ref;
    std::optional<std::vector<std::string>> title_cache;
    std::optional<std::string> categories_ref;
    std::optional<std::vector<std::string>> categories_cache;
    std::optional<std::string> values_ref;
    std::optional<std::vector<double>> values_cache;
    bool operator==(const SeriesMeta&) const = default;
};

struct ChartAnchor {
    uint32_t kind = 0;                      // 0 twoCell, 1 oneCell, 2 absolute
    std::pair<uint32_t, uint32_t> from{};   // (column, row)
    std::pair<uint32_t, uint32_t> to{};     // (column, row), twoCell only
    bool operator==(const ChartAnchor&) const = default;
};

struct ChartMeta {
    std::string part;
    std::vector<ChartType> chart_types;
    std::optional<std::string> title;
    std::vector<SeriesMeta> series;
    std::optional<std::string> x_axis_title;
    std::optional<std::string> y_axis_title;
    ChartAnchor anchor;
    uint32_t sheet = 0;
    bool operator==(const ChartMeta&) const = default;
};

struct ImageMarker {
    uint32_t col = 0;
    uint32_t row = 0;
    int64_t col_off = 0;
    int64_t row_off = 0;
    bool operator==(const ImageMarker&) const = default;
};

struct TwoCellImageAnchor {
    ImageMarker from;
    ImageMarker to;
    std::optional<std::string> edit_as;
    bool operator==(const TwoCellImageAnchor&) const = default;
};
struct OneCellImageAnchor {
    ImageMarker from;
    int64_t cx = 0;
    int64_t cy = 0;
    bool operator==(const OneCellImageAnchor&) const = default;
};
struct AbsoluteImageAnchor {
    int64_t x = 0;
    int64_t y = 0;
    int64_t cx = 0;
    int64_t cy = 0;
    bool operator==(const AbsoluteImageAnchor&) const = default;
};
using ReadImageAnchor = std::variant<TwoCellImageAnchor, OneCellImageAnchor, AbsoluteImageAnchor>;

struct ImageMeta {
    std::string part;
    ReadImageAnchor anchor;
    // The picture's bytes, one buffer per picture, shared with whatever hands them on.
    std::shared_ptr<const std::vector<uint8_t>> data;
    uint32_t sheet = 0;
};

// What a load learned about the workbook's VBA project. `present` with no `data` means the
// workbook declares a project part that the package lacks.
struct VbaProject {
    std::optional<std::string> path;
    std::optional<std::vector<uint8_t>> data;
    bool present = false;
    bool operator==(const VbaProject&) const = default;
};

}  // namespace tavro::turbo::structural

namespace tavro::turbo::meta {

struct ColDim {
    uint32_t min = 0;  // 1-based
    uint32_t max = 0;  // 1-based, never below min
    std::optional<double> width;
    bool hidden = false;
    bool best_fit = false;
    uint8_t outline_level = 0;
    bool collapsed = false;
    std::optional<uint32_t> style;
    bool operator==(const ColDim&) const = default;
};

struct SheetFormat {
    std::optional<uint32_t> base_col_width;
    std::optional<double> default_col_width;
    std::optional<double> default_row_height;
    std::optional<bool> custom_height;
    std::optional<bool> zero_height;
    std::optional<uint8_t> outline_level_row;
    std::optional<uint8_t> outline_level_col;
    bool operator==(const SheetFormat&) const = default;
};

enum class ActivePane : uint8_t { BottomRight = 0, TopRight = 1, BottomLeft = 2, TopLeft = 3 };
enum class PaneState : uint8_t { Split = 0, Frozen = 1, FrozenSplit = 2 };

struct PaneMeta {
    std::optional<double> x_split;
    std::optional<double> y_split;
    std::optional<std::pair<uint32_t, uint32_t>> top_left_cell;  // 0-based (row, column)
    ActivePane active_pane = ActivePane::BottomRight;
    PaneState state = PaneState::Split;
    bool operator==(const PaneMeta&) const = default;
};

struct SheetViewMeta {
    std::optional<bool> show_grid_lines;
    std::optional<uint32_t> zoom_scale;
    std::optional<bool> tab_selected;
    std::optional<std::pair<uint32_t, uint32_t>> top_left_cell;  // 0-based (row, column)
    uint32_t workbook_view_id = 0;
    std::optional<bool> show_formulas;
    std::optional<bool> show_row_col_headers;
    std::optional<bool> show_zeros;
    std::optional<bool> right_to_left;
    std::optional<PaneMeta> pane;
    bool operator==(const SheetViewMeta&) const = default;
};

struct PageSetupMeta {
    std::optional<std::string> orientation;
    std::optional<uint32_t> paper_size;
    std::optional<uint32_t> scale;
    std::optional<uint32_t> fit_to_width;
    std::optional<uint32_t> fit_to_height;
    std::optional<bool> fit_to_page;  // from the sheet header's pageSetUpPr
    std::optional<uint32_t> first_page_number;
    std::optional<std::string> page_order;
    std::optional<bool> black_and_white;
    std::optional<bool> draft;
    bool operator==(const PageSetupMeta&) const = default;
};

// Defaults are what a sheet without a pageMargins element prints with.
struct PageMarginsMeta {
    double left = 0.75;
    double right = 0.75;
    double top = 1.0;
    double bottom = 1.0;
    double header = 0.5;
    double footer = 0.5;
    bool operator==(const PageMarginsMeta&) const = default;
};

struct PrintOptionsMeta {
    std::optional<bool> horizontal_centered;
    std::optional<bool> vertical_centered;
    std::optional<bool> headings;
    std::optional<bool> grid_lines;
    std::optional<bool> grid_lines_set;
    bool operator==(const PrintOptionsMeta&) const = default;
};

struct HeaderFooterMeta {
    std::optional<bool> different_odd_even;
    std::optional<bool> different_first;
    std::optional<bool> scale_with_doc;
    std::optional<bool> align_with_margins;
    std::optional<std::string> odd_header;
    std::optional<std::string> odd_footer;
    std::optional<std::string> even_header;
    std::optional<std::string> even_footer;
    std::optional<std::string> first_header;
    std::optional<std::string> first_footer;
    bool operator==(const HeaderFooterMeta&) const = default;
};

// Defaults are the element's own defaults when an attribute is absent, so a default-constructed
// record is what a sheet without sheetProtection reports.
struct SheetProtectionMeta {
    bool sheet = false;
    bool objects = false;
    bool scenarios = false;
    bool format_cells = true;
    bool format_columns = true;
    bool format_rows = true;
    bool insert_columns = true;
    bool insert_rows = true;
    bool insert_hyperlinks = true;
    bool delete_columns = true;
    bool delete_rows = true;
    bool select_locked_cells = false;
    bool select_unlocked_cells = false;
    bool sort = true;
    bool auto_filter = true;
    bool pivot_tables = true;
    std::optional<std::string> password;
    std::optional<std::string> algorithm_name;
    std::optional<std::string> hash_value;
    std::optional<std::string> salt_value;
    std::optional<uint32_t> spin_count;
    bool operator==(const SheetProtectionMeta&) const = default;
};

struct FilterColumnMeta {
    uint32_t col_id = 0;
    bool hidden_button = false;
    bool show_button = true;
    std::vector<std::string> values;
    std::optional<bool> blank;
    bool operator==(const FilterColumnMeta&) const = default;
};

struct AutoFilterMeta {
    structural::CellRange range;
    std::vector<FilterColumnMeta> columns;
    bool operator==(const AutoFilterMeta&) const = default;
};

struct DataValidationRec {
    std::optional<std::string> type;
    std::optional<std::string> operator_;
    bool allow_blank = false;
    bool show_input_message = false;
    bool show_error_message = false;
    bool show_drop_down = false;
    std::optional<std::string> error_style;
    std::string sqref;
    std::optional<std::string> formula1;
    std::optional<std::string> formula2;
    std::optional<std::string> prompt_title;
    std::optional<std::string> prompt;
    std::optional<std::string> error_title;
    std::optional<std::string> error;
    bool operator==(const DataValidationRec&) const = default;
};

struct CfVo {
    std::string type;
    std::optional<std::string> val;
    std::optional<bool> gte;
    bool operator==(const CfVo&) const = default;
};

struct ColorScaleParams {
    std::vector<CfVo> cfvos;
    std::vector<styles::Color> colors;
    bool operator==(const ColorScaleParams&) const = default;
};

struct DataBarParams {
    std::vector<CfVo> cfvos;
    styles::Color color;
    std::optional<bool> show_value;
    bool operator==(const DataBarParams&) const = default;
};

struct IconSetParams {
    std::optional<std::string> icon_set;
    std::optional<bool> show_value;
    std::optional<bool> percent;
    std::optional<bool> reverse;
    bool operator==(const IconSetParams&) const = default;
};

struct CfRuleRec {
    std::string sqref;
    std::string type;
    int32_t priority = 0;
    std::optional<std::string> operator_;
    std::optional<bool> stop_if_true;
    std::optional<uint32_t> dxf_id;
    std::vector<std::string> formulas;
    std::optional<std::string> text;
    std::optional<int32_t> rank;
    std::optional<bool> percent;
    std::optional<bool> bottom;
    std::optional<bool> above_average;
    std::optional<bool> equal_average;
    std::optional<int32_t> std_dev;
    std::optional<std::string> time_period;
    std::optional<ColorScaleParams> color_scale;
    std::optional<DataBarParams> data_bar;
    std::optional<IconSetParams> icon_set;
    bool operator==(const CfRuleRec&) const = default;
};

}  // namespace tavro::turbo::meta
