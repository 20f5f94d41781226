#pragma once
// One row's layout record as the sheet data carries it on its `row` start tag. The region scan
// produces these (with the sheet_meta flag), so the type is the scan's.
#include <cstdint>
#include <optional>

namespace tavro::turbo::scan {

struct RowDim {
    uint32_t row = 1;                  // the sheet's own 1-based row number
    std::optional<double> height;      // ht
    bool hidden = false;
    uint8_t outline_level = 0;
    bool collapsed = false;
    std::optional<uint32_t> style;     // s

    bool operator==(const RowDim&) const = default;
};

}  // namespace tavro::turbo::scan
