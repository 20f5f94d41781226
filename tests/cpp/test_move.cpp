// Range moves of worksheet cells.
#include <gtest/gtest.h>

#include <string>

#include "turbo/mutate/mutate.hpp"

using namespace tavro;
using namespace tavro::turbo;
using mutate::Rewrite;

namespace {

// Only the start tag: whoever builds a part from it by hand must add </worksheet>.
const std::string NS = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
// Empty `rows` give an open and close pair, <sheetData></sheetData>. Tests that need the
// self-closed form write it out themselves.
std::string part(const std::string& rows, const std::string& dim = "A1:C3", const std::string& tail = "") {
    return NS + "<dimension ref=\"" + dim + "\"/><sheetData>" + rows + "</sheetData>" + tail + "</worksheet>";
}
// A cell without content is self-closed, and the expected strings are built by the same helper, so
// both sides agree on that spelling.
std::string c(const std::string& r, const std::string& inner = "") {
    return inner.empty() ? "<c r=\"" + r + "\"/>" : "<c r=\"" + r + "\">" + inner + "</c>";
}
// Turns the three outcomes into one string, so that a single EXPECT can check the kind and the
// bytes together. "=" and "refused" cannot be mistaken for a worksheet.
std::string show(const Rewrite& r) {
    switch (r.kind) {
        case Rewrite::Kind::Unchanged: return "=";
        case Rewrite::Kind::Refused: return "refused";
        case Rewrite::Kind::NewBytes: return r.bytes;
    }
    // Reached only if kind holds none of the three enumerators.
    return "?";
}
// Narrows the result to what stands between the sheetData tags. For the other outcomes it passes
// on "=" or "refused", so a failed comparison shows what happened.
std::string body_of(const Rewrite& r) {
    if (r.kind != Rewrite::Kind::NewBytes) return show(r);
    // 11 is the length of "<sheetData>". The tag must be present in exactly this form, without
    // attributes and not self-closed.
    const size_t b = r.bytes.find("<sheetData>") + 11;
    return r.bytes.substr(b, r.bytes.find("</sheetData>") - b);
}
// Rows and columns count from 1, so A1 is 1, 1. The offsets are signed, and `translate` decides
// whether references in moved formulas shift along.
Rewrite move(const std::string& p, uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2, int64_t dr, int64_t dc,
             bool translate = false) {
    return mutate::move_range(as_bytes(p), r1, c1, r2, c2, dr, dc, translate);
}

}  // namespace

TEST(MoveRange, BoundsAndRefusals) {
    const std::string p = part("<row r=\"1\">" + c("A1", "<v>1</v>") + "</row>");
    EXPECT_EQ(show(move(p, 1, 1, 2, 2, 0, 0)), "=");
    // The grid ends at column 16384 (XFD). The source is checked too: a zero offset does not save
    // a range that reaches column 16385.
    EXPECT_EQ(show(move(p, 1, 1, 2, 16385, 0, 0)), "refused");
    // Row 1 moved up by one would be row 0.
    EXPECT_EQ(show(move(p, 1, 1, 1, 1, -1, 0)), "refused");
    EXPECT_EQ(show(move(p, 1, 1, 2, 1, 1048575, 0)), "refused");  // last row would be 1,048,577
    // The largest move that fits: 1 + 1048575 is row 1048576 and 1 + 16383 is column 16384, the
    // last cell of the grid.
    EXPECT_NE(show(move(p, 1, 1, 1, 1, 1048575, 16383)), "refused");
    // A sheet data without rows has no cell to move: nothing changes but what lies after it.
    EXPECT_EQ(show(move(part(""), 1, 1, 1, 1, 1, 0)), "=");
    EXPECT_EQ(show(move(NS + "<sheetData/></worksheet>", 1, 1, 1, 1, 1, 0)), "=");
    const std::string dv = R"(<dataValidations count="1"><dataValidation sqref="A1:B2"/></dataValidations>)";
    // No cell exists, yet the validation moves with its range: rows 1 to 2 plus 3 give A4:B5. The
    // dimension and the self-closed sheetData keep their text.
    EXPECT_EQ(show(move(NS + "<dimension ref=\"A1\"/><sheetData/>" + dv + "</worksheet>", 1, 1, 2, 2, 3, 0)),
              NS + "<dimension ref=\"A1\"/><sheetData/>" +
                  R"(<dataValidations count="1"><dataValidation sqref="A4:B5"/></dataValidations></worksheet>)");
}

TEST(MoveRange, RowsAndCellsWithoutNumbers) {
    // Numbered as readers number them (each row after the one before, each cell after the one
    // before) before the move places anything between them.
    struct Case {
        const char* name;
        std::string rows;
        uint32_t r1, c1, r2, c2;
        int64_t dr, dc;
        std::string want;
    };
    // Each value marks one cell, so the expected text shows where that cell went.
    const std::string v1 = "<v>1</v>", v2 = "<v>2</v>", v3 = "<v>3</v>";
    // In the third case the rows count as 1, 2 and 3, so A1 moved by one row and two columns
    // becomes C2, beside the A2 already there. In the fourth, C1 must be written with its
    // reference: once B1 is gone, an unnumbered third cell would be read as B1. In the last, row 5
    // has its number and keeps its text, while the row after it is given number 6.
    const Case cases[] = {
        {"unnumbered row moved", "<row>" + c("A1", v1) + "</row>", 1, 1, 1, 1, 2, 0,
         "<row r=\"1\"></row><row r=\"3\">" + c("A3", v1) + "</row>"},
        {"unnumbered cell moved", "<row r=\"1\"><c>" + v1 + "</c></row>", 1, 1, 1, 1, 2, 0,
         "<row r=\"1\"></row><row r=\"3\">" + c("A3", v1) + "</row>"},
        {"rows after a new row keep their places",
         "<row><c>" + v1 + "</c></row><row><c>" + v2 + "</c></row><row><c>" + v3 + "</c></row>", 1, 1, 1, 1, 1, 2,
         "<row r=\"1\"></row><row r=\"2\">" + c("A2", v2) + c("C2", v1) + "</row><row r=\"3\">" + c("A3", v3) + "</row>"},
        {"cells after a removed cell keep their columns", "<row><c>" + v1 + "</c><c>" + v2 + "</c><c>" + v3 + "</c></row>", 1,
         2, 1, 2, 1, 0, "<row r=\"1\">" + c("A1", v1) + c("C1", v3) + "</row><row r=\"2\">" + c("B2", v2) + "</row>"},
        {"an unnumbered row below a new one", "<row r=\"1\">" + c("A1", v1) + "</row><row r=\"5\"><c>" + v2 + "</c></row><row><c>" + v3 + "</c></row>", 1, 1, 1, 1, 2, 0,
         "<row r=\"1\"></row><row r=\"3\">" + c("A3", v1) + "</row><row r=\"5\"><c>" + v2 + "</c></row><row r=\"6\">" + c("A6", v3) + "</row>"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(body_of(move(part(k.rows), k.r1, k.c1, k.r2, k.c2, k.dr, k.dc)), k.want) << k.name;
}

TEST(MoveRange, CellsAndRows) {
    struct Case {
        const char* name;
        std::string rows;
        // Two opposite corners of the source, in either order.
        uint32_t r1, c1, r2, c2;
        int64_t dr, dc;
        // The text expected between the sheetData tags, so a case does not check the dimension.
        std::string want;
    };
    // In the first case A1:B2 moves down over itself: A2 receives 1 while its own 4 goes to A3, so
    // the old cells must be read before any is replaced. C1 lies outside the source and stays. A
    // row that loses all its cells remains as an empty element. The spans attribute goes only from
    // rows that changed: rows 1 and 7 lose it, row 8 keeps it.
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
    // The move is one row down and one column right. A1 becomes B2 and A2 becomes B3, while the
    // anchored $B$1 stays. The cached value is kept.
    EXPECT_EQ(body_of(move(p, 1, 1, 1, 1, 1, 1, true)), "<row r=\"1\"></row><row r=\"2\">" + c("B2", "<f>B2+$B$1+B3</f><v>1</v>") + "</row>");
    // Without translation the formula text arrives unchanged at the new cell.
    EXPECT_EQ(body_of(move(p, 1, 1, 1, 1, 1, 1, false)), "<row r=\"1\"></row><row r=\"2\">" + c("B2", "<f>A1+$B$1+A2</f><v>1</v>") + "</row>");
    // A shared group moved whole keeps its members; its range follows, anchored or not.
    std::string shared = "<row r=\"1\">" + c("C1", "<f t=\"shared\" ref=\"$C$1:$C$2\" si=\"0\">A1</f>") + "</row><row r=\"2\">" +
                         c("C2", "<f t=\"shared\" si=\"0\"/>") + "</row>";
    // C1:C2 moves down two rows, master and member together, so the group need not be taken apart.
    const std::string moved = body_of(move(part(shared), 1, 3, 2, 3, 2, 0, true));
    // The range was written $C$1:$C$2 and comes back without the dollar signs.
    EXPECT_NE(moved.find("ref=\"C3:C4\""), std::string::npos) << moved;
    EXPECT_NE(moved.find(c("C4", "<f t=\"shared\" si=\"0\"/>")), std::string::npos) << moved;
    // A group the source splits: the cells cut out of it become formulas of their own, each
    // with the text it meant. The master moving away (or covered) takes the whole group apart;
    // a member moving alone leaves the rest shared.
    struct Split {
        const char* name;
        uint32_t r1, c1, r2, c2;
        int64_t dr, dc;
        bool translate;
        std::string want;
    };
    // The master's text A1 belongs to C1, so C2, one row below, means A2. That is what C2 gets
    // when the master leaves or is overwritten. A member moved by one row and one column with
    // translation turns its A2 into B3. When only the member leaves, the master keeps its range
    // $C$1:$C$2 as written.
    const Split splits[] = {
        {"master moved", 1, 3, 1, 3, 5, 0, true,
         "<row r=\"1\"></row><row r=\"2\">" + c("C2", "<f>A2</f>") + "</row><row r=\"6\">" + c("C6", "<f>A6</f>") + "</row>"},
        {"member moved", 2, 3, 2, 3, 0, 1, false,
         "<row r=\"1\">" + c("C1", "<f t=\"shared\" ref=\"$C$1:$C$2\" si=\"0\">A1</f>") + "</row><row r=\"2\">" +
             c("D2", "<f>A2</f>") + "</row>"},
        {"member moved, translated", 2, 3, 2, 3, 1, 1, true,
         "<row r=\"1\">" + c("C1", "<f t=\"shared\" ref=\"$C$1:$C$2\" si=\"0\">A1</f>") + "</row><row r=\"2\"></row><row r=\"3\">" +
             c("D3", "<f>B3</f>") + "</row>"},
        {"master covered", 1, 5, 1, 5, 0, -2, false,
         "<row r=\"1\">" + c("C1", "<v>7</v>") + "</row><row r=\"2\">" + c("C2", "<f>A2</f>") + "</row>"},
    };
    // Puts E1 at the end of row 1, behind C1, so that the last case has a cell to move onto the
    // master.
    const std::string with_e1 = shared.substr(0, shared.find("</row>")) + c("E1", "<v>7</v>") + shared.substr(shared.find("</row>"));
    // The name is compared as std::string, which compares the text; two const char pointers would
    // compare addresses.
    for (const Split& k : splits)
        EXPECT_EQ(body_of(move(part(k.name == std::string("master covered") ? with_e1 : shared), k.r1, k.c1, k.r2, k.c2, k.dr,
                               k.dc, k.translate)),
                  k.want)
            << k.name;
    // Members without a master cannot be written out: a move that splits them is refused.
    const std::string orphans = "<row r=\"1\">" + c("C1", "<f t=\"shared\" si=\"3\"/>") + "</row><row r=\"2\">" +
                                c("C2", "<f t=\"shared\" si=\"3\"/>") + "</row>";
    // Moving C1 alone parts it from C2, and neither cell holds the formula text that would have to
    // be written.
    EXPECT_EQ(show(move(part(orphans), 1, 3, 1, 3, 5, 0)), "refused");
    // An array formula's range follows its cell.
    const std::string arr = body_of(move(part("<row r=\"1\">" + c("A1", "<f t=\"array\" ref=\"A1\">SUM(B1:B2)</f>") + "</row>"), 1, 1, 1, 1, 0, 3));
    // A1 moved three columns to the right is D1, and the one-cell range moves by the same amount.
    EXPECT_NE(arr.find("<f t=\"array\" ref=\"D1\">"), std::string::npos) << arr;
}

TEST(MoveRange, DimensionAndTail) {
    const std::string rows = "<row r=\"1\">" + c("A1", "<v>1</v>") + "</row><row r=\"2\">" + c("A2", "<v>2</v>") + "</row>";
    // A1:A2 goes to E20:E21. The dimension grows from A1:C10 to take in E21, and it still starts
    // at A1 although that cell has left.
    const std::string r = show(move(part(rows, "A1:C10"), 1, 1, 2, 1, 19, 4));
    EXPECT_NE(r.find("<dimension ref=\"A1:E21\"/>"), std::string::npos);
    const std::string tail =
        R"(<mergeCells count="2"><mergeCell ref="A1:B2"/><mergeCell ref="E5:F6"/></mergeCells>)"
        R"(<hyperlinks><hyperlink ref="b2:b2" r:id="rId1"/></hyperlinks>)"
        R"(<dataValidations count="1"><dataValidation sqref="A1:A2  H1"><formula1>A1</formula1></dataValidation></dataValidations>)";
    // A1:C3 goes to A6:C8. The merge A1:B2 moves with it to A6:B7, while E5:F6 touches neither
    // area and stays. The odd spellings are part of the test: the link b2:b2 comes back as B7, and
    // the double space in the sqref is read as one separator.
    const std::string t = show(move(part(rows, "A1:C3", tail), 1, 1, 3, 3, 5, 0));
    EXPECT_NE(t.find(R"(<mergeCell ref="A6:B7"/><mergeCell ref="E5:F6"/>)"), std::string::npos) << t;
    EXPECT_NE(t.find(R"(<hyperlink ref="B7" r:id="rId1"/>)"), std::string::npos) << t;
    // H1 stays and now comes first: the formula, read from the list's first cell, moves to it so
    // that H1 still reads what it read (A1 at A1 is H1 at H1).
    EXPECT_NE(t.find(R"(sqref="H1 A6:A7"><formula1>H1</formula1>)"), std::string::npos) << t;
    // A merge the source or the destination cuts through refuses the move, naming it; one the
    // destination covers gives way.
    const Rewrite cut_dst = move(part(rows, "A1:C3", R"(<mergeCells count="1"><mergeCell ref="A5:A9"/></mergeCells>)"), 1, 1, 2, 1, 5, 0);
    // A1:A2 would land on A6:A7, which is only part of the merge A5:A9.
    EXPECT_EQ(show(cut_dst), "refused");
    EXPECT_EQ(cut_dst.why, "it would move cells onto part of the merged cells A5:A9");
    const Rewrite cut_src = move(part(rows, "A1:C3", R"(<mergeCells count="1"><mergeCell ref="A1:D1"/></mergeCells>)"), 1, 1, 3, 3, 5, 0);
    // D1 belongs to the merge but lies outside the source A1:C3.
    EXPECT_EQ(cut_src.why, "it would move part of the merged cells A1:D1");
    const std::string covered =
        show(move(part(rows, "A1:C3", R"(<mergeCells count="2"><mergeCell ref="A6:B6"/><mergeCell ref="A1:B1"/></mergeCells>)"), 1, 1, 2, 2, 5, 0));
    // A1:B2 lands on A6:B7 and covers the old merge A6:B6 whole, so that one is dropped. The A6:B6
    // left here is the former A1:B1, and the count falls from 2 to 1.
    EXPECT_NE(covered.find(R"(<mergeCells count="1"><mergeCell ref="A6:B6"/></mergeCells>)"), std::string::npos) << covered;
}

TEST(MoveRange, RangesGoWithTheirCells) {
    // Like the cells: what lies in the source goes to the destination, what the destination had
    // gives way, a range partly covered is split; nothing is left with no cell.
    const std::string X14 = R"(<extLst><ext uri="{78C0D931-6437-407d-A8EE-F0AAD7539E65}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:conditionalFormattings><x14:conditionalFormatting xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><x14:cfRule type="dataBar" id="{1}"/><xm:sqref>)";
    // In this extension the range is the text of an xm:sqref element, not an attribute, so a case
    // puts its range between the two strings.
    const std::string X14_END = "</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>";
    struct Case {
        const char* name;
        std::string tail;
        uint32_t r1, c1, r2, c2;
        int64_t dr, dc;
        std::string want;  // the tail after the move
    };
    // The formula is relative to the first cell of the range, here A1, so a change of first cell
    // can force a change of formula.
    const std::string cf = R"(<conditionalFormatting sqref="A1:A4"><cfRule type="expression" priority="1"><formula>A1&gt;B1</formula></cfRule></conditionalFormatting>)";
    // What stays is listed before what moved: A1:A3 then A7, and B2 D2 then H2. In the third case
    // A1:A2 leaves for F1:F2, so A3 becomes the first cell and A1>B1 is rewritten as A3>B3 to keep
    // its meaning. A link cut into pieces becomes one element for each piece, all with the same
    // r:id. Containers of formats and validations go when they are left empty, but extLst remains.
    const Case cases[] = {
        {"the covered part of a format goes with the cells", cf, 4, 1, 6, 3, 3, 0,
         R"(<conditionalFormatting sqref="A1:A3 A7"><cfRule type="expression" priority="1"><formula>A1&gt;B1</formula></cfRule></conditionalFormatting>)"},
        {"a format wholly in the source moves, its formula as written", cf, 1, 1, 4, 1, 0, 2,
         R"(<conditionalFormatting sqref="C1:C4"><cfRule type="expression" priority="1"><formula>A1&gt;B1</formula></cfRule></conditionalFormatting>)"},
        {"its first cells moved away: the formula follows the new first cell", cf, 1, 1, 2, 1, 0, 5,
         R"(<conditionalFormatting sqref="A3:A4 F1:F2"><cfRule type="expression" priority="1"><formula>A3&gt;B3</formula></cfRule></conditionalFormatting>)"},
        {"the destination's format gives way", cf, 1, 3, 4, 3, 0, -2, ""},
        {"a format neither meets keeps its text", R"(<conditionalFormatting sqref="$A$1:$A$4"/>)", 1, 2, 9, 9, 1, 0,
         R"(<conditionalFormatting sqref="$A$1:$A$4"/>)"},
        {"a validation is split around the source",
         R"(<dataValidations count="1"><dataValidation sqref="B2:D2"/></dataValidations>)", 1, 3, 3, 3, 0, 5,
         R"(<dataValidations count="1"><dataValidation sqref="B2 D2 H2"/></dataValidations>)"},
        {"the destination's validation goes, and its container with it",
         R"(<dataValidations count="1"><dataValidation sqref="E5"/></dataValidations>)", 1, 1, 1, 1, 4, 4, ""},
        {"a link on the destination goes", R"(<hyperlinks><hyperlink ref="C3" r:id="rId1"/><hyperlink ref="A1" location="S!A9"/></hyperlinks>)",
         1, 1, 1, 1, 2, 2, R"(<hyperlinks><hyperlink ref="C3" location="S!A9"/></hyperlinks>)"},
        {"a link over several cells is cut where its cells went", R"(<hyperlinks><hyperlink ref="A1:C1" r:id="rId1"/></hyperlinks>)",
         1, 2, 1, 2, 1, 0,
         R"(<hyperlinks><hyperlink ref="A1" r:id="rId1"/><hyperlink ref="C1" r:id="rId1"/><hyperlink ref="B2" r:id="rId1"/></hyperlinks>)"},
        {"an extension format is split too", X14 + "A1:A4" + X14_END, 4, 1, 6, 3, 3, 0, X14 + "A1:A3 A7" + X14_END},
        {"an extension format the destination covers goes with its extension", X14 + "A7:B8" + X14_END, 4, 1, 6, 3, 3, 0,
         "<extLst></extLst>"},
    };
    for (const auto& k : cases) {
        // The sheet data has no rows, so these cases test the ranges alone.
        const std::string p = part("", "A1", k.tail);
        const Rewrite r = move(p, k.r1, k.c1, k.r2, k.c2, k.dr, k.dc);
        ASSERT_NE(r.kind, Rewrite::Kind::Refused) << k.name << " " << r.why;
        // An unchanged result is read from the input instead, so a case can also expect its tail
        // to come back as it was.
        const std::string& out = r.kind == Rewrite::Kind::NewBytes ? r.bytes : p;
        // "</sheetData>" and "</worksheet>" are both 12 characters long, so the same number skips
        // the first here and cuts off the second below.
        const size_t b = out.find("</sheetData>") + 12;
        EXPECT_EQ(out.substr(b, out.size() - b - 12), k.want) << k.name;
    }
}

TEST(MoveRange, ArrayFormulasMoveWholeOrNotAtAll) {
    // B1:B3 holds one array formula, D1:D2 a dynamic array's spill (its cell carries metadata).
    const std::string rows = "<row r=\"1\">" + c("B1", "<f t=\"array\" ref=\"B1:B3\">A1:A3*2</f><v>2</v>") +
                             "<c r=\"D1\" cm=\"1\"><f t=\"array\" ref=\"D1:D2\">A1:A2</f><v>1</v></c></row><row r=\"2\">" +
                             c("B2", "<v>4</v>") + c("D2", "<v>2</v>") + "</row><row r=\"3\">" + c("B3", "<v>6</v>") + "</row>";
    const std::string p = part(rows);
    const std::string why = "cannot change part of an array (the array formula in B1:B3)";
    EXPECT_EQ(move(p, 2, 2, 2, 2, 5, 0).why, why);   // a cell of it out
    // A1 moved by one row and one column would land on B2, the middle of the array.
    EXPECT_EQ(move(p, 1, 1, 1, 1, 1, 1).why, why);   // a cell onto it
    EXPECT_EQ(move(p, 1, 2, 2, 2, 0, 3).why, why);   // its master and one cell, not the third
    // The whole block B1:B3 moves four columns to the right. Its range becomes F1:F3 and, without
    // translation, the formula text stays the same.
    const std::string whole = body_of(move(p, 1, 2, 3, 2, 0, 4));
    EXPECT_NE(whole.find("<f t=\"array\" ref=\"F1:F3\">A1:A3*2</f>"), std::string::npos) << whole;
    // A move that covers the whole block replaces it; a dynamic array's spill may be cut.
    EXPECT_NE(show(move(part("<row r=\"9\">" + c("A9", "<v>1</v>") + "</row>" + rows), 9, 1, 9, 1, 0, 0)), "refused");
    EXPECT_EQ(body_of(move(p, 3, 1, 3, 1, -2, 1)).find("ref=\"B1:B3\""), std::string::npos);
    // D2 lies in the range D1:D2 of an array formula, but D1 carries cm="1", which B1 does not, so
    // one cell of this range may leave.
    EXPECT_NE(show(move(p, 2, 4, 2, 4, 3, 0)), "refused");
    // The part has no cell C2 at all: the refusal rests on the range C1:C2 given by the formula in
    // C1.
    const Rewrite table = move(part("<row r=\"1\">" + c("C1", "<f t=\"dataTable\" ref=\"C1:C2\" dt2D=\"0\" dtr=\"0\" r1=\"A1\"/>") + "</row>"),
                               2, 3, 2, 3, 0, 1);
    EXPECT_EQ(table.why, "cannot change part of a data table (the data table in C1:C2)");
}

TEST(MoveRange, CellsPastTheGridAreNotMoved) {
    // The part is not valid: a row or cell past the grid would be moved onto it as another one.
    const Rewrite col = move(part("<row r=\"1\">" + c("A1", "<v>1</v>") + c("XFE1", "<v>2</v>") + "</row>"), 1, 1, 1, 1, 1, 0);
    EXPECT_EQ(show(col), "refused");
    // Tells a part that is itself invalid from a move that cannot be made; both are refusals. XFE1
    // is not in the source A1, so cells outside the moved range are checked as well.
    EXPECT_TRUE(col.malformed);
    EXPECT_EQ(col.why, "cell XFE1 lies past the last column of the grid (XFD)");
    const Rewrite row = move(part("<row r=\"1\">" + c("A1", "<v>1</v>") + "</row><row r=\"1048577\"/>"), 1, 1, 1, 1, 1, 0);
    // An empty row past the grid is enough, even though the move only concerns row 1.
    EXPECT_TRUE(row.malformed);
    EXPECT_EQ(row.why, "row 1048577 lies past the last row of the grid (1048576)");
    const Rewrite off = move(part(""), 1, 1, 1, 1, -1, 0);
    // Here the part is valid and only the requested offset is wrong, as row 1 minus 1 leaves the
    // grid, so the flag stays false.
    EXPECT_FALSE(off.malformed);
    EXPECT_EQ(off.why, "the destination would leave the grid (rows 1..=1048576, columns A..=XFD)");
}
