// Column selection: letters and ranges as text, open-ended ranges resolved against the sheet's
// width, and applying a selection to a sheet's columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "types/excelsheet/selected_columns.hpp"

namespace {

using namespace tavro::types::excelsheet;
using tavro::types::excelsheet::column_info::ColumnNameFrom;

// A piece has one of three forms: a single column shown as 0, an open end shown as 2:, or an open
// start shown as :1, whose end is included. Reading the column as int64_t relies on parsed letters
// giving indices; std::get throws if the piece holds a name.
std::string render(const DeferredColumnSelection& p) {
    if (auto* c = std::get_if<DeferredColumnSelection::Column>(&p.value)) return std::to_string(std::get<int64_t>(c->column.value));
    if (auto* f = std::get_if<DeferredColumnSelection::FromColumn>(&p.value)) return std::to_string(f->start) + ":";
    return ":" + std::to_string(std::get<DeferredColumnSelection::UpToColumn>(p.value).end);
}

// "E 0 1 2" for Explicit, "D 2: 0" for Deferred, or the error message.
std::string parse_render(const std::string& text) {
    auto r = SelectedColumns::parse(text);
    if (!r) return r.error().message();
    std::string out;
    if (auto* e = std::get_if<SelectedColumns::Explicit>(&r->value)) {
        out = "E";
        for (const auto& c : e->columns) out += " " + std::to_string(std::get<int64_t>(c.value));
    } else {
        out = "D";
        for (const auto& p : std::get<SelectedColumns::Deferred>(r->value).pieces) out += " " + render(p);
    }
    return out;
}

// Letters count in base 26 with A as 1, less 1 at the end: AA is 26 + 1 - 1 = 26, and XFD is 24 *
// 676 + 6 * 26 + 4 - 1 = 16383, the last one accepted. Only capitals pass here; parse upper-cases
// its text first, so lower case works there.
TEST(ColumnLetters, ToIndex) {
    struct Case {
        const char* letters;
        int64_t want;  // -1: refused
    } cases[] = {
        {"A", 0}, {"Z", 25}, {"AA", 26}, {"AZ", 51}, {"BA", 52}, {"ZZ", 701}, {"AAA", 702},
        {"XFD", 16383}, {"XFE", -1}, {"ZZZ", -1}, {"AAAA", -1},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", -1},  // never wraps into a number
        {"", -1}, {"a", -1}, {"A1", -1}, {" A", -1},
    };
    for (const auto& c : cases) {
        auto r = SelectedColumns::col_idx_for_col_as_letter(c.letters);
        if (c.want < 0) {
            ASSERT_FALSE(r) << c.letters;
            EXPECT_TRUE(std::holds_alternative<tavro::error::kind::InvalidParameters>(r.error().kind)) << c.letters;
        } else {
            ASSERT_TRUE(r) << c.letters << ": " << r.error().message();
            EXPECT_EQ(*r, static_cast<uint64_t>(c.want)) << c.letters;
        }
    }
}

// Text without open ends becomes one sorted list without duplicates, and closed ranges include
// both ends: E,A:B,A gives 0 1 4. A single open end switches the whole text to deferred pieces,
// which keep their order and repeats, so A,A: stays 0 0:. Spaces aren't trimmed, and an error in
// one end of a range carries the upper-cased range as context. SS gives 19 * 26 + 19 - 1 = 512.
TEST(ColumnLetters, ParseText) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"a,c:e", "E 0 2 3 4"},
        {"E,A:B,A", "E 0 1 4"},
        {"C,A,B:C", "E 0 1 2"},
        {"XFD", "E 16383"},
        {"C:,A", "D 2: 0"},
        {":b,D:E,A", "D :1 3 4 0"},  // deferred: text order, closed ranges expanded, no sorting
        {"A,A:", "D 0 0:"},
        {"B:A", "invalid parameters: end of range is before start: \"B:A\""},
        {"C:C", "invalid parameters: empty range: \"C:C\""},
        {"A, B", "invalid parameters: Char is not a valid column name:  "},
        {"A:B:C", "invalid parameters: expected range to contain exactly 2 elements, got 3: \"A:B:C\""},
        {"A,,B", "invalid parameters: a column should have at least one character, got none"},
        {"A,", "invalid parameters: a column should have at least one character, got none"},
        {"", "invalid parameters: a column should have at least one character, got none"},
        {":", "invalid parameters: cannot have both start and end empty in range: \":\""},
        {"A,:", "invalid parameters: cannot have both start and end empty in range: \":\""},
        {"1:C", "invalid parameters: Char is not a valid column name: 1\nContext:\n    0: invalid start element for range \"1:C\"\n"},
        {"A:c1", "invalid parameters: Char is not a valid column name: 1\nContext:\n    0: invalid end element for range \"A:C1\"\n"},
        {"x:", "D 23:"},
        {"é", "invalid parameters: Char is not a valid column name: É"},  // messages show the upper-cased text
        {"ß", "E 512"},                                                      // upper-cases to SS
        // Letters past the grid are refused, whatever form carries them.
        {"XFE", "invalid parameters: column \"XFE\" is beyond the last sheet column XFD"},
        {"a:aaaa", "invalid parameters: column \"AAAA\" is beyond the last sheet column XFD\nContext:\n"
                   "    0: invalid end element for range \"A:AAAA\"\n"},
        {"ZZZZZZZZZZZZZZ:", "invalid parameters: column \"ZZZZZZZZZZZZZZ\" is beyond the last sheet column XFD\n"
                            "Context:\n    0: invalid start element for range \"ZZZZZZZZZZZZZZ:\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_render(c.text), c.want) << c.text;
}

TEST(ColumnLetters, ClosedRangeRefusesOpenEnd) {
    // This function returns a finite list of indices, and C: has no end until the sheet's width is
    // known, so the call must fail.
    auto r = SelectedColumns::col_indices_for_letter_range("C:");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "invalid parameters: open-ended range detected: \"C:\". This should be handled by "
              "col_selection_for_letter_range");
}

TEST(ColumnLetters, DeferredToConcrete) {
    using D = DeferredColumnSelection;
    // With 4 as the last column, 2: gives 2 3 4, the single column gives 0, :1 gives 0 1, 9:
    // starts past the end and gives nothing, and :7 is cut to 0 1 2 3 4. Order and repeats are
    // kept at this stage.
    const std::vector<D> pieces{{D::FromColumn{2}}, {D::Column{IdxOrName::index(0)}}, {D::UpToColumn{1}},
                                {D::FromColumn{9}}, {D::UpToColumn{7}}};
    auto render_all = [](const std::vector<IdxOrName>& v) {
        std::string s;
        for (const auto& x : v) s += std::to_string(std::get<int64_t>(x.value)) + " ";
        return s;
    };
    EXPECT_EQ(render_all(deferred_selection_to_concrete(pieces, 4)), "2 3 4 0 0 1 0 1 2 3 4 ");
    // With 0 as the last column both open ends vanish, while the single column and the two open
    // starts each give 0.
    EXPECT_EQ(render_all(deferred_selection_to_concrete(pieces, 0)), "0 0 0 ");
    // A last column at the top of the range type ends the loop instead of wrapping.
    EXPECT_EQ(deferred_selection_to_concrete({{D::FromColumn{UINT64_MAX}}}, UINT64_MAX).size(), 1u);
}

// Columns of a range starting at sheet column `start`, named by `names`.
std::vector<ColumnInfoNoDtype> columns(uint64_t start, std::vector<std::string> names) {
    std::vector<ColumnInfoNoDtype> out;
    // index counts from 0 within the range while absolute_index adds start, so with a start above
    // 0 a lookup by the wrong one of the two shows up.
    for (uint64_t i = 0; i < names.size(); ++i) out.push_back({names[i], i, start + i, ColumnNameFrom::LookedUp});
    return out;
}

std::string names_of(const tavro::error::Result<std::vector<ColumnInfoNoDtype>>& r) {
    if (!r) return r.error().message();
    std::string s;
    for (const auto& c : *r) s += (s.empty() ? "" : ",") + c.name;
    return s;
}

TEST(SelectColumns, ByEveryForm) {
    const auto a_to_e = columns(0, {"a", "b", "c", "d", "e"});
    const auto b_to_d = columns(1, {"b", "c", "d"});
    auto text = [](const char* t) { return *SelectedColumns::parse(t); };
    auto list = [](std::vector<IdxOrName> v) { return SelectedColumns{SelectedColumns::Explicit{std::move(v)}}; };
    // Indices match absolute_index: in b_to_d index 1 finds b, the first column of the range. A
    // repeated column is kept once, at its first place, so 2, 0, 2 gives c,a. An open end stops at
    // the last available column, so F: over five columns selects nothing, but an open start begins
    // at column A and fails when the range starts at B. Index -1 doesn't count from the end, and
    // with nothing available A: still asks for column 0.
    struct Case {
        const char* label;
        SelectedColumns selection;
        // Null stands for no available columns; the loop puts the empty vector in its place.
        const std::vector<ColumnInfoNoDtype>* available;
        std::string want;
    } cases[] = {
        {"all", SelectedColumns{}, &a_to_e, "a,b,c,d,e"},
        {"letters", text("a,c:e"), &a_to_e, "a,c,d,e"},
        {"open end first", text("C:,A"), &a_to_e, "c,d,e,a"},
        {"open end past the sheet", text("F:"), &a_to_e, ""},
        {"open start", text(":B"), &a_to_e, "a,b"},
        {"indices once each, in given order", list({IdxOrName::index(2), IdxOrName::index(0), IdxOrName::index(2)}), &a_to_e, "c,a"},
        {"names", list({IdxOrName::name("b"), IdxOrName::name("a")}), &a_to_e, "b,a"},
        {"indices are sheet columns", list({IdxOrName::index(1)}), &b_to_d, "b"},
        {"open start asks for A", text(":B"), &b_to_d, "column at index 0 not found\nContext:\n    0: available columns are: "
             "\"b\" (1), \"c\" (2), \"d\" (3)\n"},
        {"missing name", list({IdxOrName::name("a"), IdxOrName::name("x\"")}), &a_to_e,
         "column with name \"x\"\" not found\nContext:\n    0: available columns are: \"a\" (0), "},
        {"negative index", list({IdxOrName::index(-1)}), &a_to_e, "column at index -1 not found\nContext:\n"},
        {"nothing available, deferred", text("A:"), nullptr, "column at index 0 not found\nContext:\n    0: available columns are: none\n"},
    };
    const std::vector<ColumnInfoNoDtype> none;
    for (auto& c : cases) {
        auto r = c.selection.select_columns(c.available ? *c.available : none);
        // Failures are compared by their beginning; the full rendering of the list is checked above.
        if (!r) {
            EXPECT_EQ(names_of(r).substr(0, c.want.size()), c.want) << c.label;
            // An empty want would match the beginning of any message, so this check keeps a case
            // that expects an empty selection, such as F:, from passing on an error.
            EXPECT_GT(c.want.size(), 0u) << c.label;
            continue;
        }
        EXPECT_EQ(names_of(r), c.want) << c.label;
    }
}

// The name x occurs at sheet columns 3 and 5, and the lookup takes the first. Index 4 means the
// sheet column, which is y. Comparing whole entries shows that the positions and the name's origin
// are passed on unchanged.
TEST(SelectColumns, DuplicateNamesMatchTheFirstAndFieldsStayIntact) {
    auto available = columns(3, {"x", "y", "x"});
    auto r = SelectedColumns{SelectedColumns::Explicit{{IdxOrName::name("x"), IdxOrName::index(4)}}}.select_columns(available);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], available[0]);
    EXPECT_EQ((*r)[1], available[1]);
}

TEST(SelectColumns, Callable) {
    const auto available = columns(2, {"a", "b", "c"});
    std::vector<std::string> seen;
    // The returned bool converts to PredicateOutcome, a type that can also carry the two failures
    // tested below. Indices 0 and 2 are kept, so a and c remain.
    SelectedColumns keep_odd{SelectedColumns::Callable{[&](const ColumnInfoNoDtype& c) -> PredicateOutcome {
        seen.push_back(c.name + "@" + std::to_string(c.absolute_index));
        return c.index % 2 == 0;
    }}};
    EXPECT_EQ(names_of(keep_odd.select_columns(available)), "a,c");
    // The callable is asked once per column, in order, and sees the sheet position too.
    EXPECT_EQ(seen, (std::vector<std::string>{"a@2", "b@3", "c@4"}));

    struct Case {
        PredicateOutcome on_b;
        std::string want;
    } failures[] = {
        {PredicateRaised{"TypeError: 'tuple' object is not callable"},
         "invalid parameters: `use_columns` callable could not be called (TypeError: 'tuple' object is not callable)"},
        {PredicateNotBool{}, "invalid parameters: `use_columns` callable should return a boolean"},
    };
    for (const auto& f : failures) {
        // Starts again at 0 for each failure. Column a is accepted, b fails, and c isn't asked.
        int calls = 0;
        SelectedColumns s{SelectedColumns::Callable{[&](const ColumnInfoNoDtype& c) -> PredicateOutcome {
            ++calls;
            return c.name == "b" ? f.on_b : PredicateOutcome{true};
        }}};
        EXPECT_EQ(names_of(s.select_columns(available)), f.want);
        EXPECT_EQ(calls, 2);  // the first failure ends the walk
    }
    // A Callable built without a function has to give a failed result, not an empty selection.
    EXPECT_FALSE(SelectedColumns{SelectedColumns::Callable{}}.select_columns(available));
}

}  // namespace
