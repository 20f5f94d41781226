#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/coerce/collation.hpp"

using namespace tavro::turbo::calc::coerce;
using tavro::turbo::calc::value::ArrayValue;

namespace tavro::turbo::calc::value {
inline void PrintTo(CalcError e, std::ostream* os) { *os << CalcError::as_str(e); }
}  // namespace tavro::turbo::calc::value

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

CalcValue num(double x) { return CalcValue::number(x); }
CalcValue txt(std::string s) { return CalcValue::text(std::move(s)); }
CalcValue boo(bool b) { return CalcValue::boolean(b); }
CalcValue err(CalcError e) { return CalcValue::error(e); }
CalcValue arr() { return CalcValue::array(*ArrayValue::filled(1, 1, num(1))); }

// A number or an error, for the tables.
struct Num {
    std::expected<double, CalcError> v;
    Num(double x) : v(x) {}                                // NOLINT
    Num(CalcError::Code e) : v(std::unexpected(e)) {}      // NOLINT
};

}  // namespace

// ---------------------------------------------------------------- numbers

TEST(CalcCoerce, TextToNumber) {
    struct Case {
        std::string in;
        Num out;
    };
    const std::vector<Case> cases = {
        {"1", 1.0},
        {"  42 ", 42.0},
        {"\xC2\xA0" "7\xE3\x80\x80", 7.0},  // no-break and ideographic spaces around
        {"+3", 3.0},
        {"-.5e1", -5.0},
        {"1.", 1.0},
        {".25", 0.25},
        {"1E3", 1000.0},
        {"1e+2", 100.0},
        {"2.5e-1", 0.25},
        {"50%", 0.5},
        {"5 %", 0.05},
        {"50%%", 0.005},
        {"50 % %", 0.005},
        {"-20%", -0.2},
        {"1e-400", 0.0},
        {"0", 0.0},
        {"%", CalcError::Value},
        {" % ", CalcError::Value},
        {"", CalcError::Value},
        {"   ", CalcError::Value},
        {".", CalcError::Value},
        {"-", CalcError::Value},
        {"+", CalcError::Value},
        {"1,000", 1000.0},  // read as a typed entry: grouping, currency, dates and times
        {"$5", 5.0},
        {"(1,234.5)", -1234.5},
        {"1 1/2", 1.5},
        {"1,00", CalcError::Value},
        {"1 000", CalcError::Value},
        {"0x10", CalcError::Value},
        {"TRUE", CalcError::Value},
        {"=1", CalcError::Value},
        {"1e", CalcError::Value},
        {"e5", CalcError::Value},
        {"1.2.3", CalcError::Value},
        {"--1", CalcError::Value},
        {"2024-01-01", 45292.0},
        {"12:30", 0.5208333333333334},
        {"nan(1)", CalcError::Value},
        {"%5", 0.05},
        {"Infinity", CalcError::Num},
        {"-inf", CalcError::Num},
        {"NaN", CalcError::Num},
        {"1e999", CalcError::Num},
        {"1e999%", CalcError::Num},
        {"-1e309", CalcError::Num},
    };
    for (const auto& c : cases) {
        const auto r = text_to_number(c.in);
        EXPECT_EQ(r.has_value(), c.out.v.has_value()) << '"' << c.in << '"';
        if (r && c.out.v) {
            EXPECT_DOUBLE_EQ(*r, *c.out.v) << '"' << c.in << '"';
        } else if (!r && !c.out.v) {
            EXPECT_EQ(r.error(), c.out.v.error()) << '"' << c.in << '"';
        }
    }
    // A million "%" signs: no recursion, and the value underflows to zero.
    EXPECT_EQ(text_to_number("5" + std::string(1'000'000, '%')), 0.0);
    EXPECT_EQ(text_to_number(std::string(1'000'000, '%')).error(), CalcError::Value);
}

TEST(CalcCoerce, CoerceNumber) {
    struct Case {
        CalcValue in;
        Num out;
    };
    const std::vector<Case> cases = {
        {num(2.5), 2.5},
        {num(-0.0), -0.0},
        {num(NaN), CalcError::Num},
        {num(INF), CalcError::Num},
        {num(-INF), CalcError::Num},
        {txt(" 12 "), 12.0},
        {txt("abc"), CalcError::Value},
        {txt(""), CalcError::Value},
        {boo(true), 1.0},
        {boo(false), 0.0},
        {CalcValue(), 0.0},
        {err(CalcError::NA), CalcError::NA},
        {err(CalcError::Div0), CalcError::Div0},
        {arr(), CalcError::Value},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto r = coerce_number(cases[i].in);
        ASSERT_EQ(r.has_value(), cases[i].out.v.has_value()) << "case " << i;
        if (r) {
            EXPECT_EQ(*r, *cases[i].out.v) << "case " << i;
        } else {
            EXPECT_EQ(r.error(), cases[i].out.v.error()) << "case " << i;
        }
    }
}

TEST(CalcCoerce, TruncateToI64) {
    EXPECT_EQ(truncate_to_i64(2.9), 2);
    EXPECT_EQ(truncate_to_i64(-2.9), -2);
    EXPECT_EQ(truncate_to_i64(-0.5), 0);
    EXPECT_EQ(truncate_to_i64(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(truncate_to_i64(9223372036854774784.0), 9223372036854774784);  // largest double below 2^63
    EXPECT_EQ(truncate_to_i64(9223372036854775808.0).error(), CalcError::Num);
    EXPECT_EQ(truncate_to_i64(-9223372036854777856.0).error(), CalcError::Num);
    EXPECT_EQ(truncate_to_i64(1e300).error(), CalcError::Num);
    EXPECT_EQ(truncate_to_i64(NaN).error(), CalcError::Num);
    EXPECT_EQ(truncate_to_i64(-INF).error(), CalcError::Num);
}

// ---------------------------------------------------------------- text

TEST(CalcCoerce, NumberToGeneral) {
    struct Case {
        double in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-1.0, "-1"},
        {0.5, "0.5"},
        {12300.0, "12300"},
        {0.001, "0.001"},
        {1e-9, "0.000000001"},
        {1e-10, "1E-10"},
        {99999999999.0, "99999999999"},
        {1e11, "100000000000"},
        {2.5e11, "250000000000"},
        {999999999999999.0, "999999999999999"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {1.2345678901234567e17, "1.23456789012346E+17"},
        {-2.5e-12, "-2.5E-12"},
        {1.5e300, "1.5E+300"},
        {99999999999.99998, "100000000000"},  // rounding carries past the first digit
        {999999999999999.9, "1E+15"},       // and past the positional range
        {0.99999999999999994, "1"},         // 16 nines round up to 1
        {123456789012345.6, "123456789012346"},  // 15 digits, positional
        {1234567890.12345678, "1234567890.12346"},
        {-1234.5, "-1234.5"},
        {1e15, "1E+15"},
        {5e-324, "5E-324"},  // smallest subnormal: its shortest round-trip form is one digit
        {1.7976931348623157e308, "1.79769313486232E+308"},
        {1.5e-9, "0.0000000015"},
        {9.999999999999999e-10, "0.000000001"},  // rounds up into the positional range
        {NaN, ""},
        {INF, ""},
        {-INF, "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_to_general(c.in), c.out) << c.in;
}

TEST(CalcCoerce, CoerceText) {
    struct Case {
        CalcValue in;
        std::expected<std::string, CalcError> out;
    };
    const std::vector<Case> cases = {
        {num(1e11), "100000000000"},
        {num(0.000000001), "0.000000001"},
        {num(1.0), "1"},
        {boo(true), "TRUE"},
        {boo(false), "FALSE"},
        {txt("as is  "), "as is  "},
        {CalcValue(), ""},
        {err(CalcError::Ref), std::unexpected(CalcError::Ref)},
        {arr(), std::unexpected(CalcError::Value)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(coerce_text(cases[i].in), cases[i].out) << "case " << i;
}

// ---------------------------------------------------------------- order

TEST(CalcCoerce, CompareOrder) {
    using O = std::weak_ordering;
    struct Case {
        CalcValue a, b;
        std::expected<O, CalcError> out;
    };
    const auto LT = O::less, EQ = O::equivalent, GT = O::greater;
    const std::vector<Case> cases = {
        {num(2), txt("10"), LT},  // any number is below any text
        {txt("10"), num(2), GT},
        {num(1e300), txt(""), LT},
        {txt("zzz"), boo(false), LT},  // any text is below any boolean
        {boo(true), num(1), GT},
        {boo(false), num(1e300), GT},
        {num(1), num(2), LT},
        {num(-0.0), num(0.0), EQ},
        {num(NaN), num(5), EQ},
        {num(5), num(NaN), EQ},
        {txt("abc"), txt("ABC"), EQ},
        {txt("abc"), txt("ABD"), LT},
        {txt("a"), txt("B"), LT},
        {txt("ab"), txt("abc"), LT},
        {txt("abc"), txt("ab"), GT},
        {txt("\xC3\x84"), txt("\xC3\xA4"), EQ},  // simple case folding: U+00C4 equals U+00E4
        {txt("z"), txt("\xC3\xA4"), GT},         // linguistic order: "ä" is an "a" with an accent
        {txt("\xCE\xA3"), txt("\xCF\x82"), EQ},  // capital sigma and final sigma fold alike
        {num(0.1 + 0.2), num(0.3), EQ},          // 15 significant digits
        {num(1 + 1e-14), num(1), GT},
        {num(123456789012345678.0), num(123456789012345600.0), EQ},
        {txt("["), txt("a"), LT},                // punctuation sorts before letters
        {boo(false), boo(true), LT},
        {boo(true), boo(true), EQ},
        {CalcValue(), txt(""), EQ},
        {CalcValue(), boo(false), EQ},
        {CalcValue(), num(0), EQ},
        {CalcValue(), CalcValue(), EQ},
        {CalcValue(), num(-1), GT},
        {num(1), CalcValue(), GT},
        {CalcValue(), txt("a"), LT},
        {boo(true), CalcValue(), GT},
        {CalcValue(), num(NaN), EQ},
        {num(1), err(CalcError::Div0), std::unexpected(CalcError::Div0)},
        {err(CalcError::NA), err(CalcError::Div0), std::unexpected(CalcError::NA)},
        {arr(), err(CalcError::Name), std::unexpected(CalcError::Name)},  // errors before arrays
        {arr(), num(1), std::unexpected(CalcError::Value)},
        {CalcValue(), arr(), std::unexpected(CalcError::Value)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(compare(cases[i].a, cases[i].b), cases[i].out) << "case " << i;
}

TEST(CalcCoerce, CompareEq) {
    struct Case {
        CalcValue a, b;
        bool wildcards;
        std::expected<bool, CalcError> out;
    };
    const std::vector<Case> cases = {
        {txt("apple"), txt("a*"), true, true},
        {txt("apple"), txt("A?PLE"), true, true},
        {txt("a*b"), txt("a~*b"), true, true},
        {txt("axb"), txt("a~*b"), true, false},
        {num(12), txt("1*"), true, true},  // numbers as text
        {boo(true), txt("t*"), true, true},
        {num(1), txt("1"), true, true},
        {num(1), txt("1"), false, false},  // without wildcards a number never equals a text
        {txt("a*"), txt("apple"), true, false},  // b is the pattern, a the text
        {txt("a*"), txt("a*"), false, true},     // no wildcards: "*" is literal
        {txt("ab"), txt("a*"), false, false},
        {CalcValue(), txt(""), true, true},
        {CalcValue(), num(0), false, true},
        {txt("ABC"), txt("abc"), false, true},
        {err(CalcError::NA), txt("*"), true, std::unexpected(CalcError::NA)},
        {txt("x"), err(CalcError::Num), true, std::unexpected(CalcError::Num)},
        {err(CalcError::Ref), err(CalcError::Num), false, std::unexpected(CalcError::Ref)},
        {arr(), txt("*"), true, std::unexpected(CalcError::Value)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(compare_eq(cases[i].a, cases[i].b, cases[i].wildcards), cases[i].out) << "case " << i;
}

TEST(CalcCoerce, WildcardMatch) {
    struct Case {
        std::string pattern, text;
        bool out;
    };
    const std::vector<Case> cases = {
        {"ab?", "ab", false},
        {"*", "", true},
        {"", "", true},
        {"**", "", true},
        {"", "a", false},
        {"?", "", false},
        {"~", "~", true},
        {"~", "x", false},
        {"a~", "ab", false},
        {"~*", "*", true},
        {"~?", "?", true},
        {"~?", "x", false},
        {"~~", "~", false},  // the first "~" equals the text and is taken as itself; one "~" is left over
        {"~~", "~~", true},
        {"a~x", "ax", true},  // "~" before an ordinary character takes it literally
        // An escaped "*" or "?" is never a wildcard, not even where the text holds a "~".
        {"cap~*", "cap~", false},
        {"cap~*", "cap*", true},
        {"cap~?", "cap~", false},
        {"cap~?", "cap?", true},
        {"*.xlsx", "Book1.XLSX", true},
        {"*a*b*c*", "xxaybzzc", true},
        {"*a*b*c*", "xxaybzz", false},
        {"a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true},
        {"a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"?", "\xC3\xA4", true},                 // one character, two bytes
        {"??", "\xC3\xA4", false},
        {"\xC3\x84", "\xC3\xA4", true},          // letters fold beyond ASCII too
        {"H?LLO*", "hello world", true},
        {"*x", "abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.out) << '"' << c.pattern << "\" vs \"" << c.text << '"';
}

// The linguistic order of texts: letters alphabetically whatever their accents and case, an
// accent deciding only between texts otherwise alike, punctuation before digits before letters,
// expansions ("ß" as "ss" with a mark, "ﬁ" as "fi"), a contraction ("l·" as an "l" with a mark, not "l" then
// punctuation), ideographs by their implicit weights; equality stays case-folded identity. The
// sort keys order texts as the comparison does, on seeded random texts.
TEST(CalcCoerce, CollationOrder) {
    using O = std::weak_ordering;
    using tavro::turbo::calc::coerce::collate, tavro::turbo::calc::coerce::collation_key,
        tavro::turbo::calc::coerce::text_sort_key, tavro::turbo::calc::coerce::fold_text;
    const auto LT = O::less, EQ = O::equivalent, GT = O::greater;
    struct Case {
        const char* a;
        const char* b;
        O collated;  // primary and secondary weights only
        O compared;  // compare_texts: then case-folded characters
    };
    const std::vector<Case> cases = {
        {"\xC3\x84pfel", "Birne", LT, LT},       // "Äpfel" < "Birne"
        {"\xC3\xA9", "f", LT, LT},               // "é" < "f"
        {"a", "\xC3\x84", LT, LT},               // "a" < "Ä" < "b"
        {"\xC3\x84", "b", LT, LT},
        {"b", "B", EQ, EQ},
        {"Stra\xC3\x9F" "e", "strasse", GT, GT},  // "ß" is "ss" with a second-level mark
        {"\xC3\x9F", "st", LT, LT},
        {"l\xC2\xB7" "b", "la", GT, GT},         // "l·b" weighs as "lb" with a mark
        {"-", "0", LT, LT},
        {"9", "a", LT, LT},
        {"{", "a", LT, LT},
        {"co-op", "coop", LT, LT},
        {"e\xCC\x81", "\xC3\xA9", EQ, LT},     // "e" + combining acute collates as "é"; not equal
        {"a\x01" "b", "ab", EQ, LT},             // a control character weighs nothing
        {"\xE4\xB8\xAD", "\xE6\x97\xA5", LT, LT},  // U+4E2D < U+65E5 (implicit weights)
        {"\xE6\x97\xA5", "\xE3\x90\x80", LT, LT},  // U+3400 (extension A) after the core block
        {"\xCD\xB8", "\xE6\x97\xA5", GT, GT},  // an unassigned code point (U+0378) after ideographs
        {"z", "\xCE\xB1", LT, LT},               // Latin before Greek
        {"\xEF\xAC\x81", "fi", EQ, GT},         // the ligature "ﬁ" weighs as "fi" (a third-level mark)
        {"", "a", LT, LT},
        {"", "", EQ, EQ},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collate(c.a, c.b), c.collated) << c.a << " / " << c.b;
        EXPECT_EQ(tavro::turbo::calc::coerce::compare_texts(c.a, c.b), c.compared) << c.a << " / " << c.b;
        EXPECT_EQ(tavro::turbo::calc::coerce::compare_texts(c.b, c.a), 0 <=> c.compared) << c.b << " / " << c.a;
    }

    const char* pieces[] = {"a", "A", "b", "\xC3\xA4", "\xC3\x84", "e\xCC\x81", "\xC3\xA9", "\xC3\x9F", "ss", " ",
                            "-", "1", "l\xC2\xB7", "\x01", "\xE4\xB8\xAD", "\xD0\x96", "\xEF\xAC\x81",
                            "\xF0\x9F\x98\x80", "z"};
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    auto next = [&seed](uint64_t bound) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed % bound;
    };
    auto text = [&] {
        std::string s;
        for (uint64_t k = next(5); k > 0; --k) s += pieces[next(std::size(pieces))];
        return s;
    };
    const auto sign = [&](int x) { return x < 0 ? LT : x > 0 ? GT : EQ; };
    for (int round = 0; round < 3000; ++round) {
        const std::string a = text(), b = text();
        const O want = tavro::turbo::calc::coerce::compare_texts(a, b);
        EXPECT_EQ(sign(text_sort_key(a).compare(text_sort_key(b))),
                  want) << a << " / " << b;
        EXPECT_EQ(sign(collation_key(a).compare(collation_key(b))),
                  collate(a, b)) << a << " / " << b;
        // Equivalent exactly when the case-folded texts are equal, as equality keys say.
        EXPECT_EQ(want == EQ, fold_text(a) == fold_text(b)) << a << " / " << b;
    }
}
