#pragma once
// The fast reader's entry points: open a package, list its sheets, and load one sheet under a
// feature mask into plain owned records. A load reads the whole file once, parses the shared
// parts it needs, scans the sheet's data in parallel into Arrow columns and runs only the
// feature reads the mask asks for. Nothing is cached between calls, so every call may run on
// any thread, and the Python layer runs a load with the interpreter lock released.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/array.hpp"
#include "turbo/error.hpp"
#include "turbo/feature_records.hpp"
#include "turbo/meta/props.hpp"
#include "turbo/meta/row_dim.hpp"
#include "turbo/scan/formula_column.hpp"
#include "turbo/scan/region.hpp"
#include "turbo/structural/a1.hpp"
#include "turbo/structural/workbook.hpp"

namespace tavro::turbo {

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

// The bit of one feature name ("values", "styles", … "images"), or ALL for "all"; absent for
// anything else. Names match exactly, case-sensitively.
std::optional<uint32_t> feature_bit(std::string_view name);

// One loaded sheet. The owning fields are declared in the order they are released; an optional
// list is absent when its feature was not requested and present (possibly empty) when it was.
struct TurboSheet {
    std::string name;
    std::vector<std::string> column_names;
    std::vector<arrow::Array> arrays;
    std::optional<std::vector<arrow::Array>> style_indices;  // UInt32 per column, "styles"
    std::optional<scan::FormulaColumn> formulas;             // "formulas", when the data was scanned
    std::vector<scan::CellError> cell_errors;

    std::optional<std::vector<structural::CellRange>> merges;
    std::optional<std::vector<structural::Table>> tables;
    std::optional<std::vector<structural::Hyperlink>> hyperlinks;
    std::optional<structural::SheetComments> comments;
    std::optional<std::vector<structural::ThreadedComment>> threaded_comments;
    std::optional<std::vector<structural::ChartMeta>> charts;
    std::optional<std::vector<structural::ImageMeta>> images;
    std::optional<std::vector<structural::PivotTableMeta>> pivots;
    std::optional<std::vector<meta::RowDim>> row_dimensions;
    std::optional<std::vector<meta::ColDim>> column_dimensions;
    std::optional<meta::AutoFilterMeta> auto_filter;
    std::optional<meta::SheetProtectionMeta> protection;
    std::optional<meta::PageSetupMeta> page_setup;
    std::optional<meta::HeaderFooterMeta> header_footer;
    std::optional<std::string> code_name;
    std::optional<std::string> tab_color;
    std::optional<std::vector<meta::DataValidationRec>> data_validations;
    std::optional<std::vector<meta::CfRuleRec>> conditional_formatting;

    size_t nrows = 0;  // data rows, header excluded; 0 when the sheet was not scanned
    size_t ncols = 0;
    bool is_chartsheet = false;
    uint8_t state = 0;  // 0 visible, 1 hidden, 2 veryHidden
    std::optional<meta::PageMarginsMeta> page_margins;
    std::optional<meta::SheetFormat> sheet_format;
    std::optional<meta::SheetViewMeta> sheet_view;
    std::optional<meta::PrintOptionsMeta> print_options;
};

// The result of one load: the requested sheet and the workbook-level results the mask asked for.
struct TurboWorkbook {
    std::vector<TurboSheet> sheets;  // exactly one after a successful load
    std::optional<std::vector<structural::DefinedName>> defined_names;  // "defined_names"
    bool date1904 = false;                                              // always read
    std::optional<styles::StyleTable> styles;                           // "styles" or "cond_format"
    std::optional<meta::WorkbookProps> workbook_props;                  // "workbook_meta"
    std::optional<std::vector<structural::Person>> persons;             // "comments"
    std::optional<structural::VbaProject> vba_project;                  // "vba"
};

// A sheet record without scanned data (chartsheets, worksheets without sheet data): no columns,
// every plain feature record absent, and each list feature of the mask present and empty.
TurboSheet empty_sheet(std::string name, uint8_t state, bool is_chartsheet, Features mask);

// The whole file, refused when it is an encrypted (password-protected) OLE package. Any other
// content comes back unchanged; a file that is no ZIP package fails at its first entry lookup.
error::Result<std::vector<uint8_t>> open_package_bytes(const std::string& path);

// The sheet names in workbook order, chartsheets included. Takes no password despite its name:
// encrypted packages are refused.
error::Result<std::vector<std::string>> list_sheet_names_with_password(const std::string& path);

// Loads the sheet at 0-based workbook position `index` under `mask`.
error::Result<TurboWorkbook> read_workbook_turbo_filtered(const std::string& path, Features mask, size_t index);

// The package entry of a sheet: its relationship's target resolved against "xl/" when the
// workbook relationships know its id (whatever the relationship's kind), otherwise the
// conventional "xl/worksheets/sheet{index + 1}.xml".
std::string resolve_sheet_path(const structural::SheetMeta& sheet, size_t index, const structural::RelMap& rels);

}  // namespace tavro::turbo
