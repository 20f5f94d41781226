// Any bytes through the formula lexer, the reference readers and the parser. None may crash,
// hang or recurse without bound; the checks below catch wrong results the sanitizers cannot see:
// tokens in order and in bounds, error spans in bounds, normalised references that read back
// to themselves, and parse trees whose printed form parses back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "turbo/calc/lexer/lexer.hpp"
#include "turbo/calc/parser/classify.hpp"
#include "turbo/calc/parser/parser.hpp"
#include "turbo/calc/parser/print.hpp"
#include "turbo/calc/refs/a1.hpp"

using namespace tavro::turbo::calc;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
// Whether every call name of the tree reads back as itself: one name run that keeps no
// compatibility prefix to drop (names are trimmed and may lose a prefix, or become empty).
bool names_print_back(const ast::Expr& e) {
    if (const auto* c = std::get_if<ast::Expr::Call>(&e.node)) {
        auto toks = lexer::tokenize(c->name);
        if (c->name.empty() || c->name.starts_with("_XL") || c->name.front() == '=' || !toks || toks->size() != 1 ||
            (*toks)[0].kind != lexer::TokenKind::Ident || (*toks)[0].end != c->name.size() ||
            (*toks)[0].start != 0)
            return false;
        for (const auto& a : c->args)
            if (!names_print_back(a)) return false;
        return true;
    }
    if (const auto* u = std::get_if<ast::Expr::Unary>(&e.node)) return names_print_back(*u->operand);
    if (const auto* p = std::get_if<ast::Expr::Percent>(&e.node)) return names_print_back(*p->operand);
    if (const auto* b = std::get_if<ast::Expr::Binary>(&e.node)) return names_print_back(*b->left) && names_print_back(*b->right);
    if (const auto* c = std::get_if<ast::Expr::Chain>(&e.node)) {
        for (const auto& o : c->operands)
            if (!names_print_back(o)) return false;
    }
    if (const auto* r = std::get_if<ast::Expr::Range>(&e.node)) return names_print_back(*r->left) && names_print_back(*r->right);
    if (const auto* u = std::get_if<ast::Expr::Union>(&e.node)) {
        for (const auto& i : u->items)
            if (!names_print_back(i)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto toks = lexer::tokenize(text)) {
        size_t prev_end = 0;
        for (const auto& t : *toks) {
            check(t.start >= prev_end && t.start < t.end && t.end <= size);
            check(static_cast<uint8_t>(t.kind) <= static_cast<uint8_t>(lexer::TokenKind::Space));
            prev_end = t.end;
        }
    } else {
        check(toks.error().start <= toks.error().end && toks.error().end <= size);
    }

    const refs::A1Parse a = refs::parse_a1(text);
    if (const auto* r = std::get_if<refs::A1Parse::Ref>(&a.form)) {
        const std::string back = refs::core_to_a1(r->core);
        check(refs::parse_a1(back) == a);
    }
    (void)parser::classify_reference(text);

    auto e = parser::parse_formula(text);
    if (!e) {
        const auto& err = e.error();
        check(!err.message.empty() && err.start <= err.end && err.end <= size);
        return 0;
    }
    const std::string printed = parser::to_formula(*e);
    check(parser::to_formula(e->clone()) == printed);
    // External book references and table references keep free text that is not re-quoted, and
    // compatibility prefixes of function names are dropped: those forms need not read back.
    if (printed.find('[') == std::string::npos && names_print_back(*e)) {
        // Full parenthesising can nest the text deeper than the tree (a left-leaning chain of
        // n additions prints with n open parentheses), so only the nesting cap may refuse it.
        auto again = parser::parse_formula(printed);
        if (again) check(parser::to_formula(*again) == printed);
        else check(again.error().message == "formula nested too deeply");
    }
    return 0;
}
