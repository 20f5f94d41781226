#include "data/sheet_data.hpp"

#include "base/result.hpp"
#include "types/dtype/dtype.hpp"

namespace tavro::data {

size_t height_without_tail_whitespace(const core::Range& range) {
    if (range.empty()) return 0;
    const auto* shared = range.shared_strings().get();
    // Entries are in row-major order: the last one with content gives the height, and a sheet
    // without trailing blank rows costs one look.
    const auto& entries = range.entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->row == 0) break;
        const auto text = types::dtype::cell_text(it->value, shared);
        if (!text || !types::dtype::is_all_whitespace(*text)) return size_t{it->row} + 1;
    }
    return 1;
}

size_t RowSelector::count() const {
    if (const auto* r = std::get_if<Range>(&sel_)) return r->end > r->start ? r->end - r->start : 0;
    return std::get<List>(sel_).rows.size();
}

std::vector<size_t> RowSelector::iter() const {
    std::vector<size_t> out;
    out.reserve(count());
    for_each([&](size_t row) { out.push_back(row); });
    return out;
}

error::Result<RowSelector> generate_row_selector(const SkipRows& skip, size_t start_row, size_t end_row) {
    using types::excelsheet::SkipRows;
    if (std::holds_alternative<SkipRows::Unset>(skip.value) || std::holds_alternative<SkipRows::Count>(skip.value))
        return RowSelector(RowSelector::Range{start_row, end_row});
    RowSelector::List kept;
    for (size_t row = start_row; row < end_row; ++row) {
        TAVRO_ASSIGN_OR_RETURN(const bool drop, skip.should_skip_row(row - start_row));
        if (!drop) kept.rows.push_back(row);
    }
    return RowSelector(std::move(kept));
}

}  // namespace tavro::data
