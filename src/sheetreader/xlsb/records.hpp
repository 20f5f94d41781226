#pragma once
// The BIFF12 record stream of an xlsb part and the records our reader understands: a cursor that
// hands out one record at a time (type and body as a slice of the part), and decoders of the
// workbook, shared-strings, styles and cell records. Every count and size comes from a file that
// may be hostile: each read is range checked, and a header whose type or size runs past the part
// or overflows its 7-bit groups is an error, never a read out of bounds.
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "sheetreader/core/cells.hpp"

namespace tavro::sheetreader::xlsb {

using core::Result;

// Record types we read.
inline constexpr uint32_t REC_ROW_HDR = 0;
inline constexpr uint32_t REC_CELL_BLANK = 1;
inline constexpr uint32_t REC_CELL_RK = 2;
inline constexpr uint32_t REC_CELL_ERROR = 3;
inline constexpr uint32_t REC_CELL_BOOL = 4;
inline constexpr uint32_t REC_CELL_REAL = 5;
inline constexpr uint32_t REC_CELL_ST = 6;
inline constexpr uint32_t REC_CELL_ISST = 7;
inline constexpr uint32_t REC_FMLA_STRING = 8;
inline constexpr uint32_t REC_FMLA_NUM = 9;
inline constexpr uint32_t REC_FMLA_BOOL = 10;
inline constexpr uint32_t REC_FMLA_ERROR = 11;
// The compact forms of the seven plain cells: no column field, the cell sits right after the
// previous one in its row.
inline constexpr uint32_t REC_SHORT_BLANK = 12;
inline constexpr uint32_t REC_SHORT_ISST = 18;
inline constexpr uint32_t REC_SST_ITEM = 19;
inline constexpr uint32_t REC_NAME = 39;
inline constexpr uint32_t REC_FMT = 44;
inline constexpr uint32_t REC_XF = 47;
inline constexpr uint32_t REC_BEGIN_BUNDLE_SHS = 143;
inline constexpr uint32_t REC_END_BUNDLE_SHS = 144;
inline constexpr uint32_t REC_WB_PROP = 153;
inline constexpr uint32_t REC_BUNDLE_SH = 156;
inline constexpr uint32_t REC_SUP_BOOK_SRC = 355;
inline constexpr uint32_t REC_SUP_SELF = 357;
inline constexpr uint32_t REC_SUP_SAME = 358;
inline constexpr uint32_t REC_SUP_TABS = 359;
inline constexpr uint32_t REC_EXTERN_SHEET = 362;
inline constexpr uint32_t REC_BEGIN_FMTS = 615;
inline constexpr uint32_t REC_BEGIN_CELL_XFS = 617;
inline constexpr uint32_t REC_END_CELL_XFS = 618;
inline constexpr uint32_t REC_SUP_ADDIN = 666;

// The last row and column of the grid (0-based).
inline constexpr uint32_t MAX_ROW = 1'048'575;
inline constexpr uint32_t MAX_COL = 16'383;

struct Record {
    uint32_t type = 0;
    std::span<const uint8_t> body;
};

// Walks the records of one part in order.
class RecordReader {
public:
    explicit RecordReader(std::span<const uint8_t> part, size_t pos = 0) : part_(part), pos_(pos) {}
    // The next record; none at the clean end of the part; an error for a header that is cut
    // short, a type longer than 2 bytes or a size longer than 4, or a body past the part's end.
    Result<std::optional<Record>> next();
    size_t offset() const { return pos_; }

private:
    std::span<const uint8_t> part_;
    size_t pos_ = 0;
};

// A bounds-checked little-endian cursor over one record body.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> b) : b_(b) {}
    size_t remaining() const { return b_.size() - pos_; }
    bool skip(size_t n) {
        if (n > remaining()) return false;
        pos_ += n;
        return true;
    }
    std::optional<uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return b_[pos_++];
    }
    std::optional<uint16_t> u16() {
        if (remaining() < 2) return std::nullopt;
        const uint16_t v = static_cast<uint16_t>(b_[pos_] | (b_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::optional<uint32_t> u32() {
        if (remaining() < 4) return std::nullopt;
        const uint32_t v = uint32_t{b_[pos_]} | (uint32_t{b_[pos_ + 1]} << 8) | (uint32_t{b_[pos_ + 2]} << 16) |
                           (uint32_t{b_[pos_ + 3]} << 24);
        pos_ += 4;
        return v;
    }
    std::optional<double> f64() {
        if (remaining() < 8) return std::nullopt;
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | b_[pos_ + static_cast<size_t>(i)];
        pos_ += 8;
        return std::bit_cast<double>(bits);
    }
    // A count of UTF-16 units (4 bytes) and the units, as UTF-8; invalid UTF-16 becomes U+FFFD.
    // With `nullable`, the count 0xFFFFFFFF is the absent string (read as "").
    std::optional<std::string> wide_string(bool nullable = false);
    // `n` UTF-16 units as UTF-8.
    std::optional<std::string> utf16(size_t n);
    std::span<const uint8_t> rest() const { return b_.subspan(pos_); }

private:
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
};

// One cell record's position, style and value (Empty for a blank cell).
struct CellRecord {
    uint32_t col = 0;
    uint32_t style = 0;
    core::Value value;
};
// Decodes a cell record of type REC_CELL_BLANK..REC_SHORT_ISST; an error for a body too short for
// its fields. A compact cell takes `next_col` as its column. Shared-string cells resolve against
// `sst`; an index past its end is an error.
Result<CellRecord> decode_cell(const Record& rec, const std::vector<std::string>& sst, uint32_t next_col = 0);

// One sheet of the workbook part.
struct BundleSheet {
    std::string name;
    std::string rel_id;
    core::Visibility visible = core::Visibility::Visible;
};

// One entry of the 3-D reference table: which book and which sheets.
struct ExternSheet {
    uint32_t book = 0;
    int32_t first = 0;
    int32_t last = 0;
};
// One supporting book: this workbook, or an external one (with its sheet names when listed).
struct SupBook {
    bool self = true;
    std::vector<std::string> sheets;
};

struct RawName {
    std::string name;
    bool hidden = false;
    std::vector<uint8_t> tokens;  // the formula's token bytes
    std::vector<uint8_t> extra;   // the formula's trailing data (array constants)
};

struct WorkbookPart {
    std::vector<BundleSheet> sheets;
    bool date1904 = false;
    std::vector<RawName> names;
    std::vector<SupBook> books;
    std::vector<ExternSheet> extern_sheets;
};
Result<WorkbookPart> parse_workbook(std::span<const uint8_t> part);

// The shared strings in order, rich and phonetic runs left out of the text.
Result<std::vector<std::string>> parse_shared_strings(std::span<const uint8_t> part);

// Per cell format (by its index): whether the values shown with it are dates, and if so whether
// they are spans of time.
struct CellStyle {
    bool is_date = false;
    bool is_duration = false;
};
Result<std::vector<CellStyle>> parse_styles(std::span<const uint8_t> part);

// A sheet part's valued cells in file order, in lists read one after the other. Numbers shown
// with a date format become serials of the given date system; blank cells are left out. A cell
// before any row record, a row or column past the grid, or a record cut short is an error. A
// large part is read in stretches on the worker pool; the cells are the same on any thread count.
using SheetCells = std::vector<std::vector<core::Range::Entry>>;
Result<SheetCells> read_sheet_cells(std::span<const uint8_t> part, const std::vector<std::string>& sst,
                               const std::vector<CellStyle>& styles, bool date1904);

}  // namespace tavro::sheetreader::xlsb
