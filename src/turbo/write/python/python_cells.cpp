#include "turbo/write/python/python_cells.hpp"

#include <algorithm>

namespace tavro::turbo::write::python {

model::Row& row_at(model::Sheet& sheet, uint32_t row) {
    auto& rows = sheet.rows;
    if (!rows.empty() && rows.back().number < row) {
        rows.emplace_back().number = row;
        return rows.back();
    }
    auto it = std::lower_bound(rows.begin(), rows.end(), row,
                               [](const model::Row& r, uint32_t n) { return r.number < n; });
    if (it != rows.end() && it->number == row) return *it;
    it = rows.insert(it, model::Row{});
    it->number = row;
    return *it;
}

model::Cell& cell_at(model::Row& row, uint32_t col) {
    auto& cells = row.cells;
    if (cells.empty() || cells.back().col < col) {
        cells.emplace_back().col = col;
        return cells.back();
    }
    auto it = std::lower_bound(cells.begin(), cells.end(), col,
                               [](const model::Cell& c, uint32_t n) { return c.col < n; });
    if (it != cells.end() && it->col == col) return *it;
    it = cells.insert(it, model::Cell{});
    it->col = col;
    return *it;
}

void set_cell(model::Sheet& sheet, uint32_t row, uint32_t col, model::CellValue value) {
    cell_at(row_at(sheet, row), col).value = std::move(value);
}

void set_cell_style(model::Sheet& sheet, uint32_t row, uint32_t col,
                    std::shared_ptr<const style_engine::StyleDesc> style) {
    cell_at(row_at(sheet, row), col).style = std::move(style);
}

}  // namespace tavro::turbo::write::python
