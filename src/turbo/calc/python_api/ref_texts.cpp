#include "turbo/calc/python_api/ref_texts.hpp"

#include <algorithm>

#include "turbo/calc/refs/a1.hpp"

namespace tavro::turbo::calc::python_api {

namespace {

std::string bare_cell(const ast::CellRef& c) { return refs::cell_to_a1(ast::CellRef{c.row, c.col, false, false}); }

std::string core_text(const ast::RefCore& core) {
    if (const auto* c = std::get_if<ast::RefCore::Cell>(&core.form)) return bare_cell(c->cell);
    if (const auto* a = std::get_if<ast::RefCore::Area>(&core.form)) {
        std::string first = bare_cell(a->first), last = bare_cell(a->last);
        return first == last ? first : first + ":" + last;
    }
    return refs::core_to_a1(core);  // whole rows and columns carry no "$"
}

std::string with_prefix(const std::string& prefix, const std::string& text) { return prefix + "!" + text; }

void push_ref(const ast::RefExpr& ref, std::vector<std::string>& out) {
    using R = ast::RefExpr;
    if (const auto* l = std::get_if<R::Local>(&ref.form)) out.push_back(core_text(l->core));
    else if (const auto* s = std::get_if<R::Sheet>(&ref.form)) out.push_back(with_prefix(s->sheet, core_text(s->core)));
    else if (const auto* s3 = std::get_if<R::Sheets3D>(&ref.form))
        out.push_back(with_prefix(s3->first + ":" + s3->last, core_text(s3->core)));
    else if (const auto* n = std::get_if<R::Name>(&ref.form)) out.push_back(n->sheet ? with_prefix(*n->sheet, n->name) : n->name);
    else if (const auto* t = std::get_if<R::Structured>(&ref.form)) out.push_back("#" + t->table);
    else {
        const auto& e = std::get<R::External>(ref.form);
        out.push_back("[" + e.book + "]" + e.reference);
    }
}

// Depth first, left to right; the parser bounds the tree's height, so the recursion is bounded.
void walk(const ast::Expr& e, std::vector<std::string>& out) {
    using E = ast::Expr;
    struct Visit {
        std::vector<std::string>& out;
        void operator()(const E::Literal&) const {}
        void operator()(const E::Missing&) const {}
        void operator()(const E::Ref& r) const { push_ref(r.ref, out); }
        void operator()(const E::Unary& u) const { walk(*u.operand, out); }
        void operator()(const E::Percent& p) const { walk(*p.operand, out); }
        void operator()(const E::Binary& b) const {
            walk(*b.left, out);
            walk(*b.right, out);
        }
        void operator()(const E::Chain& c) const {
            for (const E& x : c.operands) walk(x, out);
        }
        void operator()(const E::Range& r) const {
            walk(*r.left, out);
            walk(*r.right, out);
        }
        void operator()(const E::Union& u) const {
            for (const E& x : u.items) walk(x, out);
        }
        void operator()(const E::Call& c) const {
            for (const E& x : c.args) walk(x, out);
        }
    };
    std::visit(Visit{out}, e.node);
}

}  // namespace

std::vector<std::string> reference_texts(const ast::Expr& tree) {
    std::vector<std::string> out;
    walk(tree, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace tavro::turbo::calc::python_api
