#include "turbo/calc/functions/order.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <boost/unordered/unordered_flat_map.hpp>

namespace tavro::turbo::calc::functions {

bool number_less(double a, double b) noexcept { return a < b || (!std::isnan(a) && std::isnan(b)); }

uint64_t value_bits(double x) noexcept { return std::bit_cast<uint64_t>(x + 0.0); }

void Running::add(double x) noexcept {
    n += 1;
    const double d = x - mean;
    mean += d / n;
    m2 += d * (x - mean);
}

Running running_moments(std::span<const double> xs) noexcept {
    Running r;
    for (double x : xs) r.add(x);
    return r;
}

double squared_deviations(std::span<const double> xs) noexcept { return running_moments(xs).m2; }

// Linear time: only the middle one or two values are put in place, not the whole list.
CalcResult median_of(std::vector<double> xs) {
    if (xs.empty()) return std::unexpected(CalcError::Num);
    const std::size_t n = xs.size();
    const auto mid = xs.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(xs.begin(), mid, xs.end(), number_less);
    if (n % 2) return finite_number(*mid);
    const double below = *std::max_element(xs.begin(), mid, number_less);  // the largest of the lower half
    return finite_number((below + *mid) * 0.5);
}

std::optional<std::vector<double>> most_frequent(std::span<const double> xs, bool all) {
    boost::unordered_flat_map<uint64_t, uint64_t> counts;
    uint64_t best = 1;
    for (double x : xs) best = std::max(best, ++counts[value_bits(x)]);
    if (best < 2) return std::nullopt;
    std::vector<double> out;
    for (double x : xs) {
        auto it = counts.find(value_bits(x));
        if (it->second != best) continue;
        out.push_back(x);
        if (!all) break;
        it->second = 0;  // each value once
    }
    return out;
}

CalcResult percentile_inc_sorted(std::span<const double> s, double k) {
    const std::size_t n = s.size();
    if (n == 0 || !(k >= 0 && k <= 1)) return std::unexpected(CalcError::Num);
    const double h = k * static_cast<double>(n - 1);
    const auto i = static_cast<std::size_t>(std::floor(h));
    if (i + 1 >= n) return finite_number(s[i]);
    return finite_number(s[i] + (h - std::floor(h)) * (s[i + 1] - s[i]));
}

CalcResult percentile_exc_sorted(std::span<const double> s, double k) {
    const std::size_t n = s.size();
    if (n == 0) return std::unexpected(CalcError::Num);
    const double h = k * (static_cast<double>(n) + 1);
    if (!(h >= 1 && h <= static_cast<double>(n))) return std::unexpected(CalcError::Num);
    const auto j = static_cast<std::size_t>(std::floor(h));
    if (j >= n) return finite_number(s[j - 1]);
    return finite_number(s[j - 1] + (h - std::floor(h)) * (s[j] - s[j - 1]));
}

}  // namespace tavro::turbo::calc::functions
