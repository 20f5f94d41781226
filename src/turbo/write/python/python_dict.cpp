#include "turbo/write/python/python_dict.hpp"

namespace tavro::turbo::write::python {

void check_row(uint32_t row, const std::string& where) { check_grid_position(row, 1, where); }
void check_col(uint32_t col, const std::string& where) { check_grid_position(1, col, where); }

uint32_t row0_to_1(uint32_t row, const std::string& where) {
    // A 0-based row at the top of the 32-bit range would wrap to 0; report it as past the grid.
    const uint32_t one = row >= MAX_ROWS ? UINT32_MAX : row + 1;
    check_row(one, where);
    return one;
}
uint32_t col0_to_1(uint32_t col, const std::string& where) {
    const uint32_t one = col >= MAX_COLS ? UINT32_MAX : col + 1;
    check_col(one, where);
    return one;
}

}  // namespace tavro::turbo::write::python
