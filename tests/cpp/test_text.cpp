/*
 * Checks the text helpers: decoding of UTF-8 and UTF-16 with replacement of bad input, strict
 * reading and shortest printing of numbers, ASCII case folding, the seeded hash with its maps,
 * quoting, and closest-word search. Tables of cases fix the grammar and the edges, while wider
 * sweeps compare against an independent source: the encoder for UTF-8 validity, strtod and
 * snprintf for floats. The printing tests read their output back with parse_f64, so a fault there
 * can show up as a printing failure; look at the parsing tests first. The random generators have
 * fixed seeds, so a failure repeats on the next run. Many failure messages pass bytes through
 * debug_quoted, which keeps control characters and ill-formed input readable.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "text/ascii.hpp"
#include "text/closest.hpp"
#include "text/hash.hpp"
#include "text/number.hpp"
#include "text/quote.hpp"
#include "text/utf.hpp"

using namespace tavro::text;

namespace {

// Gives the UTF-8 bytes of one code point. A value that is no scalar, such as a surrogate, comes
// back as U+FFFD, so a caller that wants true encodings must skip those values itself.
std::string encode(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

// The UTF-8 bytes of U+FFFD, held as a std::string so that + in the case tables joins it to
// literals.
const std::string FFFD = "\xEF\xBF\xBD";

}  // namespace

// ---------------------------------------------------------------- UTF-8

TEST(TextUtf8, LossyReplacesEachMaximalSubpart) {
    // Expected results agree with Python's bytes.decode("utf-8", "replace"), which follows the
    // same practice of one U+FFFD per maximal ill-formed subpart.
    struct Case {
        std::string in, out;
    };
    // Some literals are split, as in the one ending in "b", because a hex escape takes in all hex
    // digits that follow it: \x82b would be a single escape too large for a char. The case with a
    // NUL gives its length, since the text would otherwise end there.
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        {"\x80", FFFD},                                  // stray continuation byte
        {"a\xC0\xAFz", "a" + FFFD + FFFD + "z"},         // overlong lead C0 is never valid
        {"\xE0\x80\x80", FFFD + FFFD + FFFD},            // overlong 3-byte: E0 needs A0..BF next
        {"\xED\xA0\x80", FFFD + FFFD + FFFD},            // encoded surrogate U+D800
        {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD}, // above U+10FFFF
        {"\xF5\x80", FFFD + FFFD},
        {"\xFF", FFFD},
        {"a\xE2\x82" "b", "a" + FFFD + "b"},            // truncated sequence is one subpart
        {"\xF0\x9F\x98" "x", FFFD + "x"},
        {"end\xE2\x82", "end" + FFFD},                   // cut off at the end of the input
        {"\xE2\x82\xE2\x82\xAC", FFFD + "\xE2\x82\xAC"}, // resynchronises on the next lead byte
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << "input bytes: " << debug_quoted(c.in);
        // Input is valid exactly when the lossy reading changes nothing, so the same table serves
        // the validator. This holds even for text that contains a genuine U+FFFD, as that is
        // copied unchanged.
        EXPECT_EQ(is_utf8(c.in), c.in == c.out) << debug_quoted(c.in);
    }
}

TEST(TextUtf8, ValidityMatchesTheSetOfEncodings) {
    // Every scalar value encodes to bytes that validate and decode back to it.
    std::unordered_set<std::string> valid2, valid3, valid4;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values and encode to U+FFFD, so they could not decode back to
        // themselves.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string e = encode(c);
        std::size_t pos = 0;
        ASSERT_EQ(next_scalar(e, pos), c);
        // The decoder moves pos past what it consumed; ending at the size shows that it took the
        // whole encoding and no less.
        ASSERT_EQ(pos, e.size());
        // The encodings are gathered by length to serve as the reference below, so the validator
        // is judged against the encoder and not against a second copy of the byte ranges. The
        // two-byte set covers U+0080 to U+07FF, 1920 strings.
        if (e.size() == 2) valid2.insert(e);
        if (e.size() == 3) valid3.insert(e);
        if (e.size() == 4) valid4.insert(e);
    }
    EXPECT_EQ(encode(0xD800), FFFD);
    EXPECT_EQ(encode(0x110000), FFFD);
    // All two-byte strings: valid exactly when they are one encoding or two ASCII bytes.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string s{static_cast<char>(a), static_cast<char>(b)};
            // Two bytes can be valid in just two ways, because a lone byte of 0x80 or above is
            // never a character.
            const bool expected = (a < 0x80 && b < 0x80) || valid2.count(s) == 1;
            ASSERT_EQ(is_utf8(s), expected) << a << " " << b;
        }
    // Three- and four-byte strings over every lead byte and the boundary values of the others.
    const int probes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xF4, 0xFF};
    // Starting at C0 leaves out ASCII and continuation bytes as the first byte, which keeps the
    // list of valid splits below short.
    for (int a = 0xC0; a < 256; ++a)
        for (int b : probes)
            for (int c : probes) {
                const std::string s3{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                // With a first byte of C0 or more, three bytes are valid either as one character
                // or as a two-byte character followed by ASCII, as in C2 80 41.
                const bool two_plus_ascii = valid2.count(s3.substr(0, 2)) == 1 && c < 0x80;
                ASSERT_EQ(is_utf8(s3), valid3.count(s3) == 1 || two_plus_ascii) << a << " " << b << " " << c;
                for (int d : probes) {
                    const std::string s4 = s3 + static_cast<char>(d);
                    if (valid4.count(s4) == 1) {
                        ASSERT_TRUE(is_utf8(s4));
                    } else if (a >= 0xF0) {
                        // Only leads from F0 up can be judged by the four-byte set alone. A lower
                        // lead may start a valid mix such as C2 80 C2 80, which is two characters.
                        ASSERT_FALSE(is_utf8(s4)) << a << " " << b << " " << c << " " << d;
                    }
                }
            }
}

TEST(TextUtf8, LongValidRunsAreCopiedAroundBadBytes) {
    // A bad byte close to the front has a long clean run after it, and the text ends in a two-byte
    // character. The 1002 bytes in become 1004 out, which fails if a run is dropped or copied
    // twice.
    std::string in(1000, 'x');
    in[3] = '\xFF';
    in += "\xC3\xA9";
    const std::string out = utf8_lossy(in);
    EXPECT_EQ(out.size(), in.size() + 2);  // one byte became three
    EXPECT_EQ(out.substr(3, 3), FFFD);
    EXPECT_TRUE(is_utf8(out));
}

// ---------------------------------------------------------------- UTF-16

TEST(TextUtf16, LossyDecoding) {
    struct Case {
        std::vector<uint8_t> le;
        std::string out;
    };
    // The bytes are little-endian, so 3D D8 is the unit D83D. With DE00 it gives 0x10000 + 0x3D *
    // 0x400 + 0x200 = 0x1F600. Where two high surrogates stand in a row, only the first is
    // replaced; the second must still be tried as the start of a pair.
    const Case cases[] = {
        {{'A', 0, 'b', 0}, "Ab"},
        {{0xE9, 0x00, 0xE5, 0x65}, "\xC3\xA9\xE6\x97\xA5"},
        {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},  // surrogate pair U+1F600
        {{0x3D, 0xD8}, FFFD},                            // high surrogate at the end
        {{0x00, 0xDE, 'x', 0}, FFFD + "x"},              // lone low surrogate
        {{0x3D, 0xD8, 'x', 0}, FFFD + "x"},              // high surrogate not followed by a low one
        {{0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}, FFFD + "\xF0\x9F\x98\x80"},
        {{'A', 0, 'B'}, "A" + FFFD},                     // odd trailing byte
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16le_lossy(c.le), c.out) << debug_quoted(c.out);
    // This form takes whole units, not bytes. The pair DBFF DFFF is the highest there is and gives
    // U+10FFFF. The array has no terminator, so its length is exactly the three units.
    const char16_t units[] = {u'h', 0xDBFF, 0xDFFF};
    EXPECT_EQ(utf16_lossy(units), "h\xF4\x8F\xBF\xBF");
}

// ---------------------------------------------------------------- integers

TEST(TextNumber, IntegerGrammar) {
    struct Case {
        std::string_view in;
        // The expected result in the default mode and with Plus::Accept; an empty value means the
        // text is refused.
        std::optional<uint32_t> reject_plus, accept_plus;
    };
    // Accepting a plus allows just one, and digits must follow it. An unsigned type refuses a
    // minus even for "-0". 4294967296 is one past the largest value and must be refused, where
    // plain 32-bit arithmetic would wrap to 0.
    const Case u32[] = {
        {"0", 0, 0},
        {"007", 7, 7},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", {}, {}},  // overflow
        {"99999999999999999999", {}, {}},
        {"+7", {}, 7},
        {"+", {}, {}},
        {"++7", {}, {}},
        {"+-7", {}, {}},
        {"-1", {}, {}},
        {"-0", {}, {}},
        {"", {}, {}},
        {" 1", {}, {}},
        {"1 ", {}, {}},
        {"1a", {}, {}},
        {"0x10", {}, {}},
        {"1e3", {}, {}},
        {"1.0", {}, {}},
    };
    for (const auto& c : u32) {
        EXPECT_EQ(parse_int<uint32_t>(c.in), c.reject_plus) << c.in;
        EXPECT_EQ(parse_int<uint32_t>(c.in, Plus::Accept), c.accept_plus) << c.in;
    }
    // The limit is that of the target type: 255 fits in eight bits and 256 does not.
    EXPECT_EQ(parse_int<uint8_t>("255"), 255);
    EXPECT_EQ(parse_int<uint8_t>("256"), std::nullopt);
    EXPECT_EQ(parse_int<uint64_t>("18446744073709551615"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(parse_int<uint64_t>("18446744073709551616"), std::nullopt);

    struct SCase {
        std::string_view in;
        std::optional<int64_t> out;
    };
    // The magnitude of the smallest value, 9223372036854775808, is one more than the largest
    // positive value. A reader that built the positive number first and then negated it would
    // refuse valid input or overflow.
    const SCase i64[] = {
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"-9223372036854775809", {}},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"+12", 12},
        {"-12", -12},
        {"-", {}},
        {"+", {}},
        {"--5", {}},
        {"-+5", {}},
        {"+-5", {}},
        {"- 5", {}},
    };
    for (const auto& c : i64) EXPECT_EQ(parse_int<int64_t>(c.in, Plus::Accept), c.out) << c.in;
    // Signed types refuse a leading plus by default too, although they take a minus.
    EXPECT_EQ(parse_int<int64_t>("+12"), std::nullopt);
    EXPECT_EQ(parse_int<int32_t>("-2147483649"), std::nullopt);
}

TEST(TextNumber, HexGrammar) {
    EXPECT_EQ(parse_hex<uint32_t>("FF00ff00"), 0xFF00FF00u);
    EXPECT_EQ(parse_hex<uint32_t>("0"), 0u);
    EXPECT_EQ(parse_hex<uint32_t>("FFFFFFFF"), 0xFFFFFFFFu);
    // Nine digits need 33 bits, so this is an overflow and not a matter of length alone.
    EXPECT_EQ(parse_hex<uint32_t>("100000000"), std::nullopt);
    EXPECT_EQ(parse_hex<uint32_t>("+ff"), std::nullopt);
    EXPECT_EQ(parse_hex<uint32_t>("+ff", Plus::Accept), 0xFFu);
    // These run in the laxer mode, so "+" fails for want of digits and not because of its sign. A
    // 0x prefix is not part of the grammar.
    for (std::string_view bad : {"", "0x1", "g", "-1", "+", "ff ", " ff", "f.f"})
        EXPECT_EQ(parse_hex<uint32_t>(bad, Plus::Accept), std::nullopt) << bad;
}

// ---------------------------------------------------------------- floats

TEST(TextNumber, FloatGrammar) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view in;
        std::optional<double> out;  // with Plus::Accept
    };
    // Overflow and underflow are results, not errors: they give infinity and zero. The exponent
    // alone does not decide: 1000e305 is 1e308 and fits, while 10000e305 is 1e309 and does not.
    // Exponents too long for an integer type must still end in infinity or zero and must not wrap.
    const Case cases[] = {
        {"8.43", 8.43},
        {"1e2", 100.0},
        {"1E-3", 0.001},
        {"-2.5e+3", -2500.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"+1", 1.0},
        {"007.50", 7.5},
        {"inf", inf},
        {"-Infinity", -inf},
        {"INF", inf},
        {"+iNfInItY", inf},
        {"1e400", inf},  // beyond the largest double: rounds to infinity
        {"-1e400", -inf},
        {"1e99999999999999999999", inf},
        {"10000e305", inf},
        {"1000e305", 1e308},
        {"0.0001e312", 1e308},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"4.9e-324", std::numeric_limits<double>::denorm_min()},
        {"1e-400", 0.0},  // below the smallest subnormal: rounds to zero
        {"100000e-330", 0.0},
        {"0.0000000000001e-99999999999999", 0.0},
        {"8,5", {}},
        {" 1", {}},
        {"1 ", {}},
        {".", {}},
        {"", {}},
        {"-", {}},
        {"e5", {}},
        {".e5", {}},
        {"1e", {}},
        {"1e+", {}},
        {"1e5.5", {}},
        {"1..2", {}},
        {"infin", {}},
        {"infinityy", {}},
        {"nan(abc)", {}},
        {"nan()", {}},
        {"0x10", {}},
        {"++1", {}},
        {"1_000", {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_f64(c.in, Plus::Accept);
        // Stops the test on a mismatch, because the value comparison below reads both optionals.
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
        // The classifier without the value follows the same grammar, in both modes.
        EXPECT_EQ(matches_f64(c.in, Plus::Accept), c.out.has_value()) << c.in;
        EXPECT_EQ(matches_f64(c.in), parse_f64(c.in).has_value()) << c.in;
        if (got) {
            EXPECT_EQ(*got, *c.out) << c.in;
        }
    }
    EXPECT_EQ(parse_f64("+1"), std::nullopt);  // "+" is refused unless asked for
    // Equality treats -0 and 0 as the same, so the sign needs its own check, including where a
    // tiny negative number rounds to zero.
    EXPECT_TRUE(std::signbit(*parse_f64("-0")));
    EXPECT_TRUE(std::signbit(*parse_f64("-1e-400")));
    // NaN is unequal to itself and so cannot stand in the table above. Its sign is kept when
    // reading.
    for (std::string_view n : {"nan", "NaN", "NAN", "-nan"}) {
        const auto v = parse_f64(n);
        ASSERT_TRUE(v && std::isnan(*v)) << n;
        EXPECT_TRUE(matches_f64(n)) << n;
        EXPECT_EQ(std::signbit(*v), n[0] == '-') << n;
    }
    // A long mantissa is still read exactly.
    std::string long_digits(4000, '1');
    // Moving the point back 3990 places leaves ten of the 4000 ones before it, so the value is an
    // ordinary one although the mantissa is far longer than a double can hold.
    long_digits += "e-3990";
    EXPECT_EQ(parse_f64(long_digits), 1111111111.1111111);

    EXPECT_EQ(parse_f32("3.4e38"), 3.4e38f);
    // The largest float is about 3.4028e38, so 3.4e38 above fits and 3.5e38 rounds to infinity,
    // though both are ordinary doubles.
    EXPECT_EQ(parse_f32("3.5e38"), std::numeric_limits<float>::infinity());
    // This is less than half the smallest subnormal float, about 1.4e-45, and rounds to zero.
    EXPECT_EQ(parse_f32("-1e-46"), -0.0f);
    EXPECT_EQ(parse_f32("0.1"), 0.1f);
    EXPECT_EQ(parse_f32("+0.5"), std::nullopt);
    EXPECT_EQ(parse_f32("+0.5", Plus::Accept), 0.5f);
}

TEST(TextNumber, FloatParsingAgreesWithStrtod) {
    // The C library's strtod (the test process runs in the "C" locale) is an independent,
    // correctly rounded reader of the same decimal grammar, including overflow and underflow.
    std::mt19937_64 rng(12345);
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        if (rng() % 2) s += '-';
        // Each part has 0 to 24 digits, so many numbers carry more than the 17 digits that settle
        // a double, and the surplus must still steer the rounding.
        const int int_len = static_cast<int>(rng() % 25);
        const int frac_len = static_cast<int>(rng() % 25);
        s += digits(int_len);
        // A point is sometimes written with no digits after it, to cover forms such as "5.".
        if (frac_len > 0 || rng() % 4 == 0) s += '.';
        s += digits(frac_len);
        // Without this digit the text could be empty or a bare point, which the grammar refuses.
        if (int_len + frac_len == 0) s += '7';
        if (rng() % 2) {
            s += (rng() % 2) ? 'e' : 'E';
            // The remainder 0 leaves the exponent unsigned.
            const int r = static_cast<int>(rng() % 3);
            if (r == 1) s += '-';
            if (r == 2) s += '+';
            // Exponents up to 699 go well past the range of a double in both directions, so
            // overflow and underflow turn up often.
            s += std::to_string(rng() % 700);
        }
        const auto ours = parse_f64(s);
        ASSERT_TRUE(ours.has_value()) << s;
        const double theirs = std::strtod(s.c_str(), nullptr);
        // Comparing bits also tells -0 from 0, which == would not.
        ASSERT_EQ(std::bit_cast<uint64_t>(*ours), std::bit_cast<uint64_t>(theirs)) << s;
    }
}

// ---------------------------------------------------------------- formatting

TEST(TextNumber, StoredNumberLayout) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        std::string_view text;
    };
    // Whole numbers keep a ".0", so the text still reads as a float. From 1e16 upward and at 1e-6
    // and below the exponent form takes over, with no plus sign and no padding, while 1e15 and
    // 1e-5 are still written out. NaN prints without its sign.
    const Case cases[] = {
        {1.0, "1.0"},
        {-123456789.0, "-123456789.0"},
        {1e15, "1000000000000000.0"},
        {9007199254740991.0, "9007199254740991.0"},  // the last whole number below 2^53
        {9007199254740992.0, "9007199254740992.0"},
        {1500.0, "1500.0"},
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {123456.0, "123456.0"},
        {12.5, "12.5"},
        {3.14159, "3.14159"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.001, "0.001"},
        {0.00015, "0.00015"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e16, "1e16"},
        {2.5e20, "2.5e20"},
        {1.2345678901234568e20, "1.2345678901234568e20"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {-1e-300, "-1e-300"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.v), c.text) << c.text;

    // The plain form has no ".0" and no exponent at any size, so 1e21 is written with all its
    // zeros. Negative zero still keeps its sign.
    const Case plain[] = {
        {3.0, "3"},
        {2024.0, "2024"},
        {-45.0, "-45"},
        {0.5, "0.5"},
        {12.25, "12.25"},
        {1e16, "10000000000000000"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {1.5e-7, "0.00000015"},
        {0.0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : plain) EXPECT_EQ(format_f64_plain(c.v), c.text) << c.text;
}

TEST(TextNumber, FormattedNumbersRoundTripAndAreShortest) {
    std::mt19937_64 rng(777);
    for (int i = 0; i < 20000; ++i) {
        // Random bits spread over the whole range of exponents, which random decimal values would
        // not do. Patterns for infinity and NaN are skipped.
        double v = std::bit_cast<double>(rng());
        if (!std::isfinite(v)) continue;
        // Random bits seldom give numbers of everyday size, so every fourth round builds one from
        // a small integer and a power of two between 2^-40 and 2^39.
        if (i % 4 == 0) v = std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 80) - 40);
        // Another fourth of the rounds gives whole numbers. Shifting by at least 11 leaves at most
        // 53 bits, which a double holds exactly, and the sign switches between one such round and
        // the next.
        if (i % 4 == 1) v = static_cast<double>(static_cast<int64_t>(rng() >> (11 + rng() % 50))) * (i % 8 == 1 ? -1 : 1);
        const std::string text = format_f64(v);
        const auto back = parse_f64(text);
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(v)) << text;
        const auto plain_back = parse_f64(format_f64_plain(v));
        ASSERT_TRUE(plain_back && std::bit_cast<uint64_t>(*plain_back) == std::bit_cast<uint64_t>(v)) << text;

        // No shorter digit string reads back to the same value. (At an exact power of two the
        // rounding interval is lopsided and the nearest shorter string is not the only
        // candidate, so those are left out of this check.)
        const ShortestDigits d = shortest_digits(v);
        // Whole numbers take a shortcut; it must print what the digits give.
        if (std::fabs(v) < 1e16 && v == std::trunc(v) && v != 0) {
            std::string want = d.negative ? "-" : "";
            want += d.view();
            // The field point counts the digits before the decimal point, so the difference is the
            // number of zeros to add: 1500 has the digits "15", count 2 and point 4, which gives
            // "1500". For a whole number the difference is never negative.
            want.append(static_cast<size_t>(d.point - d.count), '0');
            ASSERT_EQ(text, want + ".0");
        }
        int e2;
        // A result of 0.5 or -0.5 from frexp marks an exact power of two. A single digit cannot be
        // shortened, and count - 2 would be negative for it.
        if (d.count > 1 && std::frexp(v, &e2) != 0.5 && std::frexp(v, &e2) != -0.5) {
            char buf[64];
            // The %e format prints one digit more than its precision, so count - 2 yields one
            // digit fewer than the shortest form. For 12.5, with three digits, it prints 1.2e+01,
            // which reads back as 12.
            std::snprintf(buf, sizeof buf, "%.*e", d.count - 2, v);
            ASSERT_NE(std::strtod(buf, nullptr), v) << text << " also reads as " << buf;
        }
    }
}

// ---------------------------------------------------------------- ASCII case

TEST(TextAscii, CaseFoldingTouchesLettersOnly) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"EncryptionInfo", "encryptioninfo", true},
        {"TRUE", "true", true},
        {"iNf", "INF", true},
        {"", "", true},
        {"Book", "Books", false},
        {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: non-ASCII bytes compare as they are
        {std::string_view("a\0", 2), std::string_view("A\0", 2), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iequals_ascii(c.a, c.b), c.equal) << debug_quoted(c.a) << " " << debug_quoted(c.b);
        // Both orders are tried, as the result must not depend on which side holds the capitals.
        EXPECT_EQ(iequals_ascii(c.b, c.a), c.equal) << debug_quoted(c.a) << " " << debug_quoted(c.b);
    }
}

// ---------------------------------------------------------------- seeded hash

TEST(TextHash, MapsFindEveryKeyBySlice) {
    // Keys that differ only in length, a trailing NUL or one byte past the first eight: each must
    // stay its own entry and be found through a string_view into other storage.
    std::vector<std::string> keys = {"", std::string(1, '\0'), std::string(2, '\0'), "a", "ab", "abcdefgh",
                                     "abcdefghi", "abcdefghj", std::string("abcdefgh\0", 9), "rId1", "rId10"};
    // The suffix varies the length by up to 16 bytes and keeps these keys apart from the listed
    // ones: 1 gives "rId1x", not "rId1". A duplicate would make the emplace checks below fail.
    for (int i = 0; i < 2000; ++i) keys.push_back("rId" + std::to_string(i) + std::string(static_cast<size_t>(i % 17), 'x'));
    StringMap<size_t> cold;
    FlatStringMap<size_t> hot;
    for (size_t i = 0; i < keys.size(); ++i) {
        // An insertion that reports false would mean that two different keys were taken for one.
        ASSERT_TRUE(cold.emplace(keys[i], i).second) << debug_quoted(keys[i]);
        ASSERT_TRUE(hot.emplace(keys[i], i).second) << debug_quoted(keys[i]);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        // The slice lies between two other characters at a new address, so a hash or comparison
        // that read up to a NUL, or went past the length, would miss the entry.
        const std::string copy = "<" + keys[i] + ">";
        const std::string_view slice = std::string_view(copy).substr(1, keys[i].size());
        ASSERT_EQ(cold.find(slice)->second, i);
        ASSERT_EQ(hot.find(slice)->second, i);
        // A string and a view of the same text must hash alike, or lookup by view would search in
        // the wrong place. Two separate hash objects are used, so the seed may not differ from one
        // object to the next.
        EXPECT_EQ(SeededHash{}(slice), SeededHash{}(keys[i]));
    }
    EXPECT_FALSE(cold.contains(std::string_view("rId")));
    // The key with one trailing NUL is present, so this must be told apart from it by length
    // alone.
    EXPECT_FALSE(hot.contains(std::string_view("abcdefgh\0\0", 10)));
}

// ---------------------------------------------------------------- quoted form

TEST(TextQuote, DebugForm) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Data", "\"Data\""},
        {"", "\"\""},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"it's", "\"it's\""},
        {"t\tn\nr\r", R"("t\tn\nr\r")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xC2\x85", R"("\u{85}")"},                  // C1 control NEL
        {"\xC2\xA0", R"("\u{a0}")"},                  // no-break space
        {"\xC2\xAD", R"("\u{ad}")"},                  // soft hyphen
        {"\xE2\x80\x8B", R"("\u{200b}")"},            // zero-width space
        {"\xE2\x80\xA8", R"("\u{2028}")"},            // line separator
        {"\xEF\xBB\xBF", R"("\u{feff}")"},            // byte order mark
        {"\xEE\x80\x80", R"("\u{e000}")"},            // private use
        {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},      // noncharacter
        {"\xF3\xA0\x80\x81", R"("\u{e0001}")"},       // language tag
        {"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80\""},
        {"a b~", "\"a b~\""},
        {"bad\xFF", "\"bad" + FFFD + "\""},           // ill-formed bytes show as U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.out;
    std::string out = "name=";
    // The appending form must keep what the string already holds.
    append_debug_quoted(out, "x\"");
    EXPECT_EQ(out, R"(name="x\"")");
}

TEST(TextClosest, EditDistanceAndTheClosestWord) {
    using tavro::text::closest;
    using tavro::text::edit_distance;
    EXPECT_EQ(edit_distance("", ""), 0u);
    EXPECT_EQ(edit_distance("freeze_pane", "freeze_panes"), 1u);
    // Three edits: k becomes s, e becomes i, and g is added at the end.
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(edit_distance("abc", ""), 3u);
    constexpr std::string_view KEYS[] = {"name", "rows", "freeze_panes", "formulas"};
    EXPECT_EQ(closest("freeze_pane", KEYS), "freeze_panes");
    // A difference in case alone must still lead to the right word.
    EXPECT_EQ(closest("Name", KEYS), "name");
    EXPECT_EQ(closest("fromulas", KEYS), "formulas");
    // With no candidates the answer is an empty string.
    EXPECT_EQ(closest("x", std::span<const std::string_view>()), "");
}
