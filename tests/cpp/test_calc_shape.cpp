// Formula shapes: a tree handed out for a copy of an earlier formula must be exactly the tree the
// parser gives for the copy's own text, wherever sharing applies and wherever it must not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "turbo/calc/parser/parser.hpp"
#include "turbo/calc/parser/print.hpp"
#include "turbo/calc/parser/shape.hpp"
#include "turbo/calc/stored/stored.hpp"

using namespace tavro::turbo::calc;

namespace {

struct Placed {
    std::string text;
    uint32_t row = 0;  // 0-based
    uint32_t col = 0;
};

std::string printed(const std::expected<ast::Expr, parser::ParseError>& e) {
    return e ? parser::to_formula(*e) : e.error().debug_string();
}

}  // namespace

TEST(CalcShape, SharedTreesAreTheParsersTrees) {
    const struct {
        const char* what;
        std::vector<Placed> formulas;  // fed to one cache in this order
        size_t shapes;                 // shapes the cache keeps
    } cases[] = {
        {"a running chain down a column",
         {{"=A1+1", 1, 0}, {"=A2+1", 2, 0}, {"=A3+1", 3, 0}, {"=A1048575+1", 1048575, 0}},
         1},
        {"copies along a row and down, absolute parts kept",
         {{"=$A1*B$1+SUM(A1:B2)", 0, 2}, {"=$A1*C$1+SUM(B1:C2)", 0, 3}, {"=$A2*C$1+SUM(B2:C3)", 1, 3}},
         1},
        {"lower case and sheet-qualified references",
         {{"=a1+'My Sheet'!B2+Data!c3", 5, 5}, {"=a2+'My Sheet'!B3+Data!c4", 6, 5}},
         1},
        {"a function named like a cell is not moved (another name, another shape)",
         {{"=LOG10(A1)", 0, 1}, {"=LOG10(A2)", 1, 1}, {"=LOG11(A3)", 2, 1}},
         2},
        {"cell-like text in strings and quoted names stays text",
         {{"=\"A1\"&A1&'B1'!A1", 0, 1}, {"=\"A1\"&A2&'B1'!A2", 1, 1}, {"=\"A2\"&A3&'B1'!A3", 2, 1}},
         2},
        {"a mixed area whose corners would change places is parsed on its own",
         {{"=SUM($A1:$A$5)", 0, 1}, {"=SUM($A2:$A$5)", 1, 1}, {"=SUM($A7:$A$5)", 6, 1}, {"=SUM($A5:$A$5)", 4, 1}},
         1},
        {"texts without cells, with brackets, or that do not parse",
         {{"=1+2", 0, 0}, {"=Sales[Qty]+A1", 0, 1}, {"=A1+", 0, 2}, {"=A2+", 1, 2}, {"=SUM(A:A)+A1", 0, 3},
          {"=SUM(A:A)+A2", 1, 3}},
         1},
        {"spill references move with their anchors",
         {{"=SUM(A1#)+Sheet2!B1#", 0, 3}, {"=SUM(A2#)+Sheet2!B2#", 1, 3}},
         1},
        {"a word that only looks like a cell off the grid, and leading zeros",
         {{"=XFD1+A01", 0, 0}, {"=XFE1+A01", 0, 1}, {"=A1048576+1", 0, 2}, {"=A1048577+1", 1, 2}},
         2},
    };
    for (const auto& c : cases) {
        parser::ShapeCache cache;
        for (const Placed& f : c.formulas)
            EXPECT_EQ(printed(cache.parse(f.text, f.row, f.col)), printed(parser::parse_formula(f.text)))
                << c.what << ": " << f.text;
        EXPECT_EQ(cache.shapes(), c.shapes) << c.what;
    }
}

TEST(CalcShape, PreparedCopiesMatchPreparedTexts) {
    // Whether a copy needs array evaluation can change with the cell where an area's corners
    // differ in "$" flags ($A1:$A$2 spans two rows at row 0 and one at row 1).
    const std::vector<Placed> formulas = {
        {"=SUM(A1:A5*B1:B5)", 0, 2}, {"=SUM(A2:A6*B2:B6)", 1, 2}, {"=$A1:$A$2", 0, 3},
        {"=$A2:$A$2", 1, 3},         {"=SEQUENCE(A1)", 0, 4},     {"=SEQUENCE(A2)", 1, 4},
        {"=A1+", 0, 5},
        {"=SUM(A1#)+B1", 0, 6},      {"=SUM(A2#)+B2", 1, 6},      {"=[@Qty]*A1", 0, 7},
    };
    stored::Preparer preparer;
    for (const Placed& f : formulas) {
        const auto ours = preparer.prepare(f.text, f.row, f.col);
        const auto alone = stored::prepare(f.text);
        ASSERT_EQ(ours.has_value(), alone.has_value()) << f.text;
        if (!ours) {
            EXPECT_EQ(ours.error(), alone.error()) << f.text;
            continue;
        }
        EXPECT_EQ(ours->needs_array, alone->needs_array) << f.text;
        EXPECT_EQ(ours->prefixed, alone->prefixed) << f.text;
    }
}
