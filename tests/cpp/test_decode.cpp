#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"

using namespace tavro::turbo;

namespace {

std::string dec(std::string_view in) {
    std::string scratch;
    return std::string(decode::decode(in, scratch));
}

std::string dec_bytes(std::string_view in) {
    std::vector<uint8_t> scratch;
    const auto out = decode::decode_bytes({reinterpret_cast<const uint8_t*>(in.data()), in.size()}, scratch);
    return {reinterpret_cast<const char*>(out.data()), out.size()};
}

}  // namespace

TEST(Decode, EntityTable) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"a &amp; b", "a & b"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"AT&T", "AT&T"},                        // no ';' after the '&'
        {"&nbsp;", "&nbsp;"},                    // unknown name stays verbatim
        {"&AMP;", "&AMP;"},                      // names are case-sensitive
        {"&;", "&;"},                            // empty name
        {"&amp;lt;", "&lt;"},                    // single pass
        {"a & b &lt; c", "a & b &lt; c"},        // a bare '&' swallows the next reference
        {"&#65;&#x41;&#X41;&#+65;&#x+41;", "AAAAA"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#233;&#x20AC;", "\xC3\xA9\xE2\x82\xAC"},
        {"&#;", "\0"sv},
        {"&#x;", "\0"sv},
        {"&#-65;", "\0"sv},
        {"&#12a;", "\0"sv},
        {"&#+;", "\0"sv},
        {"&# 65;", "\0"sv},
        {"&#99999999999;", "\0"sv},              // overflows 32 bits
        {"&#4294967295;", ""},                   // reads, but is no scalar value
        {"&#xD800;", ""},
        {"&#x110000;", ""},
        {"&#0;", "\0"sv},                        // U+0000 is a scalar value
        {"x&#xDFFF;y&#x10FFFF;", "xy\xF4\x8F\xBF\xBF"},
        {"tail &", "tail &"},
        {"&amp", "&amp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dec(c.in), c.out) << c.in;
        EXPECT_EQ(dec_bytes(c.in), c.out) << c.in;
    }
}

TEST(Decode, NoAmpersandReturnsInputItself) {
    const std::string in = "plain text without entities";
    std::string scratch = "stale";
    const auto out = decode::decode(in, scratch);
    EXPECT_EQ(out.data(), in.data());
    EXPECT_EQ(out.size(), in.size());

    const std::vector<uint8_t> bytes(in.begin(), in.end());
    std::vector<uint8_t> bscratch;
    const auto bout = decode::decode_bytes(bytes, bscratch);
    EXPECT_EQ(bout.data(), bytes.data());
    EXPECT_TRUE(bscratch.empty());
}

TEST(Decode, ScratchIsReusedAndOldContentsDiscarded) {
    std::string scratch;
    EXPECT_EQ(decode::decode("a&amp;b&amp;c&amp;d&amp;e", scratch), "a&b&c&d&e");
    EXPECT_EQ(decode::decode("&lt;", scratch), "<");
    EXPECT_EQ(scratch, "<");
}

// Hostile inputs: a long run of '&' with no ';' (or one far away), and huge reference names, must
// stay linear: 4 MiB of '&' would hang this test for hours if every '&' rescanned the tail.
TEST(Decode, HostileInputsStayLinear) {
    const std::string amps(4 << 20, '&');
    EXPECT_EQ(dec(amps), amps);
    const std::string far = amps + ";";
    EXPECT_EQ(dec(far), far);  // one name of 4 MiB - 1 '&' bytes: unknown, verbatim
    std::string many;
    for (int i = 0; i < 200000; ++i) many += "&#x";
    many += "41;";
    EXPECT_EQ(dec(many), std::string(1, '\0'));
    std::string digits = "&#" + std::string(1 << 20, '9') + ";";
    EXPECT_EQ(dec(digits), std::string(1, '\0'));
}

TEST(Decode, LossyUtf8) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view in, out;
        bool valid;
    };
    const Case cases[] = {
        {"abc", "abc", true},
        {"\xC3\xA9", "\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
        {"a\xFFz", "a\xEF\xBF\xBDz", false},
        {"\xE2\x82", "\xEF\xBF\xBD", false},           // truncated sequence: one replacement
        {"\xE2\x41", "\xEF\xBF\xBD" "A", false},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // encoded surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong
        {"\0x"sv, "\0x"sv, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavro::text::utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(tavro::text::is_utf8(c.in), c.valid) << c.in;
    }
}

namespace {

std::string user(std::string_view in) {
    std::string scratch;
    return std::string(decode::decode_text(in, scratch));
}

std::string name_attr(std::string_view in) {
    std::string scratch;
    return std::string(decode::decode_attr(in, scratch));
}

}  // namespace

// Raw element content as stored -> the text a user typed.
TEST(Decode, UserTextTable) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"_", "_"},
        {"_x", "_x"},
        {"_x0", "_x0"},
        {"_x00", "_x00"},
        {"_x000", "_x000"},
        {"_x0000", "_x0000"},
        {"_x0000_", "\0"sv},
        {"_x005F_", "_"},
        {"_x005f_", "_"},                                  // hex digits in either case
        {"_x005F_x0000_", "_x0000_"},                      // applied once
        {"_x005F_x005F_", "_x005F_"},
        {"_x005F_x000a_", "_x000a_"},
        {"_x005F_x0000__x005F_x0000_", "_x0000__x0000_"},
        {"__x005F_x0000__", "__x0000__"},
        {"_x000G_", "_x000G_"},                            // not hex
        {"_X0000_", "_X0000_"},                            // the x is lowercase
        {"_x000a_", "\n"},
        {"_x000A_", "\n"},
        {"_x0000__x0000_", "\0\0"sv},
        {"__x0000__", "_\0_"sv},
        {"a_x0001_b", "a\x01" "b"},
        {"_x00e9_", "\xC3\xA9"},
        {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},            // a surrogate pair joins
        {"_xD83D_", "\xEF\xBF\xBD"},                       // a high surrogate alone
        {"_xD83D_x", "\xEF\xBF\xBD" "x"},
        {"_xD83D__x0041_", "\xEF\xBF\xBD" "A"},            // high then no low: the next escape stands
        {"_xDE00_", "\xEF\xBF\xBD"},                       // a low surrogate alone
        {"_xDE00__xD83D_", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"Foo\r\nBamboo", "Foo\nBamboo"},                  // line ends on the raw bytes
        {"a\rb", "a\nb"},
        {"a\r\r\nb\n", "a\n\nb\n"},
        {"a&#13;b", "a\rb"},                               // a referenced CR stays a CR
        {"a&#13;&#10;b", "a\r\nb"},
        {"a_x000D_b", "a\rb"},
        {"&amp;_x0041_", "&A"},                            // entities first, then escapes
        {"&#95;x0041_", "A"},
        {"_x0041&#95;", "A"},
        {"_x005F&#95;x0041_", "_x0041_"},
        {"&lt;_x003C_\r\n", "<<\n"},
        {"&bogus\r\n;", "&bogus\n;"},                      // unknown reference: its line end still one
        {"AT&T\r\n", "AT&T\n"},
        {"plain text", "plain text"},
        {"a_b_c", "a_b_c"},
        {"", ""},
        {"0123456789abcdef_x0041_0123456789abcdef", "0123456789abcdefA0123456789abcdef"},
        {"0123456789abcdef0123456789abcdef\r", "0123456789abcdef0123456789abcdef\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(user(c.in), c.out) << c.in;
}

TEST(Decode, UserTextPlainIsNotCopied) {
    std::string scratch = "untouched";
    for (std::string_view in : {"plain", "snake_case_name", "x_y_x000", ""}) {
        const auto out = decode::decode_text(in, scratch);
        EXPECT_EQ(out.data(), in.data()) << in;
    }
    EXPECT_EQ(scratch, "untouched");
}

TEST(Decode, AttributeTextTable) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"a\tb", "a b"},
        {"a\nb", "a b"},
        {"a\r\nb", "a b"},  // one line end, one space
        {"a\rb", "a b"},
        {"a&#10;b&#9;c&#13;", "a\nb\tc\r"},  // references stay what they name
        {"S_x0041_\t&amp;", "S_x0041_ &"},  // no string escapes in attribute values
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_attr(c.in), c.out) << c.in;
}

// Text that is already characters (binary records): only the escapes.
TEST(Decode, UnescapeXstringInPlace) {
    std::string s = "keep_x0041_\r_x005F_x0042_";
    decode::unescape_xstring(s);
    EXPECT_EQ(s, "keepA\r_x0042_");
    std::string t = "_x0041_ then _x0042_";
    decode::unescape_xstring(t, 1);  // from byte 1: the first escape is left alone
    EXPECT_EQ(t, "_x0041_ then B");
}

// Many '&' and '_' with nothing to decode stay linear and verbatim.
TEST(Decode, UserTextAdversarialIsLinear) {
    const std::string amps(200000, '&');
    EXPECT_EQ(user(amps + "\r"), amps + "\n");
    std::string unders;
    for (int i = 0; i < 50000; ++i) unders += "_x00_";
    EXPECT_EQ(user(unders), unders);
}
