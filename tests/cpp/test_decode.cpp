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
