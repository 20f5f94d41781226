#include "turbo/calc/python_api/context_grid.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "text/ascii.hpp"
#include "text/hash.hpp"

namespace tavro::turbo::calc::python_api {

namespace {

using value::ArrayValue;
using value::CalcError;

constexpr uint32_t LAST_ROW = 1'048'575;
constexpr uint16_t LAST_COL = 16'383;
constexpr uint32_t STORED_COLS = 65'536;

}  // namespace

std::size_t ContextGrid::KeyHash::operator()(uint64_t key) const noexcept {
    char bytes[sizeof key];
    std::memcpy(bytes, &key, sizeof key);
    return text::SeededHash{}(std::string_view(bytes, sizeof bytes));
}

void ContextGrid::set(uint32_t row, uint32_t col, CalcValue v) {
    if (col >= STORED_COLS) return;
    cells_.insert_or_assign(key(row, col), std::move(v));
}

std::optional<CalcValue> ContextGrid::cell(uint32_t sheet, uint32_t row, uint32_t col) const {
    if (sheet != 0 || col >= STORED_COLS) return std::nullopt;
    const auto it = cells_.find(key(row, col));
    if (it == cells_.end()) return std::nullopt;
    return it->second;
}

std::optional<uint32_t> ContextGrid::sheet_index(std::string_view name) const {
    if (text::iequals_ascii(name, "sheet1")) return 0u;
    return std::nullopt;
}

CalcResult ContextGrid::resolve_ref(uint32_t sheet, const ast::RefExpr& ref) const {
    if (const auto* l = std::get_if<ast::RefExpr::Local>(&ref.form)) return resolve_core(sheet, l->core);
    if (const auto* s = std::get_if<ast::RefExpr::Sheet>(&ref.form)) {
        if (sheet_index(s->sheet)) return resolve_core(0, s->core);
        return std::unexpected(CalcError::Ref);
    }
    if (std::holds_alternative<ast::RefExpr::Name>(ref.form)) return std::unexpected(CalcError::Name);
    return std::unexpected(CalcError::Ref);
}

CalcResult ContextGrid::resolve_core(uint32_t sheet, const ast::RefCore& core) const {
    struct Visit {
        const ContextGrid& g;
        uint32_t sheet;
        CalcResult operator()(const ast::RefCore::Cell& c) const {
            auto v = g.cell(sheet, c.cell.row, c.cell.col);
            return v ? std::move(*v) : CalcValue::empty();
        }
        CalcResult operator()(const ast::RefCore::Area& a) const {
            if (a.last.row < a.first.row || a.last.col < a.first.col) return std::unexpected(CalcError::Value);
            return g.dense(sheet, {a.first.row, a.last.row}, {a.first.col, a.last.col});
        }
        CalcResult operator()(const ast::RefCore::Rows& r) const {
            if (r.last < r.first) return std::unexpected(CalcError::Value);
            return g.dense(sheet, {r.first, r.last}, {0, LAST_COL});
        }
        CalcResult operator()(const ast::RefCore::Cols& c) const {
            if (c.last < c.first) return std::unexpected(CalcError::Value);
            return g.dense(sheet, {0, LAST_ROW}, {c.first, c.last});
        }
    };
    return std::visit(Visit{*this, sheet}, core.form);
}

CalcResult ContextGrid::dense(uint32_t sheet, Span<uint32_t> rows, Span<uint16_t> cols) const {
    if (rows.last < rows.first || cols.last < cols.first) return std::unexpected(CalcError::Value);
    const uint64_t nr = uint64_t{rows.last} - rows.first + 1;
    const uint64_t nc = uint64_t{cols.last} - cols.first + 1;
    // Both counts fit 32 bits; the cap is checked before anything is allocated.
    if (nr > UINT32_MAX || !ArrayValue::fits(nr, nc)) return std::unexpected(CalcError::Value);
    TAVRO_ASSIGN_OR_RETURN(std::vector<CalcValue> cells, CalcValue::from_elem(CalcValue::empty(), nr * nc));
    if (sheet == 0) {
        // Walk whichever is smaller: the stored cells or the rectangle.
        if (cells_.size() < cells.size()) {
            for (const auto& [k, v] : cells_) {
                const uint32_t r = static_cast<uint32_t>(k >> 32);
                const uint32_t c = static_cast<uint32_t>(k & 0xFFFF'FFFFu);
                if (r >= rows.first && r <= rows.last && c >= cols.first && c <= cols.last)
                    cells[(uint64_t{r} - rows.first) * nc + (c - cols.first)] = v;
            }
        } else {
            for (uint64_t i = 0; i < nr; ++i)
                for (uint64_t j = 0; j < nc; ++j)
                    if (auto v = cell(0, static_cast<uint32_t>(rows.first + i), static_cast<uint32_t>(cols.first + j)))
                        cells[i * nc + j] = std::move(*v);
        }
    }
    TAVRO_ASSIGN_OR_RETURN(ArrayValue grid,
                           ArrayValue::make(static_cast<uint32_t>(nr), static_cast<uint32_t>(nc), std::move(cells)));
    grid.place({rows.first, cols.first, static_cast<uint32_t>(nr), static_cast<uint32_t>(nc)});
    return CalcValue::array(std::move(grid));
}

}  // namespace tavro::turbo::calc::python_api
