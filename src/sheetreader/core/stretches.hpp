#pragma once
// How many stretches a sheet's bytes are cut into to be read on the worker pool: a few per
// thread, so that uneven stretches balance, each at least `min_bytes` long; one (the whole read
// in one pass) on a single thread, where cutting only costs.
#include <algorithm>
#include <cstddef>

#include "pool/pool.hpp"

namespace tavro::sheetreader::core {

inline constexpr size_t STRETCHES_PER_THREAD = 4;

inline size_t stretch_count(size_t bytes, size_t min_bytes) {
    const size_t threads = pool::thread_count();
    if (threads <= 1 || min_bytes == 0) return 1;
    return std::max<size_t>(1, std::min(threads * STRETCHES_PER_THREAD, bytes / min_bytes));
}

}  // namespace tavro::sheetreader::core
