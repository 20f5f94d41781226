// Attribute and element-text readers of the metadata readers, and the row-record and formula
// captures of the sheet scan.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "turbo/meta/attrs.hpp"
#include "turbo/scan/capture.hpp"
#include "turbo/structural/xml.hpp"

namespace {

using namespace tavro::turbo;
using tavro::as_bytes;
using tavro::as_text;
using tavro::Bytes;

TEST(MetaAttrs, IntegerReaders) {
    struct Case {
        const char* tag;
        std::optional<uint32_t> u32;
        std::optional<uint8_t> u8;
    };
    const Case cases[] = {
        {R"(<x v="+5")", 5, 5},
        {R"(<x v="007")", 7, 7},
        {R"(<x v="-1")", {}, {}},
        {R"(<x v=" 5")", {}, {}},
        {R"(<x v="5 ")", {}, {}},
        {R"(<x v="+")", {}, {}},
        {R"(<x v="")", {}, {}},
        {R"(<x v="4294967295")", 4294967295u, {}},
        {R"(<x v="4294967296")", {}, {}},
        {R"(<x v="256")", 256, {}},
        {R"(<x v="255")", 255, 255},
        {R"(<x v='5')", 5, 5},          // single quotes
        {"<x\tv=\"5\"", 5, 5},          // a TAB before the name
        {"<x v=\"\xff\"", {}, {}},      // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(meta::attr_u32(as_bytes(c.tag), "v"), c.u32);
        EXPECT_EQ(meta::attr_u8(as_bytes(c.tag), "v"), c.u8);
    }
}

TEST(MetaAttrs, FloatAndFlagReaders) {
    EXPECT_EQ(meta::attr_f64(as_bytes(R"( w="8.43")"), "w"), 8.43);
    EXPECT_EQ(meta::attr_f64(as_bytes(R"( w="1e2")"), "w"), 100.0);
    EXPECT_TRUE(std::isnan(*meta::attr_f64(as_bytes(R"( w="NaN")"), "w")));
    EXPECT_EQ(meta::attr_f64(as_bytes(R"( w="8,5")"), "w"), std::nullopt);
    EXPECT_EQ(meta::attr_f64(as_bytes(R"( w=" 8")"), "w"), std::nullopt);
    EXPECT_EQ(meta::attr_f64(as_bytes(R"( w='8')"), "w"), 8.0);

    struct Case {
        const char* value;
        std::optional<bool> want;
    };
    const Case flags[] = {{"TRUE", true}, {"True", true}, {"1", true},   {"01", false},
                          {"yes", false}, {"0", false},   {"", false},   {" true", false}};
    for (const auto& c : flags) {
        const std::string tag = std::string(" f=\"") + c.value + "\"";
        EXPECT_EQ(meta::attr_flag(as_bytes(tag), "f"), c.want) << c.value;
    }
    EXPECT_EQ(meta::attr_flag(as_bytes(" g=\"1\""), "f"), std::nullopt);
}

TEST(MetaAttrs, OwnedTextIsUnescaped) {
    EXPECT_EQ(meta::attr_owned(as_bytes(R"( n="a&amp;b&#x41;")"), "n"), "a&bA");
    EXPECT_EQ(meta::attr_owned(as_bytes(R"( n="")"), "n"), "");
    EXPECT_EQ(meta::attr_owned(as_bytes(" n=\"\xff\""), "n"), "\xEF\xBF\xBD");
    EXPECT_EQ(meta::attr_owned(as_bytes(R"( m="x")"), "n"), std::nullopt);
}

TEST(MetaAttrs, TextChild) {
    EXPECT_EQ(meta::text_child(as_bytes("<headerFooter><oddHeader/></headerFooter>"), "oddHeader"), "");
    EXPECT_EQ(meta::text_child(as_bytes("<a><oddHeaderX>1</oddHeaderX><oddHeader>2</oddHeader></a>"), "oddHeader"),
              std::nullopt);
    EXPECT_EQ(meta::text_child(as_bytes("<oddHeader>&amp;L&amp;P</oddHeader>"), "oddHeader"), "&L&P");
    EXPECT_EQ(meta::text_child(as_bytes("<formula1>A<b>1</b></formula1>"), "formula1"), "A<b>1</b>");
    EXPECT_EQ(meta::text_child(as_bytes("<formula1>A1"), "formula1"), std::nullopt);
    EXPECT_EQ(meta::text_child(as_bytes("<formula1"), "formula1"), std::nullopt);
}

TEST(MetaAttrs, LocalElemText) {
    EXPECT_EQ(meta::local_elem_text(as_bytes("<cp:coreProperties><dc:title>T &amp; U</dc:title></cp:coreProperties>"),
                                    "title"),
              "T & U");
    EXPECT_EQ(meta::local_elem_text(as_bytes("<Properties><title>Plain</title></Properties>"), "title"), "Plain");
    // An unprefixed element anywhere is preferred to an earlier prefixed one.
    EXPECT_EQ(meta::local_elem_text(as_bytes("<dc:title>A</dc:title><title>B</title>"), "title"), "B");
    EXPECT_EQ(meta::local_elem_text(as_bytes("<cp:keywords/>"), "keywords"), "");
    EXPECT_EQ(meta::local_elem_text(as_bytes("<cp:coreProperties/>"), "title"), std::nullopt);
    EXPECT_EQ(meta::local_elem_text(as_bytes("<dc:titles>x</dc:titles><title>y</title>"), "title"), "y");
    EXPECT_EQ(meta::local_elem_text(as_bytes("<dc:title>unterminated"), "title"), std::nullopt);
    EXPECT_EQ(meta::local_elem_text(as_bytes(":title:title:title"), "title"), std::nullopt);
}

TEST(ScanCapture, RowRecords) {
    struct Case {
        const char* tag;
        std::optional<uint32_t> scanned;
        std::optional<scan::RowDim> want;
    };
    const Case cases[] = {
        {R"( r="3" ht="20" customHeight="1")", 3, scan::RowDim{3, 20.0, false, 0, false, std::nullopt}},
        {R"( r="4" spans="1:3")", 4, std::nullopt},
        {R"( r="5" hidden="TRUE" outlineLevel="2")", 5, scan::RowDim{5, std::nullopt, true, 2, false, std::nullopt}},
        {R"( hidden="1")", std::nullopt, scan::RowDim{1, std::nullopt, true, 0, false, std::nullopt}},
        {R"( r="6" outlineLevel="300" collapsed="true" s="12")", 6, scan::RowDim{6, std::nullopt, false, 0, true, 12u}},
        {R"( r="+7" thickBot="1")", std::nullopt, scan::RowDim{7, std::nullopt, false, 0, false, std::nullopt}},
        {R"( r="8" ht="x")", 8, scan::RowDim{8, std::nullopt, false, 0, false, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(scan::read_row_dim(as_bytes(c.tag), c.scanned), c.want);
    }
}

TEST(ScanCapture, Formulas) {
    using K = scan::FEntry::Kind;
    scan::Partial p;
    std::string scratch;
    auto cap = [&](std::string_view body, uint32_t row, uint32_t col) {
        scan::capture_formula(as_bytes(body), row, col, p, scratch);
    };
    cap(R"(<f t="shared" ref="B2:B9" si="0">A1*2</f><v>2</v>)", 0, 1);
    cap(R"(<f t="shared" si="0"/><v>4</v>)", 1, 1);
    cap(R"(<f t="array" ref="C1:C3">SUM(A1:A3)</f>)", 0, 2);
    cap(R"(<f t="dataTable" ref="B2:D4" dt2D="1" dtr="1" r1="A1" r2="A2"/>)", 2, 3);
    cap(R"(<f>A1&amp;B1</f>)", 3, 0);
    cap(R"(<foo/><f>A1</f>)", 4, 0);   // only the first "<f" is tried
    cap(R"(<f t="shared" ref="A1" si="1">X</f)", 5, 0);  // text runs to the body end
    cap(R"(<f t="shared)", 6, 0);       // start tag cut off: no entry
    cap(R"(<v>1</v>)", 7, 0);

    ASSERT_EQ(p.formulas.size(), 6u);
    EXPECT_EQ(p.formulas[0].kind, K::Shared);
    EXPECT_EQ(p.formulas[1].kind, K::Shared);
    EXPECT_EQ(p.formulas[1].row, 1u);
    ASSERT_EQ(p.anchors.size(), 2u);
    EXPECT_EQ(p.anchors[0], (scan::AnchorDef{0, p.formula_texts.intern("A1*2"), 0, 1}));
    EXPECT_EQ(p.formulas[2].kind, K::Array);
    EXPECT_EQ(p.formulas[2].range, (structural::CellRange{0, 2, 2, 2}));
    EXPECT_EQ(p.formula_texts.get(p.formulas[2].text), "SUM(A1:A3)");
    EXPECT_EQ(p.formulas[3].kind, K::DataTable);
    EXPECT_EQ(p.formula_texts.get(p.formulas[3].text), R"( t="dataTable" ref="B2:D4" dt2D="1" dtr="1" r1="A1" r2="A2"/)");
    EXPECT_EQ(p.formulas[4].kind, K::Plain);
    EXPECT_EQ(p.formula_texts.get(p.formulas[4].text), "A1&B1");
    EXPECT_EQ(p.formula_texts.get(p.anchors[1].text), "X</f");
}

}  // namespace
