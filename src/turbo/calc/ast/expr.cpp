#include "turbo/calc/ast/expr.hpp"

#include <algorithm>

namespace tavro::turbo::calc::ast {

const char* binary_op_text(BinaryOp op) noexcept {
    static constexpr const char* TEXTS[] = {"+", "-", "*", "/", "^", "&", "=", "<>", ">", ">=", "<", "<="};
    const auto i = static_cast<size_t>(op);
    return i < std::size(TEXTS) ? TEXTS[i] : "?";
}

void Arena::grow(size_t size) {
    // Chunks double from a few nodes' worth, so a small batch takes little and a large one few
    // allocations; a node larger than a chunk gets one of its own size.
    constexpr size_t FIRST = 4096, LARGEST = 64 * 1024;
    const size_t next = chunks_.empty() ? FIRST : std::min(LARGEST, room_ * 2);
    room_ = std::max(next, size);
    chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(room_));
    used_ = 0;
}

namespace {

List<Expr> copy_list(const List<Expr>& from, Arena& arena) {
    List<Expr> out{ArenaAllocator<Expr>(&arena)};
    out.reserve(from.size());
    for (const Expr& x : from) out.push_back(copy_into(x, arena));
    return out;
}

Box<Expr> box_copy(const Box<Expr>& from, Arena& arena) {
    return Box<Expr>(arena, [&] { return copy_into(*from, arena); });
}

}  // namespace

Expr copy_into(const Expr& e, Arena& arena) {
    return std::visit(
        [&](const auto& n) -> Expr {
            using N = std::remove_cvref_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Expr::Unary>) {
                return Expr{Expr::Unary{n.op, box_copy(n.operand, arena)}};
            } else if constexpr (std::is_same_v<N, Expr::Percent>) {
                return Expr{Expr::Percent{box_copy(n.operand, arena)}};
            } else if constexpr (std::is_same_v<N, Expr::Binary>) {
                return Expr{Expr::Binary{n.op, box_copy(n.left, arena), box_copy(n.right, arena)}};
            } else if constexpr (std::is_same_v<N, Expr::Range>) {
                return Expr{Expr::Range{box_copy(n.left, arena), box_copy(n.right, arena), n.intersect}};
            } else if constexpr (std::is_same_v<N, Expr::Chain>) {
                List<BinaryOp> ops(n.ops.begin(), n.ops.end(), ArenaAllocator<BinaryOp>(&arena));
                return Expr{Expr::Chain{std::move(ops), copy_list(n.operands, arena)}};
            } else if constexpr (std::is_same_v<N, Expr::Union>) {
                return Expr{Expr::Union{copy_list(n.items, arena)}};
            } else if constexpr (std::is_same_v<N, Expr::Call>) {
                return Expr{Expr::Call{n.name, copy_list(n.args, arena)}};
            } else {
                return Expr{n};  // no boxed children
            }
        },
        e.node);
}

}  // namespace tavro::turbo::calc::ast
