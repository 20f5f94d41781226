#pragma once
// The dynamic-array family: functions that take whole arrays and return whole arrays. Here
// so far: the searches XLOOKUP and XMATCH, and TEXTSPLIT.
//
// Every row takes its array arguments whole (references arrive unresolved and are resolved
// when read). Results that are arrays stay arrays, also at 1 x 1; spilling them is the
// caller's business.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "turbo/calc/functions/functions.hpp"
#include "turbo/calc/functions/lookup/lookup.hpp"

namespace tavro::turbo::calc::functions::dynamic {

using lookup::SearchResult;
using lookup::VectorView;

// The family's flag conversion: as lookup's, but Empty is FALSE.
std::expected<bool, CalcError> as_bool_arg(const CalcValue& v);

// Match modes: 0 exact, -1 exact or next smaller, 1 exact or next larger, 2 wildcard.
// Search modes: 1 first to last, -1 last to first, 2 binary ascending, -2 binary descending.
// The callers validate both. Error cells never match; binary search steps over them.
SearchResult lookup_position(VectorView vec, const CalcValue& value, int64_t match_mode, int64_t search_mode);

// The pieces of `text` between non-overlapping occurrences of any delimiter, found left to
// right; at one position the longest delimiter wins. `ignore_case` folds ASCII letters.
// Empty pieces are dropped with `ignore_empty`. Every delimiter must be non-empty. The cut
// stops once more than `limit` pieces are kept (the caller sees limit + 1 and refuses them).
std::vector<std::string_view> split_segments(std::string_view text, std::span<const std::string> delimiters,
                                             bool ignore_empty, bool ignore_case,
                                             std::size_t limit = SIZE_MAX);

CalcResult xlookup(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult xmatch(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult textsplit(const EvalContext& ctx, std::span<const FuncArg> args);

// Inserts the family's rows.
void register_(Registry& reg);

}  // namespace tavro::turbo::calc::functions::dynamic
