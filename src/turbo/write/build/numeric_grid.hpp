#pragma once
// A two-dimensional block of floats in memory (a NumPy array's buffer) copied into the write
// model's numeric grid, the one-sheet fast path.
#include <cstdint>
#include <string>

#include "turbo/write/model/model.hpp"

namespace tavro::turbo::write::build {

// `rows` x `cols` values in row order at `data`, each `width` bytes (8: float64, 4: float32),
// byte-swapped when `swapped`. The caller has checked the shape against the grid and that the
// buffer holds rows * cols values.
struct GridBuffer {
    const uint8_t* data = nullptr;
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint8_t width = 8;
    bool swapped = false;
};

model::NumericGrid numeric_grid(std::string sheet_name, const GridBuffer& buffer);

}  // namespace tavro::turbo::write::build
