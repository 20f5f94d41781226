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

// The operand's index along one dimension of a broadcast: 0 for extent 1, i itself inside the
// operand's extent, nothing (the operand has no cell there: #N/A) past it.
std::optional<uint32_t> broadcast_index(uint32_t extent, uint32_t i) {
    if (extent == 1) return 0u;
    if (i < extent) return i;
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
        const auto li = broadcast_index(lr, i);
        const auto ri = broadcast_index(rr, i);
        for (uint32_t j = 0; j < cols; ++j) {
            const auto lj = broadcast_index(lc, j);
            const auto rj = broadcast_index(rc, j);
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

namespace {

// Whether a reference names more than one cell's worth of area (a single cell stays a
// reference: the function reads it itself).
bool names_area(const ast::RefExpr& ref) {
    const ast::RefCore* core = nullptr;
    if (const auto* l = std::get_if<ast::RefExpr::Local>(&ref.form)) core = &l->core;
    else if (const auto* s = std::get_if<ast::RefExpr::Sheet>(&ref.form)) core = &s->core;
    return core && !std::holds_alternative<ast::RefCore::Cell>(core->form);
}

// A call mapped over the arrays its value parameters were given: the arrays broadcast against
// each other as the operators broadcast (an extent of 1 stretches; a position outside an
// array's extent is #N/A), the implementation runs once per element with single values, and
// each result (an array result gives its first element) fills the array returned.
CalcResult lifted_call(const FuncSpec& spec, std::vector<FuncArg> args, const std::vector<std::size_t>& lifted,
                       const EvalContext& ctx) {
    std::vector<CalcValue> arrays;
    arrays.reserve(lifted.size());
    uint32_t rows = 1, cols = 1;
    for (std::size_t i : lifted) {
        arrays.push_back(std::get<FuncArg::Value>(args[i].form).value);
        const ArrayValue& a = arrays.back().as_array();
        if (a.rows() == 0 || a.cols() == 0) return std::unexpected(CalcError::Value);
        rows = std::max(rows, a.rows());
        cols = std::max(cols, a.cols());
    }
    if (!ArrayValue::fits(rows, cols)) return std::unexpected(CalcError::Value);
    TAVRO_RETURN_IF_ERROR(charge_cells(ctx, uint64_t{rows} * cols));
    std::vector<CalcValue> cells;
    cells.reserve(static_cast<std::size_t>(rows) * cols);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            bool outside = false;
            for (std::size_t k = 0; k < lifted.size(); ++k) {
                const ArrayValue& a = arrays[k].as_array();
                const auto ri = broadcast_index(a.rows(), r);
                const auto ci = broadcast_index(a.cols(), c);
                if (!ri || !ci) {
                    outside = true;
                    break;
                }
                const CalcValue* e = a.get(*ri, *ci);
                args[lifted[k]] = FuncArg{FuncArg::Value{e ? *e : CalcValue::empty()}};
            }
            if (outside) {
                cells.push_back(CalcValue::error(CalcError::NA));
                continue;
            }
            CalcResult one = spec.func(ctx, args);
            if (!one) {
                cells.push_back(CalcValue::error(one.error()));
            } else if (one->is_array()) {
                const ArrayValue& a = one->as_array();
                const CalcValue* first = a.get(0, 0);
                cells.push_back(first ? *first : CalcValue::error(CalcError::Value));
            } else {
                cells.push_back(std::move(*one));
            }
        }
    }
    TAVRO_ASSIGN_OR_RETURN(ArrayValue grid, ArrayValue::make(rows, cols, std::move(cells)));
    return CalcValue::array(std::move(grid));
}

}  // namespace

CalcResult invoke(const FuncSpec& spec, std::vector<FuncArg> args, const EvalContext& ctx) {
    if (!spec.array_args) {
        std::vector<std::size_t> lifted;
        for (std::size_t i = 0; i < args.size(); ++i) {
            FuncArg& a = args[i];
            const bool value_kind = spec.kind(i) == functions::ArgKind::VALUE;
            if (const auto* r = std::get_if<FuncArg::Ref>(&a.form); value_kind && r && names_area(r->ref)) {
                CalcResult area = ctx.resolver.resolve_ref(ctx.sheet, r->ref);
                a = FuncArg{FuncArg::Value{area ? std::move(*area) : CalcValue::error(area.error())}};
            }
            auto* v = std::get_if<FuncArg::Value>(&a.form);
            if (!v || !v->value.is_array()) continue;
            if (ctx.array_context && value_kind) {
                lifted.push_back(i);
                continue;
            }
            TAVRO_ASSIGN_OR_RETURN(CalcValue one, implicit_intersect(v->value.as_array(), ctx.row, ctx.col));
            v->value = std::move(one);
        }
        if (!lifted.empty()) return lifted_call(spec, std::move(args), lifted, ctx);
    }
    TAVRO_ASSIGN_OR_RETURN(CalcValue out, spec.func(ctx, args));
    // Whatever a function made is paid for: its array's cells or its text's bytes.
    TAVRO_RETURN_IF_ERROR(functions::charge_work(ctx, functions::value_work(out)));
    return out;
}

namespace {

// A rectangle of one sheet that an expression stands for as a reference: its sheet name (none:
// the formula's sheet) and its inclusive rows and columns.
struct Box {
    std::optional<std::string> sheet;
    uint32_t top = 0, bottom = 0;
    uint32_t left = 0, right = 0;
};

std::optional<Box> box_of(const ast::RefExpr& ref) {
    const ast::RefCore* core = nullptr;
    std::optional<std::string> sheet;
    if (const auto* l = std::get_if<ast::RefExpr::Local>(&ref.form)) {
        core = &l->core;
    } else if (const auto* sh = std::get_if<ast::RefExpr::Sheet>(&ref.form)) {
        core = &sh->core;
        sheet = sh->sheet;
    } else {
        return std::nullopt;
    }
    Box b{sheet};
    if (const auto* c = std::get_if<ast::RefCore::Cell>(&core->form)) {
        b.top = b.bottom = c->cell.row;
        b.left = b.right = c->cell.col;
    } else if (const auto* a = std::get_if<ast::RefCore::Area>(&core->form)) {
        b.top = std::min(a->first.row, a->last.row);
        b.bottom = std::max(a->first.row, a->last.row);
        b.left = std::min(a->first.col, a->last.col);
        b.right = std::max(a->first.col, a->last.col);
    } else if (const auto* w = std::get_if<ast::RefCore::Rows>(&core->form)) {
        b.top = w->first, b.bottom = w->last, b.left = 0, b.right = functions::LAST_COL;
    } else {
        const auto& k = std::get<ast::RefCore::Cols>(core->form);
        b.top = 0, b.bottom = functions::LAST_ROW, b.left = k.first, b.right = k.last;
    }
    return b;
}

ast::RefExpr ref_of(const Box& b) {
    ast::RefCore core;
    const auto cell = [](uint32_t row, uint32_t col) {
        ast::CellRef c;
        c.row = row;
        c.col = static_cast<uint16_t>(col);
        return c;
    };
    if (b.top == b.bottom && b.left == b.right) core.form = ast::RefCore::Cell{cell(b.top, b.left)};
    else core.form = ast::RefCore::Area{cell(b.top, b.left), cell(b.bottom, b.right)};
    if (b.sheet) return ast::RefExpr{ast::RefExpr::Sheet{*b.sheet, std::move(core)}};
    return ast::RefExpr{ast::RefExpr::Local{std::move(core)}};
}

std::expected<double, CalcError> number_of(const Expr& e, const EvalContext& ctx, uint32_t depth) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, eval_depth(e, ctx, depth));
    if (v.is_array()) {
        TAVRO_ASSIGN_OR_RETURN(v, implicit_intersect(v.as_array(), ctx.row, ctx.col));
    }
    return coerce::coerce_number(v);
}

// The reference an expression stands for, when it stands for one: a cell or area reference, a
// range `a:b` of two references on one sheet (the rectangle spanning both), INDEX of a
// reference (the cell, row or column it picks) and OFFSET (the moved and resized rectangle).
// Nothing for anything else; a failure where the expression is a reference that cannot be
// formed (#REF!) or an argument fails.
std::expected<std::optional<Box>, CalcError> reference_of(const Expr& e, const EvalContext& ctx, uint32_t depth) {
    if (depth > MAX_DEPTH) return std::unexpected(CalcError::Value);
    if (const auto* r = std::get_if<Expr::Ref>(&e.node)) return box_of(r->ref);
    if (const auto* g = std::get_if<Expr::Range>(&e.node)) {
        TAVRO_ASSIGN_OR_RETURN(const auto a, reference_of(*g->left, ctx, depth + 1));
        TAVRO_ASSIGN_OR_RETURN(const auto b, reference_of(*g->right, ctx, depth + 1));
        if (!a || !b || a->sheet != b->sheet) return std::unexpected(CalcError::Ref);
        return Box{a->sheet, std::min(a->top, b->top), std::max(a->bottom, b->bottom), std::min(a->left, b->left),
                   std::max(a->right, b->right)};
    }
    const auto* call = std::get_if<Expr::Call>(&e.node);
    if (!call || call->args.empty()) return std::nullopt;
    const bool index = call->name == "INDEX" && call->args.size() <= 3;
    const bool offset = call->name == "OFFSET" && call->args.size() >= 3 && call->args.size() <= 5;
    if (!index && !offset) return std::nullopt;
    TAVRO_ASSIGN_OR_RETURN(const auto base, reference_of(call->args[0], ctx, depth + 1));
    if (!base) return std::nullopt;
    const auto arg = [&](std::size_t i, double dflt) -> std::expected<double, CalcError> {
        if (i >= call->args.size() || std::holds_alternative<Expr::Missing>(call->args[i].node)) return dflt;
        TAVRO_ASSIGN_OR_RETURN(double x, number_of(call->args[i], ctx, depth + 1));
        return std::trunc(x);
    };
    Box b = *base;
    const double height = double{b.bottom} - b.top + 1, width = double{b.right} - b.left + 1;
    if (index) {
        // INDEX(reference, row, [column]): one number picks along a single row or column.
        TAVRO_ASSIGN_OR_RETURN(double row, arg(1, 0));
        TAVRO_ASSIGN_OR_RETURN(double col, arg(2, 0));
        if (call->args.size() == 2 && height == 1) std::swap(row, col);
        if (row < 0 || col < 0 || row > height || col > width) return std::unexpected(CalcError::Ref);
        if (row > 0) b.top = b.bottom = b.top + static_cast<uint32_t>(row) - 1;
        if (col > 0) b.left = b.right = b.left + static_cast<uint32_t>(col) - 1;
        return b;
    }
    // OFFSET(reference, rows, cols, [height], [width])
    TAVRO_ASSIGN_OR_RETURN(const double rows, arg(1, 0));
    TAVRO_ASSIGN_OR_RETURN(const double cols, arg(2, 0));
    TAVRO_ASSIGN_OR_RETURN(const double h, arg(3, height));
    TAVRO_ASSIGN_OR_RETURN(const double w, arg(4, width));
    const double top = b.top + rows, left = b.left + cols;
    if (h < 1 || w < 1 || top < 0 || left < 0 || top + h - 1 > functions::LAST_ROW ||
        left + w - 1 > functions::LAST_COL)
        return std::unexpected(CalcError::Ref);
    b.top = static_cast<uint32_t>(top), b.bottom = static_cast<uint32_t>(top + h - 1);
    b.left = static_cast<uint32_t>(left), b.right = static_cast<uint32_t>(left + w - 1);
    return b;
}

// The 3-D reference an argument stands for: First:Last!A1, or First:Last!A1:B2, which reads
// as the range operator between First:Last!A1 and B2.
std::optional<ast::RefExpr::Sheets3D> span_3d(const Expr& e) {
    if (const auto* r = std::get_if<Expr::Ref>(&e.node)) {
        if (const auto* s = std::get_if<ast::RefExpr::Sheets3D>(&r->ref.form)) return *s;
        return std::nullopt;
    }
    const auto* g = std::get_if<Expr::Range>(&e.node);
    if (!g) return std::nullopt;
    const auto* left = std::get_if<Expr::Ref>(&g->left->node);
    const auto* right = std::get_if<Expr::Ref>(&g->right->node);
    if (!left || !right) return std::nullopt;
    const auto* s = std::get_if<ast::RefExpr::Sheets3D>(&left->ref.form);
    const auto* l = std::get_if<ast::RefExpr::Local>(&right->ref.form);
    if (!s || !l) return std::nullopt;
    const auto* a = std::get_if<ast::RefCore::Cell>(&s->core.form);
    const auto* b = std::get_if<ast::RefCore::Cell>(&l->core.form);
    if (!a || !b) return std::nullopt;
    ast::RefCore::Area area;
    area.first = {std::min(a->cell.row, b->cell.row), std::min(a->cell.col, b->cell.col)};
    area.last = {std::max(a->cell.row, b->cell.row), std::max(a->cell.col, b->cell.col)};
    return ast::RefExpr::Sheets3D{s->first, s->last, ast::RefCore{area}};
}

}  // namespace

CalcResult call_function(const Expr::Call& call, const EvalContext& ctx, uint32_t depth) {
    TAVRO_ASSIGN_OR_RETURN(const FuncSpec* spec, find_function(call.name, call.args.size(), ctx));
    std::vector<FuncArg> args;
    args.reserve(call.args.size());
    if (spec->lazy) {
        for (const Expr& a : call.args) args.push_back(FuncArg{FuncArg::Expr{a}});
    } else {
        EvalContext in_array = ctx;
        in_array.array_context = true;
        for (std::size_t i = 0; i < call.args.size(); ++i) {
            const Expr& a = call.args[i];
            // A 3-D reference reaches the functions that accept one as the cells of every sheet
            // it spans; elsewhere it stays a reference the resolver refuses (#REF!).
            if (functions::accepts_3d(call.name)) {
                if (const auto span = span_3d(a)) {
                    auto v = functions::resolve_3d(ctx.resolver, *span);
                    args.push_back(FuncArg{FuncArg::Value{v ? std::move(*v) : CalcValue::error(v.error())}});
                    continue;
                }
            }
            if (const auto* r = std::get_if<Expr::Ref>(&a.node)) {
                args.push_back(FuncArg{FuncArg::Ref{r->ref}});
                continue;
            }
            // A range joining references is a reference too, and reaches the function as one.
            if (std::holds_alternative<Expr::Range>(a.node)) {
                auto box = reference_of(a, ctx, depth + 1);
                if (box && *box) {
                    args.push_back(FuncArg{FuncArg::Ref{ref_of(**box)}});
                    continue;
                }
            }
            // An array parameter evaluates its argument in array context.
            const bool array = spec->kind(i) == functions::ArgKind::ARRAY;
            auto v = eval_depth(a, array ? in_array : ctx, depth + 1);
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
            return as_saved(charged(ctx, ctx.resolver.resolve_ref(ctx.sheet, r.ref)));
        }
        // In a plain formula as saved in a file, outside array context, a range read as a value
        // is implicitly intersected with the formula's row or column.
        CalcResult as_saved(CalcResult v) const {
            if (!ctx.as_saved || ctx.array_context || !v || !v->is_array() || !v->as_array().placement()) return v;
            const value::ArrayValue& a = v->as_array();
            if (a.rows() * uint64_t{a.cols()} <= 1 && a.placement()->rows <= 1 && a.placement()->cols <= 1) return v;
            return implicit_intersect(a, ctx.row, ctx.col);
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
        CalcResult operator()(const Expr::Range& r) const {
            TAVRO_ASSIGN_OR_RETURN(const auto box, reference_of(Expr{r}, ctx, depth));
            if (!box) return std::unexpected(CalcError::Ref);
            return as_saved(charged(ctx, ctx.resolver.resolve_ref(ctx.sheet, ref_of(*box))));
        }
        CalcResult operator()(const Expr::Union&) const { return std::unexpected(CalcError::Ref); }
        CalcResult operator()(const Expr::Call& c) const { return call_function(c, ctx, depth); }
    };
    return std::visit(Visit{ctx, next, depth}, e.node);
}

}  // namespace tavro::turbo::calc::eval
