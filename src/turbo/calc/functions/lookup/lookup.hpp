#pragma once
// The lookup family: INDEX, MATCH, VLOOKUP, HLOOKUP, LOOKUP, CHOOSE, AREAS, the functions that
// build a reference and read through it (OFFSET, INDIRECT), ADDRESS, WRAPROWS and WRAPCOLS,
// and the stand-ins FORMULATEXT, HYPERLINK and IMAGE.
//
// Every function returns values, never references: a reference argument is resolved and the
// function works on what it gives (a scalar for one cell, an Array for an area). Positions
// count from the first cell of that array.
//
// Searches follow three rules shared with XLOOKUP and XMATCH: an Error cell in a searched
// vector never matches and never ends the search (so 1/(range=x) filters work); an
// approximate search only ranks values of the lookup value's own kind (a text is never "less
// than" a number); exact searches with a text lookup value read it as a wildcard pattern.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/functions.hpp"
#include "turbo/calc/value/value.hpp"

namespace tavro::turbo::calc::functions::lookup {

using value::ArrayValue;

// A value as a grid: an Array its own cells (shared, not deep-copied), anything else (an Error
// value and Empty included) a 1 x 1 grid holding it. Never fails.
ArrayValue to_array(CalcValue v);

// A grid argument held without copying: an Array value is kept and read in place, any other
// value becomes a 1 x 1 grid.
class Grid {
public:
    explicit Grid(CalcValue v);
    const ArrayValue& get() const noexcept { return keep_.is_array() ? keep_.as_array() : own_; }
    // The value the grid came from (an Array, or the scalar itself).
    const CalcValue& value() const noexcept { return keep_; }

private:
    CalcValue keep_;
    ArrayValue own_;
};
// The value of an argument (a reference resolved now) as a Grid.
std::expected<Grid, CalcError> grid_arg(const EvalContext& ctx, const FuncArg& arg);

// A flag argument: Number not 0, Bool itself, Text "TRUE"/"FALSE" (trimmed, any case) or a
// numeric text; an Error value its error, an Array #VALUE!; Empty gives `empty`.
std::expected<bool, CalcError> as_flag(const CalcValue& v, bool empty);
// The family's flag conversion: as_flag with Empty TRUE.
std::expected<bool, CalcError> as_bool_arg(const CalcValue& v);

// A number argument: coerce_number, truncated toward zero and saturated to 64 bits.
std::expected<int64_t, CalcError> count_arg(const CalcValue& v);
// The value of an argument (a reference resolved now) through count_arg.
std::expected<int64_t, CalcError> count_of(const EvalContext& ctx, const FuncArg& arg);
// Argument i through count_arg, or `fallback` when it is not given or Empty.
std::expected<int64_t, CalcError> count_or_default(const EvalContext& ctx, std::span<const FuncArg> args,
                                                   std::size_t i, int64_t fallback);
// An Array value over the cells (#VALUE! beyond the cell cap).
CalcResult make_array(uint32_t rows, uint32_t cols, std::vector<CalcValue> cells);
// A finite number truncated toward zero, saturated at the 64-bit limits.
int64_t saturate(double x) noexcept;

// One row or one column of a grid, without copying it: element i is first[i * stride].
struct VectorView {
    const CalcValue* first = nullptr;
    std::size_t size = 0;
    std::size_t stride = 1;
    const CalcValue& operator[](std::size_t i) const noexcept { return first[i * stride]; }
    static VectorView row(const ArrayValue& g, uint32_t r) noexcept;
    static VectorView col(const ArrayValue& g, uint32_t c) noexcept;
};

// The outcome of a search: an index into the vector, nothing (not found), or a failure.
using SearchResult = std::expected<std::optional<std::size_t>, CalcError>;

// Approximate search over an unsorted vector: the largest value not greater than `value`
// (descending clear) or the smallest not less (descending set); among equal best values the
// last (tie_last) or the first. Error cells, cells holding arrays and cells of another kind
// than `value` are skipped (Empty on either side takes the other side's kind). An Error lookup
// value fails with its error, an Array one with #VALUE!.
SearchResult best_scan(VectorView vec, const CalcValue& value, bool descending, bool tie_last);

// Exact search from the first cell (or the last match, when `from_end`). With `wildcards` and
// a Text lookup value, the value is a pattern ("*", "?", "~") matched against Text cells only;
// otherwise equality by compare. Error cells and cells holding arrays never match.
SearchResult exact_scan(VectorView vec, const CalcValue& value, bool wildcards, bool from_end);

// The cells of one vector by equality key (coerce::equality_key), built once by a call that
// searches the same vector for many values: exact_scan's answers without wildcards, each in
// constant time instead of a pass over the vector.
class ExactIndex {
public:
    explicit ExactIndex(VectorView vec);
    // What exact_scan(vec, value, false, from_end) gives.
    SearchResult find(const CalcValue& value, bool from_end) const;

private:
    struct Ends {
        std::size_t first = 0;
        std::size_t last = 0;
    };
    static void widen(std::optional<Ends>& into, const std::optional<Ends>& e);
    std::optional<Ends> ends_of(const std::optional<coerce::EqualityKey>& key) const;

    VectorView vec_;
    boost::unordered_flat_map<coerce::EqualityKey, Ends, coerce::EqualityKeyHash> keys_;
    std::optional<Ends> empty_;  // Empty cells, which equal the zero of every kind
    std::optional<Ends> nan_;    // NaN numbers, which equal every number
};

// Whether one cell can take part in a comparison with a lookup value of `value`'s kind.
bool comparable(const CalcValue& cell, const CalcValue& value) noexcept;


CalcResult vlookup(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult hlookup(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult index(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult match_(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult lookup(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult choose(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult offset(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult indirect(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult address(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult hyperlink(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult areas(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult formulatext(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult image(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult wraprows(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult wrapcols(const EvalContext& ctx, std::span<const FuncArg> args);

// Inserts the family's fifteen rows.
void register_(Registry& reg);

}  // namespace tavro::turbo::calc::functions::lookup
