#pragma once
// Which columns a load keeps (`use_columns`): all of them, an explicit list by sheet column index
// or by name, column letters with open-ended ranges that need the sheet's width before they
// resolve, or a predicate asked column by column.
//
// Column indices here are sheet columns (0 is A, 16383 is XFD) and are compared with a column's
// `absolute_index`; names are compared with a column's final, de-duplicated name.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "types/excelsheet/column_info/column_info_no_dtype.hpp"
#include "types/excelsheet/predicate.hpp"
#include "types/idx_or_name.hpp"

namespace tavro::types::excelsheet {

using column_info::ColumnInfoNoDtype;
using error::Result;
using idx_or_name::IdxOrName;

// One piece of a letter selection whose extent may depend on the sheet's width.
struct DeferredColumnSelection {
    struct Column {
        IdxOrName column;  // always an index when parsed from text
        bool operator==(const Column& o) const { return column.value == o.column.value; }
    };
    struct FromColumn {  // "H:": from this column to the last one
        uint64_t start;
        bool operator==(const FromColumn&) const = default;
    };
    struct UpToColumn {  // ":D": from column A to this one
        uint64_t end;
        bool operator==(const UpToColumn&) const = default;
    };
    std::variant<Column, FromColumn, UpToColumn> value;
    bool operator==(const DeferredColumnSelection&) const = default;
};

struct SelectedColumns {
    struct All {};
    struct Explicit {
        std::vector<IdxOrName> columns;  // in the caller's order; repetitions allowed
    };
    // Decides column by column. The binding supplies it; it is called with the interpreter lock
    // taken by the binding, and whatever it captures is shared between copies.
    using Predicate = std::function<PredicateOutcome(const ColumnInfoNoDtype&)>;
    struct Callable {
        Predicate predicate;
    };
    struct Deferred {
        std::vector<DeferredColumnSelection> pieces;  // in text order, neither sorted nor de-duplicated
    };

    std::variant<All, Explicit, Callable, Deferred> value = All{};

    // Letters and ranges such as "A,C:E", "c:" or ":B". The text is upper-cased and split at
    // every comma (empty parts are errors). Without an open-ended range the result is Explicit
    // with distinct indices in ascending order; with one it is Deferred, in text order.
    static Result<SelectedColumns> parse(std::string_view text);

    // "A" -> 0, "Z" -> 25, "AA" -> 26, ... "XFD" -> 16383. Only upper-case A to Z; more than
    // three letters or a column past XFD is refused.
    static Result<uint64_t> col_idx_for_col_as_letter(std::string_view letters);
    // A closed range such as "C:E" -> 2, 3, 4. A range of one column ("C:C") or a reversed one
    // is refused.
    static Result<std::vector<uint64_t>> col_indices_for_letter_range(std::string_view range);
    // A closed range, or an open one ("H:" or ":D") as one deferred piece.
    static Result<std::vector<DeferredColumnSelection>> col_selection_for_letter_range(std::string_view range);

    // The selected columns among `available` (every column of the sheet or table, in column
    // order): All keeps them as they are; Explicit and Deferred follow the selection's order and
    // keep each column once, at its first place; Callable keeps column order.
    Result<std::vector<ColumnInfoNoDtype>> select_columns(const std::vector<ColumnInfoNoDtype>& available) const;
};

// Open-ended pieces resolved against the last column index; pieces are joined in order.
std::vector<IdxOrName> deferred_selection_to_concrete(const std::vector<DeferredColumnSelection>& pieces,
                                                      uint64_t last_column);

}  // namespace tavro::types::excelsheet
