#pragma once
// The package writer's one doorway to the feature writers of the write model's subsystem:
// structure elements, properties, tables, comments, charts and drawings, conditional formats,
// validations and pivots, each taking what the worksheet writer holds (the model sheet) and
// giving back what it needs (texts, relationships, parts).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "turbo/write/charts/chart_spec.hpp"
#include "turbo/write/model/model.hpp"
#include "turbo/write/style_engine/engine.hpp"
#include "turbo/write/writer/types.hpp"

namespace tavro::turbo::write::writer::features {

// A relationship of a worksheet: type (the full relationship type), target, target mode (empty: none).
struct Rel {
    std::string type;
    std::string target;
    std::string mode;
};

// Worksheet elements, declared in the order the worksheet holds them (protection and scenarios
// after the sheet data, then merges, conditional formats, validations, links and the print
// settings); each appends nothing when the sheet lacks the content.
void emit_sheet_protection(std::string& out, const model::Sheet& sheet);
void emit_scenarios(std::string& out, const model::Sheet& sheet);
void emit_merges(std::string& out, const model::Sheet& sheet);
void emit_conditional_formats(std::string& out, const std::vector<cf_dv::ConditionalFormatting>& blocks);
void emit_data_validations(std::string& out, const model::Sheet& sheet);
// Advances `counter` once per external hyperlink and returns their relationships.
std::vector<Rel> emit_hyperlinks(std::string& out, const model::Sheet& sheet, uint32_t& counter);
void emit_print_options(std::string& out, const model::Sheet& sheet);
// False when the sheet has no margins of its own (the caller writes the default element).
bool emit_page_margins(std::string& out, const model::Sheet& sheet);
void emit_page_setup(std::string& out, const model::Sheet& sheet);
void emit_header_footer(std::string& out, const model::Sheet& sheet);
void emit_breaks(std::string& out, const model::Sheet& sheet);

// Side parts. A chart without data to plot is not written: it takes no part number and no place
// in the drawing.
bool chart_written(const charts::Chart& chart);
std::optional<std::string> chart_space(const charts::Chart& chart);
// (drawing XML, drawing relationships XML)
std::pair<std::string, std::string> drawing(const std::vector<charts::Chart>& charts,
                                            const std::vector<std::string>& chart_targets,
                                            const std::vector<charts::DrawingImage>& images,
                                            const std::vector<std::string>& image_targets);
// (comments XML, VML XML)
std::pair<std::string, std::string> comments(const std::vector<model::Comment>& comments);
std::string table(const model::TableDef& table, uint64_t id);

struct PivotParts {
    std::string table_part;                                          // the pivot table's part name
    std::vector<std::pair<std::string, std::string>> parts;          // (name, bytes)
    std::vector<std::pair<std::string, std::string>> content_types;  // ("/" + name, type)
    PivotCacheWiring wiring;
};
std::optional<PivotParts> pivot(const model::Sheet& sheet, const pivot::PivotTableSpec& spec, uint32_t cache_id,
                                uint64_t global);
void register_dxfs(std::vector<cf_dv::ConditionalFormatting>& blocks, style_engine::StyleEngine& engine);

// Package parts.
std::string core_props(const model::DocProps& props, std::string_view creator);
std::string app_props(const model::DocProps& props, const std::vector<std::string>& names);
std::string custom_props(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string root_rels(bool custom);

// "$"-anchored form of an A1 cell or range text; text holding a "$" is returned unchanged.
std::string abs_range(std::string_view text);

}  // namespace tavro::turbo::write::writer::features
