#include "turbo/structural/a1.hpp"

#include <charconv>

namespace tavro::turbo::structural {

namespace {

// Writes the A1 text of a zero-based cell into a fixed buffer and returns the new end. A u32
// cell needs at most 7 letters + 10 digits.
char* put_a1(char* p, char* end, uint32_t row, uint32_t col) {
    p += write_letters(p, uint64_t{col} + 1);
    return std::to_chars(p, end, uint64_t{row} + 1).ptr;
}

}  // namespace

std::string a1(uint32_t row, uint32_t col) {
    char buf[48];
    char* end = put_a1(buf, buf + sizeof buf, row, col);
    return std::string(buf, end);
}

std::string range_a1(const CellRange& r) {
    char buf[96];
    char* p = put_a1(buf, buf + sizeof buf, r.first_row, r.first_col);
    if (r.first_row != r.last_row || r.first_col != r.last_col) {
        *p++ = ':';
        p = put_a1(p, buf + sizeof buf, r.last_row, r.last_col);
    }
    return std::string(buf, p);
}

}  // namespace tavro::turbo::structural
