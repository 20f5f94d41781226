#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "turbo/validate/validate.hpp"
#include "turbo/write/zip/zip.hpp"

namespace v = tavro::turbo::validate;
using tavro::turbo::structural::Ns;

namespace {

std::vector<uint8_t> buf(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

v::repair::Fix drop(v::repair::FixKind kind, std::string tag, std::vector<v::repair::AttrIs> match,
                    std::string container = {}) {
    v::repair::Fix f;
    f.kind = kind;
    f.tag = std::move(tag);
    f.match = std::move(match);
    f.container = std::move(container);
    f.part = "p.xml";
    f.description = "fix";
    return f;
}

struct FixCase {
    const char* name;
    const char* before;
    v::repair::Fix fix;
    const char* after;  // nullptr: not applied
    const char* removed;
};

}  // namespace

TEST(ValidateFix, RemovesExactlyItsTargetAndKeepsContainersValid) {
    using K = v::repair::FixKind;
    const FixCase cases[] = {
        {"prefixed element, single quotes, prefixed end tag",
         "<x:w xmlns:x='http://schemas.openxmlformats.org/spreadsheetml/2006/main'><x:mergeCells count='2'>"
         "<x:mergeCell ref='A1:B2'></x:mergeCell ><x:mergeCell ref = 'C1:D2'/></x:mergeCells></x:w>",
         drop(K::DropFirst, "mergeCell", {{"ref", "A1:B2"}}, "mergeCells"),
         "<x:w xmlns:x='http://schemas.openxmlformats.org/spreadsheetml/2006/main'><x:mergeCells count='1'>"
         "<x:mergeCell ref = 'C1:D2'/></x:mergeCells></x:w>",
         "<x:mergeCell ref='A1:B2'></x:mergeCell >"},
        {"last child removes the container", "<w><a/><cols><col min=\"5\" max=\"3\"/></cols><b/></w>",
         drop(K::DropFirst, "col", {{"min", "5"}, {"max", "3"}}, "cols"), "<w><a/><b/></w>", "<col min=\"5\" max=\"3\"/>"},
        {"a second condition picks the element", "<d><n name=\"N\" id=\"0\"/><n name=\"N\" id=\"1\"/></d>",
         drop(K::DropFirst, "n", {{"name", "N"}, {"id", "1"}}), "<d><n name=\"N\" id=\"0\"/></d>",
         "<n name=\"N\" id=\"1\"/>"},
        {"an absent attribute is a condition too", "<d><n name=\"N\" id=\"0\"/><n name=\"N\"/></d>",
         drop(K::DropFirst, "n", {{"name", "N"}, {"id", std::nullopt}}), "<d><n name=\"N\" id=\"0\"/></d>",
         "<n name=\"N\"/>"},
        {"values compare unescaped", "<d><n name=\"a&amp;b\"/></d>", drop(K::DropFirst, "n", {{"name", "a&b"}}), "<d></d>",
         "<n name=\"a&amp;b\"/>"},
        {"drop last keeps the first", "<r><c r=\"A1\">1</c><c r=\"A1\">2</c><c r=\"A1\">3</c></r>",
         drop(K::DropLast, "c", {{"r", "A1"}}), "<r><c r=\"A1\">1</c><c r=\"A1\">2</c></r>", "<c r=\"A1\">3</c>"},
        {"an element whose end tag is missing is not cut", "<d><n name=\"N\"><x/></d>",
         drop(K::DropFirst, "n", {{"name", "N"}}), nullptr, ""},
        {"a foreign element of the same local name is not ours",
         "<d xmlns:o=\"urn:other\"><o:n name=\"N\"/></d>", drop(K::DropFirst, "n", {{"name", "N"}}), nullptr, ""},
    };
    for (const auto& c : cases) {
        v::PartsMap parts{{"p.xml", buf(c.before)}};
        const auto action = c.fix.apply(parts);
        if (c.after == nullptr) {
            EXPECT_EQ(action.description, "fix (target element not found)") << c.name;
            EXPECT_EQ(text(parts["p.xml"]), c.before) << c.name;
            continue;
        }
        EXPECT_EQ(text(parts["p.xml"]), c.after) << c.name;
        EXPECT_EQ(action.description, "fix") << c.name;
        EXPECT_EQ(action.before, c.removed) << c.name;
        EXPECT_EQ(action.after, "") << c.name;
    }
}

TEST(ValidateFix, DropBlankAndSetAttr) {
    using K = v::repair::FixKind;
    v::PartsMap parts{{"p.xml", buf("<w><dataValidations count=\"3\"><dataValidation sqref=\"\"/>"
                                     "<dataValidation sqref=\"A1\"/><dataValidation type=\"list\">x</dataValidation>"
                                     "</dataValidations><dimension ref='A1:B2' other=\"1\"/></w>")}};
    auto blank = drop(K::DropBlank, "dataValidation", {}, "dataValidations");
    blank.attr = "sqref";
    const auto a = blank.apply(parts);
    EXPECT_EQ(a.before, "<dataValidation sqref=\"\"/>; <dataValidation type=\"list\">x</dataValidation>");
    v::repair::Fix set = drop(K::SetAttr, "dimension", {});
    set.set_attr = "ref";
    set.value = "A1:C3";
    const auto b = set.apply(parts);
    EXPECT_EQ(b.before, "A1:B2");
    EXPECT_EQ(b.after, "A1:C3");
    EXPECT_EQ(text(parts["p.xml"]), "<w><dataValidations count=\"1\"><dataValidation sqref=\"A1\"/></dataValidations>"
                                    "<dimension ref='A1:C3' other=\"1\"/></w>");
    // Applied again, the blank fix finds nothing.
    EXPECT_EQ(blank.apply(parts).description, "fix (target element not found)");
}

TEST(ValidateFix, SnippetCutsAtEightyCharacters) {
    const std::string long_text(100, 'x');
    EXPECT_EQ(v::repair::snippet(tavro::base::as_bytes(long_text)), std::string(80, 'x') + "\u2026");
    const std::string accents = std::string(80, 'x') + "\xc3\xa9";  // 81 characters
    EXPECT_EQ(v::repair::snippet(tavro::base::as_bytes(accents)), std::string(80, 'x') + "\u2026");
    EXPECT_EQ(v::repair::snippet(tavro::base::as_bytes(std::string_view("A\xff" "B"))), "A\uFFFDB");
}

TEST(ValidatePartKey, ComparesAsOpcDoes) {
    EXPECT_EQ(v::part_key("/XL/Worksheets/Sheet%31.xml"), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(v::part_key("xl/a&amp;b%2"), "xl/a&b%2");  // an incomplete escape stays
    EXPECT_EQ(v::part_key("//x.xml"), "x.xml");
}

TEST(ValidateInflate, BoundedByDeclaredSizeRatioAndBudget) {
    namespace zip = tavro::turbo::write::zip;
    const std::string data(100000, 'a');
    const auto comp = zip::deflate_or_store_level(tavro::base::as_bytes(data), 6);
    ASSERT_EQ(comp.method, 8);
    tavro::turbo::zipmin::ZipEntryMeta e{"x.xml", comp.data.size(), data.size(), 0, 0,
                                          zip::crc32(tavro::base::as_bytes(data)), 8};
    const auto stored = tavro::base::as_bytes(comp.data);
    auto ok = v::zip::inflate_checked(stored, e, 1 << 20, true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->bytes.size(), data.size());
    EXPECT_EQ(ok->crc, e.crc32);
    EXPECT_TRUE(v::zip::inflate_checked(stored, e, 1 << 20, false)->bytes.empty());

    struct Case {
        uint64_t declared, cap;
        const char* message;
    };
    const Case cases[] = {
        {uint64_t{1} << 40, UINT64_MAX, "is more than"},
        {data.size(), data.size() - 1, "memory budget"},
        {data.size() - 1, 1 << 20, "past its declared size"},
        {data.size() + 1, 1 << 20, "inflates to 100000 bytes but declares 100001"},
    };
    for (const auto& c : cases) {
        e.uncompressed_size = c.declared;
        const auto got = v::zip::inflate_checked(stored, e, c.cap, true);
        ASSERT_FALSE(got) << c.message;
        EXPECT_NE(got.error().to_string().find(c.message), std::string::npos) << got.error().to_string();
    }
}

TEST(ValidateInspect, BudgetMakesLargePartsUnreadableAndTheRestGoesOn) {
    namespace zip = tavro::turbo::write::zip;
    zip::ZipWriter w;
    ASSERT_TRUE(w.add("[Content_Types].xml", std::string_view("<Types/>")));
    ASSERT_TRUE(w.add("xl/big.xml", std::string(5000, ' ') + "<a/>"));
    ASSERT_TRUE(w.add("xl/small.xml", std::string_view("<a/>")));
    const std::string archive = std::move(w).finish();
    auto bytes = std::make_shared<const std::vector<uint8_t>>(archive.begin(), archive.end());
    const auto ins = v::inspect_bytes(bytes, {.inflate_budget = 1000});
    std::vector<std::string> unreadable;
    for (const auto& f : ins.report.findings)
        if (f.code == v::FindingCode::PartUnreadable) unreadable.push_back(f.part);
    EXPECT_EQ(unreadable, std::vector<std::string>{"xl/big.xml"});
    EXPECT_TRUE(ins.package.parts.contains("xl/small.xml"));
    EXPECT_TRUE(ins.is_package);
}

TEST(ValidateReport, CountsBySeverityAndTexts) {
    v::ValidateReport r;
    r.add(v::FindingCode::RowOutOfOrder, v::Severity::Warning, "p", std::nullopt, "m");
    r.add(v::FindingCode::CellOutOfGrid, v::Severity::Error, "p", "A1", "m");
    r.add(v::FindingCode::DuplicateCell, v::Severity::Error, "p", "A1", "m");
    EXPECT_EQ(r.warnings, 1u);
    EXPECT_EQ(r.errors, 2u);
    EXPECT_EQ(r.infos, 0u);
    EXPECT_EQ(v::code_text(v::FindingCode::FeaturePresent), "feature_present");
    EXPECT_EQ(static_cast<int>(v::FindingCode::XmlNotWellformed), 26);
    EXPECT_EQ(v::code_text(v::FindingCode::InvertedColRange), "inverted_col_range");
    EXPECT_EQ(v::code_of_text("inverted_col_range"), v::FindingCode::InvertedColRange);
}
