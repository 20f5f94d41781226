// BESSELJ, BESSELY, BESSELI, BESSELK and the error function.
//
// J0, J1, I0, I1, K0 and K1 are the classic rational and polynomial approximations (about
// eight digits), the higher orders come from recurrences over them, Y is a power series up to
// x = 14 and Hankel's asymptotic expansion beyond. Spreadsheets have long computed these
// functions this way, so results agree with theirs digit for digit where it matters to users
// comparing workbooks.
#include <array>
#include <numbers>

#include "turbo/calc/functions/engineering/detail.hpp"
#include "turbo/calc/functions/engineering/engineering.hpp"

namespace tavro::turbo::calc::functions::engineering {

namespace {

constexpr double EULER = 0.5772156649015329;
constexpr double TWO_OVER_PI = 0.6366197723675814;
constexpr double ONE_OVER_PI = 0.3183098861837907;
constexpr double SQRT_PI = 1.7724538509055159;
constexpr double TWO_OVER_SQRT_PI = 1.1283791670955126;

constexpr uint32_t MAX_ORDER = 1'000'000;
constexpr uint32_t MAX_ORDER_YK = 100'000;
// How far above n the downward recurrences of J and I start, as n + sqrt(START_ACC n).
constexpr double START_ACC = 160.0;
// Below this |x| the orders from 2 up are their series' first term, (x/2)^n / n!.
constexpr double TINY_X = 1e-8;
// The highest order a downward recurrence of I starts from.
constexpr double MAX_START = 2'100'000.0;

// c[0] + y (c[1] + y (c[2] + ...)).
template <std::size_t N>
double poly(const std::array<double, N>& c, double y) {
    double r = c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;) r = r * y + c[i];
    return r;
}

constexpr std::array<double, 6> J0_P = {57568490574.0, -13362590354.0, 651619640.7, -11214424.18, 77392.33017, -184.9052456};
constexpr std::array<double, 6> J0_Q = {57568490411.0, 1029532985.0, 9494680.718, 59272.64853, 267.8532712, 1.0};
constexpr std::array<double, 6> J1_P = {72362614232.0, -7895059235.0, 242396853.1, -2972611.439, 15704.4826, -30.16036606};
constexpr std::array<double, 6> J1_Q = {144725228442.0, 2300535178.0, 18583304.74, 99447.43394, 376.9991397, 1.0};
constexpr std::array<double, 5> J0_A = {1.0, -0.001098628627, 2.734510407e-05, -2.073370639e-06, 2.093887211e-07};
constexpr std::array<double, 5> J0_B = {-0.01562499995, 0.0001430488765, -6.911147651e-06, 7.621095161e-07, -9.34935152e-08};
constexpr std::array<double, 5> J1_A = {1.0, 0.00183105, -3.516396496e-05, 2.457520174e-06, -2.40337019e-07};
constexpr std::array<double, 5> J1_B = {0.04687499995, -0.0002002690873, 8.449199096e-06, -8.8228987e-07, 1.05787412e-07};

constexpr std::array<double, 7> I0_SMALL = {1.0, 3.5156229, 3.0899424, 1.2067492, 0.2659732, 0.0360768, 0.0045813};
constexpr std::array<double, 9> I0_LARGE = {0.39894228, 0.01328592, 0.00225319, -0.00157565, 0.00916281,
                                            -0.02057706, 0.02635537, -0.01647633, 0.00392377};
constexpr std::array<double, 7> I1_SMALL = {0.5, 0.87890594, 0.51498869, 0.15084934, 0.02658733, 0.00301532, 0.00032411};
constexpr std::array<double, 9> I1_LARGE = {0.39894228, -0.03988024, -0.00362018, 0.00163801, -0.01031555,
                                            0.02282967, -0.02895312, 0.01787654, -0.00420059};
constexpr std::array<double, 7> K0_SMALL = {-0.57721566, 0.4227842, 0.23069756, 0.0348859, 0.00262698, 0.0001075, 7.4e-06};
constexpr std::array<double, 7> K0_LARGE = {1.25331414, -0.07832358, 0.02189568, -0.01062446, 0.00587872, -0.0025154, 0.00053208};
constexpr std::array<double, 7> K1_SMALL = {1.0, 0.15443144, -0.67278579, -0.18156897, -0.01919402, -0.00110404, -4.686e-05};
constexpr std::array<double, 7> K1_LARGE = {1.25331414, 0.23498619, -0.0365562, 0.01504268, -0.00780353, 0.00325614, -0.00068245};

double i0(double x) {
    const double ax = std::fabs(x);
    if (ax < 3.75) return poly(I0_SMALL, x * x / 14.0625);
    return std::exp(ax) / std::sqrt(ax) * poly(I0_LARGE, 3.75 / ax);
}

double i1(double x) {
    const double ax = std::fabs(x);
    if (ax < 3.75) return x * poly(I1_SMALL, x * x / 14.0625);
    const double r = std::exp(ax) / std::sqrt(ax) * poly(I1_LARGE, 3.75 / ax);
    return x < 0 ? -r : r;
}

double k0(double x) {
    if (x <= 2) return -std::log(x / 2) * i0(x) + poly(K0_SMALL, x * x / 4);
    return std::exp(-x) / std::sqrt(x) * poly(K0_LARGE, 2 / x);
}

double k1(double x) {
    if (x <= 2) return std::log(x / 2) * i1(x) + (1 / x) * poly(K1_SMALL, x * x / 4);
    return std::exp(-x) / std::sqrt(x) * poly(K1_LARGE, 2 / x);
}

// 1 + 1/2 + ... + 1/n; the asymptotic expansion from n = 2,000 on.
double harmonic(uint32_t n) {
    if (n < 2000) {
        double h = 0;
        for (uint32_t k = 1; k <= n; ++k) h += 1.0 / k;
        return h;
    }
    const double d = n;
    return std::log(d) + EULER + 1 / (2 * d) - 1 / (12 * d * d) + 1 / (120 * d * d * d * d);
}

// h^n / n!, as a running product.
double power_over_factorial(uint32_t n, double h) {
    double c = 1;
    for (uint32_t j = 1; j <= n; ++j) c *= h / j;
    return c;
}

// Y by its power series (x up to 14).
double y_series(uint32_t n, double x) {
    const double h = x / 2;
    const double hh = h * h;
    const double c0 = power_over_factorial(n, h);
    double j = 0;
    if (!(n >= 1 && c0 == 0)) {
        double a = c0;
        j = c0;
        for (uint32_t k = 1; k <= 10'001; ++k) {
            a = a * -hh / ((static_cast<double>(n) + k) * k);
            j += a;
            if (std::fabs(a) < 1e-18 * std::max(std::fabs(j), 1.0)) break;
        }
    }
    double result = (std::log(h) + EULER) * TWO_OVER_PI * j;
    if (n >= 1) {
        double b = 1 / h;
        for (uint32_t l = 1; l < n; ++l) b *= l / h;
        double s = b;
        for (uint32_t k = 1; k < n; ++k) {
            b = b * hh / (static_cast<double>(k) * (n - k));
            s += b;
        }
        result -= s / std::numbers::pi;
    }
    double c = c0, hk = 0, hnk = harmonic(n), t = 0, prev = 1;
    for (uint32_t k = 0; k <= 20'000; ++k) {
        const double term = c * (hk + hnk);
        t += k % 2 == 0 ? term : -term;
        const double bound = 1e-18 * std::max(std::fabs(t), 1.0);
        if (std::fabs(term) < bound && std::fabs(prev) < bound) break;
        prev = term;
        c = c * hh / ((static_cast<double>(n) + k + 1) * (k + 1.0));
        hk += 1.0 / (k + 1.0);
        hnk += 1.0 / (static_cast<double>(n) + k + 1);
    }
    return result - t * ONE_OVER_PI;
}

CalcResult bessel(const EvalContext& ctx, std::span<const FuncArg> args, BesselKind kind) {
    TAVRO_ASSIGN_OR_RETURN(double x, detail::number_arg(ctx, args[0]));
    TAVRO_ASSIGN_OR_RETURN(double order, detail::number_arg(ctx, args[1]));
    if (order < 0) return std::unexpected(CalcError::Num);
    order = std::trunc(order);
    if (order > MAX_ORDER) return std::unexpected(CalcError::Num);
    const auto n = static_cast<uint32_t>(order);
    if (kind == BesselKind::Y || kind == BesselKind::K) {
        if (n > MAX_ORDER_YK || x <= 0) return std::unexpected(CalcError::Num);
    }
    switch (kind) {
        case BesselKind::J: return detail::finite_number(bessel_j(n, x));
        case BesselKind::Y: return detail::finite_number(bessel_y(n, x));
        case BesselKind::I: return detail::finite_number(bessel_i(n, x));
        case BesselKind::K: return detail::finite_number(bessel_k(n, x));
    }
    return std::unexpected(CalcError::Num);
}

// erfc(x) for x > 1 by its continued fraction (modified Lentz).
double erfc_fraction(double x) {
    double f = x, c = x, d = 0;
    for (int i = 1; i <= 2000; ++i) {
        const double a = i / 2.0;
        d = x + a * d;
        d = std::fabs(d) < 1e-300 ? 1 / 1e-300 : 1 / d;
        c = x + a / c;
        if (std::fabs(c) < 1e-300) c = 1e-300;
        f *= c * d;
        if (std::fabs(c * d - 1) < 1e-17) break;
    }
    return std::exp(-(x * x)) / (f * SQRT_PI);
}

}  // namespace

double bessel_j0(double x) {
    x = std::fabs(x);
    if (x < 8) {
        const double y = x * x;
        return poly(J0_P, y) / poly(J0_Q, y);
    }
    const double z = 8 / x;
    const double y = z * z;
    const double t = x - 0.785398164;
    return std::sqrt(0.636619772 / x) * (std::cos(t) * poly(J0_A, y) - z * std::sin(t) * poly(J0_B, y));
}

double bessel_j1(double x) {
    const double ax = std::fabs(x);
    if (ax < 8) {
        const double y = x * x;
        return x * poly(J1_P, y) / poly(J1_Q, y);
    }
    const double z = 8 / ax;
    const double y = z * z;
    const double t = ax - 2.356194491;
    const double r = std::sqrt(0.636619772 / ax) * (std::cos(t) * poly(J1_A, y) - z * std::sin(t) * poly(J1_B, y));
    return x < 0 ? -r : r;
}

double bessel_j(uint32_t n, double x) {
    if (x < 0) {
        const double r = bessel_j(n, -x);
        return n % 2 == 1 ? -r : r;
    }
    if (n == 0) return bessel_j0(x);
    if (n == 1) return bessel_j1(x);
    if (x == 0) return 0;
    // Below 1e-8 the series' first term is the value to the last digit, and the recurrence
    // would overflow on the huge factors 2j / x.
    if (x < TINY_X) return power_over_factorial(n, x / 2);
    const double tox = 2 / x;
    if (x > n) {
        double prev = bessel_j0(x), cur = bessel_j1(x);
        for (uint32_t k = 1; k < n; ++k) {
            const double next = tox * (cur * k) - prev;
            prev = cur;
            cur = next;
        }
        return cur;
    }
    // Downward from an order well above n, normalised by J0 + 2 (J2 + J4 + ...) = 1. The start
    // n + sqrt(160 n) leaves a truncation error far below the last digit; the often-quoted
    // n + sqrt(40 n) leaves one near 1e-7 for small n (J2(1.9) would read 0.32992583).
    const auto m = static_cast<uint32_t>(2 * ((static_cast<uint32_t>(std::sqrt(START_ACC * n)) + n) / 2));
    double bj = 1, bjp = 0, sum = 0, ans = 0;
    bool add = false;
    for (uint32_t j = m; j >= 1; --j) {
        const double bjm = bj * (tox * j) - bjp;
        bjp = bj;
        bj = bjm;
        if (std::fabs(bjm) > 1e10) {
            bj *= 1e-10;
            bjp *= 1e-10;
            ans *= 1e-10;
            sum *= 1e-10;
        }
        if (add) sum += bj;
        add = !add;
        if (j == n) ans = bjp;
    }
    return ans / (2 * sum - bj);
}

double bessel_i(uint32_t n, double x) {
    if (n == 0) return i0(x);
    if (n == 1) return i1(x);
    if (x == 0) return 0;
    if (std::fabs(x) < TINY_X) {
        const double r = power_over_factorial(n, std::fabs(x) / 2);
        return x < 0 && n % 2 == 1 ? -r : r;
    }
    const double tox = 2 / std::fabs(x);
    // Downward from an even order far enough above both n and |x|: I_m(x) / I_0(x) falls like
    // exp(-m^2 / 2x), so a start that ignores x (n + sqrt(40 n)) loses the leading digits when
    // x is large (I3(100) would be 20% low).
    // Capped where I0(x) has long overflowed (|x| > 5e10), so the order stays a small integer.
    const double above = std::min(
        std::max(std::round(std::sqrt(START_ACC * n)) + n, std::ceil(std::sqrt(80 * std::fabs(x)))), MAX_START);
    const auto m = static_cast<uint32_t>(2 * std::round(above / 2));
    double bip = 0, bi = 1, ans = 0;
    for (uint32_t j = m; j >= 1; --j) {
        const double bim = bip + bi * (tox * j);
        bip = bi;
        bi = bim;
        if (std::fabs(bim) > 1e10) {
            ans *= 1e-10;
            bip *= 1e-10;
            bi *= 1e-10;
        }
        if (j == n) ans = bip;
    }
    const double r = ans * i0(x) / bi;
    return x < 0 && n % 2 == 1 ? -r : r;
}

double bessel_k(uint32_t n, double x) {
    if (n == 0) return k0(x);
    if (n == 1) return k1(x);
    const double tox = 2 / x;
    double prev = k0(x), cur = k1(x);
    for (uint32_t j = 1; j < n; ++j) {
        const double next = prev + tox * (cur * j);
        prev = cur;
        cur = next;
    }
    return cur;
}

double bessel_y(uint32_t n, double x) {
    if (x <= 14) return y_series(n, x);
    double prev = jy_asym(0, x);
    if (n == 0) return prev;
    double cur = jy_asym(1, x);
    for (uint32_t k = 1; k < n && std::isfinite(cur); ++k) {
        const double next = (2.0 * k / x) * cur - prev;
        prev = cur;
        cur = next;
    }
    return cur;
}

double jy_asym(uint32_t v, double x) {
    const double mu = 4.0 * v * v;
    const double ex = 8 * x;
    double p = 1, q = 0;
    if (std::isfinite(ex)) {
        double prev = std::fabs((mu - 1) / ex);
        q += (mu - 1) / ex;
        if (std::isfinite(ex * ex)) {
            double numer = (mu - 1) * (mu - 9);
            double denom = 2 * (ex * ex);
            for (uint32_t k = 2; k < 400; ++k) {
                if (k > 2) {
                    const double odd = 2.0 * k - 1;
                    numer *= mu - odd * odd;
                    denom *= k * ex;
                    if (!std::isfinite(numer) || !std::isfinite(denom)) break;
                }
                const double t = numer / denom;
                if (std::fabs(t) > prev) break;
                switch (k % 4) {
                    case 0: p += t; break;
                    case 1: q += t; break;
                    case 2: p -= t; break;
                    default: q -= t; break;
                }
                if (std::fabs(t) < 1e-20) break;
                prev = std::fabs(t);
            }
        }
    }
    const double c = x - v * std::numbers::pi / 2 - 0.7853981633974483;
    return std::sqrt(2 / (std::numbers::pi * x)) * (p * std::sin(c) + q * std::cos(c));
}

double erf(double x) {
    if (x < 0) return -erf(-x);
    if (x > 1) return 1 - erfc_fraction(x);
    double term = x, sum = x;
    for (int k = 1; k <= 5001; ++k) {
        term = term * (-(x * x) / k);
        sum += term / (2 * k + 1);
        if (std::fabs(term) < std::max(std::fabs(sum), 1.0) * 1e-19) break;
    }
    return sum * TWO_OVER_SQRT_PI;
}

double erfc(double x) {
    if (x > 1) return erfc_fraction(x);
    return 1 - erf(x);
}

CalcResult besselj(const EvalContext& ctx, std::span<const FuncArg> args) { return bessel(ctx, args, BesselKind::J); }
CalcResult bessely(const EvalContext& ctx, std::span<const FuncArg> args) { return bessel(ctx, args, BesselKind::Y); }
CalcResult besseli(const EvalContext& ctx, std::span<const FuncArg> args) { return bessel(ctx, args, BesselKind::I); }
CalcResult besselk(const EvalContext& ctx, std::span<const FuncArg> args) { return bessel(ctx, args, BesselKind::K); }

CalcResult erf_(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_RETURN_IF_ERROR(reject_bool_args(ctx, args));
    // Negative limits are allowed: erf is odd, ERF(-x) is -ERF(x).
    TAVRO_ASSIGN_OR_RETURN(double lower, detail::number_arg(ctx, args[0]));
    if (args.size() < 2) return detail::finite_number(erf(lower));
    TAVRO_ASSIGN_OR_RETURN(double upper, detail::number_arg(ctx, args[1]));
    return detail::finite_number(erf(upper) - erf(lower));
}

CalcResult erf_precise(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_RETURN_IF_ERROR(reject_bool_args(ctx, args));
    TAVRO_ASSIGN_OR_RETURN(double x, detail::number_arg(ctx, args[0]));
    return detail::finite_number(erf(x));
}

CalcResult erfc_(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_RETURN_IF_ERROR(reject_bool_args(ctx, args));
    TAVRO_ASSIGN_OR_RETURN(double x, detail::number_arg(ctx, args[0]));
    return detail::finite_number(erfc(x));
}

}  // namespace tavro::turbo::calc::functions::engineering
