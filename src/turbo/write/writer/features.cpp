#include "turbo/write/writer/features.hpp"

#include "turbo/write/charts/chart_part.hpp"
#include "turbo/write/charts/drawing.hpp"
#include "turbo/write/pivot/pivot.hpp"
#include "turbo/write/structural/comments.hpp"
#include "turbo/write/structural/props.hpp"
#include "turbo/write/structural/sheet_elements.hpp"
#include "turbo/write/structural/table.hpp"
#include "turbo/write/structural/text.hpp"

namespace tavro::turbo::write::writer::features {


void emit_sheet_protection(std::string& out, const model::Sheet& sheet) {
    if (sheet.protection) structural::emit_sheet_protection(out, *sheet.protection);
}
void emit_scenarios(std::string& out, const model::Sheet& sheet) {
    if (!sheet.scenarios.empty()) structural::emit_scenarios(out, sheet.scenarios);
}
void emit_merges(std::string& out, const model::Sheet& sheet) { structural::emit_merges(out, sheet.merges); }
void emit_conditional_formats(std::string& out, const std::vector<cf_dv::ConditionalFormatting>& blocks) {
    for (const auto& block : blocks) block.emit(out);
}
void emit_data_validations(std::string& out, const model::Sheet& sheet) {
    cf_dv::emit_data_validations(sheet.data_validations, out);
}
std::vector<Rel> emit_hyperlinks(std::string& out, const model::Sheet& sheet, uint32_t& counter) {
    std::vector<Rel> rels;
    if (sheet.hyperlinks.empty()) return rels;
    for (auto& r : structural::emit_hyperlinks(out, sheet.hyperlinks, counter))
        rels.push_back({std::move(r.type), std::move(r.target), std::move(r.target_mode)});
    return rels;
}
void emit_print_options(std::string& out, const model::Sheet& sheet) {
    if (sheet.print_options) structural::emit_print_options(out, *sheet.print_options);
}
bool emit_page_margins(std::string& out, const model::Sheet& sheet) {
    if (!sheet.page_margins) return false;
    structural::emit_page_margins(out, *sheet.page_margins);
    return true;
}
void emit_page_setup(std::string& out, const model::Sheet& sheet) {
    if (sheet.page_setup) structural::emit_page_setup(out, *sheet.page_setup);
}
void emit_header_footer(std::string& out, const model::Sheet& sheet) {
    if (sheet.header_footer) structural::emit_header_footer(out, *sheet.header_footer);
}
void emit_breaks(std::string& out, const model::Sheet& sheet) {
    structural::emit_breaks(out, sheet.row_breaks, sheet.col_breaks);
}

bool chart_written(const charts::Chart& chart) { return charts::chart_is_written(chart); }
std::optional<std::string> chart_space(const charts::Chart& chart) { return charts::write_chart_space(chart); }
std::pair<std::string, std::string> drawing(const std::vector<charts::Chart>& list,
                                            const std::vector<std::string>& chart_targets,
                                            const std::vector<charts::DrawingImage>& images,
                                            const std::vector<std::string>& image_targets) {
    auto parts = charts::write_drawing_full(list, chart_targets, images, image_targets);
    return {std::move(parts.drawing), std::move(parts.rels)};
}
std::pair<std::string, std::string> comments(const std::vector<model::Comment>& list) {
    auto parts = structural::write_comments(list);
    return {std::move(parts.comments), std::move(parts.vml)};
}
std::string table(const model::TableDef& t, uint64_t id) { return structural::write_table(t, id); }
std::optional<PivotParts> pivot(const model::Sheet& sheet, const pivot::PivotTableSpec& spec, uint32_t cache_id,
                                uint64_t global) {
    auto built = pivot::build_pivot_parts(sheet, spec, cache_id, global);
    if (!built) return std::nullopt;
    return PivotParts{std::move(built->table_part), std::move(built->parts), std::move(built->content_types),
                      PivotCacheWiring{built->cache_id, built->cache_id}};
}
void register_dxfs(std::vector<cf_dv::ConditionalFormatting>& blocks, style_engine::StyleEngine& engine) {
    for (auto& block : blocks) block.register_dxfs(engine);
}

std::string core_props(const model::DocProps& props, std::string_view creator) {
    return structural::write_core_props(props, creator);
}
std::string app_props(const model::DocProps& props, const std::vector<std::string>& names) {
    return structural::write_app_props(props, names);
}
std::string custom_props(const std::vector<std::pair<std::string, std::string>>& pairs) {
    return structural::write_custom_props(pairs);
}
std::string root_rels(bool custom) { return structural::root_rels_xml(custom); }
std::string abs_range(std::string_view text) { return structural::abs_range(text); }

}  // namespace tavro::turbo::write::writer::features
