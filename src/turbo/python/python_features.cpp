// Which Python accessors expose each fast-reader feature: one binding row per row of the core
// feature table, in the same order, checked when compiled, so a feature cannot be added to the
// engine without saying how Python reaches it.
#include <array>
#include <cstddef>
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
    MemberTables (*sheet)();   // null: the group adds nothing to _TurboSheet
    MemberTables (*reader)();  // null: the group adds nothing to _TurboReader
};

constexpr std::array GROUPS{
    GroupTables{Group::STRUCTURE, sheet_structure_members, reader_structure_members},
    GroupTables{Group::CHARTS, sheet_charts_members, nullptr},
    GroupTables{Group::STYLES, sheet_styles_members, nullptr},
    GroupTables{Group::META, sheet_meta_members, reader_meta_members},
};

consteval bool bindings_follow_the_table() {
    for (size_t i = 0; i < FEATURE_COUNT; ++i)
        if (BINDINGS[i].name != FEATURES[i].name) return false;
    return true;
}
static_assert(bindings_follow_the_table(), "every core feature row needs its binding row, in the same order");

// A group joins a class exactly when some feature is exposed there: no feature without its
// accessors, no accessors of no feature.
consteval bool groups_match_the_features() {
    for (const GroupTables& g : GROUPS) {
        bool on_sheet = false;
        bool on_reader = false;
        for (const FeatureBinding& b : BINDINGS) {
            on_sheet = on_sheet || b.sheet == g.group;
            on_reader = on_reader || b.reader == g.group;
        }
        if (on_sheet != (g.sheet != nullptr) || on_reader != (g.reader != nullptr)) return false;
    }
    for (const FeatureBinding& b : BINDINGS) {
        bool sheet_found = b.sheet == Group::NONE || b.sheet == Group::OWN;
        bool reader_found = b.reader == Group::NONE || b.reader == Group::OWN;
        for (const GroupTables& g : GROUPS) {
            sheet_found = sheet_found || g.group == b.sheet;
            reader_found = reader_found || g.group == b.reader;
        }
        if (!sheet_found || !reader_found) return false;
        // A reader cache is only kept for a feature the reader exposes.
        if ((b.take != nullptr) != (b.reader != Group::NONE)) return false;
    }
    return true;
}
static_assert(groups_match_the_features(), "each accessor group must expose a feature, and each feature a group");

std::vector<MemberTables> collect(MemberTables (*GroupTables::*side)()) {
    std::vector<MemberTables> out;
    for (const GroupTables& g : GROUPS)
        if (g.*side != nullptr) out.push_back((g.*side)());
    return out;
}

}  // namespace

std::span<const MemberTables> sheet_member_groups() {
    static const std::vector<MemberTables> tables = collect(&GroupTables::sheet);
    return tables;
}

std::span<const MemberTables> reader_member_groups() {
    static const std::vector<MemberTables> tables = collect(&GroupTables::reader);
    return tables;
}

void update_reader_caches(PyTurboReader& r, TurboWorkbook& wb, uint32_t mask) {
    for (size_t i = 0; i < FEATURE_COUNT; ++i)
        if (BINDINGS[i].take != nullptr && Features{mask}.any(FEATURES[i].bit)) BINDINGS[i].take(r, wb);
}

}  // namespace tavro::turbo::python
