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

tbb::task_arena& TaskGroup::urgent_arena() {
    // One arena for every urgent group, never destroyed (workers may still leave it at exit).
    static auto* const arena = new tbb::task_arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::high);
    return *arena;
}

ScopedLimit::ScopedLimit(std::size_t max_threads)
    : control_(tbb::global_control::max_allowed_parallelism, std::max<std::size_t>(1, max_threads)) {}

}  // namespace tavro::pool
