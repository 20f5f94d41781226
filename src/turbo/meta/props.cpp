#include "turbo/meta/props.hpp"

#include <utility>

#include "turbo/meta/attrs.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::meta {

namespace {


// The start tag of the first element with this local name: from its '<' up to, not including,
// the next '>'. A tag that never closes reads as empty, so none of its attributes are trusted.
// The element is matched by its whole local name, so a workbookProtection element is never
// taken for workbookPr, and a producer that prefixes the main namespace is still read.
std::optional<Bytes> first_start_tag(Bytes part, std::string_view local) {
    auto lt = structural::find_open_local(part, 0, local);
    if (!lt) return std::nullopt;
    size_t gt = find_byte(part, *lt, '>');
    if (gt == NPOS) return Bytes{};
    return part.subspan(*lt, gt - *lt);
}

}  // namespace

WorkbookPrValues parse_workbook_pr(Bytes part) {
    WorkbookPrValues out;
    if (auto tag = first_start_tag(part, "workbookPr")) {
        out.code_name = attr_owned(*tag, "codeName");
        out.date1904 = attr_flag(*tag, "date1904").value_or(false);
    }
    if (auto tag = first_start_tag(part, "calcPr")) {
        out.full_calc_on_load = attr_flag(*tag, "fullCalcOnLoad");
        out.calc_id = attr_u32(*tag, "calcId");
    }
    return out;
}

CoreProps parse_core_props(Bytes part) {
    CoreProps c;
    c.title = local_elem_text(part, "title");
    c.creator = local_elem_text(part, "creator");
    c.description = local_elem_text(part, "description");
    c.subject = local_elem_text(part, "subject");
    c.last_modified_by = local_elem_text(part, "lastModifiedBy");
    c.created = local_elem_text(part, "created");
    c.modified = local_elem_text(part, "modified");
    c.category = local_elem_text(part, "category");
    c.keywords = local_elem_text(part, "keywords");
    c.revision = local_elem_text(part, "revision");
    c.version = local_elem_text(part, "version");
    c.content_status = local_elem_text(part, "contentStatus");
    c.language = local_elem_text(part, "language");
    c.identifier = local_elem_text(part, "identifier");
    return c;
}

AppProps parse_app_props(Bytes part) {
    return {local_elem_text(part, "Application"), local_elem_text(part, "AppVersion")};
}

WorkbookProps join_workbook_props(const WorkbookPrValues& pr, CoreProps core, AppProps app) {
    WorkbookProps p;
    p.date1904 = pr.date1904;
    p.code_name = pr.code_name;
    p.full_calc_on_load = pr.full_calc_on_load;
    p.calc_id = pr.calc_id;
    p.core = std::move(core);
    p.application = std::move(app.application);
    p.app_version = std::move(app.app_version);
    return p;
}

}  // namespace tavro::turbo::meta
