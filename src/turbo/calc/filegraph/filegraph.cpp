#include "turbo/calc/filegraph/filegraph.hpp"

#include <algorithm>
#include <string_view>

#include "base/result.hpp"
#include "turbo/calc/hydrate/hydrate.hpp"
#include "turbo/fsio/fsio.hpp"
#include "turbo/overlay/hydrate.hpp"
#include "turbo/structural/workbook.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::calc::filegraph {

namespace {

constexpr std::string_view PREFIX = "xl/worksheets/sheet";
constexpr std::string_view SUFFIX = ".xml";
constexpr uint32_t UNNUMBERED = UINT32_MAX;

uint32_t part_number(std::string_view name) {
    while (name.starts_with(PREFIX)) name.remove_prefix(PREFIX.size());
    while (name.ends_with(SUFFIX)) name.remove_suffix(SUFFIX.size());
    if (name.starts_with('+')) name.remove_prefix(1);
    if (name.empty()) return UNNUMBERED;
    uint64_t n = 0;
    for (char ch : name) {
        if (ch < '0' || ch > '9') return UNNUMBERED;
        n = n * 10 + static_cast<uint64_t>(ch - '0');
        if (n > UINT32_MAX) return UNNUMBERED;
    }
    return static_cast<uint32_t>(n);
}

error::Result<std::optional<std::vector<uint8_t>>> map_xml_part(const zipmin::ArchiveMap& map, const std::string& name) {
    const zipmin::ZipEntryMeta* entry = map.entry(name);
    if (!entry) return std::optional<std::vector<uint8_t>>{};
    TAVRO_ASSIGN_OR_RETURN(auto raw, zipmin::inflate(entry->method, map.payload(*entry), entry->uncompressed_size));
    TAVRO_ASSIGN_OR_RETURN(auto xml, zipmin::as_xml_part(name, std::move(raw)));
    return std::optional<std::vector<uint8_t>>(std::move(xml));
}

// The tables of one worksheet part of the package; a table part that does not read is left out.
std::vector<write::model::TableDef> package_sheet_tables(const zipmin::ArchiveMap& map, const std::string& path,
                                                         Bytes xml) {
    return overlay::sheet_tables(path, xml, [&](const std::string& name) -> std::optional<std::vector<uint8_t>> {
        auto part = map_xml_part(map, name);
        if (!part) return std::nullopt;
        return std::move(*part);
    });
}

}  // namespace

std::vector<std::string> worksheet_parts(const std::vector<std::string>& names) {
    std::vector<std::pair<uint32_t, std::string>> parts;
    for (const std::string& n : names)
        if (n.size() >= PREFIX.size() && std::string_view(n).starts_with(PREFIX) && std::string_view(n).ends_with(SUFFIX))
            parts.emplace_back(part_number(n), n);
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(parts.size());
    for (auto& p : parts) out.push_back(std::move(p.second));
    return out;
}

error::Result<write::model::Workbook> workbook_from_package(const zipmin::ArchiveMap& map) {
    write::model::Workbook wb = write::model::Workbook::default_();
    const structural::StringArena& sst = map.shared_strings();
    for (const std::string& name : worksheet_parts(map.names)) {
        const zipmin::ZipEntryMeta* entry = map.entry(name);
        if (!entry) continue;
        const uint64_t end = entry->data_offset + entry->compressed_size;
        if (end < entry->data_offset || end > map.bytes->size())
            return error::fail(error::TurboError::Format("entry payload for " + name + " overruns ZIP file"));
        TAVRO_ASSIGN_OR_RETURN(auto raw, zipmin::inflate(entry->method, map.payload(*entry), entry->uncompressed_size));
        TAVRO_ASSIGN_OR_RETURN(auto xml, zipmin::as_xml_part(name, std::move(raw)));
        TAVRO_ASSIGN_OR_RETURN(write::model::Sheet sheet, overlay::hydrate_sheet_from_xml(Bytes(xml.data(), xml.size()), sst));
        sheet.tables = package_sheet_tables(map, name, Bytes(xml.data(), xml.size()));
        // The first sheet name (in name order, so the choice does not depend on the hash map)
        // whose part is this entry.
        std::optional<std::string> sheet_name;
        for (const auto& [sname, path] : map.sheets)
            if (path == name && (!sheet_name || sname < *sheet_name)) sheet_name = sname;
        sheet.name = sheet_name.value_or("");
        wb.sheets.push_back(std::move(sheet));
    }
    return wb;
}


error::Result<write::model::Workbook> workbook_in_tab_order(const zipmin::ArchiveMap& map) {
    write::model::Workbook wb = write::model::Workbook::default_();
    wb.sheets.clear();
    const structural::StringArena& sst = map.shared_strings();
    std::vector<structural::SheetPart> tabs;
    TAVRO_ASSIGN_OR_RETURN(const auto workbook, map_xml_part(map, "xl/workbook.xml"));
    if (workbook) {
        TAVRO_ASSIGN_OR_RETURN(const auto rels, map_xml_part(map, "xl/_rels/workbook.xml.rels"));
        tabs = structural::sheet_parts(*workbook, rels ? Bytes(*rels) : Bytes(),
                                       [&](std::string_view n) { return map.entry(n) != nullptr; });
    }
    if (tabs.empty())
        for (std::string& part : worksheet_parts(map.names)) {
            // The name the package index gives a part no workbook names (sheet3.xml is Sheet3),
            // so references between such sheets still resolve.
            std::string name;
            for (const auto& [sname, path] : map.sheets)
                if (path == part && (name.empty() || sname < name)) name = sname;
            tabs.push_back({std::move(name), std::move(part), false});
        }
    for (const structural::SheetPart& tab : tabs) {
        write::model::Sheet sheet;
        if (!tab.is_chartsheet && map.entry(tab.path)) {
            TAVRO_ASSIGN_OR_RETURN(const auto xml, map_xml_part(map, tab.path));
            if (xml) {
                TAVRO_ASSIGN_OR_RETURN(sheet, overlay::hydrate_sheet_from_xml(Bytes(xml->data(), xml->size()), sst));
                sheet.tables = package_sheet_tables(map, tab.path, Bytes(xml->data(), xml->size()));
            }
        }
        sheet.name = tab.name;
        wb.sheets.push_back(std::move(sheet));
    }
    return wb;
}

error::Result<deps::DependencyGraph> dependency_graph_for_path(const std::string& path) {
    TAVRO_ASSIGN_OR_RETURN(auto bytes, fsio::read_file(path));
    TAVRO_ASSIGN_OR_RETURN(const zipmin::ArchiveMap map,
                           zipmin::ArchiveMap::parse(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))));
    TAVRO_ASSIGN_OR_RETURN(const write::model::Workbook wb, workbook_from_package(map));
    return hydrate::graph_only(wb);
}

}  // namespace tavro::turbo::calc::filegraph
