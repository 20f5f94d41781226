#include "turbo/write/writer/features.hpp"

#include "turbo/write/xml/xml.hpp"

// The groups whose writers are not linked in yet report false here and are never called by the
// package writer (it acts as though their feature bits were off); the properties and root
// relationships below are the package's minimal forms until their writers are connected.

namespace tavro::turbo::write::writer::features {

namespace {

constexpr std::string_view DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

void element(std::string& out, std::string_view tag, std::string_view text) {
    out += '<';
    out += tag;
    out += '>';
    xml::write_escaped(out, text, false);
    out += "</";
    out += tag;
    out += '>';
}

}  // namespace

bool have_structure() { return false; }
bool have_tables() { return false; }
bool have_comments() { return false; }
bool have_charts() { return false; }
bool have_cf_dv() { return false; }
bool have_pivots() { return false; }

void emit_sheet_protection(std::string&, const model::Sheet&) {}
void emit_scenarios(std::string&, const model::Sheet&) {}
void emit_merges(std::string&, const model::Sheet&) {}
void emit_conditional_formats(std::string&, const model::Sheet&) {}
void emit_data_validations(std::string&, const model::Sheet&) {}
std::vector<Rel> emit_hyperlinks(std::string&, const model::Sheet&, uint32_t&) { return {}; }
void emit_print_options(std::string&, const model::Sheet&) {}
bool emit_page_margins(std::string&, const model::Sheet&) { return false; }
void emit_page_setup(std::string&, const model::Sheet&) {}
void emit_header_footer(std::string&, const model::Sheet&) {}
void emit_breaks(std::string&, const model::Sheet&) {}

std::string chart_space(const charts::Chart&) { return {}; }
std::pair<std::string, std::string> drawing(const std::vector<charts::Chart>&, const std::vector<std::string>&,
                                            const std::vector<charts::DrawingImage>&,
                                            const std::vector<std::string>&) {
    return {};
}
std::pair<std::string, std::string> comments(const std::vector<model::Comment>&) { return {}; }
std::string table(const model::TableDef&, uint64_t) { return {}; }
std::optional<PivotParts> pivot(const model::Sheet&, const pivot::PivotTableSpec&, uint32_t, uint64_t) {
    return std::nullopt;
}
void register_dxfs(std::vector<cf_dv::ConditionalFormatting>&, style_engine::StyleEngine&) {}

std::string core_props(const model::DocProps& props, std::string_view creator) {
    std::string out(DECL);
    out +=
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    element(out, "dc:creator", props.creator.value_or(std::string(creator)));
    if (props.title) element(out, "dc:title", *props.title);
    out += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">";
    xml::write_escaped(out, props.created.value_or("2020-01-01T00:00:00Z"), false);
    out += "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">";
    xml::write_escaped(out, props.modified.value_or("2020-01-01T00:00:00Z"), false);
    out += "</dcterms:modified></cp:coreProperties>";
    return out;
}

std::string app_props(const model::DocProps&, const std::vector<std::string>& names) {
    std::string out(DECL);
    out +=
        "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
        "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
        "<Application>tavro</Application><AppVersion>0.20</AppVersion>"
        "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
        "</vt:variant><vt:variant><vt:i4>";
    out += std::to_string(names.size());
    out += "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"";
    out += std::to_string(names.size());
    out += "\" baseType=\"lpstr\">";
    for (const auto& n : names) element(out, "vt:lpstr", n);
    out += "</vt:vector></TitlesOfParts></Properties>";
    return out;
}

std::string custom_props(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out(DECL);
    out +=
        "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
        "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">";
    uint32_t pid = 2;
    for (const auto& [name, value] : pairs) {
        out += "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\"";
        xml::write_u32_attr(out, "pid", pid++);
        xml::write_attr(out, "name", name);
        out += '>';
        element(out, "vt:lpwstr", value);
        out += "</property>";
    }
    out += "</Properties>";
    return out;
}

std::string root_rels(bool custom) {
    std::string out(DECL);
    out +=
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
        "Target=\"docProps/core.xml\"/>"
        "<Relationship Id=\"rId3\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
        "Target=\"docProps/app.xml\"/>";
    if (custom)
        out +=
            "<Relationship Id=\"rId4\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties\" "
            "Target=\"docProps/custom.xml\"/>";
    out += "</Relationships>";
    return out;
}

std::string abs_range(std::string_view text) {
    if (text.find('$') != std::string_view::npos) return std::string(text);
    auto one = [](std::string_view cell, std::string& out) {
        size_t i = 0;
        while (i < cell.size() && ((cell[i] >= 'A' && cell[i] <= 'Z') || (cell[i] >= 'a' && cell[i] <= 'z'))) ++i;
        out += '$';
        out += cell.substr(0, i);
        out += '$';
        out += cell.substr(i);
    };
    std::string out;
    const size_t colon = text.find(':');
    one(text.substr(0, colon), out);
    if (colon != std::string_view::npos) {
        out += ':';
        one(text.substr(colon + 1), out);
    }
    return out;
}

}  // namespace tavro::turbo::write::writer::features
