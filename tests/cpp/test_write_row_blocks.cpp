#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pool/pool.hpp"
#include "turbo/write/build/row_blocks.hpp"

using namespace tavro::turbo::write;
using build::RowBlocks;

namespace {

// Rows gathered across several blocks: every kind of record, built cells among them, rows with no
// cell (dropped, yet counted toward their block), and rows already in the sheet kept in front.
model::Sheet gather(size_t rows) {
    model::Sheet sheet;
    sheet.rows.emplace_back().number = 1;  // a row the sheet held before
    RowBlocks blocks(sheet, rows, 2);
    for (size_t i = 0; i < rows; ++i) {
        const auto n = static_cast<uint32_t>(i) + 2;
        if (i % 7 != 3) {
            blocks.value(1, RowBlocks::Number, static_cast<double>(i) + 0.5);
            blocks.text(2, "t" + std::to_string(i));
            blocks.value(3, RowBlocks::Bool, i % 2);
            model::Cell built;
            built.col = 4;
            built.value = model::Error{"#N/A"};
            if (i % 5 == 0) blocks.cell(std::move(built));
            blocks.value(5, RowBlocks::Date, 45000.0 + static_cast<double>(i));
            if (i % 3 == 0) blocks.text(6, "");
        }
        blocks.end_row(n);
    }
    blocks.finish();
    return sheet;
}

TEST(WriteRowBlocks, RowsBuiltOnThePoolAreTheRowsGiven) {
    const size_t rows = 3 * RowBlocks::BLOCK_ROWS + 17;
    for (const size_t threads : {size_t{1}, std::max<size_t>(tavro::pool::thread_count(), 4)}) {
        tavro::pool::ScopedLimit limit(threads);
        const model::Sheet sheet = gather(rows);
        size_t k = 1;
        ASSERT_EQ(sheet.rows.front().number, 1u);
        for (size_t i = 0; i < rows; ++i) {
            if (i % 7 == 3) continue;
            ASSERT_LT(k, sheet.rows.size());
            const model::Row& row = sheet.rows[k++];
            ASSERT_EQ(row.number, i + 2) << threads;
            std::vector<model::CellValue> want{model::Number{static_cast<double>(i) + 0.5},
                                               model::String{"t" + std::to_string(i)}, model::Bool{i % 2 == 1}};
            std::vector<uint32_t> cols{1, 2, 3};
            if (i % 5 == 0) want.push_back(model::Error{"#N/A"}), cols.push_back(4);
            want.push_back(model::Date{45000.0 + static_cast<double>(i)}), cols.push_back(5);
            if (i % 3 == 0) want.push_back(model::String{""}), cols.push_back(6);
            ASSERT_EQ(row.cells.size(), want.size()) << "row " << row.number;
            EXPECT_GE(row.cells.capacity(), want.size() + 2) << "room for the spare cells";
            for (size_t c = 0; c < want.size(); ++c) {
                EXPECT_EQ(row.cells[c].col, cols[c]);
                EXPECT_TRUE(row.cells[c].value == want[c]) << "row " << row.number << " col " << cols[c];
            }
        }
        EXPECT_EQ(k, sheet.rows.size());
    }
}

}  // namespace
