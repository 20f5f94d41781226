#pragma once
// A workbook opened by read_excel: the sheet list, where it came from, and the opened book.
// Loading a sheet reads its range (the caller may release the interpreter lock for that) and
// then builds the sheet; the eager path does both and converts in one go.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrow/array.hpp"
#include "data/arrow_columns.hpp"
#include "error/error.hpp"
#include "sheetreader/core/book.hpp"
#include "types/excelreader/options.hpp"
#include "types/excelsheet/excel_sheet.hpp"
#include "types/exceltable/excel_table.hpp"
#include "types/idx_or_name.hpp"

namespace tavro::types::excelreader {

using DefinedName = sheetreader::core::DefinedName;
using idx_or_name::IdxOrName;

// "DefinedName<{name} ({formula})>", the formula cut to its first 10 bytes plus "..." when it
// has at least 10 and the cut falls between two characters.
std::string defined_name_repr(const DefinedName& d);

class ExcelReader {
public:
    static Result<ExcelReader> try_from_path(const std::string& path);
    // A file read already: the format is chosen by `path` as try_from_path does.
    static Result<ExcelReader> try_from_file_contents(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                                      const std::string& path);
    static Result<ExcelReader> try_from_bytes(std::vector<uint8_t> bytes);

    const std::vector<sheetreader::core::SheetInfo>& sheets() const { return sheets_; }
    const std::string& source() const { return source_; }
    bool is_xlsx() const { return book_->format() == sheetreader::core::Format::Xlsx; }

    std::vector<std::string> sheet_names() const;
    // The sheet an index or a name designates; an index past the end or an unknown name is the
    // sheet-not-found kind with a line saying what the workbook has.
    Result<sheetreader::core::SheetInfo> find_sheet_meta(const IdxOrName& which) const;
    // The same as the sheet's position in sheets(): an index always means that sheet, even when
    // an earlier sheet has the same name; a name means the first sheet of that name.
    Result<size_t> find_sheet(const IdxOrName& which) const;

    // The range of the sheet at `index` under the options' header-row option, strings owned by
    // the cells (or, with `referencing`, left as shared-string references; xlsx only).
    Result<data::ExcelSheetData> read_range(size_t index, const LoadSheetOrTableOptions& options, bool referencing);
    // A loaded sheet from its range: header, columns, window and dtypes.
    static Result<excelsheet::ExcelSheet> build_sheet(const sheetreader::core::SheetInfo& sheet,
                                                      data::ExcelSheetData data, LoadSheetOrTableOptions options);
    // read_range and build_sheet, then the record batch at once; xlsx strings stay shared.
    Result<arrow::RecordBatch> load_sheet_eager(size_t index, LoadSheetOrTableOptions options,
                                                std::vector<data::DTypePromotion>& promotions);

    // Tables (xlsx only): every table's name, or those of one sheet, in the workbook's order.
    Result<std::vector<std::string>> table_names(const std::optional<std::string>& sheet_name);
    Result<exceltable::ExcelTable> load_table(const std::string& name, LoadSheetOrTableOptions options);

    const std::vector<DefinedName>& defined_names() const { return book_->defined_names(); }

private:
    ExcelReader(std::vector<sheetreader::core::SheetInfo> sheets, std::string source,
                std::unique_ptr<sheetreader::core::Book> book)
        : sheets_(std::move(sheets)), source_(std::move(source)), book_(std::move(book)) {}

    Result<void> require_tables() const;
    static Result<ExcelReader> opened_at(Result<std::unique_ptr<sheetreader::core::Book>> book_or_error,
                                         const std::string& path);

    std::vector<sheetreader::core::SheetInfo> sheets_;
    std::string source_;
    std::unique_ptr<sheetreader::core::Book> book_;
};

}  // namespace tavro::types::excelreader
