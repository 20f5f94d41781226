#include "turbo/calc/functions/lookup/lookup.hpp"

#include <cmath>
#include <algorithm>
#include <compare>
#include <limits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "text/ascii.hpp"
#include "text/space.hpp"
#include "turbo/calc/coerce/coerce.hpp"

namespace tavro::turbo::calc::functions::lookup {

namespace {

// A single element handed back from a grid: a Number that is not finite becomes #NUM!.
CalcResult element(const CalcValue& v) {
    if (v.is_number() && !std::isfinite(v.as_number())) return std::unexpected(CalcError::Num);
    return v;
}

CalcResult row_slice(const ArrayValue& g, uint32_t r) {
    return make_array(1, g.cols(), CalcValue::to_vec(g.cells().subspan(std::size_t{r} * g.cols(), g.cols())));
}

CalcResult col_slice(const ArrayValue& g, uint32_t c) {
    std::vector<CalcValue> cells;
    cells.reserve(g.rows());
    for (uint32_t r = 0; r < g.rows(); ++r) cells.push_back(g.at(r, c));
    return make_array(g.rows(), 1, std::move(cells));
}

bool has_wildcard(std::string_view s) noexcept { return s.find_first_of("*?~") != std::string_view::npos; }

// A lookup value that cannot be searched for at all.
std::optional<CalcError> unusable(const CalcValue& value) noexcept {
    if (value.is_error()) return value.as_error();
    if (value.is_array()) return CalcError::Value;
    return std::nullopt;
}

}  // namespace

CalcResult make_array(uint32_t rows, uint32_t cols, std::vector<CalcValue> cells) {
    auto grid = ArrayValue::make(rows, cols, std::move(cells));
    if (!grid) return std::unexpected(grid.error());
    return CalcValue::array(std::move(*grid));
}

std::expected<int64_t, CalcError> count_of(const EvalContext& ctx, const FuncArg& arg) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
    return count_arg(v);
}

ArrayValue to_array(CalcValue v) {
    if (v.is_array()) {
        const ArrayValue& a = v.as_array();
        return *ArrayValue::make(a.rows(), a.cols(), CalcValue::to_vec(a.cells()));
    }
    std::vector<CalcValue> one;
    one.push_back(std::move(v));
    return *ArrayValue::make(1, 1, std::move(one));
}

Grid::Grid(CalcValue v) {
    if (v.is_array()) {
        keep_ = std::move(v);
    } else {
        std::vector<CalcValue> one{v};
        own_ = *ArrayValue::make(1, 1, std::move(one));
        keep_ = std::move(v);
    }
}

std::expected<Grid, CalcError> grid_arg(const EvalContext& ctx, const FuncArg& arg) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
    return Grid(std::move(v));
}

std::expected<bool, CalcError> as_flag(const CalcValue& v, bool empty) {
    switch (v.tag()) {
        case CalcValue::Tag::Number: return v.as_number() != 0;
        case CalcValue::Tag::Bool: return v.as_bool();
        case CalcValue::Tag::Empty: return empty;
        case CalcValue::Tag::Error: return std::unexpected(v.as_error());
        case CalcValue::Tag::Array: return std::unexpected(CalcError::Value);
        case CalcValue::Tag::Text: break;
    }
    const std::string_view t = tavro::text::trim_unicode_space(v.as_text());
    if (tavro::text::iequals_ascii(t, "TRUE")) return true;
    if (tavro::text::iequals_ascii(t, "FALSE")) return false;
    TAVRO_ASSIGN_OR_RETURN(double x, coerce::text_to_number(t));
    return x != 0;
}

std::expected<bool, CalcError> as_bool_arg(const CalcValue& v) { return as_flag(v, true); }

std::expected<int64_t, CalcError> count_or_default(const EvalContext& ctx, std::span<const FuncArg> args,
                                                   std::size_t i, int64_t fallback) {
    if (i >= args.size()) return fallback;
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, args[i].value(ctx));
    if (v.is_empty()) return fallback;
    return count_arg(v);
}

int64_t saturate(double x) noexcept {
    constexpr double LIMIT = 9'223'372'036'854'775'808.0;  // 2^63
    if (std::isnan(x)) return 0;
    if (x >= LIMIT) return std::numeric_limits<int64_t>::max();
    if (x <= -LIMIT) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(x));
}

std::expected<int64_t, CalcError> count_arg(const CalcValue& v) {
    TAVRO_ASSIGN_OR_RETURN(double x, coerce::coerce_number(v));
    return saturate(x);
}

VectorView VectorView::row(const ArrayValue& g, uint32_t r) noexcept {
    if (g.cols() == 0 || r >= g.rows()) return {};
    return {g.cells().data() + std::size_t{r} * g.cols(), g.cols(), 1};
}

VectorView VectorView::col(const ArrayValue& g, uint32_t c) noexcept {
    if (g.rows() == 0 || c >= g.cols()) return {};
    return {g.cells().data() + c, g.rows(), g.cols()};
}

bool comparable(const CalcValue& cell, const CalcValue& value) noexcept {
    if (cell.is_error() || cell.is_array()) return false;
    return cell.is_empty() || value.is_empty() || cell.tag() == value.tag();
}

SearchResult best_scan(VectorView vec, const CalcValue& value, bool descending, bool tie_last) {
    if (auto e = unusable(value)) return std::unexpected(*e);
    const auto excluded = descending ? std::weak_ordering::less : std::weak_ordering::greater;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < vec.size; ++i) {
        const CalcValue& cell = vec[i];
        if (!comparable(cell, value)) continue;
        TAVRO_ASSIGN_OR_RETURN(auto c, coerce::compare(cell, value));
        if (c == excluded) continue;
        if (!best) {
            best = i;
            continue;
        }
        TAVRO_ASSIGN_OR_RETURN(auto d, coerce::compare(cell, vec[*best]));
        if (d == excluded || (d == std::weak_ordering::equivalent && tie_last)) best = i;
    }
    return best;
}

SearchResult exact_scan(VectorView vec, const CalcValue& value, bool wildcards, bool from_end) {
    if (auto e = unusable(value)) return std::unexpected(*e);
    const bool pattern = wildcards && value.is_text() && has_wildcard(value.as_text());
    const std::string_view pat = pattern ? value.as_text() : std::string_view{};
    // With wildcards a text finds only texts; compare already keeps kinds apart otherwise.
    auto matches = [&](const CalcValue& cell) -> std::expected<bool, CalcError> {
        if (!comparable(cell, value)) return false;
        if (pattern) return cell.is_text() && coerce::wildcard_match(pat, cell.as_text());
        TAVRO_ASSIGN_OR_RETURN(auto c, coerce::compare(cell, value));
        return c == std::weak_ordering::equivalent;
    };
    for (std::size_t k = 0; k < vec.size; ++k) {
        const std::size_t i = from_end ? vec.size - 1 - k : k;
        TAVRO_ASSIGN_OR_RETURN(bool hit, matches(vec[i]));
        if (hit) return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>();
}

ExactIndex::ExactIndex(VectorView vec) : vec_(vec) {
    keys_.reserve(vec.size);
    const auto note = [](std::optional<Ends>& e, std::size_t i) {
        if (!e) e = Ends{i, i};
        else e->last = i;
    };
    for (std::size_t i = 0; i < vec.size; ++i) {
        const CalcValue& cell = vec[i];
        if (cell.is_empty()) {
            note(empty_, i);
        } else if (cell.is_number() && std::isnan(cell.as_number())) {
            note(nan_, i);
        } else if (auto key = coerce::equality_key(cell)) {
            auto [it, fresh] = keys_.try_emplace(std::move(*key), Ends{i, i});
            if (!fresh) it->second.last = i;
        }
    }
}

void ExactIndex::widen(std::optional<Ends>& into, const std::optional<Ends>& e) {
    if (!e) return;
    if (!into) {
        into = e;
        return;
    }
    into->first = std::min(into->first, e->first);
    into->last = std::max(into->last, e->last);
}

std::optional<ExactIndex::Ends> ExactIndex::ends_of(const std::optional<coerce::EqualityKey>& key) const {
    if (!key) return std::nullopt;
    const auto it = keys_.find(*key);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

SearchResult ExactIndex::find(const CalcValue& value, bool from_end) const {
    if (auto e = unusable(value)) return std::unexpected(*e);
    std::optional<Ends> hit;
    if (value.is_empty()) {
        // An empty lookup value equals every blank and the zero of every kind.
        hit = empty_;
        for (const auto kind : {CalcValue::Tag::Number, CalcValue::Tag::Text, CalcValue::Tag::Bool})
            widen(hit, ends_of(coerce::zero_key(kind)));
        widen(hit, nan_);
    } else {
        const auto key = coerce::equality_key(value);
        if (!key) return exact_scan(vec_, value, false, from_end);  // NaN equals every number
        hit = ends_of(key);
        if (key == coerce::zero_key(value.tag())) widen(hit, empty_);
        if (value.is_number()) widen(hit, nan_);
    }
    if (!hit) return std::optional<std::size_t>();
    return std::optional<std::size_t>(from_end ? hit->last : hit->first);
}

CalcResult index(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(Grid grid, grid_arg(ctx, args[0]));
    TAVRO_ASSIGN_OR_RETURN(int64_t row, count_of(ctx, args[1]));
    int64_t col = 0;
    if (args.size() == 3) {
        TAVRO_ASSIGN_OR_RETURN(col, count_of(ctx, args[2]));
    }
    const ArrayValue& g = grid.get();
    const int64_t R = g.rows(), C = g.cols();
    auto whole = [&]() -> CalcResult {
        if (grid.value().is_array()) return grid.value();
        return make_array(g.rows(), g.cols(), CalcValue::to_vec(g.cells()));
    };
    if (args.size() == 2) {
        if (row == 0) return whole();
        if (row < 0) return std::unexpected(CalcError::Value);
        // One row: the number picks a column, so INDEX of a row vector reads like a column's.
        if (R == 1 && C > 1) {
            if (row > C) return std::unexpected(CalcError::Ref);
            return element(g.at(0, static_cast<uint32_t>(row - 1)));
        }
        if (row > R) return std::unexpected(CalcError::Ref);
        if (C == 1) return element(g.at(static_cast<uint32_t>(row - 1), 0));
        return row_slice(g, static_cast<uint32_t>(row - 1));
    }
    if (row != 0) {
        if (row < 0 || col < 0) return std::unexpected(CalcError::Value);
        if (row > R) return std::unexpected(CalcError::Ref);
        if (col == 0) return row_slice(g, static_cast<uint32_t>(row - 1));
        if (col > C) return std::unexpected(CalcError::Ref);
        return element(g.at(static_cast<uint32_t>(row - 1), static_cast<uint32_t>(col - 1)));
    }
    if (col == 0) return whole();
    if (col < 0) return std::unexpected(CalcError::Value);
    if (col > C) return std::unexpected(CalcError::Ref);
    return col_slice(g, static_cast<uint32_t>(col - 1));
}

CalcResult match_(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue value, args[0].value(ctx));
    TAVRO_ASSIGN_OR_RETURN(Grid grid, grid_arg(ctx, args[1]));
    const ArrayValue& g = grid.get();
    if (g.rows() != 1 && g.cols() != 1) return std::unexpected(CalcError::Value);
    const VectorView vec = g.rows() == 1 ? VectorView::row(g, 0) : VectorView::col(g, 0);
    TAVRO_RETURN_IF_ERROR(charge_work(ctx, vec.size));
    int64_t type = 1;
    if (args.size() == 3) {
        TAVRO_ASSIGN_OR_RETURN(CalcValue t, args[2].value(ctx));
        if (!t.is_empty()) {
            TAVRO_ASSIGN_OR_RETURN(type, count_arg(t));
        }
    }
    SearchResult found;
    if (type == 1) {
        found = best_scan(vec, value, false, true);
    } else if (type == -1) {
        found = best_scan(vec, value, true, false);
    } else if (type == 0 || type == 2) {
        found = exact_scan(vec, value, true, false);
    } else {
        return std::unexpected(CalcError::Value);
    }
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(CalcError::NA);
    return CalcValue::number(static_cast<double>(**found + 1));
}

namespace {

CalcResult table_lookup(const EvalContext& ctx, std::span<const FuncArg> args, bool vertical) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue value, args[0].value(ctx));
    TAVRO_ASSIGN_OR_RETURN(Grid grid, grid_arg(ctx, args[1]));
    TAVRO_ASSIGN_OR_RETURN(int64_t k, count_of(ctx, args[2]));
    bool approximate = true;
    if (args.size() == 4) {
        TAVRO_ASSIGN_OR_RETURN(CalcValue f, args[3].value(ctx));
        TAVRO_ASSIGN_OR_RETURN(approximate, as_bool_arg(f));
    }
    const ArrayValue& g = grid.get();
    if (k < 1) return std::unexpected(CalcError::Value);
    if (k > (vertical ? int64_t{g.cols()} : int64_t{g.rows()})) return std::unexpected(CalcError::Ref);
    const VectorView keys = vertical ? VectorView::col(g, 0) : VectorView::row(g, 0);
    TAVRO_RETURN_IF_ERROR(charge_work(ctx, keys.size));
    TAVRO_ASSIGN_OR_RETURN(auto found, approximate ? best_scan(keys, value, false, true)
                                                   : exact_scan(keys, value, true, false));
    if (!found) return std::unexpected(CalcError::NA);
    const auto at = static_cast<uint32_t>(*found);
    const auto other = static_cast<uint32_t>(k - 1);
    return element(vertical ? g.at(at, other) : g.at(other, at));
}

}  // namespace

CalcResult vlookup(const EvalContext& ctx, std::span<const FuncArg> args) { return table_lookup(ctx, args, true); }
CalcResult hlookup(const EvalContext& ctx, std::span<const FuncArg> args) { return table_lookup(ctx, args, false); }

CalcResult lookup(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue value, args[0].value(ctx));
    TAVRO_ASSIGN_OR_RETURN(Grid grid, grid_arg(ctx, args[1]));
    const ArrayValue& g = grid.get();
    if (args.size() == 2) {
        // A wide grid is searched along its first row, any other along its first column; the
        // result comes from the opposite edge.
        const bool wide = g.rows() < g.cols();
        if (g.rows() == 0 || g.cols() == 0) return std::unexpected(CalcError::NA);
        const VectorView keys = wide ? VectorView::row(g, 0) : VectorView::col(g, 0);
        TAVRO_ASSIGN_OR_RETURN(auto found, best_scan(keys, value, false, true));
        if (!found) return std::unexpected(CalcError::NA);
        const auto i = static_cast<uint32_t>(*found);
        return element(wide ? g.at(g.rows() - 1, i) : g.at(i, g.cols() - 1));
    }
    TAVRO_ASSIGN_OR_RETURN(Grid result, grid_arg(ctx, args[2]));
    const ArrayValue& r = result.get();
    if (g.rows() != 1 && g.cols() != 1) return std::unexpected(CalcError::Value);
    if (r.rows() != 1 && r.cols() != 1) return std::unexpected(CalcError::Value);
    if (g.cells().size() != r.cells().size()) return std::unexpected(CalcError::Value);
    const VectorView keys = g.rows() == 1 ? VectorView::row(g, 0) : VectorView::col(g, 0);
    TAVRO_ASSIGN_OR_RETURN(auto found, best_scan(keys, value, false, true));
    if (!found) return std::unexpected(CalcError::NA);
    return element(r.cells()[*found]);
}

CalcResult choose(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(int64_t k, count_of(ctx, args[0]));
    if (k < 1 || static_cast<uint64_t>(k) >= args.size()) return std::unexpected(CalcError::Value);
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, args[static_cast<std::size_t>(k)].value(ctx));
    return element(v);
}

CalcResult areas(const EvalContext&, std::span<const FuncArg> args) {
    if (std::holds_alternative<FuncArg::Ref>(args[0].form)) return CalcValue::number(1);
    return std::unexpected(CalcError::Value);
}

void register_(Registry& reg) {
    // Only OFFSET and INDIRECT are volatile. The search and shaping functions take arrays
    // whole; the reference builders see array arguments intersected with the formula cell.
    static constexpr FuncSpec ROWS[] = {
        {"VLOOKUP", 3, 4, &vlookup, false, true},
        {"HLOOKUP", 3, 4, &hlookup, false, true},
        {"INDEX", 2, 3, &index, false, true},
        {"MATCH", 2, 3, &match_, false, true},
        {"LOOKUP", 2, 3, &lookup, false, true},
        {"CHOOSE", 2, std::nullopt, &choose, false, true},
        {"OFFSET", 3, 5, &offset, true, false},
        {"INDIRECT", 1, 2, &indirect, true, false},
        {"ADDRESS", 2, 5, &address, false, false},
        {"HYPERLINK", 1, 2, &hyperlink, false, false},
        {"AREAS", 1, 1, &areas, false, true},
        {"FORMULATEXT", 1, 1, &formulatext, false, false},
        {"IMAGE", 1, 5, &image, false, false},
        {"WRAPROWS", 2, 3, &wraprows, false, true},
        {"WRAPCOLS", 2, 3, &wrapcols, false, true},
    };
    for (const FuncSpec& row : ROWS) reg.insert(row);
}

}  // namespace tavro::turbo::calc::functions::lookup
