#include "pool/pool.hpp"

#include <algorithm>

#include <oneapi/tbb/info.h>

namespace tavro::pool {

std::size_t cpu_count() { return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())); }

std::size_t thread_count() {
    const std::size_t hw = cpu_count();
    const std::size_t limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return std::max<std::size_t>(1, std::min(hw, limit));
}

ScopedLimit::ScopedLimit(std::size_t max_threads)
    : control_(tbb::global_control::max_allowed_parallelism, std::max<std::size_t>(1, max_threads)) {}

}  // namespace tavro::pool
