// The formula lexer: token kinds and spans, error literals, numbers, runs with quoted and
// bracketed parts, the intersection blank, and the lex errors with their spans.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "turbo/calc/lexer/lexer.hpp"

using namespace tavro::turbo::calc;
using lexer::TokenKind;

namespace {

// "Kind:text" for each token, separated by blanks; Error tokens add their code, Bool their value.
std::string show(std::string_view text) {
    auto toks = lexer::tokenize(text);
    if (!toks) return "error " + std::to_string(toks.error().start) + ".." + std::to_string(toks.error().end);
    std::string out;
    for (const auto& t : *toks) {
        if (!out.empty()) out.push_back(' ');
        out += lexer::token_kind_name(t.kind);
        out += ":" + std::string(t.text(text));
        if (t.kind == TokenKind::Error || t.kind == TokenKind::Bool) out += "/" + std::to_string(t.extra);
    }
    return out;
}

}  // namespace

TEST(CalcLexer, TokenTable) {
    const struct {
        std::string_view text;
        std::string_view want;
    } cases[] = {
        {"A1 B1", "Ident:A1 Space:  Ident:B1"},
        {"A1 (B1)", "Ident:A1 LParen:( Ident:B1 RParen:)"},
        {"1 +2", "Number:1 Plus:+ Number:2"},
        {"1  ", "Number:1"},
        {"=1", "Number:1"},
        {"==1", "Eq:= Number:1"},
        {"SUM( A1 )", "Ident:SUM LParen:( Ident:A1 RParen:)"},
        {"(1) 2", "LParen:( Number:1 RParen:) Space:  Number:2"},
        {"\"a\" \"b\"", "String:\"a\" Space:  String:\"b\""},
        {"A1\t\n$B$2", "Ident:A1 Space:\t\n Ident:$B$2"},
        {"A1\vB1", "Ident:A1\vB1"},  // vertical tab is no white space here
        {"#n/a", "Error:#n/a/6"},
        {"(#N/A)", "LParen:( Error:#N/A/6 RParen:)"},
        {"#NAME", "Ident:#NAME"},
        {"#NAME?", "Error:#NAME?/4"},
        {"#REF!A1", "Ident:#REF!A1"},
        {"#getting_data", "Error:#getting_data/11"},
        {"#DIV/0!+1", "Error:#DIV/0!/1 Plus:+ Number:1"},
        {"1.5.2", "Number:1.5 Number:.2"},
        {"1e5", "Number:1e5"},
        {"1E-05", "Number:1E-05"},
        {"1e+", "Number:1 Ident:e Plus:+"},
        {"1ex", "Number:1 Ident:ex"},
        {"1.", "Number:1."},
        {".5", "Number:.5"},
        {".A", "Ident:.A"},
        {"true", "Bool:true/1"},
        {"True", "Bool:True/1"},
        {"FALSE", "Bool:FALSE/0"},
        {"TRUE(", "error 4..5"},
        {"TRUE()", "Ident:TRUE LParen:( RParen:)"},
        {"TRUEX", "Ident:TRUEX"},
        {"'My Sheet'!A1", "Ident:'My Sheet'!A1"},
        {"'It''s (1)'!A1+1", "Ident:'It''s (1)'!A1 Plus:+ Number:1"},
        {"Table1[[#This Row],[Amount]]", "Ident:Table1[[#This Row],[Amount]]"},
        {"a<>b<=c>=d<e>f", "Ident:a Ne:<> Ident:b Le:<= Ident:c Ge:>= Ident:d Lt:< Ident:e Gt:> Ident:f"},
        {"@A1%&B1^2*3/4", "At:@ Ident:A1 Percent:% Amp:& Ident:B1 Caret:^ Number:2 Star:* Number:3 Slash:/ Number:4"},
        {"{1,2;3}", "LBrace:{ Number:1 Comma:, Number:2 Semicolon:; Number:3 RBrace:}"},
        {"A1:B2", "Ident:A1 Colon:: Ident:B2"},
        {"caf\xC3\xA9 x", "Ident:caf\xC3\xA9 Space:  Ident:x"},
        {"", ""},
        {"   ", ""},
        {"=", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(c.text), c.want) << c.text;
    }
}

TEST(CalcLexer, ErrorSpans) {
    const struct {
        std::string_view text;
        size_t start, end;
    } cases[] = {
        {")", 0, 1},
        {"(1", 0, 2},
        {"\"abc", 0, 4},
        {"1+\"a\"\"", 2, 6},   // the doubled quote does not close
        {"(}", 1, 2},         // the two depths are independent
        {"{(}", 1, 3},        // "}" closes the brace; the "(" stays open
        {"((1)+{2", 5, 7},    // the last opener seen
        {"'abc!A1", 0, 7},
        {"x+T[[a]", 3, 7},
    };
    for (const auto& c : cases) {
        auto r = lexer::tokenize(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), (lexer::LexError{tavro::turbo::calc::value::CalcError::Value, c.start, c.end})) << c.text;
    }
}

TEST(CalcLexer, StringValue) {
    const std::string_view text = R"("a""b""")";
    auto toks = lexer::tokenize(text);
    ASSERT_TRUE(toks.has_value());
    ASSERT_EQ(toks->size(), 1u);
    EXPECT_EQ((*toks)[0].string_value(text), "a\"b\"");
    // A lone quote (never produced by the lexer) stays.
    EXPECT_EQ((lexer::Token{0, 5, TokenKind::String, 0}.string_value("\"a\"b\"")), "a\"b");
}

TEST(CalcLexer, LongInputsScanOnce) {
    // A million-byte run, string and operator chain each lex in one pass.
    const std::string run(1'000'000, 'a');
    auto r = lexer::tokenize(run);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 1u);
    std::string chain;
    for (int i = 0; i < 250'000; ++i) chain += "1+";
    chain += "1";
    r = lexer::tokenize(chain);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 500'001u);
    EXPECT_FALSE(lexer::tokenize("\"" + std::string(1'000'000, 'x')).has_value());
    EXPECT_FALSE(lexer::tokenize(std::string(1'000'000, '(')).has_value());
}
