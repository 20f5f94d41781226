// Fixups of the parts that point into an edited sheet, and range moves.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "turbo/fixup/fixup.hpp"
#include "turbo/mutate/mutate.hpp"

using namespace tavro;
using namespace tavro::turbo;
using fixup::BandRule;
using fixup::Change;
using mutate::Rewrite;
using refshift::Shift;

namespace {

// Positions are one-based, as in cell names. A positive d inserts d rows in front of row at, and a
// negative d deletes -d rows starting with row at. So rows(5, 2) opens two rows above row 5, and
// rows(3, -2) removes rows 3 and 4.
Shift rows(uint32_t at, int64_t d) { return {false, at, d}; }
// The first member of Shift selects the axis: true makes at and d count columns, so cols(1, -1)
// deletes column A and cols(4, 2) inserts two columns before D.
Shift cols(uint32_t at, int64_t d) { return {true, at, d}; }

// "=" for unchanged, "-" for dropped, else the new text.
std::string show(const Change& c) {
    // The marks stand for outcomes without text, so a New change with empty text prints as "" and
    // stays distinct from the "-" of a dropped one. The Lists test relies on that difference.
    switch (c.kind) {
        case Change::Kind::Unchanged: return "=";
        case Change::Kind::Dropped: return "-";
        case Change::Kind::New: return c.text;
    }
    return "?";
}

// The same idea for whole parts: an unchanged part prints as "=", not as a copy of its bytes. A
// test expecting "=" therefore fails if the fixup returns an identical rewrite.
std::string show(const Rewrite& r) {
    switch (r.kind) {
        case Rewrite::Kind::Unchanged: return "=";
        case Rewrite::Kind::Refused: return "refused";
        case Rewrite::Kind::NewBytes: return r.bytes;
    }
    return "?";
}

// Held as a constant because head_of cuts exactly NS.size() characters off the front of a
// rewritten sheet. A fixture that opens with another root tag cannot go through head_of.
const std::string NS = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
// The head lands before the sheet data and the tail after it, matching where views and merges,
// filters or links stand in a worksheet. The single cell A1 gives the part the sheetData element
// that the fixup asks for; a sheet without one is refused.
std::string sheet(const std::string& head, const std::string& tail) {
    return NS + head + "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>" + tail + "</worksheet>";
}
// The part between </sheetData> and </worksheet> of a rewritten sheet (or "=" / "refused").
std::string tail_of(const Rewrite& r) {
    // Unchanged and refused results carry no bytes to cut, so their marks pass straight through
    // and one expected string can cover the three outcomes.
    if (r.kind != Rewrite::Kind::NewBytes) return show(r);
    // The 12 is the length of "</sheetData>", which puts b on the first character after the tag.
    const size_t b = r.bytes.find("</sheetData>") + 12;
    // The search for the closing tag runs from the back, and the second argument is a length,
    // hence the subtraction of b.
    return r.bytes.substr(b, r.bytes.rfind("</worksheet>") - b);
}
std::string head_of(const Rewrite& r) {
    if (r.kind != Rewrite::Kind::NewBytes) return show(r);
    // Takes what lies between the root tag and the first "<sheetData>". The search text has no
    // attributes, which fits the element that sheet() writes.
    return r.bytes.substr(NS.size(), r.bytes.find("<sheetData>") - NS.size());
}

}  // namespace

TEST(FixupRange, ParseAndSerialize) {
    // Covers ranges, absolute markers, whole columns, whole rows, a single cell, corners in
    // reverse order and mixed ends. "D7:B3" must come back as written, so parsing may not sort the
    // corners.
    for (const char* t : {"B3:D7", "$A$1:$C$10", "A:A", "$3:$5", "C5", "D7:B3", "A1:C", "A$:B"}) {
        const auto p = fixup::parse_a1_range(t);
        ASSERT_TRUE(p) << t;
        // "A$:B" has to parse, but its serialized form is left open here, so it is kept out of the
        // round trip.
        if (std::string(t) != "A$:B") {
            EXPECT_EQ(fixup::serialize_range(*p), t);
        }
    }
    // Rejected forms: a second colon, a trailing space, a minus sign, a four-letter column, empty
    // text, a dollar with nothing after it, a doubled dollar and a row number far beyond the grid.
    // The whole text has to match, not just a valid start.
    for (const char* t : {"A1:B2:C3", "A1 ", "A-1", "ABCD1", "", "A1$", "$$A1", "A99999999999"}) {
        EXPECT_FALSE(fixup::parse_a1_range(t)) << t;
    }
    // Column letters are read in either case and written in upper case.
    EXPECT_EQ(fixup::serialize_range(*fixup::parse_a1_range("b3")), "B3");
}

TEST(FixupRange, ShiftUnderBandRules) {
    struct Case {
        const char* text;
        Shift shift;
        // The rule decides what happens when deleted lines touch the range. Clamp cuts it to what
        // survives and drops it if nothing does. Drop also gives it up when its first line is
        // deleted. Collapse keeps a wholly deleted range as a single line next to the gap.
        BandRule rule;
        const char* want;
    };
    // With rows 3 and 4 deleted, B3:D7 becomes B3:D5 under Clamp: the first survivor, old row 5,
    // moves up to 3 and row 7 to 5. Drop discards it because row 3 went, yet turns B1:D3 into
    // B1:D2, since there just the end was hit. With rows 5 to 7 deleted, Collapse puts B5:D7 on
    // row 4, the line before the gap; C2 with rows 1 to 3 deleted has no line before it and lands
    // on row 1.
    const Case cases[] = {
        {"B3:D7", rows(5, 2), BandRule::Clamp, "B3:D9"},
        {"B3:D4", rows(5, 2), BandRule::Clamp, "="},
        {"$B$5", rows(5, 2), BandRule::Clamp, "$B$7"},
        {"B3:D7", rows(3, -2), BandRule::Clamp, "B3:D5"},
        {"B3:D7", rows(3, -2), BandRule::Collapse, "B3:D5"},
        {"B3:D7", rows(3, -2), BandRule::Drop, "-"},
        {"B1:D3", rows(3, -2), BandRule::Drop, "B1:D2"},
        {"B6:D9", rows(3, -2), BandRule::Drop, "B4:D7"},
        {"B5:D7", rows(5, -3), BandRule::Drop, "-"},
        {"B5:D7", rows(5, -3), BandRule::Clamp, "-"},
        {"B5:D7", rows(5, -3), BandRule::Collapse, "B4:D4"},
        {"C6", rows(5, -3), BandRule::Collapse, "C4"},
        {"C2", rows(1, -3), BandRule::Collapse, "C1"},
        {"D7:B3", rows(1, 1), BandRule::Clamp, "D8:B4"},
        {"A:A", rows(1, 5), BandRule::Clamp, "="},
        {"3:5", cols(1, 5), BandRule::Clamp, "="},
        {"3:5", rows(4, 1), BandRule::Clamp, "3:6"},
        {"$A:$C", cols(1, 1), BandRule::Clamp, "$B:$D"},
        {"b3", rows(1, 1), BandRule::Clamp, "B4"},
        {"b3", rows(5, 1), BandRule::Clamp, "="},
        {"A1:B2:C3", rows(1, 1), BandRule::Clamp, "="},
        // The grid's edge: an end pushed past it is clamped, a range pushed wholly past it goes.
        {"A1048570:A1048576", rows(1, 3), BandRule::Clamp, "A1048573:A1048576"},
        {"A1048576", rows(1, 1), BandRule::Clamp, "-"},
        {"XFD1", cols(1, 1), BandRule::Collapse, "-"},
    };
    // The "=" cases also pin that text is not tidied without a move: "b3" keeps its lower case
    // when the insertion is below it, and "A1:B2:C3", which does not parse, is left alone instead
    // of being dropped.
    for (const auto& c : cases) {
        EXPECT_EQ(show(fixup::shift_a1_range(c.text, c.shift, c.rule)), c.want) << c.text;
    }
}

TEST(FixupRange, Lists) {
    // The last argument says whether dropped entries may leave the list. Deleting row 1 drops A1
    // and moves C3:C9 to C2:C8; with true only the moved range remains.
    EXPECT_EQ(show(fixup::shift_multi_ref("A1  C3:C9", rows(1, -1), BandRule::Drop, true)), "C2:C8");
    // With false, the entry that would be dropped stays as it was written. The double space
    // between the entries comes out as one, because a changed list is joined afresh.
    EXPECT_EQ(show(fixup::shift_multi_ref("A1  C3:C9", rows(1, -1), BandRule::Drop, false)), "A1 C2:C8");
    // Losing the last entry yields new, empty text and not a Dropped change, so a caller that
    // wants to remove the owning element has to look for the empty list itself.
    EXPECT_EQ(show(fixup::shift_multi_ref("A1", rows(1, -1), BandRule::Drop, true)), "");
    // Neither entry reaches row 5, so the result is Unchanged and the odd spacing survives.
    // Spacing is normalized only along with a real change.
    EXPECT_EQ(show(fixup::shift_multi_ref(" A1  B2 ", rows(5, 1), BandRule::Drop, true)), "=");
}

TEST(FixupRange, ElementAttributeAndWalk) {
    // The extra attributes are there to show that the rewrite replaces the ref value alone and
    // carries the rest of the element over as it stands.
    const std::string link = R"(<hyperlink ref="B2" r:id="rId1" display="x"/>)";
    EXPECT_EQ(show(fixup::rewrite_range_attr(as_bytes(link), "ref", rows(1, 1), BandRule::Drop)),
              R"(<hyperlink ref="B3" r:id="rId1" display="x"/>)");
    // An element without the named attribute has nothing to shift and counts as unchanged, even
    // under the Drop rule.
    EXPECT_EQ(show(fixup::rewrite_range_attr(as_bytes(std::string("<hyperlink r:id=\"a\"/>")), "ref", rows(1, 1),
                                             BandRule::Drop)),
              "=");
    // A hyperlink with content but no end tag: the walk leaves the part as it is.
    const std::string broken = NS + "<hyperlinks><hyperlink ref=\"B2\">x</hyperlinks></worksheet>";
    const auto px = structural::Prefixes::from_root(as_bytes(broken));
    // The callback drops whatever it is handed, so a walk that got as far as an edit would return
    // a result here. The empty result tells the caller that no rewrite was made.
    EXPECT_FALSE(fixup::rewrite_elements(as_bytes(broken), px, "hyperlink", [](Bytes) { return Change::dropped(); }));
}

TEST(FixupSheet, OutlineAndRefusals) {
    const std::string part = sheet("", "<mergeCells count=\"1\"><mergeCell ref=\"A5:B6\"/></mergeCells>");
    EXPECT_EQ(show(fixup::fixup_sheet_xml(as_bytes(part), {false, 0, 0}, "Data")), "=");
    EXPECT_EQ(show(fixup::fixup_sheet_xml(as_bytes(part), {false, 0, 1}, "Data")), "refused");
    // A worksheet without sheetData is refused, which is why the other fixtures are built through
    // sheet().
    EXPECT_EQ(show(fixup::fixup_sheet_xml(as_bytes(NS + "</worksheet>"), rows(1, 1), "Data")), "refused");
    // Nothing that moves: unchanged, not a copy.
    EXPECT_EQ(show(fixup::fixup_sheet_xml(as_bytes(part), rows(10, 1), "Data")), "=");
}

TEST(FixupSheet, ViewsAndSelections) {
    const std::string head =
        R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="3" topLeftCell="A10" state="frozen"/>)"
        R"(<selection activeCell="C6" sqref="A1 C5:C9"/></sheetView></sheetViews>)";
    // Rows 5 to 12 go. The pane's A10, the active cell C6 and the selected C5:C9 all lie inside
    // the gap, and a view must still point somewhere, so they collapse onto row 4. A1 stays, and
    // ySplit is left at 3.
    const auto r = fixup::fixup_sheet_xml(as_bytes(sheet(head, "")), rows(5, -8), "Data");
    EXPECT_EQ(head_of(r), R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="3" topLeftCell="A4" state="frozen"/>)"
                          R"(<selection activeCell="C4" sqref="A1 C4"/></sheetView></sheetViews>)");
    // Now just rows 5 and 6 go. C6 is itself deleted and collapses to C4, while C5:C9 keeps three
    // rows and becomes C5:C7.
    const auto r2 = fixup::fixup_sheet_xml(as_bytes(sheet(head, "")), rows(5, -2), "Data");
    EXPECT_NE(head_of(r2).find(R"(activeCell="C4" sqref="A1 C5:C7")"), std::string::npos) << head_of(r2);
}

TEST(FixupSheet, TailElements) {
    struct Case {
        // Used as the failure message, since the expected XML alone would not show which behaviour
        // broke.
        const char* name;
        std::string tail;
        Shift shift;
        // An empty string means that the element and its container are gone; "=" means that the
        // part was not rewritten at all.
        std::string want;
    };
    // In the first case rows 5 and 6 go: A5:C5 vanishes, A4:A6 shrinks to the single cell A4,
    // which is no merge any more, and B4:C6 becomes B4:C4, leaving a count of 1. A colId is a
    // zero-based offset from the filter's first column, so deleting column A of A1:D20 drops colId
    // 0 and turns 2 into 1. For the row breaks, rows 8 to 12 go: id 5 stays, id 10 is removed and
    // id 20 becomes 15.
    const Case cases[] = {
        {"merges shrink, vanish, count follows",
         R"(<mergeCells count="3"><mergeCell ref="A5:C5"/><mergeCell ref="A4:A6"/><mergeCell ref="B4:C6"/></mergeCells>)",
         rows(5, -2), R"(<mergeCells count="1"><mergeCell ref="B4:C4"/></mergeCells>)"},
        {"all merges deleted: container goes", R"(<mergeCells count="1"><mergeCell ref="A5:C6"/></mergeCells><x/>)",
         rows(5, -2), "<x/>"},
        {"wrong count is corrected", R"(<mergeCells count="7"><mergeCell ref="A5:C6"/></mergeCells>)", rows(1, 1),
         R"(<mergeCells count="1"><mergeCell ref="A6:C7"/></mergeCells>)"},
        {"hyperlink with first row deleted goes, container with it",
         R"(<hyperlinks><hyperlink ref="B5:B8" r:id="rId1"/></hyperlinks>)", rows(5, -1), ""},
        {"hyperlink keeps the rest", R"(<hyperlinks><hyperlink ref="B5:B8" r:id="rId1"/></hyperlinks>)", rows(6, -1),
         R"(<hyperlinks><hyperlink ref="B5:B7" r:id="rId1"/></hyperlinks>)"},
        {"a link's place in the sheet follows too",
         R"(<hyperlinks><hyperlink ref="A1" location="'Data'!B5" display="x"/><hyperlink ref="A2" location="Other!B5"/></hyperlinks>)",
         rows(2, 1),
         R"(<hyperlinks><hyperlink ref="A1" location="'Data'!B6" display="x"/><hyperlink ref="A3" location="Other!B5"/></hyperlinks>)"},
        {"filter header row deleted: the next row heads it", R"(<autoFilter ref="A1:D20"/>)", rows(1, -1), R"(<autoFilter ref="A1:D19"/>)"},
        {"filter deleted whole", R"(<autoFilter ref="A3:D5"/>)", rows(2, -5), ""},
        {"filter first column deleted", R"(<autoFilter ref="A1:D20"><filterColumn colId="0"/><filterColumn colId="2"/></autoFilter>)",
         cols(1, -1), R"(<autoFilter ref="A1:C20"><filterColumn colId="1"/></autoFilter>)"},
        {"sort state and its conditions",
         R"(<autoFilter ref="A1:D20"/><sortState ref="A2:D20"><sortCondition ref="C2:C20"/></sortState>)", rows(5, -2),
         R"(<autoFilter ref="A1:D18"/><sortState ref="A2:D18"><sortCondition ref="C2:C18"/></sortState>)"},
        {"filter moves down", R"(<autoFilter ref="A1:D20"/>)", rows(1, 1), R"(<autoFilter ref="A2:D21"/>)"},
        {"filter column inserted inside", R"(<autoFilter ref="A1:D20"><filterColumn colId="2"/></autoFilter>)",
         cols(2, 1), R"(<autoFilter ref="A1:E20"><filterColumn colId="3"/></autoFilter>)"},
        {"validation clamps and its formula is re-anchored",
         R"(<dataValidations count="1"><dataValidation type="custom" sqref="D2:D100"><formula1>D2&gt;0</formula1></dataValidation></dataValidations>)",
         rows(2, -1),
         R"(<dataValidations count="1"><dataValidation type="custom" sqref="D2:D99"><formula1>D2&gt;0</formula1></dataValidation></dataValidations>)"},
        {"validation list range and formula shift",
         R"(<dataValidations count="2"><dataValidation sqref="A2:A100 C2"><formula1>B1:B10</formula1><formula2>$B$1:$B$10</formula2></dataValidation><dataValidation sqref="E5"/></dataValidations>)",
         rows(1, 1),
         R"(<dataValidations count="2"><dataValidation sqref="A3:A101 C3"><formula1>B2:B11</formula1><formula2>$B$2:$B$11</formula2></dataValidation><dataValidation sqref="E6"/></dataValidations>)"},
        {"end tag with white space",
         R"(<dataValidations count="1"><dataValidation sqref="A5"><formula1>B1</formula1 ></dataValidation ></dataValidations>)",
         rows(1, 1),
         R"(<dataValidations count="1"><dataValidation sqref="A6"><formula1>B2</formula1 ></dataValidation ></dataValidations>)"},
        {"validation deleted whole: count follows",
         R"(<dataValidations count="2"><dataValidation sqref="A5"/><dataValidation sqref="A9"/></dataValidations>)",
         rows(5, -1), R"(<dataValidations count="1"><dataValidation sqref="A8"/></dataValidations>)"},
        {"conditional format: every rule's formula",
         R"(<conditionalFormatting sqref="A1:A10"><cfRule type="expression" priority="1"><formula>$B$3&gt;A1</formula></cfRule><cfRule type="expression" priority="2"><formula>C5="A1"</formula></cfRule></conditionalFormatting>)",
         rows(2, 1),
         R"(<conditionalFormatting sqref="A1:A11"><cfRule type="expression" priority="1"><formula>$B$4&gt;A1</formula></cfRule><cfRule type="expression" priority="2"><formula>C6="A1"</formula></cfRule></conditionalFormatting>)"},
        {"conditional format deleted whole", R"(<conditionalFormatting sqref="A3:B4"><cfRule/></conditionalFormatting>)",
         rows(3, -2), ""},
        {"row breaks with counts",
         R"(<rowBreaks count="3" manualBreakCount="3"><brk id="5" man="1"/><brk id="10" man="1"/><brk id="20" man="1"/></rowBreaks>)",
         rows(8, -5),
         R"(<rowBreaks count="2" manualBreakCount="2"><brk id="5" man="1"/><brk id="15" man="1"/></rowBreaks>)"},
        {"row breaks ignore column edits", R"(<rowBreaks count="1"><brk id="5"/></rowBreaks>)", cols(1, -1), "="},
    };
    // Formulas in validations and conditional formats are relative to the top left cell of their
    // sqref. With row 2 deleted from D2:D100, the new first cell is the old D3, whose own test was
    // D3>0; after the move that reads D2>0, so the formula text stays instead of turning into an
    // error. Text in quotes is no reference: C5="A1" becomes C6="A1".
    for (const auto& c : cases) {
        // The last argument names the sheet being edited. It lets the location 'Data'!B5 follow
        // the insertion while Other!B5 stays, and unqualified references count as belonging to the
        // edited sheet.
        EXPECT_EQ(tail_of(fixup::fixup_sheet_xml(as_bytes(sheet("", c.tail)), c.shift, "Data")), c.want) << c.name;
    }
}

TEST(FixupSheet, FormulasNamingOtherSheets) {
    const std::string tail =
        R"(<dataValidations count="1"><dataValidation sqref="A1"><formula1>Other!$A$1:$A$5</formula1></dataValidation></dataValidations>)";
    // On the edited sheet, a list on another sheet stays; on the other sheet, it follows.
    EXPECT_EQ(tail_of(fixup::fixup_sheet_xml(as_bytes(sheet("", tail)), rows(5, 2), "Data")), "=");
    // Here the part belongs to a sheet that was not edited, and the name says which one was. Only
    // references naming that sheet move: $A$5 becomes $A$7, while the validation's own sqref A1
    // keeps its place.
    EXPECT_EQ(tail_of(fixup::fixup_other_sheet_xml(as_bytes(sheet("", tail)), rows(5, 2), "Other")),
              R"(<dataValidations count="1"><dataValidation sqref="A1"><formula1>Other!$A$1:$A$7</formula1></dataValidation></dataValidations>)");
    // A link to a place in the edited sheet; the link's own cell does not move.
    const std::string links = R"(<hyperlinks><hyperlink ref="A9" location="Other!C9"/></hyperlinks>)";
    // Two rows inserted before row 5 carry the target from C9 to C11. The ref A9 lies below row 5
    // as well, but on a sheet whose rows did not move.
    EXPECT_EQ(tail_of(fixup::fixup_other_sheet_xml(as_bytes(sheet("", links)), rows(5, 2), "Other")),
              R"(<hyperlinks><hyperlink ref="A9" location="Other!C11"/></hyperlinks>)");
    // A link to another file (it has a relationship, its target) names a place in that file:
    // no edit here moves it, from this sheet or another.
    const std::string away =
        R"(<hyperlinks><hyperlink xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ref="A9" r:id="rId1" location="Other!C9"/></hyperlinks>)";
    // The r:id attribute alone makes the difference to the link above, so the walk has to look at
    // it before it touches location.
    EXPECT_EQ(tail_of(fixup::fixup_other_sheet_xml(as_bytes(sheet("", away)), rows(5, 2), "Other")), "=");
    // On the edited sheet itself the link's cell moves from A9 to A11, but the location stays even
    // though it carries the edited sheet's name.
    EXPECT_EQ(tail_of(fixup::fixup_sheet_xml(as_bytes(sheet("", away)), rows(5, 2), "Other")),
              R"(<hyperlinks><hyperlink xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ref="A11" r:id="rId1" location="Other!C9"/></hyperlinks>)");
}

TEST(FixupNames, TheFilterNameGoesWithItsFilter) {
    const std::string wb =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><definedNames>)"
        R"(<definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">Data!$A$1:$D$20</definedName>)"
        R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">Other!$A$1:$B$5</definedName>)"
        R"(<definedName name="Keep">Data!$A$1</definedName></definedNames></workbook>)";
    // The entry is picked by its localSheetId, not by the sheet named in its text. Index 1 selects
    // the first of the two filter names.
    const auto r = fixup::drop_filter_database(as_bytes(wb), 1);
    // An assertion that stops the test, because the checks below search r.bytes, which is
    // meaningful only for a rewrite.
    ASSERT_EQ(r.kind, Rewrite::Kind::NewBytes);
    EXPECT_EQ(r.bytes.find("Data!$A$1:$D$20"), std::string::npos) << r.bytes;
    EXPECT_NE(r.bytes.find("Other!$A$1:$B$5"), std::string::npos) << r.bytes;
    // The angle brackets matter: they match the whole text of Keep, whereas the bare reference is
    // also the start of the dropped name's Data!$A$1:$D$20.
    EXPECT_NE(r.bytes.find(">Data!$A$1<"), std::string::npos) << r.bytes;
    // No filter name is local to sheet index 4, so nothing is removed and the workbook part is not
    // rewritten.
    EXPECT_EQ(show(fixup::drop_filter_database(as_bytes(wb), 4)), "=");
    // The sheet's own filter, not one of a custom view.
    EXPECT_TRUE(fixup::has_auto_filter(as_bytes(sheet("", R"(<autoFilter ref="A1:D20"/>)"))));
    // The word as cell text and a filter inside a custom view must both be passed over, so a plain
    // search for the name in the bytes would not do.
    EXPECT_FALSE(fixup::has_auto_filter(as_bytes(
        NS + R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>autoFilter</t></is></c></row></sheetData>)"
             R"(<customSheetViews><customSheetView guid="{1}"><autoFilter ref="A1:B2"/></customSheetView></customSheetViews></worksheet>)")));
}

TEST(FixupNames, DefinedNames) {
    auto book = [](const std::string& names) {
        return R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><definedNames>)" + names +
               "</definedNames></workbook>";
    };
    // The text goes in as XML, so a case has to escape it itself, as 'A&amp;B' does.
    auto name = [](const std::string& t) { return "<definedName name=\"n\">" + t + "</definedName>"; };
    struct Case {
        const char* text;
        // The plain sheet name, without quotes or escapes. The fixup has to undo both to match:
        // Year's End finds 'Year''s End', and A&B finds 'A&amp;B'.
        std::string sheet;
        Shift shift;
        const char* want;  // "=" unchanged
    };
    // Sheet names match without regard to case, and the spelling in the formula is kept, as
    // data!$B$7 shows. The prefix [1] points into another workbook, so that reference stays. With
    // rows 1 to 5 deleted, $A$6:$D$20 moves up to rows 1 to 15, and $A$3:$D$20 gives the same
    // result because its deleted start is clamped to the first surviving row.
    const Case cases[] = {
        {"Data!$A$1:$D$20", "Data", rows(5, 2), "Data!$A$1:$D$22"},
        {"data!$B$5", "Data", rows(5, 2), "data!$B$7"},
        {"Other!$A$1:$D$20", "Data", rows(5, 2), "="},
        {"[1]Data!$A$1", "Data", rows(1, 2), "="},
        {"Data!$A$6:$D$20", "Data", rows(1, -5), "Data!$A$1:$D$15"},
        {"Data!$A$3:$D$20", "Data", rows(1, -5), "Data!$A$1:$D$15"},
        {"Data!$1:$1", "Data", rows(1, 1), "Data!$2:$2"},
        {"Data!$1:$1", "Data", cols(1, 1), "="},
        {"'Year''s End'!$C$3", "Year's End", rows(1, 1), "'Year''s End'!$C$4"},
        {"'A&amp;B'!$A$1", "A&B", rows(1, 1), "'A&amp;B'!$A$2"},
        {"SUM(Data!$A$1:$A$9)", "Data", rows(1, 1), "SUM(Data!$A$2:$A$10)"},
        {"0.25", "Data", rows(1, 1), "="},
    };
    for (const auto& c : cases) {
        const std::string part = book(name(c.text));
        const auto r = fixup::fixup_workbook_xml(as_bytes(part), c.shift, c.sheet);
        // The want column holds just the formula text, so it is wrapped like the input before
        // comparing, except for the "=" mark, which stands for the whole part.
        EXPECT_EQ(show(r), std::string(c.want) == "=" ? "=" : book(name(c.want))) << c.text;
    }
    // A deleted range is an error, never a reference to other cells.
    const auto gone = fixup::fixup_workbook_xml(as_bytes(book(name("Data!$A$1:$D$20"))), rows(1, -20), "Data");
    // Rows 1 to 20 cover the whole range. A defined name is kept with an error in it, unlike
    // ranges in a sheet, which are removed.
    EXPECT_NE(show(gone).find("#REF!"), std::string::npos);
    // A workbook without defined names has nothing to fix and is unchanged, not refused.
    EXPECT_EQ(show(fixup::fixup_workbook_xml(as_bytes(std::string("<workbook/>")), rows(1, 1), "Data")), "=");
}

namespace {
// Columns get ids 1 to ncols and names C1, C2 and so on, so a test can tell from an id which
// original column survived. The optional filter goes ahead of the column list.
std::string table(const std::string& attrs, int ncols, const std::string& filter = "") {
    std::string t = R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="T" )" + attrs +
                    ">" + filter + "<tableColumns count=\"" + std::to_string(ncols) + "\">";
    for (int i = 1; i <= ncols; ++i) t += "<tableColumn id=\"" + std::to_string(i) + "\" name=\"C" + std::to_string(i) + "\"/>";
    return t + "</tableColumns></table>";
}
}  // namespace

TEST(FixupTable, MovedWholeWithItsCells) {
    const std::string t = table(R"(ref="A1:C4")", 3,
                                R"(<autoFilter ref="A1:C4"><sortState ref="$A$2:$C$4"><sortCondition ref="B2:B4"/></sortState></autoFilter>)");
    // The arguments are a row offset and a column offset: five down and one right takes A1:C4 to
    // B6:D9. The nested filter, sort state and sort condition move by the same amounts, dollar
    // signs are kept, and the column list stays since the width does not change.
    EXPECT_EQ(show(fixup::move_table_part_xml(as_bytes(t), 5, 1)),
              table(R"(ref="B6:D9")", 3,
                    R"(<autoFilter ref="B6:D9"><sortState ref="$B$7:$D$9"><sortCondition ref="C7:C9"/></sortState></autoFilter>)"));
    // One row up would put A1 on row 0, off the grid, so the move is refused and not clamped.
    EXPECT_EQ(show(fixup::move_table_part_xml(as_bytes(t), -1, 0)), "refused");
    EXPECT_EQ(show(fixup::move_table_part_xml(as_bytes(table(R"(ref="nonsense")", 1)), 1, 0)), "refused");
}

TEST(FixupTable, RefTotalsFilterAndGuards) {
    // The header is row 2 and the data are rows 3 to 10, in columns B to E. The edits below are
    // placed against these bounds.
    const std::string base = table(R"(ref="B2:E10")", 4, R"(<autoFilter ref="B2:E10"/>)");
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(base), rows(1, 3))),
              table(R"(ref="B5:E13")", 4, R"(<autoFilter ref="B5:E13"/>)"));
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(base), rows(11, 1))), "=");
    // Row 2 holds the column headings, and a table cannot lose them, so the edit is refused. A
    // plain filter in a sheet is treated differently and accepts its next row as the heading.
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(base), rows(2, -1))), "refused");
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(base), rows(5, -2))),
              table(R"(ref="B2:E8")", 4, R"(<autoFilter ref="B2:E8"/>)"));
    // Rows 8 to 12 reach past the table's end. Row 10 falls inside the gap, so the end becomes row
    // 7, the last one before it.
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(base), rows(8, -5))),
              table(R"(ref="B2:E7")", 4, R"(<autoFilter ref="B2:E7"/>)"));
    const std::string totals = table(R"(ref="B2:E10" totalsRowCount="1")", 4);
    // Row 10 is the totals row, and deleting it must also set totalsRowCount to 0; otherwise the
    // last data row, 9, would be taken for the totals.
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(totals), rows(10, -1))),
              table(R"(ref="B2:E9" totalsRowCount="0")", 4));
    // Deleting data row 9 brings the same new ref, but the totals row survives one line higher, so
    // its count stays 1.
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(totals), rows(9, -1))),
              table(R"(ref="B2:E9" totalsRowCount="1")", 4));
    // Columns B to E are the whole width. Nothing of the table is left, so the edit is refused and
    // no empty table is written.
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(base), cols(2, -4))), "refused");
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(table(R"(ref="B2")", 1)), rows(2, -1))), "=");
    for (const auto& bad : {table(R"(ref="nonsense")", 1), std::string("<x/>")}) {
        EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(bad), rows(1, 1))), "refused");
    }
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(base), {false, 0, 1})), "refused");
}

TEST(FixupTable, ColumnListFollowsWidth) {
    const std::string base = table(R"(ref="B2:E10")", 4);
    // Columns A to C deleted: the table keeps D and E, its first two columns gone.
    const std::string a = show(fixup::fixup_table_part_xml(as_bytes(base), cols(1, -3)));
    EXPECT_NE(a.find(R"(ref="A2:B10")"), std::string::npos);
    // Surviving columns keep their ids and names, here 3 and 4, while the count attribute follows
    // the new number. Renumbering them would break whatever refers to a column by its id.
    EXPECT_NE(a.find(R"(<tableColumns count="2"><tableColumn id="3" name="C3"/><tableColumn id="4" name="C4"/></tableColumns>)"),
              std::string::npos)
        << a;
    // Two columns inserted before D: new columns with fresh ids and names, at their place.
    const std::string b = show(fixup::fixup_table_part_xml(as_bytes(base), cols(4, 2)));
    EXPECT_NE(b.find(R"(ref="B2:G10")"), std::string::npos);
    EXPECT_NE(b.find(R"(<tableColumns count="6"><tableColumn id="1" name="C1"/><tableColumn id="2" name="C2"/>)"
                     R"(<tableColumn id="5" name="Column3"/><tableColumn id="6" name="Column4"/><tableColumn id="3" name="C3"/>)"),
              std::string::npos)
        << b;
    // Inserted before the table: it moves, its columns stay.
    EXPECT_EQ(show(fixup::fixup_table_part_xml(as_bytes(base), cols(2, 1))), table(R"(ref="C2:F10")", 4));
}

TEST(FixupPivot, LocationAndCache) {
    auto pt = [](const std::string& ref) {
        return R"(<pivotTableDefinition xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" name="P"><location ref=")" +
               ref + R"(" firstHeaderRow="1" firstDataRow="2" firstDataCol="1"/></pivotTableDefinition>)";
    };
    // An insertion wholly above the pivot table moves it as a block, from rows 3 to 20 to rows 5
    // to 22, and the header and data offsets inside location stay.
    EXPECT_EQ(show(fixup::fixup_pivot_table_xml(as_bytes(pt("A3:C20")), rows(1, 2))), pt("A5:C22"));
    EXPECT_EQ(show(fixup::fixup_pivot_table_xml(as_bytes(pt("A3:C20")), cols(5, 1))), "=");
    // Deleted whole or cut through: refused, never "#REF!".
    EXPECT_EQ(show(fixup::fixup_pivot_table_xml(as_bytes(pt("A3:C20")), rows(3, -18))), "refused");
    // Even an insertion is refused when it falls inside, because the layout of a pivot table is
    // one block and cannot take in a foreign row.
    EXPECT_EQ(show(fixup::fixup_pivot_table_xml(as_bytes(pt("A3:C20")), rows(5, 1))), "refused");
    EXPECT_EQ(show(fixup::fixup_pivot_table_xml(as_bytes(pt("A3:C20")), cols(2, -1))), "refused");

    // The extra attributes come straight after the element name because that is where the fixup
    // inserts refreshOnLoad; the comparisons are byte for byte. The sheet text goes in as given,
    // so callers supply quotes and escapes.
    auto cache = [](const std::string& def_attrs, const std::string& sheet, const std::string& ref) {
        return "<pivotCacheDefinition" + def_attrs + R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")" +
               R"(><cacheSource type="worksheet"><worksheetSource ref=")" + ref + R"(" sheet=")" + sheet +
               R"("/></cacheSource></pivotCacheDefinition>)";
    };
    // The edit lies below the source, so the ref stays and no refresh is requested either.
    EXPECT_EQ(show(fixup::fixup_pivot_cache_xml(as_bytes(cache("", "Data", "A1:D100")), rows(200, 5), "Data")), "=");
    EXPECT_EQ(show(fixup::fixup_pivot_cache_xml(as_bytes(cache("", "Data", "A3:D100")), rows(1, 5), "Data")),
              cache(R"( refreshOnLoad="1")", "Data", "A8:D105"));
    // An existing refreshOnLoad="0" is switched to "1" in place, not joined by a second attribute,
    // and the sheet name matches without regard to case.
    EXPECT_EQ(show(fixup::fixup_pivot_cache_xml(as_bytes(cache(R"( refreshOnLoad="0")", "Data", "A3:D100")), rows(1, 5), "data")),
              cache(R"( refreshOnLoad="1")", "Data", "A8:D105"));
    EXPECT_EQ(show(fixup::fixup_pivot_cache_xml(as_bytes(cache("", "Data", "A3:D100")), rows(1, 5), "Other")), "=");
    // Rows or columns inserted or deleted inside the source: it grows or shrinks, refreshed on
    // load. Deleted whole, or pushed off the grid in part, it cannot follow.
    struct Case {
        const char* ref;
        Shift shift;
        const char* want;  // the new ref, or "refused"
    };
    // Deleting rows 90 to 109 cuts A1:D100 back to row 89. The last two cases mark the grid's
    // edge: end row 1048570 plus 7 is 1048577, one past the last row, and is refused, while plus 6
    // lands exactly on 1048576. Other ranges are clamped there, but a source must not lose rows
    // without notice.
    for (const Case& c : {Case{"A1:D100", rows(50, 5), "A1:D105"}, Case{"A1:D100", rows(50, -10), "A1:D90"},
                          Case{"A1:D100", cols(2, 2), "A1:F100"}, Case{"A1:D100", cols(1, -2), "A1:B100"},
                          Case{"A1:D100", rows(90, -20), "A1:D89"}, Case{"A3:D100", rows(3, -98), "refused"},
                          Case{"A3:D1048570", rows(10, 7), "refused"}, Case{"A3:D1048570", rows(10, 6), "A3:D1048576"}}) {
        const std::string got = show(fixup::fixup_pivot_cache_xml(as_bytes(cache("", "Data", c.ref)), c.shift, "Data"));
        // A case that succeeds must also gain refreshOnLoad, since the cached records no longer
        // match the source range.
        EXPECT_EQ(got, std::string(c.want) == "refused" ? "refused" : cache(R"( refreshOnLoad="1")", "Data", c.want))
            << c.ref << " " << c.shift.at << " " << c.shift.delta;
    }
    // The sheet attribute may hold the name in quotes. It is matched without them, and the quoted,
    // escaped form is written back as it was.
    EXPECT_EQ(show(fixup::fixup_pivot_cache_xml(as_bytes(cache("", "&apos;Q1 Data&apos;", "A3:D100")), rows(1, 1), "Q1 Data")),
              cache(R"( refreshOnLoad="1")", "&apos;Q1 Data&apos;", "A4:D101"));
    // A source given by name has no ref to shift, and this part alone does not tell whether the
    // edit touches it, so the answer is a refusal and not "=".
    const std::string named =
        R"(<pivotCacheDefinition><cacheSource type="worksheet"><worksheetSource name="Src"/></cacheSource></pivotCacheDefinition>)";
    EXPECT_EQ(show(fixup::fixup_pivot_cache_xml(as_bytes(named), rows(1, 1), "Data")), "refused");

    const auto src = fixup::pivot_cache_source_ref(as_bytes(cache("", "'It''s'", "D100:A1")));
    // Stops the test before src is dereferenced below.
    ASSERT_TRUE(src);
    EXPECT_EQ(src->sheet, "It's");
    // The corners come out sorted as top, left, bottom, right: D100:A1 gives rows 1 to 100 and
    // columns 1 to 4. The shifting functions keep the written order instead.
    EXPECT_EQ((std::array{src->r1, src->c1, src->r2, src->c2}), (std::array<uint32_t, 4>{1, 1, 100, 4}));
    // Whole columns have no row bounds, so there is no rectangle to return.
    EXPECT_FALSE(fixup::pivot_cache_source_ref(as_bytes(cache("", "Data", "A:D"))));
    // A flag that is already set leaves the part unchanged, so setting it again costs no rewrite.
    EXPECT_EQ(show(fixup::set_pivot_cache_refresh_on_load(as_bytes(cache(R"( refreshOnLoad="1")", "D", "A1:B2")))), "=");
}

TEST(FixupComments, FollowTheirCells) {
    const std::string part =
        R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><commentList>)"
        R"(<comment ref="B2" authorId="0"><text><t>a</t></text></comment><comment ref="B5" authorId="0"><text><t>b</t></text></comment>)"
        R"(</commentList></comments>)";
    // Deleting row 2 takes the comment on B2 with it, and the one on B5 moves to B4.
    const std::string r = show(fixup::fixup_comments_xml(as_bytes(part), rows(2, -1)));
    EXPECT_NE(r.find(R"(<comment ref="B4" authorId="0"><text><t>b</t></text></comment>)"), std::string::npos) << r;
    // Searches for the comment's text and not its ref, so a comment that was moved instead of
    // removed would be noticed as well.
    EXPECT_EQ(r.find("<t>a</t>"), std::string::npos);
}

TEST(FixupAnchors, CommentShapesDrawingsChartsThreads) {
    // Row and Column count from zero here: 1 and 0 mean A2, 4 and 2 mean C5. In the anchor, the
    // third and seventh numbers are the zero-based top and bottom rows; the numbers at even places
    // are offsets within a cell.
    const std::string vml =
        R"(<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:x="urn:schemas-microsoft-com:office:excel">)"
        R"(<v:shapetype id="t"/><v:shape id="a"><x:ClientData ObjectType="Note"><x:Anchor>1, 15, 0, 2, 3, 15, 3, 16</x:Anchor>)"
        R"(<x:Row>1</x:Row><x:Column>0</x:Column></x:ClientData></v:shape>)"
        R"(<v:shape id="b"><x:ClientData ObjectType="Note"><x:Row>4</x:Row><x:Column>2</x:Column></x:ClientData></v:shape></xml>)";
    // Row 2 deleted: the shape on A2 goes, the one on C5 moves to C4; the box follows.
    const std::string r = show(fixup::fixup_vml_drawing(as_bytes(vml), rows(2, -1)));
    EXPECT_EQ(r.find("id=\"a\""), std::string::npos) << r;
    // Zero-based row 4 becomes 3, and the column is untouched. Shape b has no anchor, so a missing
    // box must not stop the cell from being updated.
    EXPECT_NE(r.find("<x:Row>3</x:Row><x:Column>2</x:Column>"), std::string::npos) << r;
    const std::string r2 = show(fixup::fixup_vml_drawing(as_bytes(vml), rows(1, 2)));
    // Two rows inserted at the top raise the anchor's rows from 0 and 3 to 2 and 5, and the cell's
    // row from 1 to 3. The offsets and columns must stay as they are.
    EXPECT_NE(r2.find("<x:Anchor>1, 15, 2, 2, 3, 15, 5, 16</x:Anchor><x:Row>3</x:Row>"), std::string::npos) << r2;
    EXPECT_EQ(show(fixup::fixup_vml_drawing(as_bytes(vml), cols(10, 1))), "=");

    // The rows from and to are zero-based, one less than the row a Shift names. The columns are
    // fixed because the cases edit rows alone.
    auto anchor = [](const std::string& kind, const std::string& attrs, int from, int to) {
        std::string a = "<xdr:" + kind + attrs + "><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" +
                        std::to_string(from) + "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>";
        // A negative to leaves out the end marker, as a oneCellAnchor has a start cell but no end
        // cell.
        if (to >= 0)
            a += "<xdr:to><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(to) +
                 "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>";
        return R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing">)" + a +
               "<xdr:sp/><xdr:clientData/></xdr:" + kind + "></xdr:wsDr>";
    };
    struct Case {
        std::string part;
        Shift shift;
        std::string want;
    };
    // Inserting two rows before row 4, zero-based 3, leaves the start at 2 and pushes the end from
    // 6 to 8. Deleting rows 1 to 4 puts the start on 0 and the end on 2. With editAs="oneCell" the
    // start decides: an insertion below it changes nothing, and one above it moves both ends by
    // the same amount, so the size holds. An absolute anchor ignores the edit.
    const Case cases[] = {
        {anchor("twoCellAnchor", "", 2, 6), rows(4, 2), anchor("twoCellAnchor", "", 2, 8)},    // grows
        {anchor("twoCellAnchor", "", 2, 6), rows(1, -4), anchor("twoCellAnchor", "", 0, 2)},   // loses its top
        {anchor("twoCellAnchor", "", 2, 6), rows(2, -10), anchor("twoCellAnchor", "", 0, 0)},  // collapses
        {anchor("twoCellAnchor", R"( editAs="oneCell")", 2, 6), rows(4, 2), "="},              // moves, keeps size
        {anchor("twoCellAnchor", R"( editAs="oneCell")", 2, 6), rows(1, 2), anchor("twoCellAnchor", R"( editAs="oneCell")", 4, 8)},
        {anchor("twoCellAnchor", R"( editAs="absolute")", 2, 6), rows(1, 2), "="},
        {anchor("oneCellAnchor", "", 2, -1), rows(1, 1), anchor("oneCellAnchor", "", 3, -1)},
    };
    for (const auto& c : cases) EXPECT_EQ(show(fixup::fixup_drawing_xml(as_bytes(c.part), c.shift)), c.want) << c.part;

    const std::string chart =
        R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:ser><c:cat><c:strRef><c:f>Data!$A$2:$A$9</c:f></c:strRef></c:cat>)"
        R"(<c:val><c:numRef><c:f>'Other Sheet'!$B$2:$B$9</c:f></c:numRef></c:val></c:ser></c:chartSpace>)";
    const std::string ch = show(fixup::fixup_chart_xml(as_bytes(chart), rows(5, 1), "Data"));
    // The row is inserted before row 5, inside the category range, so its end grows from 9 to 10
    // while row 2 stays.
    EXPECT_NE(ch.find("<c:f>Data!$A$2:$A$10</c:f>"), std::string::npos) << ch;
    // The values come from another sheet, so they keep their rows although the numbers are the
    // same as those of the edited range.
    EXPECT_NE(ch.find("<c:f>'Other Sheet'!$B$2:$B$9</c:f>"), std::string::npos) << ch;

    const std::string threads =
        R"(<ThreadedComments xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments">)"
        R"(<threadedComment ref="B3" id="{1}"><text>a</text></threadedComment><threadedComment ref="C9" id="{2}"><text>b</text></threadedComment></ThreadedComments>)";
    const std::string th = show(fixup::fixup_threaded_comments_xml(as_bytes(threads), rows(3, -2)));
    // Looks for the id, as the thread on B3 must vanish as a whole when rows 3 and 4 go; C9 moves
    // up by two.
    EXPECT_EQ(th.find("{1}"), std::string::npos) << th;
    EXPECT_NE(th.find(R"(<threadedComment ref="C7" id="{2}">)"), std::string::npos) << th;
}

TEST(FixupSheet, ExtensionListAndSparklines) {
    // In the extension list, ranges and formulas are element text in xm:sqref and xm:f, not
    // attributes, so they take another path than the plain validations. The two ext blocks let the
    // deletion below empty one and keep the other.
    const std::string ext =
        R"(<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">)"
        R"(<x14:dataValidations count="2" xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">)"
        R"(<x14:dataValidation type="list"><x14:formula1><xm:f>Lists!$A$1:$A$5</xm:f></x14:formula1><xm:sqref>D2:D100</xm:sqref></x14:dataValidation>)"
        R"(<x14:dataValidation type="list"><x14:formula1><xm:f>$H$1:$H$3</xm:f></x14:formula1><xm:sqref>E2</xm:sqref></x14:dataValidation>)"
        R"(</x14:dataValidations></ext>)"
        R"(<ext uri="{05C60535-1F16-4fd2-B633-F4F36F0B64E0}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">)"
        R"(<x14:sparklineGroups xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><x14:sparklineGroup><x14:sparklines>)"
        R"(<x14:sparkline><xm:f>Data!A2:C2</xm:f><xm:sqref>F2</xm:sqref></x14:sparkline></x14:sparklines></x14:sparklineGroup></x14:sparklineGroups></ext></extLst>)";
    // Row 1 inserted: ranges and formulas move (a list on another sheet stays).
    const std::string a = tail_of(fixup::fixup_sheet_xml(as_bytes(sheet("", ext)), rows(1, 1), "Data"));
    // $H$1:$H$3 names no sheet and therefore belongs to the edited one, so it moves. The sparkline
    // shows both parts following: its source, which names Data, and the cell it is drawn in.
    for (const char* want : {"<xm:sqref>D3:D101</xm:sqref>", "<xm:f>Lists!$A$1:$A$5</xm:f>", "<xm:f>$H$2:$H$4</xm:f>",
                             "<xm:sqref>E3</xm:sqref>", "<xm:f>Data!A3:C3</xm:f><xm:sqref>F3</xm:sqref>"}) {
        EXPECT_NE(a.find(want), std::string::npos) << want << "\n" << a;
    }
    // Row 2 deleted: the validation on E2 goes (count follows), D2:D100 keeps D2:D99, the
    // sparkline on F2 goes and its group's extension with it.
    const std::string b = tail_of(fixup::fixup_sheet_xml(as_bytes(sheet("", ext)), rows(2, -1), "Data"));
    // The closing bracket is left out of the search because a namespace declaration follows the
    // count.
    EXPECT_NE(b.find(R"(<x14:dataValidations count="1")"), std::string::npos) << b;
    EXPECT_NE(b.find("<xm:sqref>D2:D99</xm:sqref>"), std::string::npos) << b;
    EXPECT_EQ(b.find("E2"), std::string::npos) << b;
    // The bare word also occurs in the names of the group elements, so finding none of it shows
    // that the emptied containers went too.
    EXPECT_EQ(b.find("sparkline"), std::string::npos) << b;
}
