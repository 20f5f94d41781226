#include "turbo/calc/python_api/context_grid.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "text/ascii.hpp"
#include "text/hash.hpp"

namespace tavro::turbo::calc::python_api {

namespace {

using value::CalcError;

using functions::STORED_COLS;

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

CalcResult ContextGrid::dense(uint32_t sheet, Span<uint32_t> rows, Span<uint16_t> cols) const {
    if (rows.last < rows.first || cols.last < cols.first) return std::unexpected(CalcError::Value);
    const uint64_t nr = uint64_t{rows.last} - rows.first + 1;
    const uint64_t nc = uint64_t{cols.last} - cols.first + 1;
    TAVRO_ASSIGN_OR_RETURN(functions::AreaBuilder area, functions::AreaBuilder::start(rows.first, cols.first, nr, nc));
    if (sheet == 0) {
        // Walk whichever is smaller: the stored cells or the rectangle.
        if (cells_.size() < nr * nc) {
            for (const auto& [k, v] : cells_) area.set(static_cast<uint32_t>(k >> 32), static_cast<uint32_t>(k & 0xFFFF'FFFFu), v);
        } else {
            for (uint32_t r = rows.first; r <= area.last_row(); ++r)
                for (uint32_t c = cols.first; c <= area.last_col(); ++c)
                    if (auto v = cell(0, r, c)) area.set(r, c, std::move(*v));
        }
    }
    return std::move(area).finish({rows.first, cols.first, static_cast<uint32_t>(nr), static_cast<uint32_t>(nc)});
}

}  // namespace tavro::turbo::calc::python_api
