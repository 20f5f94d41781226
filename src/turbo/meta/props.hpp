#pragma once
// Workbook-level properties reported next to a loaded sheet: the workbookPr and calcPr settings
// of the workbook part (read on every load, since the 1904 flag decides how dates read), and the
// core and extended document properties (read only when a load asks for them).
//
// Like the other metadata readers these never fail: a missing element or attribute, or a value
// that does not read, leaves that property absent.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavro::turbo::meta {

// The settings of the workbook part's workbookPr and calcPr elements.
struct WorkbookPrValues {
    std::optional<std::string> code_name;   // workbookPr codeName, unescaped
    bool date1904 = false;                  // false when the attribute or the element is absent
    std::optional<bool> full_calc_on_load;  // calcPr fullCalcOnLoad
    std::optional<uint32_t> calc_id;        // calcPr calcId
    bool operator==(const WorkbookPrValues&) const = default;
};

// docProps/core.xml: each text as written (unescaped); timestamps are not parsed, so a caller
// sees exactly what the producer wrote, time zone suffix included.
struct CoreProps {
    std::optional<std::string> title;
    std::optional<std::string> creator;
    std::optional<std::string> description;
    std::optional<std::string> subject;
    std::optional<std::string> last_modified_by;
    std::optional<std::string> created;
    std::optional<std::string> modified;
    std::optional<std::string> category;
    std::optional<std::string> keywords;
    std::optional<std::string> revision;
    std::optional<std::string> version;
    std::optional<std::string> content_status;
    std::optional<std::string> language;
    std::optional<std::string> identifier;
    bool operator==(const CoreProps&) const = default;
};

// docProps/app.xml: only the producing application and its version.
struct AppProps {
    std::optional<std::string> application;
    std::optional<std::string> app_version;
    bool operator==(const AppProps&) const = default;
};

// Everything a load with workbook_meta reports about the workbook as a whole.
struct WorkbookProps {
    bool date1904 = false;
    std::optional<std::string> code_name;
    std::optional<bool> full_calc_on_load;
    std::optional<uint32_t> calc_id;
    CoreProps core;
    std::optional<std::string> application;
    std::optional<std::string> app_version;
    bool operator==(const WorkbookProps&) const = default;
};

WorkbookPrValues parse_workbook_pr(std::span<const uint8_t> workbook_part);
CoreProps parse_core_props(std::span<const uint8_t> core_part);
AppProps parse_app_props(std::span<const uint8_t> app_part);

// One record from the three readers' results; an absent part is passed as a default record.
WorkbookProps join_workbook_props(const WorkbookPrValues& pr, CoreProps core, AppProps app);

}  // namespace tavro::turbo::meta
