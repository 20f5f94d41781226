// SUBTOTAL and AGGREGATE: one aggregate chosen by number over the cells of the remaining
// arguments.
#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/math/detail.hpp"
#include "turbo/calc/functions/math/math.hpp"
#include "turbo/calc/functions/order.hpp"

namespace tavro::turbo::calc::functions::math {

namespace detail {

int64_t saturating_trunc(double x) noexcept {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775807.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(x);
}

}  // namespace detail

namespace {

using detail::finite_number;
using value::ArrayValue;

// The values the kernels work on: Number cells only (numeric text is text), the COUNTA count
// of every non-blank cell (empty texts included), and the first Error cell unless errors are
// skipped.
struct Values {
    std::vector<double> xs;
    uint64_t counta = 0;
};

// COUNT and COUNTA never fail on an Error cell: COUNT ignores it, COUNTA counts it.
std::expected<Values, CalcError> values_of(std::span<const CalcValue> cells, bool skip_errors, bool counting) {
    Values v;
    for (const CalcValue& cell : cells) {
        switch (cell.tag()) {
            case CalcValue::Tag::Number: v.xs.push_back(cell.as_number()); ++v.counta; break;
            case CalcValue::Tag::Text:
            case CalcValue::Tag::Bool: ++v.counta; break;
            case CalcValue::Tag::Error:
                if (skip_errors) break;
                if (!counting) return std::unexpected(cell.as_error());
                ++v.counta;
                break;
            default: break;
        }
    }
    return v;
}

// A function number, option or similar selector: converted as a number, truncated.
std::expected<int64_t, CalcError> selector(const EvalContext& ctx, const FuncArg& arg) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
    TAVRO_ASSIGN_OR_RETURN(double x, coerce::coerce_number(v, ctx.date1904));
    return detail::saturating_trunc(x);
}

// The cells of the arguments in order, row-major inside each; with skip_nested, cells of a
// reference that hold SUBTOTAL or AGGREGATE formulas are left out, with skip_hidden those in
// rows the resolver says are hidden, with skip_filtered those in rows a filter hid.
std::expected<std::vector<CalcValue>, CalcError> gather(const EvalContext& ctx, std::span<const FuncArg> args,
                                                         bool skip_nested, bool skip_hidden, bool skip_filtered) {
    std::vector<CalcValue> cells;
    for (const FuncArg& arg : args) {
        // Every total skips blanks: a whole column is read only as far as its data.
        TAVRO_ASSIGN_OR_RETURN(ArrayValue grid, functions::range_array(ctx, arg, /*held=*/true));
        const std::optional<Origin> origin =
            skip_nested || skip_hidden || skip_filtered ? ref_origin(ctx, arg) : std::nullopt;
        if (!origin) {
            cells.insert(cells.end(), grid.cells().begin(), grid.cells().end());
            continue;
        }
        for (uint32_t r = 0; r < grid.rows(); ++r) {
            if (skip_hidden && ctx.resolver.row_hidden(origin->sheet, origin->row + r)) continue;
            if (skip_filtered && ctx.resolver.row_filtered(origin->sheet, origin->row + r)) continue;
            for (uint32_t c = 0; c < grid.cols(); ++c) {
                const CalcValue& v = grid.at(r, c);
                if (v.is_empty()) continue;
                if (!skip_nested || !ctx.resolver.holds_subtotal(origin->sheet, origin->row + r, origin->col + c))
                    cells.push_back(v);
            }
        }
    }
    return cells;
}

}  // namespace

CalcResult aggregate_values(int64_t function, std::span<const CalcValue> cells, bool skip_errors) {
    if (function < 1 || function > 13) return std::unexpected(CalcError::Value);
    TAVRO_ASSIGN_OR_RETURN(Values v, values_of(cells, skip_errors, function == 2 || function == 3));
    const std::vector<double>& xs = v.xs;
    const auto n = static_cast<double>(xs.size());
    auto total = [&] {
        double s = -0.0;
        for (double x : xs) s += x;
        return s;
    };
    switch (function) {
        case 1:
            if (xs.empty()) return std::unexpected(CalcError::Div0);
            return finite_number(total() / n);
        case 2: return CalcValue::number(n);
        case 3: return CalcValue::number(static_cast<double>(v.counta));
        case 4: return CalcValue::number(xs.empty() ? 0.0 : *std::max_element(xs.begin(), xs.end()));
        case 5: return CalcValue::number(xs.empty() ? 0.0 : *std::min_element(xs.begin(), xs.end()));
        case 6: {
            if (xs.empty()) return CalcValue::number(0.0);
            double p = 1;
            for (double x : xs) p *= x;
            return finite_number(p);
        }
        case 7:
        case 10:
            if (xs.size() < 2) return std::unexpected(CalcError::Div0);
            return finite_number(function == 7 ? std::sqrt(squared_deviations(xs) / (n - 1))
                                               : squared_deviations(xs) / (n - 1));
        case 8:
        case 11:
            if (xs.empty()) return std::unexpected(CalcError::Div0);
            return finite_number(function == 8 ? std::sqrt(squared_deviations(xs) / n)
                                               : squared_deviations(xs) / n);
        case 9: return finite_number(total());
        case 12: return median_of(std::move(v.xs));
        default: {
            const std::optional<std::vector<double>> m = most_frequent(xs, false);
            if (!m) return std::unexpected(CalcError::NA);
            return CalcValue::number(m->front());
        }
    }
}

CalcResult aggregate_k(int64_t function, std::span<const CalcValue> cells, bool skip_errors, double k) {
    if (function < 14 || function > 19) return std::unexpected(CalcError::Value);
    TAVRO_ASSIGN_OR_RETURN(Values v, values_of(cells, skip_errors, false));
    std::vector<double>& s = v.xs;
    std::sort(s.begin(), s.end());
    const auto n = static_cast<int64_t>(s.size());
    const int64_t whole = detail::saturating_trunc(k);
    switch (function) {
        case 14:
        case 15:
            if (whole < 1 || whole > n) return std::unexpected(CalcError::Num);
            return finite_number(function == 14 ? s[static_cast<std::size_t>(n - whole)]
                                                : s[static_cast<std::size_t>(whole - 1)]);
        case 16: return percentile_inc_sorted(s, k);
        case 17:
            if (whole < 0 || whole > 4) return std::unexpected(CalcError::Num);
            return percentile_inc_sorted(s, static_cast<double>(whole) / 4);
        case 18: return percentile_exc_sorted(s, k);
        default:
            if (whole < 1 || whole > 3) return std::unexpected(CalcError::Num);
            return percentile_exc_sorted(s, static_cast<double>(whole) / 4);
    }
}

CalcResult subtotal(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(int64_t function, selector(ctx, args[0]));
    // 101 to 111 leave hidden rows out; 1 to 11 only the rows a filter hid.
    const bool skip_hidden = function > 100;
    if (function > 100) function -= 100;
    if (function < 1 || function > 11) return std::unexpected(CalcError::Value);
    TAVRO_ASSIGN_OR_RETURN(std::vector<CalcValue> cells, gather(ctx, args.subspan(1), true, skip_hidden, true));
    return aggregate_values(function, cells, false);
}

CalcResult aggregate(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(int64_t function, selector(ctx, args[0]));
    TAVRO_ASSIGN_OR_RETURN(int64_t options, selector(ctx, args[1]));
    if (function < 1 || function > 19 || options < 0 || options > 7) return std::unexpected(CalcError::Value);
    const bool with_k = function >= 14;
    if (with_k && args.size() < 4) return std::unexpected(CalcError::Value);
    // Options 0 to 3 leave nested SUBTOTAL and AGGREGATE cells out; 2, 3, 6 and 7 skip errors.
    const bool skip_nested = options <= 3;
    const bool skip_errors = options == 2 || options == 3 || options == 6 || options == 7;
    // The odd options leave hidden rows out.
    const bool skip_hidden = options % 2 == 1;
    const auto areas = with_k ? args.subspan(2, args.size() - 3) : args.subspan(2);
    // Functions 1 to 13 total references only; an array (a computed one too) is for 14 to 19.
    if (!with_k)
        for (const FuncArg& a : areas)
            if (const auto* v = std::get_if<FuncArg::Value>(&a.form))
                return std::unexpected(v->value.is_error() ? v->value.as_error() : CalcError::Value);
    TAVRO_ASSIGN_OR_RETURN(std::vector<CalcValue> cells, gather(ctx, areas, skip_nested, skip_hidden, false));
    if (!with_k) return aggregate_values(function, cells, skip_errors);
    TAVRO_ASSIGN_OR_RETURN(CalcValue kv, args.back().value(ctx));
    TAVRO_ASSIGN_OR_RETURN(double k, coerce::coerce_number(kv, ctx.date1904));
    return aggregate_k(function, cells, skip_errors, k);
}

}  // namespace tavro::turbo::calc::functions::math
