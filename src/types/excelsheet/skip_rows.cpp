#include "types/excelsheet/skip_rows.hpp"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "text/hash.hpp"

namespace tavro::types::excelsheet {

namespace {
std::unexpected<error::TavroError> invalid(std::string text) {
    return error::fail(error::kind::InvalidParameters{std::move(text)});
}
}  // namespace

std::size_t SeededRowHash::operator()(uint64_t row) const noexcept {
    char bytes[sizeof row];
    std::memcpy(bytes, &row, sizeof row);
    return text::SeededHash{}(std::string_view(bytes, sizeof bytes));
}

Result<SkipRows> SkipRows::count(uint64_t n) {
    if (n > GRID_ROW_COUNT)
        return invalid(fmt::format("skip_rows {} is more than the {} rows a sheet can have", n, GRID_ROW_COUNT));
    return SkipRows{Count{n}};
}

Result<SkipRows> SkipRows::rows(std::span<const uint64_t> rows) {
    Rows set;
    set.rows.reserve(rows.size());
    for (uint64_t r : rows) {
        if (r >= GRID_ROW_COUNT)
            return invalid(fmt::format("skip_rows row {} is beyond the {} rows a sheet can have", r, GRID_ROW_COUNT));
        set.rows.insert(r);
    }
    return SkipRows{std::move(set)};
}

SkipRows SkipRows::callable(Predicate predicate) { return SkipRows{Callable{std::move(predicate)}}; }

uint64_t SkipRows::count_or_zero() const {
    if (const auto* c = std::get_if<Count>(&value)) return c->n;
    return 0;
}

Result<bool> SkipRows::should_skip_row(uint64_t row) const {
    if (std::holds_alternative<Unset>(value)) return false;
    if (const auto* c = std::get_if<Count>(&value)) return row < c->n;
    if (const auto* s = std::get_if<Rows>(&value)) return s->rows.contains(row);
    const auto& predicate = std::get<Callable>(value).predicate;
    if (!predicate) return invalid(fmt::format("Error calling skip_rows function for row {}: no function given", row));
    const PredicateOutcome outcome = predicate(row);
    if (const auto* r = std::get_if<PredicateRaised>(&outcome))
        return invalid(fmt::format("Error calling skip_rows function for row {}: {}", row, r->error));
    if (const auto* nb = std::get_if<PredicateNotBool>(&outcome))
        return invalid(fmt::format("skip_rows callable must return bool, got error: {}", nb->error));
    return std::get<bool>(outcome);
}

Result<uint64_t> data_row_offset(const std::optional<uint64_t>& header_row, const SkipRows& skip_rows) {
    uint64_t offset = 0;
    if (header_row) {
        if (*header_row >= GRID_ROW_COUNT)
            return invalid(fmt::format("header_row {} is beyond the {} rows a sheet can have", *header_row, GRID_ROW_COUNT));
        offset = *header_row + 1;
    }
    // Both terms are at most the grid's row count, so the sum cannot wrap; it may still pass the
    // grid, which the caller reports against the range's real height.
    const uint64_t count = skip_rows.count_or_zero();
    if (count > GRID_ROW_COUNT)
        return invalid(fmt::format("skip_rows {} is more than the {} rows a sheet can have", count, GRID_ROW_COUNT));
    return offset + count;
}

}  // namespace tavro::types::excelsheet
