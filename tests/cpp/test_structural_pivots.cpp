// Pivot caches and pivot tables read from raw part bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prefix_check.hpp"
#include "turbo/structural/pivots.hpp"

using namespace tavro::turbo::structural;
using tavro::as_bytes;
using tavro::Bytes;
using tavro::as_text;

namespace {

Bytes b(const std::string& s) { return as_bytes(s); }

TEST(WorkbookPivotCaches, IdsToResolvedParts) {
    RelMap rels;
    rels.insert_or_assign("rId5", {"pivotCache/pivotCacheDefinition1.xml", RelKind::PivotCacheDef, false});
    rels.insert_or_assign("rId6", {"/xl/pivotCache/pivotCacheDefinition2.xml", RelKind::PivotCacheDef, false});
    rels.insert_or_assign("rId7", {"pivotCache/pivotCacheDefinition3.xml", RelKind::PivotCacheDef, false});
    const std::string wb =
        R"(<workbook><pivotCaches><pivotCache cacheId="3" r:id="rId5"/><pivotCache cacheId="+9" r:id="rId6"/>)"
        R"(<pivotCache cacheId="4" r:id="rId99"/><pivotCache r:id="rId7"/><pivotCache cacheId="x" r:id="rId7"/>)"
        R"(</pivotCaches></workbook>)";
    EXPECT_EQ(parse_workbook_pivot_caches(b(wb), rels),
              (std::map<uint32_t, std::string>{{3, "xl/pivotCache/pivotCacheDefinition1.xml"},
                                               {9, "xl/pivotCache/pivotCacheDefinition2.xml"}}));
    // A later entry with the same id replaces the earlier one; no relationships: nothing.
    const std::string twice = R"(<pivotCache cacheId="1" r:id="rId5"/><pivotCache cacheId="1" r:id="rId7"/>)";
    EXPECT_EQ(parse_workbook_pivot_caches(b(twice), rels).at(1), "xl/pivotCache/pivotCacheDefinition3.xml");
    EXPECT_TRUE(parse_workbook_pivot_caches(b(twice), RelMap{}).empty());
}

TEST(PivotCache, SourceAndFields) {
    struct Case {
        const char* part;
        const char* type;
        std::optional<std::string> sheet, ref, name;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {R"(<pivotCacheDefinition><cacheSource type="worksheet"><worksheetSource ref="A1:C9" sheet="Data &amp; more"/>)"
         R"(</cacheSource><cacheFields count="3"><cacheField name="Region"><sharedItems/></cacheField>)"
         R"(<cacheField numFmtId="0"/><cacheField name="Sales"/></cacheFields></pivotCacheDefinition>)",
         "worksheet", "Data & more", "A1:C9", std::nullopt, {"Region", "Sales"}},
        // No cacheSource: "worksheet" and no source.
        {R"(<pivotCacheDefinition><cacheFields><cacheField name="a"/></cacheFields></pivotCacheDefinition>)",
         "worksheet", std::nullopt, std::nullopt, std::nullopt, {"a"}},
        // A table as source: name only.
        {R"(<x:pivotCacheDefinition><x:cacheSource type="worksheet"><x:worksheetSource name="Table1"/></x:cacheSource>)"
         R"(</x:pivotCacheDefinition>)",
         "worksheet", std::nullopt, std::nullopt, "Table1", {}},
        // A self-closing source has no worksheetSource inside it, even when one follows.
        {R"(<pivotCacheDefinition><cacheSource type="external"/><worksheetSource sheet="S"/></pivotCacheDefinition>)",
         "external", std::nullopt, std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        PivotCacheMeta m = parse_pivot_cache(b(c.part), "xl/pivotCache/pivotCacheDefinition1.xml");
        EXPECT_EQ(m.part, "xl/pivotCache/pivotCacheDefinition1.xml");
        EXPECT_EQ(m.source_type, c.type);
        EXPECT_EQ(m.source_sheet, c.sheet);
        EXPECT_EQ(m.source_ref, c.ref);
        EXPECT_EQ(m.source_name, c.name);
        EXPECT_EQ(m.field_names, c.fields);
    }
}

TEST(PivotTable, FieldsByCacheIndex) {
    PivotCacheMeta cache;
    cache.part = "xl/pivotCache/pivotCacheDefinition1.xml";
    cache.field_names = {"Region", "Product", "Sales"};
    const std::string part =
        R"(<pivotTableDefinition xmlns="x" name="PT &amp; 1" cacheId="7" dataCaption="Values">)"
        R"(<location ref="A3:C20" firstHeaderRow="1"/><pivotFields count="3"><pivotField axis="axisRow"/></pivotFields>)"
        R"(<rowFields count="3"><field x="0"/><field x="-2"/><field/><field x="+1"/></rowFields>)"
        R"(<colFields count="1"><field x="9"/></colFields>)"
        R"(<dataFields count="3"><dataField name="Sum of Sales" fld="2"/><dataField fld="1"/><dataField fld="12"/>)"
        R"(<dataField/></dataFields></pivotTableDefinition>)";
    auto p = parse_pivot_table(b(part), 4, cache);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "PT & 1");
    EXPECT_EQ(p->cache_id, 7u);
    EXPECT_EQ(p->location_ref, "A3:C20");
    EXPECT_EQ(p->row_fields, (std::vector<std::string>{"Region", "Product"}));  // -2 and no x are skipped
    EXPECT_EQ(p->col_fields, (std::vector<std::string>{"field9"}));
    EXPECT_EQ(p->data_fields, (std::vector<PivotDataField>{{"Sum of Sales", 2}, {"Product", 1}, {"field12", 12},
                                                            {"Region", 0}}));
    EXPECT_EQ(p->sheet, 4u);
    EXPECT_EQ(p->cache, cache);
}

TEST(PivotTable, MissingPieces) {
    // No location: empty location; no field lists: empty lists; no cacheId: 0.
    auto p = parse_pivot_table(b(R"(<pivotTableDefinition name="P"></pivotTableDefinition>)"), 0, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->location_ref, "");
    EXPECT_EQ(p->cache_id, 0u);
    EXPECT_TRUE(p->row_fields.empty() && p->col_fields.empty() && p->data_fields.empty());
    // Without a cache every field name is made up.
    p = parse_pivot_table(b(R"(<pivotTableDefinition><rowFields><field x="0"/></rowFields></pivotTableDefinition>)"), 0, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->row_fields, (std::vector<std::string>{"field0"}));
    // No definition, or a definition tag without '>': no pivot table.
    EXPECT_FALSE(parse_pivot_table(b("<pivotCacheDefinition/>"), 0, {}));
    EXPECT_FALSE(parse_pivot_table(b(R"(<pivotTableDefinition name="P")"), 0, {}));
}

TEST(PivotReaders, EverySpellingReadsLikeThePlainOne) {
    const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string r_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // A pivot table, its cache and the workbook's cache list; `p` prefixes every element, `w` is
    // the white space after names and around '=', `q` the quote, `x` what stands between elements.
    auto table = [&](const std::string& p, const std::string& decl, const std::string& w, const std::string& q,
                     const std::string& x) {
        return "<" + p + "pivotTableDefinition" + decl + w + " name" + w + "=" + w + q + "P>1" + q + " cacheId=" + q + "5" +
               q + ">" + x + "<" + p + "location ref=" + q + "A3:C9" + q + w + "/>" + x + "<" + p + "rowFields>" + x + "<" +
               p + "field" + w + " x=" + q + "1" + q + "/>" + x + "</" + p + "rowFields" + w + ">" + "<" + p +
               "colFields><" + p + "field x=" + q + "0" + q + "></" + p + "field></" + p + "colFields>" + x + "<" + p +
               "dataFields><" + p + "dataField fld=" + q + "2" + q + "/>" + x + "</" + p + "dataFields></" + p +
               "pivotTableDefinition>";
    };
    auto cache = [&](const std::string& p, const std::string& decl, const std::string& w, const std::string& q,
                     const std::string& x) {
        return "<" + p + "pivotCacheDefinition" + decl + ">" + x + "<" + p + "cacheSource" + w + " type=" + q + "worksheet" +
               q + ">" + x + "<" + p + "worksheetSource ref" + w + "=" + q + "A1:C9" + q + " sheet=" + q + "D>a" + q +
               "/></" + p + "cacheSource>" + x + "<" + p + "cacheFields><" + p + "cacheField name=" + q + "R" + q + "/>" +
               x + "<" + p + "cacheField" + w + " name=" + q + "S" + q + "></" + p + "cacheField><" + p +
               "cacheField name=" + q + "T" + q + "/></" + p + "cacheFields></" + p + "pivotCacheDefinition>";
    };
    auto workbook = [&](const std::string& p, const std::string& decl, const std::string& rp, const std::string& w,
                        const std::string& q, const std::string& x) {
        return "<" + p + "workbook" + decl + "><" + p + "pivotCaches>" + x + "<" + p + "pivotCache" + w + " cacheId=" + q +
               "5" + q + w + rp + "id" + w + "=" + w + q + "rId1" + q + w + "/></" + p + "pivotCaches></" + p + "workbook>";
    };
    RelMap rels;
    rels.insert_or_assign("rId1", {"pivotCache/def1.xml", RelKind::PivotCacheDef, false});
    const std::string decl = " xmlns=\"" + main_ns + "\" xmlns:r=\"" + r_ns + "\"";
    const PivotCacheMeta want_cache = parse_pivot_cache(b(cache("", decl, "", "\"", "")), "c.xml");
    const auto want_table = parse_pivot_table(b(table("", decl, "", "\"", "")), 1, want_cache);
    const auto want_wb = parse_workbook_pivot_caches(b(workbook("", decl, "r:", "", "\"", "")), rels);
    ASSERT_TRUE(want_table);
    EXPECT_EQ(want_table->name, "P>1");
    EXPECT_EQ(want_table->row_fields, (std::vector<std::string>{"S"}));
    EXPECT_EQ(want_cache.source_sheet, "D>a");
    EXPECT_EQ(want_wb.size(), 1u);

    const std::string decoy = "<!-- <field x=\"2\"/><cacheField name=\"no\"/><pivotCache cacheId=\"6\" r:id=\"rId1\"/> -->"
                              "<?pi <location ref=\"Z1\"/>?>";
    const std::string prefixed = " xmlns:x=\"" + main_ns + "\" xmlns:rel=\"" + r_ns + "\"";
    const std::string strict = " xmlns:s=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
                               "xmlns:rel=\"http://purl.oclc.org/ooxml/officeDocument/relationships\"";
    struct Case {
        const char* what;
        std::string p, decl, rp, w, q, x;
    };
    const std::vector<Case> cases = {
        {"white space", "", decl, "r:", "\n\t ", "\"", "\r\n\t"},
        {"single quotes", "", decl, "r:", "", "'", ""},
        {"a prefixed main namespace", "x:", prefixed, "rel:", "", "\"", ""},
        {"strict namespaces", "s:", strict, "rel:", " ", "'", ""},
        {"comments and processing instructions", "", decl, "r:", "", "\"", decoy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PivotCacheMeta got_cache = parse_pivot_cache(b(cache(c.p, c.decl, c.w, c.q, c.x)), "c.xml");
        EXPECT_EQ(got_cache, want_cache);
        EXPECT_EQ(parse_pivot_table(b(table(c.p, c.decl, c.w, c.q, c.x)), 1, got_cache), want_table);
        EXPECT_EQ(parse_workbook_pivot_caches(b(workbook(c.p, c.decl, c.rp, c.w, c.q, c.x)), rels), want_wb);
    }
}

}  // namespace

namespace {

// Every prefix of a pivot table, a cache and a workbook part stays inside the bytes (the
// sanitizer build checks); the readers never fail and give what they have met so far as the
// whole part gives it (prefix_check.hpp).
TEST(PivotReaders, EveryPrefixStaysInBounds) {
    const std::string cache_part =
        R"(<pivotCacheDefinition><cacheSource type="worksheet"><worksheetSource ref="A1:B2" sheet="S"/></cacheSource>)"
        R"(<cacheFields><cacheField name="a"/><cacheField name="b"/></cacheFields></pivotCacheDefinition>)";
    const std::string table_part =
        R"(<pivotTableDefinition name="P" cacheId="1"><location ref="A1"/><rowFields><field x="0"/></rowFields>)"
        R"(<colFields><field x="1"/></colFields><dataFields><dataField fld="1"/></dataFields></pivotTableDefinition>)";
    RelMap rels;
    rels.insert_or_assign("rId1", {"c.xml", RelKind::PivotCacheDef, false});
    rels.insert_or_assign("rId2", {"d.xml", RelKind::PivotCacheDef, false});
    const std::string wb =
        R"(<pivotCaches><pivotCache cacheId="1" r:id="rId1"/><pivotCache cacheId="2" r:id="rId2"/></pivotCaches>)";
    auto cut = [](const std::string& s, size_t n) {
        return std::vector<uint8_t>(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    };
    const PivotCacheMeta full = parse_pivot_cache(b(cache_part), "c");
    ASSERT_EQ(full.field_names, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(full.source_ref, "A1:B2");

    tavro::test::PrefixTrack<std::string> fields("cache fields", full.field_names);
    for (size_t n = 0; n < cache_part.size(); ++n) {
        const PivotCacheMeta got = parse_pivot_cache(cut(cache_part, n), "c");
        EXPECT_EQ(got.part, "c") << n;
        fields.check(n, got.field_names);
        // The source, once read, is the whole part's.
        if (got.source_ref) {
            EXPECT_EQ(got.source_ref, full.source_ref) << n;
        }
    }

    const std::optional<PivotTableMeta> whole_table = parse_pivot_table(b(table_part), 0, full);
    ASSERT_TRUE(whole_table);
    ASSERT_EQ(whole_table->row_fields, (std::vector<std::string>{"a"}));
    ASSERT_EQ(whole_table->col_fields, (std::vector<std::string>{"b"}));
    ASSERT_EQ(whole_table->data_fields.size(), 1u);
    const size_t start_tag_end = table_part.find('>') + 1;
    tavro::test::PrefixTrack<std::string> rows("row fields", whole_table->row_fields);
    tavro::test::PrefixTrack<std::string> cols("col fields", whole_table->col_fields);
    tavro::test::PrefixTrack<PivotDataField> data("data fields", whole_table->data_fields);
    for (size_t n = 0; n < table_part.size(); ++n) {
        const std::optional<PivotTableMeta> got = parse_pivot_table(cut(table_part, n), 0, full);
        if (n < start_tag_end) {
            EXPECT_FALSE(got) << n;
            continue;
        }
        ASSERT_TRUE(got) << n;
        EXPECT_EQ(got->name, "P") << n;
        EXPECT_EQ(got->cache_id, 1u) << n;
        rows.check(n, got->row_fields);
        cols.check(n, got->col_fields);
        data.check(n, got->data_fields);
    }

    using CacheList = std::vector<std::pair<uint32_t, std::string>>;
    auto listed = [&](Bytes part) {
        const auto m = parse_workbook_pivot_caches(part, rels);
        return CacheList(m.begin(), m.end());
    };
    const CacheList whole_caches = listed(b(wb));
    ASSERT_EQ(whole_caches.size(), 2u);
    tavro::test::PrefixTrack<std::pair<uint32_t, std::string>> caches("workbook pivot caches", whole_caches);
    for (size_t n = 0; n < wb.size(); ++n) caches.check(n, listed(cut(wb, n)));

    // No reader finds anything of its own in another reader's part, whole or cut.
    for (const std::string* other : {&cache_part, &wb}) {
        for (size_t n = 0; n <= other->size(); ++n) EXPECT_FALSE(parse_pivot_table(cut(*other, n), 0, full)) << n;
    }
    for (const std::string* other : {&table_part, &cache_part}) {
        for (size_t n = 0; n <= other->size(); ++n) EXPECT_TRUE(listed(cut(*other, n)).empty()) << n;
    }
}

}  // namespace
