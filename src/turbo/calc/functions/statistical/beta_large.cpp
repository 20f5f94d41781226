// The regularised incomplete beta function for shapes beyond the reach of the continued
// fraction: binomial and negative binomial distributions with counts in the billions.
//
// Temme's uniform asymptotic expansion, to its first correction: with s = a + b, mu = a / s and
// eta the signed root of -2 (mu ln(x / mu) + (1 - mu) ln((1 - x) / (1 - mu))),
//     I_x(a, b) = Phi(eta sqrt(s)) - phi(eta sqrt(s)) / sqrt(s) * c0,
//     c0 = sqrt(mu (1 - mu)) / (x - mu) - 1 / eta,
// whose neglected terms are smaller by a factor of the order of 1 / min(a, b). From shapes of
// a million on it agrees with high-precision values to some 5E-11 of the smaller tail, while the
// continued fraction drifts there (a few 1E-9 at 1E10) and gives up beyond 1E11 or so.
#include <algorithm>
#include <cmath>

#include "turbo/calc/functions/statistical/special.hpp"
#include "turbo/calc/functions/statistical/statistical.hpp"

namespace tavro::turbo::calc::functions::statistical {

namespace {

constexpr double LARGE_SHAPE = 1e6;

double beta_uniform(double a, double b, double x, double y) noexcept {
    const double s = a + b, mu = a / s, nu = b / s;
    // x - mu from the smaller of x and y alone (the other is 1 minus it, rounded), as
    // (x s - a) / s or (b - y s) / s: mu = a / s itself would round away a good part of a
    // difference of a few units in the last place.
    const double u = x <= y ? (x * s - a) / s : (b - y * s) / s;
    const double f = mu * log1pmx(u / mu) + nu * log1pmx(-u / nu);
    const double eta = std::copysign(std::sqrt(std::max(-2 * f, 0.0)), u);
    const double sigma = std::sqrt(mu * nu);
    // Near the centre the two terms of c0 cancel; their limit is (2 mu - 1) / (3 sigma).
    const double c0 = std::fabs(eta) > 1e-6 ? sigma / u - 1 / eta : (2 * mu - 1) / (3 * sigma);
    const double root = std::sqrt(s), z = eta * root;
    const double correction = norm_s_pdf(z) / root * c0;
    // Each side is formed directly where it is the smaller, so a tail keeps its digits.
    if (z <= 0) return norm_s_cdf(z) - correction;
    return 1 - (norm_s_cdf(-z) + correction);
}

}  // namespace

double incomplete_beta(double a, double b, double x, double y) noexcept {
    if (std::min(a, b) < LARGE_SHAPE || !(x > 0 && y > 0)) return beta_cont_xy(a, b, x, y);
    return std::clamp(beta_uniform(a, b, x, y), 0.0, 1.0);
}

}  // namespace tavro::turbo::calc::functions::statistical
