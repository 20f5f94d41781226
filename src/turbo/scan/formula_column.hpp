#pragma once
// The formulas of one loaded sheet in compact form: one fixed-size entry per formula cell, each
// distinct formula text stored once, and the masters of the shared-formula groups. Texts are
// only written out (shared formulas moved to their cells) when someone asks for them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "turbo/scan/columns.hpp"
#include "turbo/structural/a1.hpp"

namespace tavro::turbo::scan {

struct FEntry {
    // The order is the index into kind_name's table.
    enum class Kind : uint8_t { Plain = 0, Shared = 1, Array = 2, DataTable = 3 };
    Kind kind = Kind::Plain;
    uint32_t text = 0;       // Plain, Array, DataTable: code in FormulaColumn::texts
    uint32_t si = 0;         // Shared: the group number
    int32_t row_delta = 0;   // Shared: offset from the group's master (filled on assembly)
    int32_t col_delta = 0;
    structural::CellRange range;  // Array: its `ref`, zero-based sheet coordinates
    uint32_t row = 0;        // data-row number (sheet row - 2)
    uint32_t col = 0;        // 0-based column

    bool operator==(const FEntry&) const = default;
};

// "plain", "shared", "array", "dataTable".
std::string_view kind_name(FEntry::Kind k) noexcept;

// The master of a shared-formula group.
struct AnchorDef {
    uint32_t si = 0;
    uint32_t text = 0;
    uint32_t row = 0;
    uint32_t col = 0;
    bool operator==(const AnchorDef&) const = default;
};

struct AnchorSlot {
    uint32_t text = 0;
    uint32_t row = 0;
    uint32_t col = 0;
};
// Keyed by si through a hash map: group numbers come from the file, so an array sized by the
// largest one would let a single si="4000000000" cost gigabytes.
using AnchorIndex = boost::unordered_flat_map<uint32_t, AnchorSlot>;

// Where one entry's text lies in the arena (64-bit: a sheet's expanded texts may pass 4 GB).
struct TextSpan {
    uint64_t start = 0;
    uint64_t len = 0;
};

struct ExportRow {
    uint32_t row = 0;
    uint32_t col = 0;
    std::string_view kind;  // one of the static kind names
    std::string text;
    std::optional<std::string> reference;  // array formulas only: their range as A1 text
    bool operator==(const ExportRow&) const = default;
};

struct FormulaColumn {
    std::vector<FEntry> entries;   // document order
    Dict texts;
    std::vector<AnchorDef> anchors;  // document order

    static FormulaColumn empty() { return {}; }

    // A later master of the same si replaces an earlier one.
    static AnchorIndex anchor_by_si(std::span<const AnchorDef> anchors);

    // Sets every shared entry's offsets from its group's master (left 0 without a master).
    void fill_deltas();

    // All entries' texts in one arena, shared ones moved from their master; chunks of 4,096
    // entries are built in parallel and joined in order.
    std::pair<std::string, std::vector<TextSpan>> build_arena_all(const AnchorIndex& index) const;

    // One export row per entry, in entry order.
    std::vector<ExportRow> materialize_export_rows() const;
};

}  // namespace tavro::turbo::scan
