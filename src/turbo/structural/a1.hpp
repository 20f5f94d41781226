#pragma once
// Cells and ranges as coordinates and as A1 text. Readers of merges, tables, comments, filters
// and views keep zero-based coordinates; these helpers turn them back into the text users see.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::turbo::structural {

// The grid: rows 1 to 1,048,576, columns 1 to 16,384 (A to XFD). A reference beyond it names
// no cell.
inline constexpr uint32_t GRID_ROWS = 1'048'576;
inline constexpr uint32_t GRID_COLS = 16'384;

// A rectangle of cells, zero-based (row 0 is sheet row 1, column 0 is column A). Corners are
// kept as they were read: a reader that met "C10:A1" hands on (9, 2, 0, 0), so nothing here
// assumes first <= last.
struct CellRange {
    uint32_t first_row = 0;
    uint32_t first_col = 0;
    uint32_t last_row = 0;
    uint32_t last_col = 0;

    bool operator==(const CellRange&) const = default;
};

// Zero-based (row, column) to A1 text, e.g. (2, 1) -> "B3". No grid limit: any u32 pair has a
// text (the +1 is done in 64 bits, so the largest coordinates do not wrap to 0).
std::string a1(uint32_t row, uint32_t col);

// "B3" when both corners are the same cell, otherwise "A1:C10" (corners in stored order).
std::string range_a1(const CellRange& range);

// Column letters, the one definition of the alphabet for every reader and writer of A1 text.
//
// Most letters any 64-bit column number can need (26^14 > 2^64); grid columns need 3, and
// u32 coordinates + 1 need 7.
inline constexpr std::size_t MAX_LETTERS = 14;

// Writes the bijective base-26 letters of a one-based column number (1 -> A, 27 -> AA) into
// `out`, which must hold MAX_LETTERS bytes, and returns how many were written (0 for n == 0).
// Shared by every helper that prints a column so that there is one definition of the alphabet.
inline std::size_t write_letters(char* out, uint64_t n) {
    char rev[MAX_LETTERS];
    std::size_t len = 0;
    while (n > 0) {
        --n;
        rev[len++] = static_cast<char>('A' + n % 26);
        n /= 26;
    }
    for (std::size_t i = 0; i < len; ++i) out[i] = rev[len - 1 - i];
    return len;
}

// The one-based column number of ASCII letters in either case (A -> 1, ab -> 28). Callers check
// the shape first: letters only, at most 3 of them (so the value fits easily).
constexpr uint32_t letters_value(std::string_view letters) noexcept {
    uint32_t v = 0;
    for (char c : letters) v = v * 26 + static_cast<uint32_t>((c | 0x20) - 'a' + 1);
    return v;
}

}  // namespace tavro::turbo::structural
