#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "structure_oracle.hpp"
#include "turbo/zipmin/archive_map.hpp"

using namespace tavro::turbo;
using zipmin::ArchiveMap;

namespace {

// A ZIP of stored entries, laid out plainly so tests can damage chosen fields afterwards.
struct Built {
    std::vector<uint8_t> bytes;
    std::vector<size_t> local_at;    // offset of each entry's local header
    std::vector<size_t> central_at;  // offset of each entry's central record
};

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}
void set16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    set16(b, at, static_cast<uint16_t>(v));
    set16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

Built build_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    Built z;
    auto& b = z.bytes;
    for (const auto& [name, data] : entries) {
        z.local_at.push_back(b.size());
        put32(b, 0x04034b50);
        put16(b, 20), put16(b, 0), put16(b, 0), put16(b, 0), put16(b, 0);
        put32(b, libdeflate_crc32(0, data.data(), data.size()));
        put32(b, static_cast<uint32_t>(data.size())), put32(b, static_cast<uint32_t>(data.size()));
        put16(b, static_cast<uint16_t>(name.size())), put16(b, 0);
        b.insert(b.end(), name.begin(), name.end());
        b.insert(b.end(), data.begin(), data.end());
    }
    const size_t cd = b.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, data] = entries[i];
        z.central_at.push_back(b.size());
        put32(b, 0x02014b50);
        put16(b, 20), put16(b, 20), put16(b, 0), put16(b, 0), put16(b, 0), put16(b, 0);
        put32(b, libdeflate_crc32(0, data.data(), data.size()));
        put32(b, static_cast<uint32_t>(data.size())), put32(b, static_cast<uint32_t>(data.size()));
        put16(b, static_cast<uint16_t>(name.size())), put16(b, 0), put16(b, 0), put16(b, 0), put16(b, 0);
        put32(b, 0), put32(b, static_cast<uint32_t>(z.local_at[i]));
        b.insert(b.end(), name.begin(), name.end());
    }
    const size_t cd_size = b.size() - cd;
    put32(b, 0x06054b50);
    put16(b, 0), put16(b, 0);
    put16(b, static_cast<uint16_t>(entries.size())), put16(b, static_cast<uint16_t>(entries.size()));
    put32(b, static_cast<uint32_t>(cd_size)), put32(b, static_cast<uint32_t>(cd));
    put16(b, 0);
    return z;
}

std::shared_ptr<const std::vector<uint8_t>> share(std::vector<uint8_t> b) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(b));
}

std::string workbook(std::string_view sheets) {
    return R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" +
           std::string(sheets) + "</sheets></workbook>";
}

std::string rels(std::string_view body) { return "<Relationships>" + std::string(body) + "</Relationships>"; }

std::string ws_rel(std::string_view id, std::string_view target, std::string_view extra = "") {
    return "<Relationship Id=\"" + std::string(id) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"" +
           std::string(target) + "\"" + std::string(extra) + "/>";
}

using SheetMap = std::map<std::string, std::string>;

SheetMap sheets_of(const ArchiveMap& m) { return SheetMap(m.sheets.begin(), m.sheets.end()); }

}  // namespace

TEST(ArchiveMap, SheetMapFromWorkbookAndRelationships) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        SheetMap want;
    };
    const std::string ws1 = "xl/worksheets/sheet1.xml", ws2 = "xl/worksheets/sheet2.xml";
    const Case cases[] = {
        {"relative target",
         {{"xl/workbook.xml", workbook(R"(<sheet name="Data" sheetId="1" r:id="rId1"/>)")},
          {"xl/_rels/workbook.xml.rels", rels(ws_rel("rId1", "worksheets/sheet1.xml"))},
          {ws1, "<worksheet/>"}},
         {{"Data", ws1}}},
        {"package-absolute target",
         {{"xl/workbook.xml", workbook(R"(<sheet name="Data" sheetId="1" r:id="rId1"/>)")},
          {"xl/_rels/workbook.xml.rels", rels(ws_rel("rId1", "/xl/worksheets/sheet1.xml"))},
          {ws1, ""}},
         {{"Data", ws1}}},
        {"a target in another case names the entry as stored",
         {{"xl/workbook.xml", workbook(R"(<sheet name="Data" sheetId="1" r:id="rId1"/>)")},
          {"xl/_rels/workbook.xml.rels", rels(ws_rel("rId1", "Worksheets/Sheet1.XML"))},
          {ws1, ""}},
         {{"Data", ws1}}},
        {"names are unescaped, as every other reader shows them",
         {{"xl/workbook.xml", workbook(R"(<sheet name="R&amp;D" r:id="rId1"/><sheet name="&lt;x&gt;" r:id="rId2"/>)")},
          {"xl/_rels/workbook.xml.rels", rels(ws_rel("rId1", "worksheets/sheet1.xml") + ws_rel("rId2", "worksheets/sheet2.xml"))},
          {ws1, ""}, {ws2, ""}},
         {{"R&D", ws1}, {"<x>", ws2}}},
        {"targets resolve '..' and '.'",
         {{"xl/workbook.xml", workbook(R"(<sheet name="A" r:id="rId1"/><sheet name="B" r:id="rId2"/>)")},
          {"xl/_rels/workbook.xml.rels",
           rels(ws_rel("rId1", "./worksheets/../worksheets/sheet1.xml") + ws_rel("rId2", "../xl/worksheets//sheet2.xml"))},
          {ws1, ""}, {ws2, ""}},
         {{"A", ws1}, {"B", ws2}}},
        {"root-based target without slash still finds its part",
         {{"xl/workbook.xml", workbook(R"(<sheet name="A" r:id="rId1"/><sheet name="B" r:id="rId2"/>)")},
          {"xl/_rels/workbook.xml.rels", rels(ws_rel("rId1", "xl/worksheets/sheet1.xml") + ws_rel("rId2", "xl/missing.xml"))},
          {ws1, ""}},
         {{"A", ws1}, {"B", "xl/xl/missing.xml"}}},
        {"unpaired and external sheets are left out; a repeated name keeps the first",
         {{"xl/workbook.xml",
           workbook(R"(<sheet name="A" r:id="rId1"/><sheet name="NoRel"/><sheet name="Gone" r:id="rId9"/>)"
                    R"(<sheet name="Ext" r:id="rId3"/><sheet name="A" r:id="rId2"/>)")},
          {"xl/_rels/workbook.xml.rels",
           rels(ws_rel("rId1", "worksheets/sheet1.xml") + ws_rel("rId2", "worksheets/sheet2.xml") +
                ws_rel("rId3", "https://example.com/x.xml", R"( TargetMode="External")"))},
          {ws1, ""}, {ws2, ""}},
         {{"A", ws1}}},
        {"no workbook part: the worksheet parts name themselves",
         {{ws1, ""}, {"xl/worksheets/_rels/sheet1.xml.rels", ""}, {"xl/worksheets/sheet12.xml", ""},
          {"xl/worksheets/sheet.xml", ""}, {"xl/worksheets/other.xml", ""}, {"xl/chartsheets/sheet1.xml", ""}},
         {{"Sheet1", ws1}, {"Sheet12", "xl/worksheets/sheet12.xml"}, {"Sheet", "xl/worksheets/sheet.xml"}}},
        {"no relationships part: fallback",
         {{"xl/workbook.xml", workbook(R"(<sheet name="Data" r:id="rId1"/>)")}, {ws1, ""}, {ws2, ""}},
         {{"Sheet1", ws1}, {"Sheet2", ws2}}},
        {"r:id values without relationships: fallback",
         {{"xl/workbook.xml", workbook(R"(<sheet name="Data" r:id="rId7"/>)")},
          {"xl/_rels/workbook.xml.rels", rels(ws_rel("rId1", "worksheets/sheet1.xml"))},
          {ws1, ""}},
         {{"Sheet1", ws1}}},
        {"nothing at all", {{"mimetype", "x"}}, {}},
    };
    for (const auto& c : cases) {
        auto m = ArchiveMap::parse(share(build_zip(c.entries).bytes));
        ASSERT_TRUE(m) << c.what << ": " << m.error().to_string();
        EXPECT_EQ(sheets_of(*m), c.want) << c.what;
    }
}

TEST(ArchiveMap, EntriesNamesAndSharedStrings) {
    const auto z = build_zip({{"[Content_Types].xml", "<Types/>"},
                              {"xl/sharedStrings.xml", "<sst><si><t>a&amp;b</t></si><si><t>c</t></si></sst>"},
                              {"xl/worksheets/sheet1.xml", "<worksheet/>"}});
    const auto bytes = share(z.bytes);
    auto m = ArchiveMap::parse(bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytes.get(), bytes.get());  // shared, not copied
    EXPECT_EQ(m->names, (std::vector<std::string>{"[Content_Types].xml", "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}));
    ASSERT_EQ(m->shared_strings().count(), 2u);
    EXPECT_EQ(m->shared_strings().get(0), "a&b");
    const auto* e = m->entry("xl/worksheets/sheet1.xml");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->local_header_offset, z.local_at[2]);
    EXPECT_EQ(e->data_offset, z.local_at[2] + 30 + e->name.size());
    EXPECT_EQ(e->method, 0);
    auto data = zipmin::inflate(e->method, m->payload(*e), e->uncompressed_size);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "<worksheet/>");
    // Part names compare as ASCII case-insensitive text; the entry keeps its stored name.
    ASSERT_EQ(m->entry("xl/Worksheets/Sheet1.XML"), e);
    EXPECT_EQ(m->entry("xl/worksheets/sheet1.xm"), nullptr);

    // No shared-strings part, or one that does not decompress: an empty table, never a failure.
    auto none = ArchiveMap::parse(share(build_zip({{"a.xml", ""}}).bytes));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->shared_strings().count(), 0u);
    auto bad = build_zip({{"xl/sharedStrings.xml", "not deflate"}});
    set16(bad.bytes, bad.central_at[0] + 10, 8);  // claims Deflate
    auto undecodable = ArchiveMap::parse(share(bad.bytes));
    ASSERT_TRUE(undecodable);
    EXPECT_EQ(undecodable->shared_strings().count(), 0u);
}

// Same-named records: both names are listed, and the first record is the one indexed, as
// find_entry picks it, so the index and a direct lookup never disagree about a package.
TEST(ArchiveMap, DuplicateNamesFirstWins) {
    const auto z = build_zip({{"xl/workbook.xml", "first"}, {"a", "x"}, {"xl/workbook.xml", "second"}});
    auto m = ArchiveMap::parse(share(z.bytes));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->names, (std::vector<std::string>{"xl/workbook.xml", "a", "xl/workbook.xml"}));
    EXPECT_EQ(m->entries.size(), 2u);
    const auto* e = m->entry("xl/workbook.xml");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->local_header_offset, z.local_at[0]);
    auto direct = zipmin::find_entry(z.bytes, "xl/workbook.xml");
    ASSERT_TRUE(direct && *direct);
    EXPECT_EQ((*direct)->payload.data(), z.bytes.data() + e->data_offset);
}

// Names that differ only by case name one part: its first entry, whichever spelling is asked
// for, the exact name of a later entry included; the index and find_entry agree.
TEST(ArchiveMap, CaseVariantsFirstWins) {
    const auto z = build_zip({{"xl/worksheets/SHEET1.xml", "first"}, {"xl/a.xml", "x"},
                              {"xl/worksheets/sheet1.xml", "second"}, {"XL/A.XML", "y"}});
    auto m = ArchiveMap::parse(share(z.bytes));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->names.size(), 4u);
    for (const auto& [name, at] : {std::pair{"xl/worksheets/sheet1.xml", 0}, {"xl/worksheets/SHEET1.xml", 0},
                                   {"Xl/Worksheets/Sheet1.Xml", 0}, {"XL/A.XML", 1}, {"xl/a.xml", 1}}) {
        const auto* e = m->entry(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->local_header_offset, z.local_at[at]) << name;
        auto direct = zipmin::find_entry(z.bytes, name);
        ASSERT_TRUE(direct && *direct) << name;
        EXPECT_EQ((*direct)->payload.data(), z.bytes.data() + e->data_offset) << name;
    }
    // Without a workbook the worksheet parts name the sheets: the part once, under its first name.
    EXPECT_EQ(m->sheets.size(), 1u);
    EXPECT_EQ(m->sheets.at("Sheet1"), "xl/worksheets/SHEET1.xml");
}

TEST(ArchiveMap, DamagedDirectoryFailsWholly) {
    struct Case {
        const char* what;
        std::function<void(Built&)> damage;
        std::string error;
    };
    const Case cases[] = {
        {"too small", [](Built& z) { z.bytes.resize(10); },
         "the file is not an xlsx workbook (it starts like a ZIP package but its end is missing: the file may be cut short)"},
        {"more entries claimed than present",
         [](Built& z) {
             const size_t eocd = z.bytes.size() - 22;
             set16(z.bytes, eocd + 8, 3), set16(z.bytes, eocd + 10, 3);
         },
         "format error: Corrupt central directory record"},
        {"bad central signature", [](Built& z) { z.bytes[z.central_at[1]] = 'X'; },
         "format error: Corrupt central directory record"},
        {"name runs past the end", [](Built& z) { set16(z.bytes, z.central_at[1] + 28, 0xFFFF); },
         "format error: Truncated filename in central directory"},
        {"local header outside the file", [](Built& z) { set32(z.bytes, z.central_at[1] + 42, 0xFFFFFF00); },
         "format error: Invalid local header for entry xl/b.xml"},
        {"local header signature", [](Built& z) { z.bytes[z.local_at[1]] = 'Y'; },
         "format error: Invalid local header for entry xl/b.xml"},
        {"payload overruns the file", [](Built& z) { set32(z.bytes, z.central_at[0] + 20, 0x7FFFFFFF); },
         "format error: Entry payload overruns ZIP file for xl/a.xml"},
        {"ZIP64 sentinel without extra field", [](Built& z) { set32(z.bytes, z.central_at[1] + 20, 0xFFFFFFFF); },
         "format error: Zip64 sentinel without a matching extra field value"},
        {"extra field length past the end", [](Built& z) { set16(z.bytes, z.central_at[1] + 30, 0xFFFF); },
         "format error: Truncated central directory extra field"},
    };
    for (const auto& c : cases) {
        Built z = build_zip({{"xl/a.xml", "aaaa"}, {"xl/b.xml", "bb"}});
        c.damage(z);
        auto m = ArchiveMap::parse(share(z.bytes));
        ASSERT_FALSE(m) << c.what;
        EXPECT_EQ(m.error().to_string(), c.error) << c.what;
    }
    EXPECT_FALSE(ArchiveMap::parse(nullptr));
}

// Real packages: the index agrees with zipfile's listing, the sheet map with the parts ElementTree
// resolves through the relationships, the strings with openpyxl, and every entry's bytes with its
// stored CRC-32 (so every data offset is right).
TEST(ArchiveMap, RealFilesAgreeWithOracle) {
    for (const auto& file : structure_oracle::files()) {
        SCOPED_TRACE(file);
        auto m = ArchiveMap::parse(share(structure_oracle::bytes_of(file)));
        ASSERT_TRUE(m) << m.error().to_string();
        std::vector<std::string> want_names;
        for (const auto& r : structure_oracle::of_kind(file, "entry")) want_names.push_back(r[2]);
        EXPECT_EQ(m->names, want_names);
        SheetMap want_sheets;
        for (const auto& r : structure_oracle::of_kind(file, "part")) want_sheets[r[1]] = r[2];
        EXPECT_EQ(sheets_of(*m), want_sheets);
        const auto sst = structure_oracle::of_kind(file, "sst");
        ASSERT_EQ(m->shared_strings().count(), sst.size());
        for (size_t i = 0; i < sst.size(); ++i) EXPECT_EQ(m->shared_strings().get(i), sst[i][2]);
        for (const auto& [name, e] : m->entries) {
            auto data = zipmin::inflate(e.method, m->payload(e), e.uncompressed_size);
            ASSERT_TRUE(data) << name;
            EXPECT_EQ(libdeflate_crc32(0, data->data(), data->size()), e.crc32) << name;
        }
    }
}
