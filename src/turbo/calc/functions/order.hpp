#pragma once
// Order statistics and moments of a list of numbers, computed by the statistical functions and
// by SUBTOTAL and AGGREGATE alike.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions {

// Mean and sum of squared deviations by the running update, one number at a time.
struct Running {
    double n = 0;
    double mean = 0;
    double m2 = 0;
    void add(double x) noexcept;
    double sample_variance() const noexcept { return m2 / (n - 1); }
};
Running running_moments(std::span<const double> xs) noexcept;
// Sum of squared deviations from the mean, by the one-pass recurrence.
double squared_deviations(std::span<const double> xs) noexcept;
// Ascending, NaN last (never compared as less than anything).
bool number_less(double a, double b) noexcept;
// The bits of x + 0.0: one key for 0 and -0, which are the same value in a cell.
uint64_t value_bits(double x) noexcept;
// The middle value (mean of the two middle values); #NUM! without values.
CalcResult median_of(std::vector<double> xs);
// The most frequent values: bitwise identity (0 and -0 differ), counted with a hash map. The
// first in data order with the top count, or (all) every such value in first-occurrence
// order; nothing when no value occurs twice.
std::optional<std::vector<double>> most_frequent(std::span<const double> xs, bool all);
// Percentiles of ascending values. Inclusive: k from 0 to 1. Exclusive: the rank k x (n + 1)
// from 1 to n, both ends accepted (they give the smallest and largest values).
CalcResult percentile_inc_sorted(std::span<const double> sorted, double k);
CalcResult percentile_exc_sorted(std::span<const double> sorted, double k);

}  // namespace tavro::turbo::calc::functions
