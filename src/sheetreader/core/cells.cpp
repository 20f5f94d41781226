#include "sheetreader/core/cells.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "text/number.hpp"
#include "text/quote.hpp"

namespace tavro::sheetreader::core {

namespace {

struct ErrorName {
    ErrorCode code;
    std::string_view text;
};
constexpr std::array<ErrorName, 12> ERROR_NAMES{{
    {ErrorCode::Div0, "#DIV/0!"},
    {ErrorCode::NA, "#N/A"},
    {ErrorCode::Name, "#NAME?"},
    {ErrorCode::Null, "#NULL!"},
    {ErrorCode::Num, "#NUM!"},
    {ErrorCode::Ref, "#REF!"},
    {ErrorCode::Value, "#VALUE!"},
    {ErrorCode::GettingData, "#GETTING_DATA"},
    {ErrorCode::Spill, "#SPILL!"},
    {ErrorCode::Calc, "#CALC!"},
    {ErrorCode::Field, "#FIELD!"},
    {ErrorCode::Blocked, "#BLOCKED!"},
}};
constexpr std::string_view UNKNOWN_ERROR_TEXT = "#UNKNOWN!";

constexpr int64_t MS_PER_DAY = 86'400'000;
// 1899-12-30, the day serial 0 of the 1900 system counts from (past its phantom leap day), as
// days since 1970-01-01.
constexpr int64_t SERIAL_EPOCH_UNIX_DAYS = -25'569;
// Serial 0 of the 1904 system is 1904-01-01, 1,462 days after the 1900 system's epoch.
constexpr double DATE1904_OFFSET_DAYS = 1'462;
// The first instant past 9999-12-31 in milliseconds since 1970-01-01: later serials name no date.
constexpr int64_t UNIX_MS_END = 253'402'300'800'000;

// v × 86,400,000 rounded to the nearest integer, halves away from zero; none when it does not
// fit 64 bits (or is not a number).
std::optional<int64_t> days_to_ms(double days) {
    if (!std::isfinite(days)) return std::nullopt;
    const double ms = std::round(days * static_cast<double>(MS_PER_DAY));
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(ms > -9.223372036854775808e18 && ms < 9.223372036854775808e18)) return std::nullopt;
    return static_cast<int64_t>(ms);
}

void append_2(std::string& out, unsigned v) {
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// ":MM:SS" of a millisecond count, and ".fff" when its milliseconds are not zero.
void append_minutes_seconds(std::string& out, uint64_t ms) {
    out.push_back(':');
    append_2(out, static_cast<unsigned>(ms / 60'000 % 60));
    out.push_back(':');
    append_2(out, static_cast<unsigned>(ms / 1000 % 60));
    if (const auto frac = static_cast<unsigned>(ms % 1000); frac != 0) {
        out.push_back('.');
        out.push_back(static_cast<char>('0' + frac / 100));
        append_2(out, frac % 100);
    }
}

// "YYYY-MM-DD HH:MM:SS" and ".fff" when the milliseconds are not zero.
void append_unix_ms(std::string& out, int64_t ms) {
    using namespace std::chrono;
    const int64_t day = ms >= 0 ? ms / MS_PER_DAY : -((-ms + MS_PER_DAY - 1) / MS_PER_DAY);
    const int64_t in_day = ms - day * MS_PER_DAY;
    const year_month_day ymd{sys_days{days{day}}};
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(ymd.year()));
    out += buf;
    out.push_back('-');
    append_2(out, static_cast<unsigned>(ymd.month()));
    out.push_back('-');
    append_2(out, static_cast<unsigned>(ymd.day()));
    out.push_back(' ');
    append_2(out, static_cast<unsigned>(in_day / 3'600'000));
    append_minutes_seconds(out, static_cast<uint64_t>(in_day));
}

// A span as "[-]H:MM:SS" with ".fff" when the milliseconds are not zero; hours are not wrapped.
void append_span_ms(std::string& out, int64_t ms) {
    uint64_t m = ms < 0 ? uint64_t{0} - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    if (ms < 0) out.push_back('-');
    out += std::to_string(m / 3'600'000);
    append_minutes_seconds(out, m);
}

bool entry_less(const Range::Entry& a, const Range::Entry& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
}

}  // namespace

std::string_view error_text(ErrorCode code) {
    for (const auto& e : ERROR_NAMES)
        if (e.code == code) return e.text;
    return UNKNOWN_ERROR_TEXT;
}

ErrorCode error_from_text(std::string_view text) {
    for (const auto& e : ERROR_NAMES)
        if (e.text == text) return e.code;
    return ErrorCode::Unknown;
}

std::string_view kind_name(const Value& v) {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> NAMES{
        "Empty", "Int", "Float", "String", "SharedString", "Bool", "DateTime", "DateTimeIso", "DurationIso", "Error"};
    return NAMES[v.index()];
}

std::string debug_render(const Value& v, const turbo::structural::StringArena* shared) {
    std::string out(kind_name(v));
    if (std::holds_alternative<std::monostate>(v)) return out;
    out.push_back('(');
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, int64_t>) {
                out += std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                text::append_f64(out, x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                text::append_debug_quoted(out, x);
            } else if constexpr (std::is_same_v<T, SharedRef>) {
                const auto s = shared ? shared->get(x.index) : std::nullopt;
                if (s) {
                    text::append_debug_quoted(out, *s);
                } else {
                    out.push_back('#');
                    out += std::to_string(x.index);
                }
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? "true" : "false";
            } else if constexpr (std::is_same_v<T, DateTimeSerial>) {
                const auto ms = x.is_duration ? serial_to_duration_ms(x.value) : serial_to_unix_ms(x.value, x.date1904);
                if (!ms) {
                    text::append_f64(out, x.value);
                } else if (x.is_duration) {
                    append_span_ms(out, *ms);
                } else {
                    append_unix_ms(out, *ms);
                }
            } else if constexpr (std::is_same_v<T, IsoDateTime> || std::is_same_v<T, IsoDuration>) {
                text::append_debug_quoted(out, x.text);
            } else if constexpr (std::is_same_v<T, ErrorCode>) {
                out += error_text(x);
            }
        },
        v);
    out.push_back(')');
    return out;
}

std::optional<int64_t> serial_to_unix_ms(double serial, bool date1904) {
    if (!std::isfinite(serial)) return std::nullopt;
    double v = date1904 ? serial + DATE1904_OFFSET_DAYS : serial;
    if (v < 0) return std::nullopt;
    // The 1900 system counts a 1900-02-29 that never was: below it, serials count from one day
    // later, so serial 1 is 1900-01-01 and the phantom day 60 reads as 1900-02-28.
    if (v < 60) v += 1;
    const auto ms = days_to_ms(v);
    if (!ms) return std::nullopt;
    const int64_t unix_ms = *ms + SERIAL_EPOCH_UNIX_DAYS * MS_PER_DAY;
    if (unix_ms >= UNIX_MS_END) return std::nullopt;
    return unix_ms;
}

std::optional<int64_t> serial_to_duration_ms(double serial) { return days_to_ms(serial); }

namespace {

std::vector<Range::Entry> to_entries(std::vector<std::pair<std::pair<uint32_t, uint32_t>, Value>> cells) {
    std::vector<Range::Entry> entries;
    entries.reserve(cells.size());
    for (auto& [pos, value] : cells) entries.push_back(Range::Entry{pos.first, pos.second, std::move(value)});
    return entries;
}

}  // namespace

Range Range::from_cells(std::vector<std::pair<std::pair<uint32_t, uint32_t>, Value>> cells) {
    return from_entries(to_entries(std::move(cells)));
}

Range Range::from_entries(std::vector<Entry> entries) {
    Range r;
    r.cells_ = std::move(entries);
    // One pass tells whether anything is to be dropped or sorted: readers give their cells in the
    // file's order, which is strictly ascending in every file a spreadsheet program writes.
    bool has_empty = false, ordered = true;
    uint32_t min_col = UINT32_MAX, max_col = 0;
    for (size_t i = 0; i < r.cells_.size(); ++i) {
        const Entry& e = r.cells_[i];
        has_empty |= std::holds_alternative<std::monostate>(e.value);
        if (i > 0 && ordered) ordered = entry_less(r.cells_[i - 1], e);
        min_col = std::min(min_col, e.col);
        max_col = std::max(max_col, e.col);
    }
    if (has_empty) {
        std::erase_if(r.cells_, [](const Entry& e) { return std::holds_alternative<std::monostate>(e.value); });
        ordered = std::adjacent_find(r.cells_.begin(), r.cells_.end(),
                                     [](const Entry& a, const Entry& b) { return !entry_less(a, b); }) == r.cells_.end();
    }
    if (!ordered) {
        // Stable, so among cells at one position the later one stays last and wins below.
        std::stable_sort(r.cells_.begin(), r.cells_.end(), entry_less);
        size_t out = 0;
        for (size_t i = 0; i < r.cells_.size(); ++i) {
            if (out > 0 && r.cells_[out - 1].row == r.cells_[i].row && r.cells_[out - 1].col == r.cells_[i].col) {
                r.cells_[out - 1] = std::move(r.cells_[i]);
            } else {
                if (out != i) r.cells_[out] = std::move(r.cells_[i]);
                ++out;
            }
        }
        r.cells_.resize(out);
    }
    if (r.cells_.empty()) return r;
    if (has_empty || !ordered) {  // the columns of the cells left
        min_col = UINT32_MAX, max_col = 0;
        for (const auto& e : r.cells_) {
            min_col = std::min(min_col, e.col);
            max_col = std::max(max_col, e.col);
        }
    }
    r.first_ = {r.cells_.front().row, min_col};
    r.last_ = {r.cells_.back().row, max_col};
    // Positions become relative to first_; a range that starts at A1 (most do) is left as it is,
    // so its cells are only read here, never written again.
    if (const uint32_t row0 = r.first_.first, col0 = r.first_.second; row0 != 0 || col0 != 0) {
        for (Entry& e : r.cells_) {
            e.row -= row0;
            e.col -= col0;
        }
    }
    r.index_rows();
    return r;
}

void Range::index_rows() {
    row_starts_.assign(empty() ? 0 : height() + 1, 0);
    if (row_starts_.empty()) return;
    // row_starts_[r] = the first entry of row r or of a later row; entries are sorted by row.
    size_t i = 0;
    for (size_t row = 0; row + 1 < row_starts_.size(); ++row) {
        row_starts_[row] = i;
        while (i < cells_.size() && cells_[i].row == row) ++i;
    }
    row_starts_.back() = cells_.size();
}

Range Range::from_cells(std::vector<std::pair<std::pair<uint32_t, uint32_t>, Value>> cells,
                        std::pair<uint32_t, uint32_t> first, std::pair<uint32_t, uint32_t> last) {
    return from_entries(to_entries(std::move(cells)), first, last);
}

Range Range::from_entries(std::vector<Entry> entries, std::pair<uint32_t, uint32_t> first,
                          std::pair<uint32_t, uint32_t> last) {
    if (last.first < first.first || last.second < first.second) return Range{};
    // Cells outside the area given are not part of the range.
    std::erase_if(entries, [&](const Entry& e) {
        return e.row < first.first || e.row > last.first || e.col < first.second || e.col > last.second;
    });
    Range r = from_entries(std::move(entries));
    const auto shift_row = r.first_.first - first.first, shift_col = r.first_.second - first.second;
    for (auto& e : r.cells_) {
        e.row += shift_row;
        e.col += shift_col;
    }
    r.first_ = first;
    r.last_ = last;
    r.has_area_ = true;
    r.index_rows();
    return r;
}

const Value* Range::get(size_t row, size_t col) const {
    if (row >= height() || col >= width()) return nullptr;
    const Entry* begin = cells_.data() + row_starts_[row];
    const Entry* end = cells_.data() + row_starts_[row + 1];
    // A row without gaps from its first column holds the cell at its own offset.
    const size_t n = static_cast<size_t>(end - begin);
    if (n == 0) return nullptr;
    if (const size_t at = col - std::min<size_t>(col, begin->col); at < n && begin[at].col == col) return &begin[at].value;
    const Entry key{static_cast<uint32_t>(row), static_cast<uint32_t>(col), {}};
    const Entry* it = std::lower_bound(begin, end, key, entry_less);
    if (it == end || it->col != key.col) return nullptr;
    return &it->value;
}

bool is_duration_format(std::string_view code) {
    // Only the first section counts, as for the date rule; quoted text and escaped or padding
    // characters are skipped so that their letters and brackets are not read.
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';') return false;
        if (c == '"') {
            const size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) return false;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) return false;
            const std::string_view inner = code.substr(i + 1, end - i - 1);
            if (!inner.empty()) {
                const char first = static_cast<char>(inner[0] | 0x20);
                if ((first == 'h' || first == 'm' || first == 's') &&
                    std::all_of(inner.begin(), inner.end(), [&](char x) { return (x | 0x20) == first; }))
                    return true;
            }
            i = end;
        }
    }
    return false;
}

Range range_under_header(std::vector<std::pair<std::pair<uint32_t, uint32_t>, Value>> cells, HeaderRow header) {
    return range_under_header(to_entries(std::move(cells)), header);
}

Range range_under_header(std::vector<Range::Entry> cells, HeaderRow header) {
    if (header.mode == HeaderRow::Mode::FirstNonEmpty) return Range::from_entries(std::move(cells));
    std::erase_if(cells, [&](const Range::Entry& e) { return e.row < header.row; });
    if (cells.empty()) return Range{};
    uint32_t last_row = header.row, first_col = UINT32_MAX, last_col = 0;
    for (const auto& e : cells) {
        last_row = std::max(last_row, e.row);
        first_col = std::min(first_col, e.col);
        last_col = std::max(last_col, e.col);
    }
    return Range::from_entries(std::move(cells), {header.row, first_col}, {last_row, last_col});
}

}  // namespace tavro::sheetreader::core
