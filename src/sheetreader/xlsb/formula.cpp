#include "sheetreader/xlsb/formula.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "grid/cell.hpp"
#include "sheetreader/core/binary.hpp"
#include "sheetreader/core/formula_text.hpp"
#include "text/number.hpp"

namespace tavro::sheetreader::xlsb {

namespace {

// A formula longer than this is no formula a user typed (the application's own limit is far
// lower); the cap keeps hostile token streams from building ever longer texts.
constexpr size_t MAX_TEXT = 16 * 1024;
constexpr size_t MAX_TOKENS = 64 * 1024;


// The user-defined-function slot: the function's name is its first argument.
constexpr uint16_t USER_FUNCTION = 255;

// Whole columns and rows: the area spans the grid with the spanning coordinate absolute.
constexpr core::AreaRule AREA_RULE{MAX_ROW, MAX_COL, true};

// A cell of a token: the row, then the column with its relative-row (0x8000) and relative-column
// (0x4000) flags.
grid::Cell make_loc(uint32_t row, uint16_t col) {
    return grid::Cell{row, uint32_t{col} & 0x3FFFu, (col & 0x8000u) == 0, (col & 0x4000u) == 0};
}

}  // namespace

core::Result<std::string> decompile(std::span<const uint8_t> tokens, std::span<const uint8_t> /*extra*/,
                                    const FormulaContext& ctx) {
    if (tokens.size() > MAX_TOKENS) return core::fail("xlsb formula too long");
    Cursor c(tokens);
    std::vector<std::string> stack;
    auto cut = [] { return core::fail("xlsb formula token cut short"); };
    auto unbalanced = [] { return core::fail("xlsb formula does not balance"); };

    // The "Sheet!" prefix of a 3-D reference, from the table entry `ixti`.
    auto sheet_prefix = [&](uint16_t ixti) -> core::Result<std::string> {
        if (!ctx.extern_sheets || ixti >= ctx.extern_sheets->size())
            return core::fail(fmt::format("xlsb formula refers to sheet range {} of none", ixti));
        const ExternSheet& x = (*ctx.extern_sheets)[ixti];
        const std::vector<std::string>* names = ctx.sheet_names;
        std::string book;
        if (ctx.books && x.book < ctx.books->size() && !(*ctx.books)[x.book].self) {
            names = &(*ctx.books)[x.book].sheets;
            size_t external = 0;  // external books are numbered from 1 in book order
            for (uint32_t i = 0; i <= x.book; ++i) external += (*ctx.books)[i].self ? 0 : 1;
            book = fmt::format("[{}]", external);
        }
        auto sheet = [&](int32_t i) -> std::optional<std::string> {
            if (!names || i < 0 || static_cast<size_t>(i) >= names->size()) return std::nullopt;
            return (*names)[static_cast<size_t>(i)];
        };
        if (x.first == -2) return book.empty() ? std::string{} : book + "!";  // the workbook itself
        auto first = sheet(x.first);
        auto last = sheet(x.last);
        if (!first || !last) return std::string("#REF!");
        return core::sheet_prefix(book, *first, *last);
    };
    // A cell (row, column) and an area (rows, then columns) as the reference tokens store them.
    auto read_cell = [&]() -> std::optional<grid::Cell> {
        auto row = c.u32();
        auto col = row ? c.u16() : std::nullopt;
        if (!col) return std::nullopt;
        return make_loc(*row, *col);
    };
    auto read_area = [&]() -> std::optional<std::string> {
        auto r1 = c.u32();
        auto r2 = r1 ? c.u32() : std::nullopt;
        auto c1 = r2 ? c.u16() : std::nullopt;
        auto c2 = c1 ? c.u16() : std::nullopt;
        if (!c2) return std::nullopt;
        return core::token_area(make_loc(*r1, *c1), make_loc(*r2, *c2), AREA_RULE);
    };
    auto push = [&](std::string s) -> core::Result<void> {
        if (s.size() > MAX_TEXT) return core::fail("xlsb formula text too long");
        stack.push_back(std::move(s));
        return {};
    };
    auto pop_args = [&](size_t n) -> std::optional<std::vector<std::string>> {
        if (n > stack.size()) return std::nullopt;
        std::vector<std::string> args(std::make_move_iterator(stack.end() - static_cast<ptrdiff_t>(n)),
                                      std::make_move_iterator(stack.end()));
        stack.resize(stack.size() - n);
        return args;
    };
    auto call = [&](std::string_view name, std::vector<std::string> args) -> core::Result<void> {
        std::string s(name);
        s.push_back('(');
        for (size_t i = 0; i < args.size(); ++i) {
            if (i) s.push_back(',');
            s += args[i];
        }
        s.push_back(')');
        return push(std::move(s));
    };

    static constexpr std::array<std::string_view, 16> BINARY = {"", "", "", "+", "-", "*", "/", "^",
                                                               "&", "<", "<=", "=", ">=", ">", "<>", " "};
    while (c.remaining() > 0) {
        const uint8_t ptg = *c.u8();
        if (ptg >= 0x03 && ptg <= 0x11) {
            auto args = pop_args(2);
            if (!args) return unbalanced();
            const std::string_view op = ptg == 0x10 ? std::string_view(",") : ptg == 0x11 ? std::string_view(":") : BINARY[ptg];
            TAVRO_RETURN_IF_ERROR(push((*args)[0] + std::string(op) + (*args)[1]));
            continue;
        }
        switch (ptg) {
            case 0x12:
            case 0x13:
            case 0x14:
            case 0x15: {
                if (stack.empty()) return unbalanced();
                std::string& top = stack.back();
                std::string s = ptg == 0x12 ? "+" + top : ptg == 0x13 ? "-" + top : ptg == 0x14 ? top + "%" : "(" + top + ")";
                stack.pop_back();
                TAVRO_RETURN_IF_ERROR(push(std::move(s)));
                break;
            }
            case 0x16: TAVRO_RETURN_IF_ERROR(push("")); break;
            case 0x17: {
                auto n = c.u16();
                auto s = n ? c.utf16(*n) : std::nullopt;
                if (!s) return cut();
                TAVRO_RETURN_IF_ERROR(push(core::token_string(*s)));
                break;
            }
            case 0x19: {
                auto kind = c.u8();
                if (!kind) return cut();
                if (*kind & 0x04) {  // CHOOSE's jump table: a count, then count + 1 offsets
                    auto n = c.u16();
                    if (!n || !c.skip((size_t{*n} + 1) * 2)) return cut();
                    break;
                }
                if (!c.skip(2)) return cut();
                if (*kind & 0x10) {  // SUM of one argument
                    auto args = pop_args(1);
                    if (!args) return unbalanced();
                    TAVRO_RETURN_IF_ERROR(call("SUM", std::move(*args)));
                }
                break;
            }
            case 0x1C: {
                auto e = c.u8();
                if (!e) return cut();
                TAVRO_RETURN_IF_ERROR(push(std::string(core::error_text(core::error_from_byte(*e)))));
                break;
            }
            case 0x1D: {
                auto b = c.u8();
                if (!b) return cut();
                TAVRO_RETURN_IF_ERROR(push(*b ? "TRUE" : "FALSE"));
                break;
            }
            case 0x1E: {
                auto n = c.u16();
                if (!n) return cut();
                TAVRO_RETURN_IF_ERROR(push(std::to_string(*n)));
                break;
            }
            case 0x1F: {
                auto d = c.f64();
                if (!d) return cut();
                TAVRO_RETURN_IF_ERROR(push(core::token_number(*d)));
                break;
            }
            default: {
                if (ptg < 0x20 || ptg > 0x7F) return core::fail(fmt::format("xlsb formula token 0x{:02X} not supported", ptg));
                // Reference-class tokens: the class sits in bits 5-6, the kind in the low five.
                const uint8_t base = (ptg & 0x1F) | 0x20;
                switch (base) {
                    case 0x21: {
                        auto id = c.u16();
                        if (!id) return cut();
                        const core::BuiltinFunction* f = core::builtin_function(*id);
                        if (!f || f->arity < 0) return core::fail(fmt::format("xlsb formula function {} not known", *id));
                        auto args = pop_args(static_cast<size_t>(f->arity));
                        if (!args) return unbalanced();
                        TAVRO_RETURN_IF_ERROR(call(f->name, std::move(*args)));
                        break;
                    }
                    case 0x22: {
                        auto n = c.u8();
                        auto tab = n ? c.u16() : std::nullopt;
                        if (!tab) return cut();
                        const uint16_t id = *tab & 0x7FFFu;
                        auto args = pop_args(*n & 0x7Fu);
                        if (!args) return unbalanced();
                        if (id == USER_FUNCTION) {
                            if (args->empty()) return unbalanced();
                            std::string name = std::move(args->front());
                            args->erase(args->begin());
                            for (std::string_view prefix : {"_xlfn._xlws.", "_xlfn.", "_xlws."})
                                if (name.starts_with(prefix)) {
                                    name.erase(0, prefix.size());
                                    break;
                                }
                            TAVRO_RETURN_IF_ERROR(call(name, std::move(*args)));
                            break;
                        }
                        const core::BuiltinFunction* f = core::builtin_function(id);
                        if (!f) return core::fail(fmt::format("xlsb formula function {} not known", id));
                        TAVRO_RETURN_IF_ERROR(call(f->name, std::move(*args)));
                        break;
                    }
                    case 0x23: {
                        auto i = c.u32();
                        if (!i) return cut();
                        if (!ctx.names || *i == 0 || *i > ctx.names->size())
                            return core::fail(fmt::format("xlsb formula refers to name {} of none", *i));
                        TAVRO_RETURN_IF_ERROR(push((*ctx.names)[*i - 1].name));
                        break;
                    }
                    case 0x24:
                    case 0x2C: {
                        auto cell = read_cell();
                        if (!cell) return cut();
                        TAVRO_RETURN_IF_ERROR(push(grid::a1(*cell)));
                        break;
                    }
                    case 0x25:
                    case 0x2D: {
                        auto area = read_area();
                        if (!area) return cut();
                        TAVRO_RETURN_IF_ERROR(push(std::move(*area)));
                        break;
                    }
                    case 0x26:
                    case 0x27:
                    case 0x28:  // a sub-expression's cached area follows later; the tokens follow here
                        if (!c.skip(6)) return cut();
                        break;
                    case 0x29:
                        if (!c.skip(2)) return cut();
                        break;
                    case 0x2A:
                        if (!c.skip(6)) return cut();
                        TAVRO_RETURN_IF_ERROR(push("#REF!"));
                        break;
                    case 0x2B:
                        if (!c.skip(12)) return cut();
                        TAVRO_RETURN_IF_ERROR(push("#REF!"));
                        break;
                    case 0x39: {
                        auto ixti = c.u16();
                        auto i = ixti ? c.u32() : std::nullopt;
                        if (!i) return cut();
                        // A name of this workbook through the table, or an external one we cannot name.
                        if (ctx.extern_sheets && *ixti < ctx.extern_sheets->size() && ctx.books &&
                            (*ctx.extern_sheets)[*ixti].book < ctx.books->size() &&
                            (*ctx.books)[(*ctx.extern_sheets)[*ixti].book].self && ctx.names && *i >= 1 &&
                            *i <= ctx.names->size()) {
                            TAVRO_RETURN_IF_ERROR(push((*ctx.names)[*i - 1].name));
                            break;
                        }
                        return core::fail("xlsb formula refers to an external name");
                    }
                    case 0x3A:
                    case 0x3C: {
                        auto ixti = c.u16();
                        auto cell = ixti ? read_cell() : std::nullopt;
                        if (!cell) return cut();
                        TAVRO_ASSIGN_OR_RETURN(std::string s, sheet_prefix(*ixti));
                        s += base == 0x3C ? std::string("#REF!") : grid::a1(*cell);
                        TAVRO_RETURN_IF_ERROR(push(std::move(s)));
                        break;
                    }
                    case 0x3B:
                    case 0x3D: {
                        auto ixti = c.u16();
                        auto area = ixti ? read_area() : std::nullopt;
                        if (!area) return cut();
                        TAVRO_ASSIGN_OR_RETURN(std::string s, sheet_prefix(*ixti));
                        s += base == 0x3D ? std::string("#REF!") : *area;
                        TAVRO_RETURN_IF_ERROR(push(std::move(s)));
                        break;
                    }
                    default: return core::fail(fmt::format("xlsb formula token 0x{:02X} not supported", ptg));
                }
            }
        }
    }
    if (stack.size() != 1) return unbalanced();
    return std::move(stack.front());
}

}  // namespace tavro::sheetreader::xlsb
