#pragma once
// The numeric kernels of the statistical family: log-gamma and gamma, the regularised
// incomplete gamma and beta functions, the standard normal distribution and its inverse, and
// the inversions the quantile functions share.
//
// Kernels take and return doubles and never fail: a value outside a kernel's domain, and a
// series or continued fraction that has not converged within its step cap, give NaN, which the
// worksheet functions turn into #NUM! (a partial sum is never returned as an answer). None of
// them tests shape parameters: a <= 0 or b <= 0 gives NaN or a meaningless number, so callers
// test them first. All are pure and reentrant and allocate nothing.
//
// Shapes of any size are served: the incomplete gamma function switches to its uniform
// asymptotic expansion for large shapes near the centre, and the power terms (the prefactors
// x^a e^-x / Gamma(a) and x^a y^b / B(a, b)) are formed from deviations that stay accurate when
// a log-gamma value is far larger than the answer's logarithm.
#include <expected>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::statistical {

// ln sqrt(2 pi) and sqrt(2 pi), the normal law's constants.
inline constexpr double LN_SQRT_2PI = 0.9189385332046727;
inline constexpr double SQRT_2PI = 2.5066282746310007;

// ln Gamma(x) for x > 0; NaN for x <= 0.
double gammaln(double x) noexcept;
// Gamma(x) for every x that is not 0 or a negative integer (NaN there); an infinity past the
// double range.
double gamma_val(double x) noexcept;

// ln(1 + x) - x, accurate for small |x| as well (x > -1).
double log1pmx(double x) noexcept;
// The error of Stirling's formula: ln Gamma(z) - ((z - 1/2) ln z - z + ln sqrt(2 pi)), z > 0.
double stirling_error(double z) noexcept;

// The lower and upper regularised incomplete gamma functions P(a, x) and Q(a, x) = 1 - P(a, x);
// each is computed directly where it is the smaller, so tails keep their relative accuracy.
// P = 0 and Q = 1 for x <= 0.
double gamma_p(double a, double x) noexcept;
double gamma_q(double a, double x) noexcept;
// x^a e^-x / Gamma(a) for a > 0, x >= 0: the Poisson probability of a - 1 events at mean x is
// gamma_power_term(a, x) / x, the gamma density at x (scale 1) is gamma_power_term(a, x) / x.
double gamma_power_term(double a, double x) noexcept;

// The continued-fraction factor of I_x(a, b) (modified Lentz); meaningful for
// 0 < x < (a + 1) / (a + b + 2). NaN when it has not converged.
double beta_cf(double a, double b, double x) noexcept;
// I_x(a, b), the regularised incomplete beta function: 0 for x <= 0, 1 for x >= 1.
double beta_cont(double a, double b, double x) noexcept;
// The same with y = 1 - x supplied by the caller: pass it whenever it is known more precisely
// than 1 - x rounds (x near 1, as df / (df + t^2) for large df), so the upper side keeps its
// digits. x <= 0 gives 0, y <= 0 gives 1.
double beta_cont_xy(double a, double b, double x, double y) noexcept;
// x^a y^b / B(a, b) with y = 1 - x, for a, b > 0: the binomial probability of k successes in n
// trials (0 < k < n) is beta_power_term(k, n - k, p, 1 - p) * n / (k (n - k)); the beta density
// at x is beta_power_term(a, b, x, y) / (x y).
double beta_power_term(double a, double b, double x, double y) noexcept;
// ln B(a, b) for a, b > 0.
double betaln(double a, double b) noexcept;

// Phi(z) and phi(z), the standard normal distribution function and density.
double norm_s_cdf(double z) noexcept;
double norm_s_pdf(double z) noexcept;
// z with Phi(z) = p, for 0 < p < 1 (the callers test the range).
double norm_s_inv(double p) noexcept;

// x in [0, 1] with I_x(a, b) = p: 0 for p <= 0, 1 for p >= 1.
double invert_beta(double a, double b, double p) noexcept;
// The same, returning x and y = 1 - x, each found directly on the side where it is the smaller
// (so a quantile near 1 keeps the digits of its distance to 1).
struct BetaPoint {
    double x;
    double y;
};
BetaPoint invert_beta_xy(double a, double b, double p) noexcept;
// x >= 0 with P(shape, x) = p, searching upward from max(start, 1): 0 for p <= 0, NaN for
// p >= 1 (the quantile is infinite).
double invert_from_zero(double shape, double p, double start) noexcept;
// x >= 0 with Q(shape, x) = q (upper tail given directly): 0 for q >= 1, NaN for q <= 0.
double invert_gamma_upper(double shape, double q, double start) noexcept;
// The positive t whose two-tailed Student probability with df degrees of freedom is p;
// #NUM! unless 0 < p <= 1 and df >= 1. p = 1 gives 0.
std::expected<double, CalcError> t_inv_2t_val(double p, double df) noexcept;

}  // namespace tavro::turbo::calc::functions::statistical
