#pragma once
// The table of fast-reader features: one row per feature name that load_sheet accepts, saying
// which mask bit it has, what the load runs for it (a workbook-level read and when, a pass per
// sheet) and which lists it opens on a sheet record without data. The driver, the passes, the
// feature-name parser and the Python bindings all read this table, so a feature is one row here
// plus the pass file that holds its reads.
//
// The rows are in the order the names are listed to a caller. Sheet passes run in row order;
// workbook-level reads run by their point of the load and their order there (some reads feed
// later ones, and a damaged package must report the same error on every run).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "turbo/passes/features.hpp"
#include "turbo/passes/passes.hpp"

namespace tavro::turbo::passes {

// A workbook-level read and when it runs.
struct WorkbookRead {
    Result<void> (*run)(WorkbookInput&, TurboWorkbook&) = nullptr;
    ReadPoint at = ReadPoint::NEVER;  // NEVER: the feature has no workbook-level read
    uint8_t order = 0;                // among the reads at the same point, lower runs first
};

// A pass over each loaded sheet.
struct SheetPass {
    Result<void> (*run)(SheetInput&, TurboSheet&) = nullptr;
    bool needs_rels = false;      // reads the sheet's relationships (read once for every pass)
    bool on_chartsheets = false;  // runs on chartsheets too, through their own relationships
};

struct Feature {
    std::string_view name;
    uint32_t bit = 0;
    WorkbookRead read{};  // nothing at workbook level unless given
    SheetPass pass{};     // no run: nothing per sheet beyond what the value scan captures
    // Makes the feature's lists present and empty on a sheet record without scanned data; a
    // feature with plain records only leaves them absent there.
    void (*open_lists)(TurboSheet&) = nullptr;
};

// Fits a pass that cannot fail, or that only reads its input, to SheetPass::run.
template <auto PASS>
Result<void> as_sheet_pass(SheetInput& in, TurboSheet& sheet) {
    if constexpr (std::is_void_v<decltype(PASS(in, sheet))>) {
        PASS(in, sheet);
        return {};
    } else {
        return PASS(in, sheet);
    }
}

inline constexpr std::array FEATURES{
    // The values are the scan itself and always in the mask.
    Feature{.name = "values", .bit = Features::VALUES},
    // Style indices are captured by the scan; the style table also serves cond_format.
    Feature{.name = "styles", .bit = Features::STYLES, .read = {read_style_table, ReadPoint::BEFORE_WORKBOOK_PART, 0}},
    // Captured by the scan.
    Feature{.name = "formulas", .bit = Features::FORMULAS},
    Feature{.name = "merges",
            .bit = Features::MERGES,
            .pass = {as_sheet_pass<merges_pass>},
            .open_lists = [](TurboSheet& s) { s.merges.emplace(); }},
    Feature{.name = "defined_names", .bit = Features::DEFINED_NAMES, .read = {read_defined_names, ReadPoint::WORKBOOK_PART, 0}},
    Feature{.name = "tables",
            .bit = Features::TABLES,
            .pass = {as_sheet_pass<tables_pass>, true},
            .open_lists = [](TurboSheet& s) { s.tables.emplace(); }},
    Feature{.name = "hyperlinks",
            .bit = Features::HYPERLINKS,
            .pass = {as_sheet_pass<hyperlinks_pass>, true},
            .open_lists = [](TurboSheet& s) { s.hyperlinks.emplace(); }},
    Feature{.name = "comments",
            .bit = Features::COMMENTS,
            .read = {read_persons, ReadPoint::AFTER_WORKBOOK_RELS, 1},
            .pass = {as_sheet_pass<comments_pass>, true},
            .open_lists =
                [](TurboSheet& s) {
                    s.comments.emplace();
                    s.threaded_comments.emplace();
                }},
    // Row records are captured by the scan.
    Feature{.name = "sheet_meta",
            .bit = Features::SHEET_META,
            .pass = {as_sheet_pass<sheet_meta_pass>},
            .open_lists =
                [](TurboSheet& s) {
                    s.row_dimensions.emplace();
                    s.column_dimensions.emplace();
                }},
    Feature{.name = "page_setup", .bit = Features::PAGE_SETUP, .pass = {as_sheet_pass<page_setup_pass>}},
    Feature{.name = "workbook_meta", .bit = Features::WORKBOOK_META, .read = {read_workbook_props, ReadPoint::AFTER_WORKBOOK_RELS, 0}},
    Feature{.name = "validations",
            .bit = Features::VALIDATIONS,
            .pass = {as_sheet_pass<validations_pass>},
            .open_lists = [](TurboSheet& s) { s.data_validations.emplace(); }},
    Feature{.name = "cond_format",
            .bit = Features::COND_FORMAT,
            .read = {read_style_table, ReadPoint::BEFORE_WORKBOOK_PART, 0},
            .pass = {as_sheet_pass<cond_format_pass>},
            .open_lists = [](TurboSheet& s) { s.conditional_formatting.emplace(); }},
    Feature{.name = "charts",
            .bit = Features::CHARTS,
            .pass = {as_sheet_pass<charts_pass>, true, true},
            .open_lists = [](TurboSheet& s) { s.charts.emplace(); }},
    Feature{.name = "images",
            .bit = Features::IMAGES,
            .pass = {as_sheet_pass<images_pass>, true, true},
            .open_lists = [](TurboSheet& s) { s.images.emplace(); }},
    Feature{.name = "pivots",
            .bit = Features::PIVOTS,
            .read = {read_pivot_caches, ReadPoint::AFTER_WORKBOOK_RELS, 3},
            .pass = {as_sheet_pass<pivots_pass>, true},
            .open_lists = [](TurboSheet& s) { s.pivots.emplace(); }},
    Feature{.name = "vba", .bit = Features::VBA, .read = {read_vba_project, ReadPoint::AFTER_WORKBOOK_RELS, 2}},
};

inline constexpr size_t FEATURE_COUNT = FEATURES.size();

// The row of a feature name (not "all"); FEATURE_COUNT when there is none.
constexpr size_t feature_row(std::string_view name) {
    for (size_t i = 0; i < FEATURE_COUNT; ++i)
        if (FEATURES[i].name == name) return i;
    return FEATURE_COUNT;
}

namespace detail {

// One workbook-level read with the bits of every feature it serves.
struct ReadSlot {
    WorkbookRead read;
    uint32_t bits = 0;
};

// The distinct workbook-level reads in the order a load runs them. A read is known by its place
// in the load: rows that share a read give the same place, and no two reads share one. (The
// functions are told apart by place, not by address: a compiler that keeps null checks cannot
// compare two functions' addresses while compiling.)
consteval auto read_schedule() {
    std::array<ReadSlot, FEATURE_COUNT> slots{};
    size_t n = 0;
    for (const Feature& f : FEATURES) {
        if (f.read.at == ReadPoint::NEVER) continue;
        size_t k = 0;
        while (k < n && (slots[k].read.at != f.read.at || slots[k].read.order != f.read.order)) ++k;
        if (k == n) slots[n++] = {f.read, 0};
        // Holds for one function; two at the same place fail here, or do not compile at all.
        if (!(slots[k].read.run == f.read.run)) throw "two reads at the same place in the load";
        slots[k].bits |= f.bit;
    }
    std::sort(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(n), [](const ReadSlot& a, const ReadSlot& b) {
        return a.read.at != b.read.at ? a.read.at < b.read.at : a.read.order < b.read.order;
    });
    return std::pair{slots, n};
}

consteval bool rows_are_sound() {
    uint32_t seen = 0;
    for (size_t i = 0; i < FEATURE_COUNT; ++i) {
        const uint32_t bit = FEATURES[i].bit;
        if (bit == 0 || (bit & (bit - 1)) != 0 || (seen & bit) != 0) return false;  // one bit of its own
        if (FEATURES[i].name.empty() || FEATURES[i].name == "all" || feature_row(FEATURES[i].name) != i) return false;
        seen |= bit;
    }
    return seen == Features::ALL && FEATURES[0].bit == Features::VALUES;
}

}  // namespace detail

inline constexpr auto READ_SCHEDULE = detail::read_schedule();

static_assert(detail::rows_are_sound(), "each feature row needs a name and a mask bit of its own; ALL is every bit");

// The style table is read for exactly the features Features::wants_style_table names.
static_assert([] {
    const WorkbookRead& styles = FEATURES[feature_row("styles")].read;
    for (size_t k = 0; k < READ_SCHEDULE.second; ++k) {
        const WorkbookRead& read = READ_SCHEDULE.first[k].read;
        if (read.at == styles.at && read.order == styles.order)
            return READ_SCHEDULE.first[k].bits == (Features::STYLES | Features::COND_FORMAT);
    }
    return false;
}());

}  // namespace tavro::turbo::passes
