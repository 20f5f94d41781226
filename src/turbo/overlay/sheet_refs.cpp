#include "turbo/overlay/sheet_refs.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "grid/cell.hpp"
#include "pool/pool.hpp"
#include "text/number.hpp"
#include "turbo/structural/a1.hpp"

namespace tavro::turbo::overlay {

namespace xs = structural;

namespace {

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return xs::is_xml_space(static_cast<uint8_t>(c)); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

}  // namespace

error::Result<uint32_t> row_number(const xs::Markup& tag, uint32_t previous) {
    uint64_t number = uint64_t{previous} + 1;
    if (const auto r = xs::attr_raw(tag.attrs, "r")) {
        // A value that is not a decimal number is read as missing; a number must be on the grid
        // (one too long for 64 bits is past it).
        const std::string_view text = trim(as_text(*r));
        const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            number = text::parse_int<uint64_t>(digits).value_or(uint64_t{xs::GRID_ROWS} + 1);
    }
    if (number == 0 || number > xs::GRID_ROWS)
        return error::fail(error::TurboError::Format(fmt::format("row number {} is off the grid", number)));
    return static_cast<uint32_t>(number);
}

error::Result<uint32_t> cell_column(const xs::Markup& tag, uint32_t next_col, uint32_t row) {
    return cell_column(xs::attr_raw(tag.attrs, "r"), next_col, row);
}

error::Result<uint32_t> cell_column(std::optional<Bytes> r, uint32_t next_col, uint32_t row) {
    uint64_t col = next_col;
    if (r) {
        const std::string_view ref = trim(as_text(*r));
        size_t n = 0;
        while (n < ref.size() && is_letter(ref[n])) ++n;
        if (n > 0) {
            const auto parsed = grid::parse_column(ref.substr(0, n));
            if (!parsed)
                return error::fail(error::TurboError::Format(
                    fmt::format("cell reference {:?} is past the last column", std::string(ref.substr(0, 16)))));
            col = *parsed + 1;
        }
    }
    if (col > xs::GRID_COLS)
        return error::fail(error::TurboError::Format(fmt::format("cell in row {} is past the last column", row)));
    return static_cast<uint32_t>(col);
}

namespace {

// Whether the data holds a comment or CDATA section ("<!", whose '!' is rare outside formulas
// naming other sheets). A large part is searched in slices on the worker pool, each reaching one
// byte into the next so that no "<!" is cut.
bool holds_bang(Bytes data) {
    constexpr size_t SLICE = size_t{1} << 20;
    if (data.size() <= 2 * SLICE) return xs::holds_word(data, "<!", 1);
    const size_t slices = (data.size() + SLICE - 1) / SLICE;
    const auto found = pool::parallel_map(slices, [&](size_t k) {
        const size_t from = k * SLICE;
        return static_cast<uint8_t>(xs::holds_word(data.subspan(from, std::min(SLICE + 1, data.size() - from)), "<!", 1));
    });
    return std::any_of(found.begin(), found.end(), [](uint8_t f) { return f != 0; });
}

}  // namespace

std::vector<size_t> row_cuts(Bytes data, const xs::Prefixes& prefixes, size_t piece) {
    std::vector<size_t> cuts{0};
    if (piece == 0 || data.size() < 2 * piece || holds_bang(data)) return cuts;
    const auto numbered_row = [&](const xs::Markup& m) {
        if (!m.is_tag() || !prefixes.element_is(m, xs::Ns::Main, "row")) return false;
        const auto r = xs::attr_raw(m.attrs, "r");
        const std::string_view text = r ? as_text(*r) : std::string_view{};
        return !text.empty() && text.size() <= 7 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (size_t at = piece; at + piece / 2 < data.size(); at += piece) {
        size_t pos = std::max(at, cuts.back() + 1);
        std::optional<xs::Markup> m;
        while ((m = xs::next_markup(data, pos)) && !numbered_row(*m)) pos = std::max(m->end, m->begin + 1);
        if (!m) break;
        if (m->begin > cuts.back()) cuts.push_back(m->begin);
    }
    return cuts;
}

}  // namespace tavro::turbo::overlay
