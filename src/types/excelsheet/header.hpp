#pragma once
// How the columns of a sheet or table get their names: from no header row (every row of the
// range is data), from one row of the range, or from names the caller gives (no row is a header).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavro::types::excelsheet {

struct Header {
    struct NoHeader {};
    struct Row {
        uint64_t row;  // 0-based row of the cell range
    };
    struct Names {
        std::vector<std::string> names;
    };
    std::variant<NoHeader, Row, Names> value = Row{0};
};

}  // namespace tavro::types::excelsheet
