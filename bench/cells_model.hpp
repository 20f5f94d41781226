#pragma once
// The cells workload of bench/write_bench.py as a write model, shared by the writer's C++ benches:
// per row a number, one of 50 repeated texts, a unique text and a date.
#include <cstdint>
#include <string>

#include "turbo/write/model/model.hpp"

namespace bench {

using namespace tavro::turbo::write;

inline model::Workbook cells_model(uint32_t rows, bool shared) {
    model::Workbook wb = model::Workbook::default_();
    wb.string_mode = shared ? model::STRING_MODE_SST : model::STRING_MODE_INLINE;
    model::Sheet& sheet = wb.sheets[0];
    sheet.name = "Data";
    sheet.rows.reserve(rows);
    for (uint32_t r = 0; r < rows; ++r) {
        model::Row row;
        row.number = r + 1;
        row.cells.reserve(4);
        auto add = [&](uint32_t col, model::CellValue v) {
            model::Cell c;
            c.col = col;
            c.value = std::move(v);
            row.cells.push_back(std::move(c));
        };
        add(1, model::Number{r * 1.5});
        add(2, model::String{"cat" + std::to_string(r % 50)});
        add(3, model::String{"id-" + std::to_string(r)});
        add(4, model::Date{36526.0 + r % 3650});
        sheet.rows.push_back(std::move(row));
    }
    sheet.has_dates_or_rich_text = true;
    return wb;
}

}  // namespace bench
