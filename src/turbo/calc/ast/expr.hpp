#pragma once
// The syntax tree of a parsed formula.
//
// Every node owns its children: no sharing, no back links. Copying a tree copies every node
// (Text and Array literals share their payload, as values always do). The parser never builds
// a tree more than MAX_NESTING levels high, so code that walks a parsed tree recursively has
// a fixed bound on its depth: real nesting (groups, arguments, signs) is capped, and a run of
// operators of one precedence is one flat Chain node, however long.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "turbo/calc/ast/ref.hpp"
#include "turbo/calc/value/value.hpp"

namespace tavro::turbo::calc::ast {

// Highest tree (and deepest parser recursion) a formula may have; the evaluator's nesting
// limit is the same, so every tree the parser accepts is one the evaluator can walk.
inline constexpr uint32_t MAX_NESTING = 256;

enum class UnaryOp : uint8_t { Plus = 0, Minus = 1, Implicit = 2 };  // "+", "-", "@"

enum class BinaryOp : uint8_t { Add = 0, Sub, Mul, Div, Pow, Concat, Eq, Ne, Gt, Ge, Lt, Le };

// The operator's text: "+", "-", "*", "/", "^", "&", "=", "<>", ">", ">=", "<", "<=".
const char* binary_op_text(BinaryOp op) noexcept;

// An owned child node that copies deeply.
template <class T>
class Box {
public:
    explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    const T& operator*() const noexcept { return *p_; }
    const T* operator->() const noexcept { return p_.get(); }
    T& operator*() noexcept { return *p_; }
    T* operator->() noexcept { return p_.get(); }

private:
    std::unique_ptr<T> p_;
};

// The name of the call of a lambda where it is written; no typed name holds a space.
inline constexpr const char* CALL_LAMBDA = "LAMBDA CALL";

struct Expr {
    // Number, text, TRUE/FALSE and error literals; array constants; #REF! for a reference
    // that lies off the grid.
    struct Literal {
        value::CalcValue value;
    };
    // An omitted argument of a call: F(,1).
    struct Missing {};
    struct Ref {
        RefExpr ref;
    };
    struct Unary {
        UnaryOp op;
        Box<Expr> operand;
    };
    struct Percent {
        Box<Expr> operand;
    };
    struct Binary {
        BinaryOp op;
        Box<Expr> left;
        Box<Expr> right;
    };
    // Two or more operators of one precedence in a row, applied left to right: 1+2-3 is
    // (1+2)-3. A chain is one level of the tree however long it is, so A1+A2+...+A5000 stays
    // flat and nothing that walks the tree recurses along it. operands.size() is
    // ops.size() + 1, at least 3 (a single operator is a Binary node).
    struct Chain {
        std::vector<BinaryOp> ops;
        std::vector<Expr> operands;
    };
    // ":" between operands that do not form one static reference (A1:B2:C3, rate:tax), or,
    // with `intersect`, the intersection operator (a space: A1:C3 B2:D4). Both stand for a
    // reference built from the references their operands stand for, and depend on both.
    struct Range {
        Box<Expr> left;
        Box<Expr> right;
        bool intersect = false;
    };
    // A parenthesised comma list of two or more items: (A1,B1).
    struct Union {
        std::vector<Expr> items;
    };
    // Name trimmed, upper-cased, with any _xlfn. / _xlws. prefix removed. A lambda called where
    // it is written, LAMBDA(x,x*2)(21), is a Call named CALL_LAMBDA whose first argument is the
    // LAMBDA call and whose others are the arguments it is called with.
    struct Call {
        std::string name;
        std::vector<Expr> args;
    };

    std::variant<Literal, Missing, Ref, Unary, Percent, Binary, Chain, Range, Union, Call> node;

    Expr clone() const { return *this; }
};

}  // namespace tavro::turbo::calc::ast
