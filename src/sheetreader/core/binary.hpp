#pragma once
// What the two binary formats (xls and xlsb) encode alike: RK numbers, error bytes and the
// numbers of built-in functions in formula tokens.
#include <bit>
#include <cstdint>
#include <string_view>
#include <variant>

#include "sheetreader/core/cells.hpp"

namespace tavro::sheetreader::core {

// An RK number: a 30-bit integer or the high 30 bits of a double, optionally divided by 100.
// Integers not divided stay integers. Inline: it runs once per number cell.
inline std::variant<int64_t, double> decode_rk(uint32_t rk) {
    const bool x100 = rk & 1u;
    if (rk & 2u) {
        const int64_t n = static_cast<int32_t>(rk) >> 2;  // arithmetic shift keeps the sign
        if (!x100) return n;
        return static_cast<double>(n) / 100.0;
    }
    const double d = std::bit_cast<double>(uint64_t{rk & 0xFFFFFFFCu} << 32);
    return x100 ? d / 100.0 : d;
}

// The cell error a one-byte error code names; Unknown for any other byte.
ErrorCode error_from_byte(uint8_t code);

struct BuiltinFunction {
    uint16_t id = 0;
    std::string_view name;
    int8_t arity = -1;  // -1: the call carries its own argument count
};

// The function with that number, or null for a number no built-in function has.
const BuiltinFunction* builtin_function(uint16_t id);

}  // namespace tavro::sheetreader::core
