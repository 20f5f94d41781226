#include "turbo/write/build/numeric_grid.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace tavro::turbo::write::build {

namespace {

template <class T>
T load_swapped(const uint8_t* p, bool swap) {
    using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    U bits;
    std::memcpy(&bits, p, sizeof bits);
    if (swap) bits = std::byteswap(bits);
    return std::bit_cast<T>(bits);
}

}  // namespace

model::NumericGrid numeric_grid(std::string sheet_name, const GridBuffer& buffer) {
    const uint64_t count = uint64_t{buffer.rows} * buffer.cols;  // at most 2^34: no overflow
    auto values = std::make_shared<std::vector<double>>(count);
    const uint8_t* src = buffer.data;
    if (buffer.width == 8) {
        if (!buffer.swapped) {
            if (count) std::memcpy(values->data(), src, count * 8);
        } else {
            for (uint64_t k = 0; k < count; ++k) (*values)[k] = load_swapped<double>(src + k * 8, true);
        }
    } else {
        for (uint64_t k = 0; k < count; ++k) (*values)[k] = load_swapped<float>(src + k * 4, buffer.swapped);
    }
    model::NumericGrid g;
    g.sheet_name = std::move(sheet_name);
    g.rows = buffer.rows;
    g.cols = buffer.cols;
    g.values = std::move(values);
    return g;
}

}  // namespace tavro::turbo::write::build
