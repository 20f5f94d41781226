#include "grid/cell.hpp"

#include <charconv>

namespace tavro::grid {

namespace {

std::size_t count_letters(std::string_view s, std::size_t from) {
    std::size_t i = from;
    while (i < s.size() && is_ascii_letter(s[i])) ++i;
    return i - from;
}

// Writes the A1 text of a zero-based cell into a fixed buffer and returns the new end. A u32
// cell needs at most 7 letters + 10 digits + 2 markers.
char* put_a1(char* p, char* end, uint32_t row, uint32_t col, bool row_abs = false, bool col_abs = false) {
    if (col_abs) *p++ = '$';
    p += write_letters(p, uint64_t{col} + 1);
    if (row_abs) *p++ = '$';
    return std::to_chars(p, end, uint64_t{row} + 1).ptr;
}

// Row digits of a formula side: 1-9 first, digits after. False when malformed; `off_grid` set
// for a well-formed number past the last row.
bool read_row_digits(std::string_view s, uint32_t& row, bool& off_grid, LeadingZeros zeros) {
    if (s.empty()) return false;
    if (zeros == LeadingZeros::Refuse && s[0] == '0') return false;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_ascii_digit(c)) return false;
        const auto d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (v == 0) return false;
    if (v > MAX_ROWS) {
        off_grid = true;
        return true;
    }
    row = static_cast<uint32_t>(v - 1);
    return true;
}

Side read_side_with(std::string_view s, LeadingZeros zeros) noexcept {
    Side out;
    std::size_t i = 0;
    if (i < s.size() && s[i] == '$') {
        out.cell.col_abs = true;
        ++i;
    }
    const std::size_t nl = count_letters(s, i);
    const std::string_view letters = s.substr(i, nl);
    i += nl;
    if (i < s.size() && s[i] == '$') {
        out.cell.row_abs = true;
        ++i;
    }
    const std::string_view digits = s.substr(i);
    if (nl > MAX_COL_LETTERS) return out;
    if (nl > 0) {
        const uint32_t number = *letters_number(letters);
        if (number > MAX_COLS) out.off_grid = true;
        else out.cell.col = number - 1;
    }
    if (nl > 0 && !digits.empty()) {
        if (!read_row_digits(digits, out.cell.row, out.off_grid, zeros)) {
            out.off_grid = false;
            return out;
        }
        out.shape = Side::Shape::Cell;
        return out;
    }
    if (nl == 0) {
        // A lone "$" before digits marks the row, not a column.
        if (out.cell.col_abs) {
            out.cell.row_abs = true;
            out.cell.col_abs = false;
        }
        if (!read_row_digits(digits, out.cell.row, out.off_grid, zeros)) return out;
        out.shape = Side::Shape::Row;
        return out;
    }
    // Letters alone: a "$" after them has no row to stand before.
    if (out.cell.row_abs) {
        out.off_grid = false;
        return out;
    }
    out.shape = Side::Shape::Col;
    return out;
}

// Lenient row: optional '+', decimal digits only, 1..UINT32_MAX; anything else reads as 0.
uint32_t lenient_row(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_ascii_digit(c)) return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return 0;
    }
    return v == 0 ? 0 : static_cast<uint32_t>(v - 1);
}

}  // namespace

std::string number_letters(uint64_t number) {
    char buf[MAX_LETTERS];
    return std::string(buf, write_letters(buf, number));
}

std::string column_letters(uint32_t col) { return number_letters(uint64_t{col} + 1); }

void append_column_letters(std::string& out, uint32_t col) {
    char buf[MAX_LETTERS];
    out.append(buf, write_letters(buf, uint64_t{col} + 1));
}

std::string a1(uint32_t row, uint32_t col) {
    char buf[48];
    char* end = put_a1(buf, buf + sizeof buf, row, col);
    return std::string(buf, end);
}

std::string a1(const Cell& c) {
    char buf[48];
    char* end = put_a1(buf, buf + sizeof buf, c.row, c.col, c.row_abs, c.col_abs);
    return std::string(buf, end);
}

void append_a1(std::string& out, const Cell& c) {
    char buf[48];
    char* end = put_a1(buf, buf + sizeof buf, c.row, c.col, c.row_abs, c.col_abs);
    out.append(buf, end);
}

std::string range_a1(const Rect& r) {
    char buf[96];
    char* p = put_a1(buf, buf + sizeof buf, r.first_row, r.first_col);
    if (!r.single()) {
        *p++ = ':';
        p = put_a1(p, buf + sizeof buf, r.last_row, r.last_col);
    }
    return std::string(buf, p);
}

std::string area_a1(const Cell& first, const Cell& last) {
    std::string out = a1(first);
    out.push_back(':');
    append_a1(out, last);
    return out;
}

std::string rows_a1(uint32_t first_row, uint32_t last_row, bool first_abs, bool last_abs) {
    std::string out = first_abs ? "$" : "";
    out += std::to_string(uint64_t{first_row} + 1);
    out += last_abs ? ":$" : ":";
    out += std::to_string(uint64_t{last_row} + 1);
    return out;
}

std::string cols_a1(uint32_t first_col, uint32_t last_col, bool first_abs, bool last_abs) {
    std::string out = first_abs ? "$" : "";
    append_column_letters(out, first_col);
    out += last_abs ? ":$" : ":";
    append_column_letters(out, last_col);
    return out;
}

Side read_side(std::string_view text) noexcept { return read_side_with(text, LeadingZeros::Refuse); }

std::optional<Cell> parse_cell(std::string_view text, LeadingZeros zeros) noexcept {
    const Side s = read_side_with(text, zeros);
    if (s.shape != Side::Shape::Cell || s.off_grid) return std::nullopt;
    return s.cell;
}

std::optional<Rect> parse_range(std::string_view text, LeadingZeros zeros) noexcept {
    const std::size_t colon = text.find(':');
    std::string_view left = text, right = text;
    if (colon != std::string_view::npos) {
        if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
        left = text.substr(0, colon);
        right = text.substr(colon + 1);
    }
    const auto a = parse_cell(left, zeros);
    if (!a) return std::nullopt;
    const auto b = colon == std::string_view::npos ? a : parse_cell(right, zeros);
    if (!b) return std::nullopt;
    return Rect{a->row, a->col, b->row, b->col}.ordered();
}

Cell parse_cell_lenient(std::string_view s) noexcept {
    Cell out;
    std::size_t i = 0;
    if (i < s.size() && s[i] == '$') ++i;
    const std::size_t nl = count_letters(s, i);
    if (nl >= 1 && nl <= MAX_COL_LETTERS) out.col = *letters_number(s.substr(i, nl)) - 1;
    i += nl;
    if (nl > 0 && i < s.size() && s[i] == '$') ++i;
    out.row = lenient_row(s.substr(i));
    return out;
}

Rect parse_range_lenient(std::string_view text) noexcept {
    const std::size_t colon = text.find(':');
    const std::string_view left = colon == std::string_view::npos ? text : text.substr(0, colon);
    const std::string_view right = colon == std::string_view::npos ? text : text.substr(colon + 1);
    const Cell a = parse_cell_lenient(left);
    const Cell b = parse_cell_lenient(right);
    return Rect{a.row, a.col, b.row, b.col};
}

std::optional<std::pair<uint32_t, uint32_t>> parse_cell_loose(std::string_view s, Markers markers) noexcept {
    std::size_t i = 0;
    const bool dollars = markers == Markers::Accept;
    if (dollars && i < s.size() && s[i] == '$') ++i;
    const std::size_t nl = count_letters(s, i);
    const auto col = letters_number(s.substr(i, nl));
    if (!col) return std::nullopt;
    i += nl;
    if (dollars && i < s.size() && s[i] == '$') ++i;
    std::string_view digits = s.substr(i);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t row = 0;
    for (const char c : digits) {
        if (!is_ascii_digit(c)) return std::nullopt;
        row = row * 10 + static_cast<uint64_t>(c - '0');
        if (row > UINT32_MAX) return std::nullopt;
    }
    return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(row), *col};
}

bool looks_like_a1(std::string_view s) noexcept {
    const std::size_t nl = count_letters(s, 0);
    if (nl == 0 || nl > MAX_COL_LETTERS || nl == s.size()) return false;
    for (std::size_t j = nl; j < s.size(); ++j)
        if (!is_ascii_digit(s[j])) return false;
    return true;
}

bool looks_like_r1c1(std::string_view s) noexcept {
    std::size_t i = 0;
    auto part = [&](char letter) {
        if (i < s.size() && (s[i] | 0x20) == letter) {
            ++i;
            while (i < s.size() && is_ascii_digit(s[i])) ++i;
            return true;
        }
        return false;
    };
    const bool r = part('r');
    const bool c = part('c');
    return (r || c) && i == s.size();
}

std::string r1c1(int64_t row, int64_t col, bool row_abs, bool col_abs) {
    std::string out = row_abs ? "R" + std::to_string(row) : "R[" + std::to_string(row) + "]";
    out += col_abs ? "C" + std::to_string(col) : "C[" + std::to_string(col) + "]";
    return out;
}

}  // namespace tavro::grid
