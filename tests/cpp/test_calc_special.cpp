// The statistical kernels: incomplete gamma and beta functions against mpmath (40 digits; the
// table's script is quoted below), the switch between the series, the continued fraction and
// the asymptotic expansion, non-convergence, and the inversions.
#include <gtest/gtest.h>

#include <cmath>

#include "turbo/calc/functions/statistical/special.hpp"

namespace statf = tavro::turbo::calc::functions::statistical;

namespace {

bool close(double got, double want, double rel) { return std::fabs(got - want) <= rel * std::fabs(want); }

}  // namespace

// Reference values: mpmath.gammainc(a, 0, x, regularized=True) and its upper form for shapes
// below 1e4, x^a e^-x / Gamma(a + 1) 1F1(1; a + 1; x) above; mpmath.betainc, or
// x^a y^b / (a B(a, b)) 2F1(a + b, 1; a + 1; x) for shapes of 1e4 and more.
TEST(CalcSpecial, IncompleteGammaMatchesMpmath) {
    struct Case {
        double a, x, p, q;
    };
    const Case cases[] = {
        {0.5, 0.1, 0.34527915398142298, 0.65472084601857702},
        {0.5, 3.0, 0.98569412156457036, 0.01430587843542964},
        {1.0, 0.001, 0.00099950016662500835, 0.99900049983337499},
        {3.0, 0.5, 0.014387677966970687, 0.98561232203302931},
        {3.0, 10.0, 0.99723060428448842, 0.0027693957155115759},
        {10.0, 40.0, 0.99999999607406777, 3.9259322262861882e-9},
        {25.0, 20.0, 0.15677262182623773, 0.84322737817376227},
        {25.0, 30.0, 0.8427579727616084, 0.1572420272383916},
        {100.0, 100.0, 0.51329879827914866, 0.48670120172085134},
        {1000.0, 900.0, 0.00054990226571178292, 0.99945009773428822},
        {1000.0, 1100.0, 0.99894067674607002, 0.0010593232539299773},
        {1e6, 1001000.0, 0.84134478636834029, 0.15865521363165971},
        {1e9, 1e9, 0.50000420522087006, 0.49999579477912994},  // a partial sum would give 0.124
        {1e9, 999940000.0, 0.028887978217009705, 0.97111202178299029},
        {19.9, 19.9, 0.52981740219807746, 0.47018259780192254},  // just below the expansion
        {20.1, 12.1, 0.021647417646125856, 0.97835258235387414},  // just outside its ratio
        {200.0, 119.0, 8.2516357815762627e-12, 0.99999999999174836},
        {200.0, 321.0, 0.99999999999983978, 1.6022064210729104e-13},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(close(statf::gamma_p(c.a, c.x), c.p, 1e-12)) << c.a << " " << c.x << " " << statf::gamma_p(c.a, c.x);
        EXPECT_TRUE(close(statf::gamma_q(c.a, c.x), c.q, 1e-12)) << c.a << " " << c.x << " " << statf::gamma_q(c.a, c.x);
    }
    EXPECT_EQ(statf::gamma_p(3, 0), 0);
    EXPECT_EQ(statf::gamma_q(3, 0), 1);
    EXPECT_EQ(statf::gamma_p(1e15, 5e14), 0);  // far below the centre: underflows, no iteration
    EXPECT_EQ(statf::gamma_q(1e15, 2e15), 0);
}

// Both sides of every switch (series and continued fraction at x = a + 1, expansion from a = 20
// and x / a in [0.6, 1.6]) agree, which a wrong coefficient table would break.
TEST(CalcSpecial, IncompleteGammaIsContinuousAcrossMethods) {
    for (double a : {20.0, 35.0, 400.0, 5e4}) {
        for (double ratio : {0.6, 1.6}) {
            const double x = a * ratio;
            const double below = statf::gamma_p(a, std::nextafter(x, 0));
            const double above = statf::gamma_p(a, std::nextafter(x, 1e300));
            EXPECT_TRUE(close(below, above, 1e-11)) << a << " " << ratio << " " << below << " " << above;
        }
        const double lo = statf::gamma_q(std::nextafter(a, 0), a), hi = statf::gamma_q(a, a);
        EXPECT_TRUE(close(lo, hi, 1e-11)) << a;
    }
}

TEST(CalcSpecial, IncompleteBetaMatchesMpmath) {
    struct Case {
        double a, b, x, want;
    };
    const Case cases[] = {
        {2.0, 3.0, 0.4, 0.52480000000000004},
        {0.5, 0.5, 0.01, 0.063768560858519849},
        {0.5, 0.5, 0.999, 0.9798649583666225},
        {5.0, 0.5, 0.999, 0.92228199210096676},
        {1000.0, 1000.0, 0.51, 0.81444734056848855},
        {100000.0, 2.0, 0.99998, 0.40599772956523543},
        {2.5, 100000.0, 1e-05, 0.15085842316716478},
        {30.0, 40.0, 0.3, 0.012126160623329712},
        {1e6, 1e6, 0.4995, 0.078649577580901631},
    };
    for (const Case& c : cases) {
        const double got = statf::beta_cont(c.a, c.b, c.x);
        EXPECT_TRUE(close(got, c.want, 1e-11)) << c.a << " " << c.b << " " << c.x << " " << got;
        // The reflection I_x(a, b) = 1 - I_(1-x)(b, a) holds from both sides.
        EXPECT_TRUE(close(statf::beta_cont(c.b, c.a, 1 - c.x), 1 - c.want, 1e-10)) << c.a << " " << c.b;
    }
    EXPECT_EQ(statf::beta_cont(2, 3, 0), 0);
    EXPECT_EQ(statf::beta_cont(2, 3, 1), 1);
    EXPECT_EQ(statf::beta_cont_xy(2, 3, 0.5, 0), 1);
}

// A continued fraction that has not converged within its cap is NaN, never its partial value.
TEST(CalcSpecial, UnconvergedFractionIsNotANumber) {
    EXPECT_TRUE(std::isnan(statf::beta_cf(1e12, 3e12, 0.25)));
    EXPECT_TRUE(std::isnan(statf::beta_cont(1e12, 3e12, 0.25)));
    EXPECT_FALSE(std::isnan(statf::beta_cont(1e9, 3e9, 0.25)));
    // A search over such a fraction fails too, rather than settling at an end of its bracket.
    EXPECT_TRUE(std::isnan(statf::invert_beta(1e12, 3e12, 0.3)));
    EXPECT_TRUE(std::isnan(statf::invert_beta_xy(1e12, 3e12, 0.3).y));
}

TEST(CalcSpecial, NormalInverseRoundTrips) {
    for (double p : {1e-300, 1e-20, 1e-5, 0.02425, 0.3, 0.5, 0.7, 0.97575, 1 - 1e-10}) {
        const double z = statf::norm_s_inv(p);
        const double back = p > 0.5 ? 1 - statf::norm_s_cdf(-z) : statf::norm_s_cdf(z);
        EXPECT_TRUE(close(back, p, 1e-12)) << p << " " << z;
    }
    EXPECT_EQ(statf::norm_s_inv(0.5), 0);
    EXPECT_EQ(statf::norm_s_cdf(0), 0.5);
}

TEST(CalcSpecial, InversionsFindTheQuantile) {
    struct Case {
        double a, b, p;
    };
    // Quantiles far into either tail: beyond what a fixed 100-halving search resolves, and close
    // enough to 1 that 1 - x must be found directly.
    for (const Case& c : {Case{0.1, 1, 1e-10}, Case{2, 3, 0.3}, Case{0.5, 0.5, 1 - 1e-12}, Case{50, 0.5, 0.9}}) {
        const statf::BetaPoint pt = statf::invert_beta_xy(c.a, c.b, c.p);
        EXPECT_TRUE(close(statf::beta_cont_xy(c.a, c.b, pt.x, pt.y), c.p, 1e-9)) << c.a << " " << c.b << " " << c.p;
    }
    EXPECT_TRUE(close(statf::invert_beta(0.1, 1, 1e-10), 1e-100, 1e-9));  // I_x(0.1, 1) = x^0.1
    EXPECT_EQ(statf::invert_beta(2, 3, 0), 0);
    EXPECT_EQ(statf::invert_beta(2, 3, 1), 1);
    for (double shape : {0.25, 3.0, 1e9}) {
        for (double p : {1e-12, 0.4, 0.9999}) {
            const double x = statf::invert_from_zero(shape, p, shape);
            EXPECT_TRUE(close(statf::gamma_p(shape, x), p, 1e-9)) << shape << " " << p;
        }
        const double x = statf::invert_gamma_upper(shape, 1e-15, shape);
        EXPECT_TRUE(close(statf::gamma_q(shape, x), 1e-15, 1e-9)) << shape;
    }
    EXPECT_TRUE(std::isnan(statf::invert_from_zero(2, 1, 2)));  // the quantile is infinite
    EXPECT_EQ(statf::invert_gamma_upper(2, 1, 2), 0);
    EXPECT_EQ(statf::t_inv_2t_val(1, 5).value(), 0);
    EXPECT_FALSE(statf::t_inv_2t_val(0.5, 0.5).has_value());
}
