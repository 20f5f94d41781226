// Range moves of worksheet cells.
#include <gtest/gtest.h>

#include <string>

#include "turbo/mutate/mutate.hpp"

using namespace tavro;
using namespace tavro::turbo;
using mutate::Rewrite;

namespace {

const std::string NS = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
std::string part(const std::string& rows, const std::string& dim = "A1:C3", const std::string& tail = "") {
    return NS + "<dimension ref=\"" + dim + "\"/><sheetData>" + rows + "</sheetData>" + tail + "</worksheet>";
}
std::string c(const std::string& r, const std::string& inner = "") {
    return inner.empty() ? "<c r=\"" + r + "\"/>" : "<c r=\"" + r + "\">" + inner + "</c>";
}
std::string show(const Rewrite& r) {
    switch (r.kind) {
        case Rewrite::Kind::Unchanged: return "=";
        case Rewrite::Kind::Refused: return "refused";
        case Rewrite::Kind::NewBytes: return r.bytes;
    }
    return "?";
}
std::string body_of(const Rewrite& r) {
    if (r.kind != Rewrite::Kind::NewBytes) return show(r);
    const size_t b = r.bytes.find("<sheetData>") + 11;
    return r.bytes.substr(b, r.bytes.find("</sheetData>") - b);
}
Rewrite move(const std::string& p, uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2, int64_t dr, int64_t dc,
             bool translate = false) {
    return mutate::move_range(as_bytes(p), r1, c1, r2, c2, dr, dc, translate);
}

}  // namespace

TEST(MoveRange, BoundsAndRefusals) {
    const std::string p = part("<row r=\"1\">" + c("A1", "<v>1</v>") + "</row>");
    EXPECT_EQ(show(move(p, 1, 1, 2, 2, 0, 0)), "=");
    EXPECT_EQ(show(move(p, 1, 1, 2, 16385, 0, 0)), "refused");
    EXPECT_EQ(show(move(p, 1, 1, 1, 1, -1, 0)), "refused");
    EXPECT_EQ(show(move(p, 1, 1, 2, 1, 1048575, 0)), "refused");  // last row would be 1,048,577
    EXPECT_NE(show(move(p, 1, 1, 1, 1, 1048575, 16383)), "refused");
    EXPECT_EQ(show(move(part(""), 1, 1, 1, 1, 1, 0)), "refused");
    EXPECT_EQ(show(move(NS + "<sheetData/></worksheet>", 1, 1, 1, 1, 1, 0)), "refused");
    // An unnumbered row in a band, an unnumbered cell in a rectangle.
    EXPECT_EQ(show(move(part("<row>" + c("A1", "<v>1</v>") + "</row>"), 1, 1, 1, 1, 2, 0)), "refused");
    EXPECT_EQ(show(move(part("<row r=\"1\"><c><v>1</v></c></row>"), 1, 1, 1, 1, 2, 0)), "refused");
    EXPECT_NE(show(move(part("<row r=\"1\"><c><v>1</v></c></row><row r=\"5\">" + c("A5", "<v>1</v>") + "</row>"), 5, 1, 5, 1, 1, 0)),
              "refused");
}

TEST(MoveRange, CellsAndRows) {
    struct Case {
        const char* name;
        std::string rows;
        uint32_t r1, c1, r2, c2;
        int64_t dr, dc;
        std::string want;
    };
    const Case cases[] = {
        {"corners in any order, overlapping move down",
         "<row r=\"1\">" + c("A1", "<v>1</v>") + c("B1", "<v>2</v>") + c("C1", "<v>3</v>") + "</row><row r=\"2\">" +
             c("A2", "<v>4</v>") + "</row>",
         2, 2, 1, 1, 1, 0,
         "<row r=\"1\">" + c("C1", "<v>3</v>") + "</row><row r=\"2\">" + c("A2", "<v>1</v>") + c("B2", "<v>2</v>") +
             "</row><row r=\"3\">" + c("A3", "<v>4</v>") + "</row>"},
        {"empty source onto occupied cells clears them",
         "<row r=\"1\">" + c("A1", "<v>1</v>") + "</row><row r=\"5\">" + c("B5", "<v>2</v>") + "</row>", 3, 1, 3, 2, 2, 0,
         "<row r=\"1\">" + c("A1", "<v>1</v>") + "</row><row r=\"5\"></row>"},
        {"created rows stand in ascending order",
         "<row r=\"1\">" + c("A1", "<v>1</v>") + "</row><row r=\"2\">" + c("A2", "<v>2</v>") + "</row><row r=\"9\">" +
             c("A9", "<v>9</v>") + "</row>",
         1, 1, 2, 1, 4, 1,
         "<row r=\"1\"></row><row r=\"2\"></row><row r=\"5\">" + c("B5", "<v>1</v>") + "</row><row r=\"6\">" +
             c("B6", "<v>2</v>") + "</row><row r=\"9\">" + c("A9", "<v>9</v>") + "</row>"},
        {"below every row: appended",
         "<row r=\"1\">" + c("A1", "<v>1</v>") + "</row>", 1, 1, 1, 1, 20, 4,
         "<row r=\"1\"></row><row r=\"21\">" + c("E21", "<v>1</v>") + "</row>"},
        {"empty row element opened, spans dropped",
         "<row r=\"1\" spans=\"1:2\">" + c("A1", "<v>1</v>") + "</row><row r=\"7\" spans=\"1:2\"/><row r=\"8\" spans=\"1:2\">" +
             c("A8") + "</row>",
         1, 1, 1, 1, 6, 1,
         "<row r=\"1\"></row><row r=\"7\">" + c("B7", "<v>1</v>") + "</row><row r=\"8\" spans=\"1:2\">" + c("A8") + "</row>"},
        {"incoming cells merge into the row in column order",
         "<row r=\"1\">" + c("B1", "<v>1</v>") + "</row><row r=\"3\">" + c("A3", "<v>a</v>") + c("D3", "<v>d</v>") + "</row>",
         1, 2, 1, 2, 2, 0,
         "<row r=\"1\"></row><row r=\"3\">" + c("A3", "<v>a</v>") + c("B3", "<v>1</v>") + c("D3", "<v>d</v>") + "</row>"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(body_of(move(part(k.rows), k.r1, k.c1, k.r2, k.c2, k.dr, k.dc)), k.want) << k.name;
    }
}

TEST(MoveRange, Formulas) {
    const std::string p = part("<row r=\"1\">" + c("A1", "<f>A1+$B$1+A2</f><v>1</v>") + "</row>");
    EXPECT_EQ(body_of(move(p, 1, 1, 1, 1, 1, 1, true)), "<row r=\"1\"></row><row r=\"2\">" + c("B2", "<f>B2+$B$1+B3</f><v>1</v>") + "</row>");
    EXPECT_EQ(body_of(move(p, 1, 1, 1, 1, 1, 1, false)), "<row r=\"1\"></row><row r=\"2\">" + c("B2", "<f>A1+$B$1+A2</f><v>1</v>") + "</row>");
    // A shared group moved whole keeps its members; its range follows, anchored or not.
    std::string shared = "<row r=\"1\">" + c("C1", "<f t=\"shared\" ref=\"$C$1:$C$2\" si=\"0\">A1</f>") + "</row><row r=\"2\">" +
                         c("C2", "<f t=\"shared\" si=\"0\"/>") + "</row>";
    const std::string moved = body_of(move(part(shared), 1, 3, 2, 3, 2, 0, true));
    EXPECT_NE(moved.find("ref=\"C3:C4\""), std::string::npos) << moved;
    EXPECT_NE(moved.find(c("C4", "<f t=\"shared\" si=\"0\"/>")), std::string::npos) << moved;
    // A group the source splits would lose its master.
    EXPECT_EQ(show(move(part(shared), 1, 3, 1, 3, 5, 0, true)), "refused");
    // An array formula's range follows its cell.
    const std::string arr = body_of(move(part("<row r=\"1\">" + c("A1", "<f t=\"array\" ref=\"A1\">SUM(B1:B2)</f>") + "</row>"), 1, 1, 1, 1, 0, 3));
    EXPECT_NE(arr.find("<f t=\"array\" ref=\"D1\">"), std::string::npos) << arr;
}

TEST(MoveRange, DimensionAndTail) {
    const std::string rows = "<row r=\"1\">" + c("A1", "<v>1</v>") + "</row><row r=\"2\">" + c("A2", "<v>2</v>") + "</row>";
    const std::string r = show(move(part(rows, "A1:C10"), 1, 1, 2, 1, 19, 4));
    EXPECT_NE(r.find("<dimension ref=\"A1:E21\"/>"), std::string::npos);
    const std::string tail =
        R"(<mergeCells count="3"><mergeCell ref="A1:B2"/><mergeCell ref="A1:D1"/><mergeCell ref="E5:F6"/></mergeCells>)"
        R"(<hyperlinks><hyperlink ref="b2:b2" r:id="rId1"/></hyperlinks>)"
        R"(<dataValidations count="1"><dataValidation sqref="A1:A2  H1"><formula1>A1</formula1></dataValidation></dataValidations>)";
    const std::string t = show(move(part(rows, "A1:C3", tail), 1, 1, 3, 3, 5, 0));
    EXPECT_NE(t.find(R"(<mergeCell ref="A6:B7"/><mergeCell ref="A1:D1"/><mergeCell ref="E5:F6"/>)"), std::string::npos) << t;
    EXPECT_NE(t.find(R"(<hyperlink ref="B7" r:id="rId1"/>)"), std::string::npos) << t;
    EXPECT_NE(t.find(R"(sqref="A6:A7 H1"><formula1>A1</formula1>)"), std::string::npos) << t;
    // The destination cuts through a merge that stays: refused; one it covers gives way.
    EXPECT_EQ(show(move(part(rows, "A1:C3", R"(<mergeCells count="1"><mergeCell ref="A5:A9"/></mergeCells>)"), 1, 1, 2, 1, 5, 0)),
              "refused");
    const std::string covered =
        show(move(part(rows, "A1:C3", R"(<mergeCells count="2"><mergeCell ref="A6:B6"/><mergeCell ref="A1:B1"/></mergeCells>)"), 1, 1, 2, 2, 5, 0));
    EXPECT_NE(covered.find(R"(<mergeCells count="1"><mergeCell ref="A6:B6"/></mergeCells>)"), std::string::npos) << covered;
}
