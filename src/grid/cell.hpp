#pragma once
// Cells, rectangles and their texts: column letters, A1 cells and ranges with their `$` markers,
// and the R1C1 forms. Every reader and writer of reference text goes through these, so the
// alphabet and the grid's edges are defined once.
//
// Coordinates are zero-based (row 0 is sheet row 1, column 0 is column A) unless a name says
// "number", which is one-based (column number 1 is A).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavro::grid {

// The sheet: rows 1 to 1,048,576, columns A to XFD.
inline constexpr uint32_t MAX_ROWS = 1'048'576;
inline constexpr uint32_t MAX_COLS = 16'384;
// Letters of the last column, XFD.
inline constexpr std::size_t MAX_COL_LETTERS = 3;
// Most letters any 64-bit column number can need (26^14 > 2^64); grid columns need 3, and
// u32 coordinates + 1 need 7.
inline constexpr std::size_t MAX_LETTERS = 14;

// One cell, zero-based, with the `$` markers of its text.
struct Cell {
    uint32_t row = 0;
    uint32_t col = 0;
    bool row_abs = false;
    bool col_abs = false;

    bool operator==(const Cell&) const = default;
};

// A rectangle of cells, zero-based and inclusive. Corners are kept as given: a reader that met
// "C10:A1" may hand on (9, 2, 0, 0); `ordered()` gives the top-left / bottom-right form.
struct Rect {
    uint32_t first_row = 0;
    uint32_t first_col = 0;
    uint32_t last_row = 0;
    uint32_t last_col = 0;

    bool operator==(const Rect&) const = default;

    constexpr Rect ordered() const noexcept {
        return {first_row < last_row ? first_row : last_row, first_col < last_col ? first_col : last_col,
                first_row < last_row ? last_row : first_row, first_col < last_col ? last_col : first_col};
    }
    constexpr bool contains(uint32_t row, uint32_t col) const noexcept {
        const Rect o = ordered();
        return row >= o.first_row && row <= o.last_row && col >= o.first_col && col <= o.last_col;
    }
    constexpr bool single() const noexcept { return first_row == last_row && first_col == last_col; }
};

constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// ---- column letters ----------------------------------------------------------------------

// Writes the upper-case letters of a one-based column number (1 -> A, 27 -> AA) into `out` and
// returns how many were written (0 for n == 0). `out` needs room for the letters only:
// MAX_LETTERS bytes always do, 3 for numbers up to 18,278 (ZZZ), 4 up to 475,254 (ZZZZ). No
// grid limit: any 64-bit number has letters.
inline std::size_t write_letters(char* out, uint64_t number) noexcept {
    char rev[MAX_LETTERS];
    std::size_t len = 0;
    while (number > 0) {
        --number;
        rev[len++] = static_cast<char>('A' + number % 26);
        number /= 26;
    }
    for (std::size_t i = 0; i < len; ++i) out[i] = rev[len - 1 - i];
    return len;
}

// The letters of a one-based column number ("" for 0, "XFD" for 16,384, "XFE" past the grid).
std::string number_letters(uint64_t number);
// The letters of a zero-based column (0 -> "A"); no grid limit.
std::string column_letters(uint32_t col);
void append_column_letters(std::string& out, uint32_t col);

// The one-based number of 1 to 3 ASCII letters in either case (A -> 1, ab -> 28, ZZZ -> 18,278),
// not checked against the grid; none for no letters, more than 3 or any other byte. A column
// past XFD is thus told apart from text that is no column at all.
constexpr std::optional<uint32_t> letters_number(std::string_view letters) noexcept {
    if (letters.empty() || letters.size() > MAX_COL_LETTERS) return std::nullopt;
    uint32_t v = 0;
    for (char c : letters) {
        if (!is_ascii_letter(c)) return std::nullopt;
        v = v * 26 + static_cast<uint32_t>((c | 0x20) - 'a' + 1);
    }
    return v;
}

// The one-based number of ASCII letters of any count (either case), for stores wider than the
// sheet: none for no letters, any other byte, or a value past `max` (checked as it grows, so
// never a wrapped number).
constexpr std::optional<uint64_t> letters_number_within(std::string_view letters, uint64_t max) noexcept {
    if (letters.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : letters) {
        if (!is_ascii_letter(c)) return std::nullopt;
        v = v * 26 + static_cast<uint64_t>((c | 0x20) - 'a' + 1);
        if (v > max) return std::nullopt;
    }
    return v;
}

// The zero-based column of 1 to 3 letters on the grid (A to XFD, either case); none otherwise.
constexpr std::optional<uint32_t> parse_column(std::string_view letters) noexcept {
    const auto n = letters_number(letters);
    if (!n || *n > MAX_COLS) return std::nullopt;
    return *n - 1;
}

// The column as writers spell it, for a reader's hot loop: the one to three capitals at `p`
// (four bytes readable), their count in `len`. Gives what parse_column gives for those letters;
// none when `p` starts with no capital, another letter follows the capitals (a fourth, a small
// one) or the column lies past the grid; parse_column then settles it.
constexpr std::optional<uint32_t> capitals_column(const char* p, size_t& len) noexcept {
    uint32_t col = static_cast<uint8_t>(p[0] - 'A');
    if (col >= 26) return std::nullopt;
    len = 1;
    for (; len < MAX_COL_LETTERS; ++len) {
        const uint32_t d = static_cast<uint8_t>(p[len] - 'A');
        if (d >= 26) break;
        col = (col + 1) * 26 + d;
    }
    if (is_ascii_letter(p[len]) || col >= MAX_COLS) return std::nullopt;
    return col;
}

// ---- A1 text -----------------------------------------------------------------------------

// Zero-based (row, column) as A1 text, (2, 1) -> "B3". No grid limit (the +1 is done in 64
// bits, so the largest coordinates do not wrap to 0).
std::string a1(uint32_t row, uint32_t col);
// The cell with its `$` markers: "$B$3", "B$3".
std::string a1(const Cell& cell);
void append_a1(std::string& out, const Cell& cell);
// "B3" when both corners are the same cell, otherwise "A1:C10" (corners in stored order).
std::string range_a1(const Rect& rect);
// Both corners always, with the markers of each: "$A$1:B2"; "A1:A1" for one cell.
std::string area_a1(const Cell& first, const Cell& last);
// Whole rows "3:5" and whole columns "B:D", zero-based, with optional `$` before each side.
std::string rows_a1(uint32_t first_row, uint32_t last_row, bool first_abs = false, bool last_abs = false);
std::string cols_a1(uint32_t first_col, uint32_t last_col, bool first_abs = false, bool last_abs = false);

// The row digits of a strict cell: whether a leading zero ("A01") is accepted. Typed keys and
// package attributes take it; formula text does not.
enum class LeadingZeros : uint8_t { Accept, Refuse };

// What one side of a reference reads as, before the grid is consulted: a cell ("$B$3"), a
// whole row ("5", "$5"), a whole column ("C", "$C"), or nothing. `off_grid` marks a
// well-formed side whose column is past XFD or whose row is past 1,048,576 (its coordinate is
// then left 0). More than 3 letters, a leading zero, a `$` after bare letters or any other byte
// is Malformed.
struct Side {
    enum class Shape : uint8_t { Cell, Row, Col, Malformed };
    Shape shape = Shape::Malformed;
    bool off_grid = false;
    Cell cell;  // the coordinates and markers the shape has
};
Side read_side(std::string_view text) noexcept;

// Strict cell: optional `$`, 1-3 letters (either case), optional `$`, digits and nothing else,
// on the grid. Zero-based, with its markers.
std::optional<Cell> parse_cell(std::string_view text, LeadingZeros zeros = LeadingZeros::Accept) noexcept;

// Strict cell or range: one cell, or two joined by exactly one `:`, each strict and on the
// grid. Ordered (first <= last on each axis), zero-based; one cell gives equal corners.
std::optional<Rect> parse_range(std::string_view text, LeadingZeros zeros = LeadingZeros::Accept) noexcept;

// Lenient cell for package attributes and anchors, which must never stop a load: `$` markers
// skipped; a column of 0 or more than 3 letters reads as 0; the row is the decimal after the
// letters (an optional '+'), and an empty, malformed, zero or overflowing row reads as 0. No
// grid limit. Returns (row, column) zero-based.
Cell parse_cell_lenient(std::string_view text) noexcept;
// Lenient range: "A1:C10" -> (0, 0, 9, 2), "B3" -> (2, 1, 2, 1); corners as written.
Rect parse_range_lenient(std::string_view text) noexcept;

// A cell as a caller of the write API types it, one-based: optional `$` before the letters and
// before the row where `markers` allows them, 1-3 letters (either case; not checked against the
// grid, so XFE1 is column 16,385), an optional '+', and a decimal row of at most UINT32_MAX
// (0 included, for the caller to refuse in its own words). Returns (row, column number); none
// for any other text.
enum class Markers : bool { Refuse, Accept };
std::optional<std::pair<uint32_t, uint32_t>> parse_cell_loose(std::string_view text, Markers markers) noexcept;

// Whether text has the shape of an A1 cell: 1-3 ASCII letters then one or more digits, nothing
// else, on the grid or not ("A1", "xfd9", "ZZZ0"). Such a text cannot stand alone as a name.
bool looks_like_a1(std::string_view text) noexcept;

// ---- R1C1 text ---------------------------------------------------------------------------

// Whether text reads as R1C1 notation in either case: R, C, R3, C12, RC, R1C1, rc2.
bool looks_like_r1c1(std::string_view text) noexcept;

// One-based row and column numbers as R1C1 text: an absolute part is R3 / C4, a relative one
// R[3] / C[4] (the offset as given).
std::string r1c1(int64_t row, int64_t col, bool row_abs, bool col_abs);

}  // namespace tavro::grid
