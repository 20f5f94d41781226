// RAND and RANDBETWEEN: SplitMix64 over one process-wide counter.
#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "turbo/calc/functions/math/detail.hpp"
#include "turbo/calc/functions/math/scalar.hpp"

namespace tavro::turbo::calc::functions::math {

std::atomic<uint64_t> RAND_SEED{RAND_SEED_START};

double draw() noexcept {
    uint64_t z = RAND_SEED.fetch_add(RAND_SEED_START, std::memory_order_relaxed);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

CalcResult rand(const EvalContext&, std::span<const FuncArg>) { return CalcValue::number(draw()); }

// A whole number from the smallest whole number at or above bottom to the largest at or below
// top; TRUE and FALSE are refused. A failed call draws nothing.
CalcResult randbetween(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double bottom, number_arg_no_bool(ctx, args[0]));
    TAVRO_ASSIGN_OR_RETURN(double top, number_arg_no_bool(ctx, args[1]));
    const double lo = std::ceil(bottom), hi = std::floor(top);
    if (lo > hi || !std::isfinite(hi - lo + 1)) return std::unexpected(CalcError::Num);
    // For spans beyond 2^53 the product may round up to the span itself: stay at or below hi.
    return detail::finite_number(std::min(hi, lo + std::floor((hi - lo + 1) * draw())));
}

}  // namespace tavro::turbo::calc::functions::math
