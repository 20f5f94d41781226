// Which Python accessors expose each fast-reader feature: one binding row per row of the core
// feature table, in the same order (checked when compiled), so a feature cannot be added to the
// engine without saying how Python reaches it. The classes take the accessor groups the rows
// name (checked when the types are built).
#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "turbo/passes/table.hpp"
#include "turbo/python/python_sheet.hpp"

namespace tavro::turbo::python {

namespace {

using passes::FEATURE_COUNT;
using passes::FEATURES;

// The accessor groups of the two classes; OWN is a class's own table.
enum class Group : uint8_t { NONE, OWN, STRUCTURE, CHARTS, STYLES, META };

void take_defined_names(PyTurboReader& r, TurboWorkbook& wb) { r.defined_names = std::move(wb.defined_names); }

struct FeatureBinding {
    std::string_view name;  // the core row's name
    Group sheet;            // where _TurboSheet exposes what the feature puts on the sheet
    Group reader;           // where _TurboReader exposes its workbook-level results
    // Moves the workbook-level results into the reader's cache; null when the reader keeps none.
    void (*take)(PyTurboReader&, TurboWorkbook&) = nullptr;
};

constexpr std::array<FeatureBinding, FEATURE_COUNT> BINDINGS{{
    {"values", Group::OWN, Group::NONE},
    // The load's style table goes with the sheet (make_turbo_sheet).
    {"styles", Group::STYLES, Group::NONE},
    {"formulas", Group::OWN, Group::NONE},
    {"merges", Group::STRUCTURE, Group::NONE},
    {"defined_names", Group::NONE, Group::OWN, take_defined_names},
    {"tables", Group::STRUCTURE, Group::STRUCTURE, take_tables},
    {"hyperlinks", Group::STRUCTURE, Group::NONE},
    {"comments", Group::STRUCTURE, Group::STRUCTURE, take_persons},
    {"sheet_meta", Group::META, Group::NONE},
    {"page_setup", Group::META, Group::NONE},
    {"workbook_meta", Group::NONE, Group::META, take_workbook_props},
    {"validations", Group::META, Group::NONE},
    {"cond_format", Group::STYLES, Group::NONE},
    {"charts", Group::CHARTS, Group::NONE},
    {"images", Group::CHARTS, Group::NONE},
    {"pivots", Group::STRUCTURE, Group::NONE},
    {"vba", Group::NONE, Group::STRUCTURE, take_vba_project},
}};

// The member tables of each group, in the order they join their classes.
struct GroupTables {
    Group group;
    MemberTables (*sheet)();
    MemberTables (*reader)();
};

MemberTables no_members() { return {nullptr, nullptr}; }

constexpr std::array GROUPS{
    GroupTables{Group::STRUCTURE, sheet_structure_members, reader_structure_members},
    GroupTables{Group::CHARTS, sheet_charts_members, no_members},
    GroupTables{Group::STYLES, sheet_styles_members, no_members},
    GroupTables{Group::META, sheet_meta_members, reader_meta_members},
};

consteval bool bindings_follow_the_table() {
    for (size_t i = 0; i < FEATURE_COUNT; ++i)
        if (BINDINGS[i].name != FEATURES[i].name) return false;
    for (const FeatureBinding& b : BINDINGS) {
        bool sheet_found = b.sheet == Group::NONE || b.sheet == Group::OWN;
        bool reader_found = b.reader == Group::NONE || b.reader == Group::OWN;
        for (const GroupTables& g : GROUPS) {
            sheet_found = sheet_found || g.group == b.sheet;
            reader_found = reader_found || g.group == b.reader;
        }
        if (!sheet_found || !reader_found) return false;
    }
    return true;
}
static_assert(bindings_follow_the_table(), "every core feature row needs its binding row, in the same order");

// The tables of the groups some feature is exposed through on one class. A group with members
// that no feature names, or a reader cache without a reader group, is a wiring fault: it stops
// the type from being built rather than hiding accessors.
std::vector<MemberTables> collect(Group FeatureBinding::*side, MemberTables (*GroupTables::*tables)()) {
    for (const FeatureBinding& b : BINDINGS)
        if ((b.take != nullptr) != (b.reader != Group::NONE))
            throw std::logic_error("feature binding with a reader cache but no reader group, or the reverse");
    std::vector<MemberTables> out;
    for (const GroupTables& g : GROUPS) {
        const MemberTables t = (g.*tables)();
        const bool named = std::ranges::any_of(BINDINGS, [&](const FeatureBinding& b) { return b.*side == g.group; });
        const bool has_members = (t.methods != nullptr && t.methods->ml_name != nullptr) ||
                                 (t.getset != nullptr && t.getset->name != nullptr);
        if (named != has_members) throw std::logic_error("accessor group and feature table disagree");
        if (named) out.push_back(t);
    }
    return out;
}

}  // namespace

std::span<const MemberTables> sheet_member_groups() {
    static const std::vector<MemberTables> tables = collect(&FeatureBinding::sheet, &GroupTables::sheet);
    return tables;
}

std::span<const MemberTables> reader_member_groups() {
    static const std::vector<MemberTables> tables = collect(&FeatureBinding::reader, &GroupTables::reader);
    return tables;
}

void update_reader_caches(PyTurboReader& r, TurboWorkbook& wb, uint32_t mask) {
    for (size_t i = 0; i < FEATURE_COUNT; ++i)
        if (BINDINGS[i].take != nullptr && Features{mask}.any(FEATURES[i].bit)) BINDINGS[i].take(r, wb);
}

}  // namespace tavro::turbo::python
