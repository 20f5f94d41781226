#pragma once
// The namespace and relationship-type identifiers the structure writers put into parts, each
// spelled once, exactly as its standard publishes it.
#include <string_view>

namespace tavro::turbo::write::structural {

inline constexpr std::string_view NS_SPREADSHEETML = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view NS_PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view NS_CORE_PROPS =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr std::string_view NS_EXTENDED_PROPS =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
inline constexpr std::string_view NS_CUSTOM_PROPS =
    "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
inline constexpr std::string_view NS_VTYPES = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
inline constexpr std::string_view NS_DC = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view NS_DCTERMS = "http://purl.org/dc/terms/";
inline constexpr std::string_view NS_XSI = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view NS_VML = "urn:schemas-microsoft-com:vml";
inline constexpr std::string_view NS_VML_OFFICE = "urn:schemas-microsoft-com:office:office";
inline constexpr std::string_view NS_VML_EXCEL = "urn:schemas-microsoft-com:office:excel";

inline constexpr std::string_view REL_OFFICE_DOCUMENT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view REL_CORE_PROPS =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr std::string_view REL_EXTENDED_PROPS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
inline constexpr std::string_view REL_CUSTOM_PROPS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
inline constexpr std::string_view REL_HYPERLINK =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

}  // namespace tavro::turbo::write::structural
