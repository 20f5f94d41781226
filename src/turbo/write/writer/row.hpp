#pragma once
// One model row as a row element of sheetData, with its cells.
#include <cstdint>
#include <string>

#include "turbo/write/model/model.hpp"

namespace tavro::turbo::write::writer {

// How the cells of one sheet are written, and what the row writer reports back.
struct RowContext {
    model::SstBuilder& sst;
    bool shared = false;       // plain strings go to the shared-strings table
    bool emit_cached = true;   // formula cells carry their cached values
    bool prebuilt = false;     // the table holds every text already: look up, never intern
    bool date1904 = false;     // date serials are stored in the 1904 system
    // Dates before the date system's first day, written as their ISO text instead.
    uint64_t dates_as_text = 0;
};

// Appends the row element (or nothing for a row with no cells, height, style or hidden flag).
// Non-finite numbers: NaN leaves the cell empty, an infinity becomes the error #NUM!.
void write_row(std::string& out, const model::Row& row, RowContext& ctx);

// Whether the row writes a row element.
bool row_present(const model::Row& row);

}  // namespace tavro::turbo::write::writer
