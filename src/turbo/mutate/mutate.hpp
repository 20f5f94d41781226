#pragma once
// Structural edits of one worksheet part, on the bytes of its XML: rows or columns inserted and
// deleted, with every cell renumbered, every formula of the sheet shifted (turbo::refshift), the
// shared formulas kept meaningful, and the dimension and column widths following. What lies
// after the sheet data (merges, validations, conditional formats, ...) and the parts that point
// into the sheet are fixed up separately; the functions here are the sheet-data half.
//
// Shared formulas: a group stays shared only when every surviving member reads the same after
// the edit as its master's shifted text translated to it; otherwise (a member moved across the
// edit point relative to its master, the master was deleted, the group's range was cut) the group
// is written out as plain formulas, each with the text its cell meant, so no member ever loses
// its master and no formula changes meaning.
//
// Formula text is entity-decoded before it is shifted and escaped again after, so a string
// literal stored as &quot;A1&quot; stays a literal. XML is read with the shared syntax helpers:
// any prefix bound to the main namespace, any quoting and spacing of attributes.
//
// Nothing here fails with a message: an edit that would lose data or cannot be applied soundly
// (a cell pushed off the grid, a part without sheet data, a damaged tag) is refused, and the
// caller reports it naming the operation and the sheet.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "turbo/refshift/refshift.hpp"

namespace tavro::turbo::mutate {

// The outcome of every rewriter: nothing to change (keep the input bytes), the new bytes, or
// refused.
struct Rewrite {
    enum class Kind : uint8_t { Unchanged, NewBytes, Refused };
    Kind kind = Kind::Unchanged;
    std::string bytes;  // NewBytes only

    static Rewrite unchanged() { return {}; }
    static Rewrite refused() { return {Kind::Refused, {}}; }
    static Rewrite fresh(std::string b) { return {Kind::NewBytes, std::move(b)}; }
};

// Offsets into the bytes of one start tag (from its '<'), end exclusive.
struct ByteSpan {
    size_t start = 0;
    size_t end = 0;
};

// The value of the attribute named exactly `name` (either quote), without its quotes; absent when
// the tag has no such attribute. The value is not unescaped.
std::optional<ByteSpan> attr_value_span(Bytes tag, std::string_view name);

// The whole attribute `name="value"` with the white space before it, so that cutting the span
// out leaves a well-formed tag; absent when the tag has no such attribute.
std::optional<ByteSpan> drop_attr(Bytes tag, std::string_view name);

// Inserts (`delta` > 0) or deletes (`delta` < 0) rows of the edited sheet `sheet`, starting at the
// 1-based row `at`. Rows after the edit point are renumbered, rows in a deleted band dropped,
// formulas shifted (those referring to other sheets only where they name this one) and the
// dimension updated. Refused for `at` 0, a part without sheet data, a damaged row or cell tag,
// and an insertion that pushes a row past the last row of the grid.
Rewrite shift_rows(Bytes part, uint32_t at, int64_t delta, std::string_view sheet);

// The same for columns: cells re-lettered, cells in a deleted band dropped, the `spans` hint of a
// changed row removed, `<col>` width ranges widened, shortened, moved or dropped (a range running
// to the grid's last column is clamped there), the dimension updated. Refused like the row shift,
// and when an insertion pushes a cell past the last column.
Rewrite shift_cols(Bytes part, uint32_t at, int64_t delta, std::string_view sheet);

// The formulas of another worksheet of the workbook after `sheet` was edited: only references
// that name the edited sheet move; cells stay where they are. Shared groups whose members would
// read differently are written out as plain formulas. Refused only for a part without sheet data
// or a damaged tag.
Rewrite shift_formulas(Bytes part, const refshift::Shift& shift, std::string_view sheet);

}  // namespace tavro::turbo::mutate
