#include "turbo/calc/ast/expr.hpp"

namespace tavro::turbo::calc::ast {

const char* binary_op_text(BinaryOp op) noexcept {
    static constexpr const char* TEXTS[] = {"+", "-", "*", "/", "^", "&", "=", "<>", ">", ">=", "<", "<="};
    const auto i = static_cast<size_t>(op);
    return i < std::size(TEXTS) ? TEXTS[i] : "?";
}

}  // namespace tavro::turbo::calc::ast
