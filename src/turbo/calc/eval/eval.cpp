#include "turbo/calc/eval/eval.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "turbo/calc/coerce/coerce.hpp"

namespace tavro::turbo::calc::eval {

namespace {

using ast::BinaryOp;
using ast::Expr;

// The operand's index along one dimension of a broadcast: 0 for extent 1, i itself for the
// result's extent, nothing (the operand contributes no cell) otherwise.
std::optional<uint32_t> broadcast_index(uint32_t extent, uint32_t result_extent, uint32_t i) {
    if (extent == 1) return 0u;
    if (extent == result_extent) return i;
    return std::nullopt;
}

// One dimension of an implicit intersection, see implicit_intersect.
std::optional<uint64_t> intersect_index(uint32_t extent, std::optional<uint32_t> start, uint32_t pos) {
    if (extent == 1) return 0u;
    if (!start) return pos;
    if (pos < *start || uint64_t{pos} - *start >= extent) return std::nullopt;
    return uint64_t{pos} - *start;
}

uint64_t cells_of(const CalcValue& v) {
    return v.is_array() ? uint64_t{v.as_array().rows()} * v.as_array().cols() : 0;
}

// The cells of the array that apply_binary builds from the two operands; 0 when it builds
// none (no array operand, an Error value operand, a shape beyond the cap).
uint64_t broadcast_cells(const CalcValue& l, const CalcValue& r) {
    if ((!l.is_array() && !r.is_array()) || l.is_error() || r.is_error()) return 0;
    const auto rows = [](const CalcValue& v) { return v.is_array() ? v.as_array().rows() : 1u; };
    const auto cols = [](const CalcValue& v) { return v.is_array() ? v.as_array().cols() : 1u; };
    const uint64_t n = uint64_t{std::max(rows(l), rows(r))} * std::max(cols(l), cols(r));
    return n <= value::MAX_ARRAY_CELLS ? n : 0;
}

// A produced value, once its cells are paid for.
CalcResult charged(const EvalContext& ctx, CalcResult r) {
    if (r && r->is_array()) TAVRO_RETURN_IF_ERROR(charge_cells(ctx, cells_of(*r)));
    return r;
}

// The right operand of a binary operator, or its failure; when the left operand is already an
// Error value, that error is the operator's result whichever way the right one went.
CalcResult right_operand(const CalcValue& left, CalcResult right) {
    if (!right && left.is_error()) return std::unexpected(left.as_error());
    return right;
}

}  // namespace

std::expected<void, CalcError> charge_cells(const EvalContext& ctx, uint64_t cells) {
    return functions::charge_work(ctx, functions::work_units(cells, functions::CELL_WORK));
}

CalcResult charged_binary(const EvalContext& ctx, BinaryOp op, CalcValue left, CalcValue right) {
    TAVRO_RETURN_IF_ERROR(charge_cells(ctx, broadcast_cells(left, right)));
    TAVRO_ASSIGN_OR_RETURN(CalcValue out, apply_binary(op, std::move(left), std::move(right), ctx.date1904));
    if (op != BinaryOp::Concat) return out;
    // Joined text is new text: a chain of joins doubling a text pays for every byte it makes.
    uint64_t bytes = 0;
    if (out.is_text()) bytes = out.as_text().size();
    else if (out.is_array())
        for (const CalcValue& c : out.as_array().cells()) bytes += c.is_text() ? c.as_text().size() : 0;
    TAVRO_RETURN_IF_ERROR(functions::charge_work(ctx, functions::work_units(bytes, functions::TEXT_BYTE_WORK)));
    return out;
}

CalcResult scalar_binary(BinaryOp op, const CalcValue& left, const CalcValue& right, bool date1904) {
    switch (op) {
        case BinaryOp::Add:
        case BinaryOp::Sub:
        case BinaryOp::Mul:
        case BinaryOp::Div:
        case BinaryOp::Pow: {
            TAVRO_ASSIGN_OR_RETURN(const double a, coerce::coerce_number(left, date1904));
            TAVRO_ASSIGN_OR_RETURN(const double b, coerce::coerce_number(right, date1904));
            switch (op) {
                case BinaryOp::Add: return functions::finite_number(coerce::settle_sum(a, b));
                case BinaryOp::Sub: return functions::finite_number(coerce::settle_sum(a, -b));
                case BinaryOp::Mul: return functions::finite_number(a * b);
                case BinaryOp::Div:
                    if (b == 0) return std::unexpected(CalcError::Div0);
                    return functions::finite_number(a / b);
                default: return functions::raise(a, b);
            }
        }
        case BinaryOp::Concat: {
            TAVRO_ASSIGN_OR_RETURN(std::string a, coerce::coerce_text(left));
            TAVRO_ASSIGN_OR_RETURN(const std::string b, coerce::coerce_text(right));
            a += b;
            return CalcValue::text(std::move(a));
        }
        case BinaryOp::Eq:
        case BinaryOp::Ne:
        case BinaryOp::Gt:
        case BinaryOp::Ge:
        case BinaryOp::Lt:
        case BinaryOp::Le: {
            TAVRO_ASSIGN_OR_RETURN(const std::weak_ordering o, coerce::compare(left, right));
            bool r = false;
            switch (op) {
                case BinaryOp::Eq: r = o == 0; break;
                case BinaryOp::Ne: r = o != 0; break;
                case BinaryOp::Gt: r = o > 0; break;
                case BinaryOp::Ge: r = o >= 0; break;
                case BinaryOp::Lt: r = o < 0; break;
                default: r = o <= 0; break;
            }
            return CalcValue::boolean(r);
        }
    }
    return std::unexpected(CalcError::Value);
}

CalcResult apply_binary(BinaryOp op, CalcValue left, CalcValue right, bool date1904) {
    if (left.is_error()) return std::unexpected(left.as_error());
    if (right.is_error()) return std::unexpected(right.as_error());
    if (!left.is_array() && !right.is_array()) return scalar_binary(op, left, right, date1904);

    // A single value takes part as a 1 x 1 grid.
    const auto extent = [](const CalcValue& v) -> std::pair<uint32_t, uint32_t> {
        if (!v.is_array()) return {1, 1};
        return {v.as_array().rows(), v.as_array().cols()};
    };
    const auto [lr, lc] = extent(left);
    const auto [rr, rc] = extent(right);
    const uint32_t rows = std::max(lr, rr);
    const uint32_t cols = std::max(lc, rc);
    if (!ArrayValue::fits(rows, cols)) return std::unexpected(CalcError::Value);

    const auto cell_of = [](const CalcValue& v, uint32_t r, uint32_t c) -> const CalcValue& {
        return v.is_array() ? v.as_array().at(r, c) : v;
    };
    std::vector<CalcValue> cells;
    cells.reserve(static_cast<size_t>(rows) * cols);
    for (uint32_t i = 0; i < rows; ++i) {
        const auto li = broadcast_index(lr, rows, i);
        const auto ri = broadcast_index(rr, rows, i);
        for (uint32_t j = 0; j < cols; ++j) {
            const auto lj = broadcast_index(lc, cols, j);
            const auto rj = broadcast_index(rc, cols, j);
            if (!li || !ri || !lj || !rj) {
                cells.push_back(CalcValue::error(CalcError::NA));
                continue;
            }
            auto r = scalar_binary(op, cell_of(left, *li, *lj), cell_of(right, *ri, *rj), date1904);
            cells.push_back(r ? std::move(*r) : CalcValue::error(r.error()));
        }
    }
    TAVRO_ASSIGN_OR_RETURN(ArrayValue grid, ArrayValue::make(rows, cols, std::move(cells)));
    return CalcValue::array(std::move(grid));
}

CalcResult implicit_intersect(const ArrayValue& a, uint32_t row, uint32_t col) {
    const auto& p = a.placement();
    std::optional<uint64_t> r, c;
    if (p) {
        r = intersect_index(p->rows, p->row, row);
        c = intersect_index(p->cols, p->col, col);
        if (!r || !c) return std::unexpected(CalcError::Value);
        // Inside the reference but past the cells held (the used area ended): a blank cell.
        if (const CalcValue* v = a.get(*r, *c)) return *v;
        return CalcValue::empty();
    }
    r = intersect_index(a.rows(), std::nullopt, row);
    c = intersect_index(a.cols(), std::nullopt, col);
    const CalcValue* v = a.get(*r, *c);
    if (!v) return std::unexpected(CalcError::Value);
    return *v;
}

CalcResult apply_unary(ast::UnaryOp op, const CalcValue& v, const EvalContext& ctx) {
    if (op == ast::UnaryOp::Implicit) {
        if (v.is_array()) return implicit_intersect(v.as_array(), ctx.row, ctx.col);
        return v;
    }
    const bool negate = op == ast::UnaryOp::Minus;
    if (!v.is_array()) {
        TAVRO_ASSIGN_OR_RETURN(const double x, coerce::coerce_number(v, ctx.date1904));
        return CalcValue::number(negate ? -x : x);
    }
    const ArrayValue& a = v.as_array();
    if (!ArrayValue::fits(a.rows(), a.cols())) return std::unexpected(CalcError::Value);
    std::vector<CalcValue> cells;
    cells.reserve(a.cells().size());
    for (const CalcValue& cell : a.cells()) {
        const auto x = coerce::coerce_number(cell, ctx.date1904);
        cells.push_back(x ? CalcValue::number(negate ? -*x : *x) : CalcValue::error(x.error()));
    }
    TAVRO_ASSIGN_OR_RETURN(ArrayValue grid, ArrayValue::make(a.rows(), a.cols(), std::move(cells)));
    return CalcValue::array(std::move(grid));
}

CalcResult apply_percent(const CalcValue& v, bool date1904) {
    TAVRO_ASSIGN_OR_RETURN(const double x, coerce::coerce_number(v, date1904));
    return CalcValue::number(x / 100);
}

std::expected<const FuncSpec*, CalcError> find_function(std::string_view name, std::size_t arg_count,
                                                        const EvalContext& ctx) {
    const functions::Registry& reg = ctx.registry ? *ctx.registry : functions::REGISTRY.get();
    const FuncSpec* spec = reg.get(name);
    if (!spec) return std::unexpected(CalcError::Name);
    if (arg_count < spec->min_args || (spec->max_args && arg_count > *spec->max_args))
        return std::unexpected(CalcError::Value);
    return spec;
}

CalcResult invoke(const FuncSpec& spec, std::vector<FuncArg> args, const EvalContext& ctx) {
    if (!spec.array_args) {
        for (FuncArg& a : args) {
            auto* v = std::get_if<FuncArg::Value>(&a.form);
            if (!v || !v->value.is_array()) continue;
            TAVRO_ASSIGN_OR_RETURN(CalcValue one, implicit_intersect(v->value.as_array(), ctx.row, ctx.col));
            v->value = std::move(one);
        }
    }
    TAVRO_ASSIGN_OR_RETURN(CalcValue out, spec.func(ctx, args));
    // Whatever a function made is paid for: its array's cells or its text's bytes.
    TAVRO_RETURN_IF_ERROR(functions::charge_work(ctx, functions::value_work(out)));
    return out;
}

CalcResult call_function(const Expr::Call& call, const EvalContext& ctx, uint32_t depth) {
    TAVRO_ASSIGN_OR_RETURN(const FuncSpec* spec, find_function(call.name, call.args.size(), ctx));
    std::vector<FuncArg> args;
    args.reserve(call.args.size());
    if (functions::is_lazy_name(call.name)) {
        for (const Expr& a : call.args) args.push_back(FuncArg{FuncArg::Expr{a}});
    } else {
        for (const Expr& a : call.args) {
            if (const auto* r = std::get_if<Expr::Ref>(&a.node)) {
                args.push_back(FuncArg{FuncArg::Ref{r->ref}});
                continue;
            }
            auto v = eval_depth(a, ctx, depth + 1);
            args.push_back(FuncArg{FuncArg::Value{v ? std::move(*v) : CalcValue::error(v.error())}});
        }
    }
    return invoke(*spec, std::move(args), ctx);
}

CalcResult eval_depth(const Expr& e, const EvalContext& ctx, uint32_t depth) {
    if (depth > MAX_DEPTH) return std::unexpected(CalcError::Value);
    if (!ctx.work) {
        functions::WorkBudget budget;
        EvalContext with_budget = ctx;
        with_budget.work = &budget;
        return eval_depth(e, with_budget, depth);
    }
    const uint32_t next = depth + 1;
    struct Visit {
        const EvalContext& ctx;
        uint32_t next;
        uint32_t depth;
        CalcResult operator()(const Expr::Literal& l) const { return l.value; }
        CalcResult operator()(const Expr::Missing&) const { return CalcValue::empty(); }
        CalcResult operator()(const Expr::Ref& r) const {
            return charged(ctx, ctx.resolver.resolve_ref(ctx.sheet, r.ref));
        }
        CalcResult operator()(const Expr::Unary& u) const {
            TAVRO_ASSIGN_OR_RETURN(const CalcValue v, eval_depth(*u.operand, ctx, next));
            if (u.op != ast::UnaryOp::Implicit) TAVRO_RETURN_IF_ERROR(charge_cells(ctx, cells_of(v)));
            return apply_unary(u.op, v, ctx);
        }
        CalcResult operator()(const Expr::Percent& p) const {
            TAVRO_ASSIGN_OR_RETURN(const CalcValue v, eval_depth(*p.operand, ctx, next));
            return apply_percent(v, ctx.date1904);
        }
        CalcResult operator()(const Expr::Binary& b) const {
            TAVRO_ASSIGN_OR_RETURN(CalcValue l, eval_depth(*b.left, ctx, next));
            TAVRO_ASSIGN_OR_RETURN(CalcValue r, right_operand(l, eval_depth(*b.right, ctx, next)));
            return charged_binary(ctx, b.op, std::move(l), std::move(r));
        }
        // The nested pairs ((a op b) op c) ... evaluated in a loop, each operand one level down.
        CalcResult operator()(const Expr::Chain& c) const {
            TAVRO_ASSIGN_OR_RETURN(CalcValue acc, eval_depth(c.operands.front(), ctx, next));
            for (size_t i = 0; i < c.ops.size(); ++i) {
                TAVRO_ASSIGN_OR_RETURN(CalcValue r, right_operand(acc, eval_depth(c.operands[i + 1], ctx, next)));
                TAVRO_ASSIGN_OR_RETURN(acc, charged_binary(ctx, c.ops[i], std::move(acc), std::move(r)));
            }
            return acc;
        }
        CalcResult operator()(const Expr::Range&) const { return std::unexpected(CalcError::Ref); }
        CalcResult operator()(const Expr::Union&) const { return std::unexpected(CalcError::Ref); }
        CalcResult operator()(const Expr::Call& c) const { return call_function(c, ctx, depth); }
    };
    return std::visit(Visit{ctx, next, depth}, e.node);
}

}  // namespace tavro::turbo::calc::eval
