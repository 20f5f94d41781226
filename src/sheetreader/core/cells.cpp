#include "sheetreader/core/cells.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "grid/date.hpp"
#include "pool/pool.hpp"
#include "text/number.hpp"
#include "text/quote.hpp"

namespace tavro::sheetreader::core {

namespace {

struct ErrorName {
    ErrorCode code;
    std::string_view text;
};
constexpr std::array<ErrorName, 13> ERROR_NAMES{{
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
    {ErrorCode::Data, "#DATA!"},
}};
constexpr std::string_view UNKNOWN_ERROR_TEXT = "#UNKNOWN!";

using grid::MS_PER_DAY;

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
    const int64_t day = grid::floor_div(ms, MS_PER_DAY);
    const int64_t in_day = ms - day * MS_PER_DAY;
    grid::append_iso_date(out, grid::civil_from_days(day));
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
                const auto ms = x.is_duration ? serial_to_duration_ms(x.value) : grid::serial_to_unix_ms(x.value, x.date1904);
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

std::string user_render(const Value& v, const turbo::structural::StringArena* shared) {
    if (std::holds_alternative<std::monostate>(v)) return "an empty cell";
    const std::string d = debug_render(v, shared);
    const size_t open = d.find('(');
    const std::string inner = open == std::string::npos || d.size() < open + 2 ? d : d.substr(open + 1, d.size() - open - 2);
    if (std::holds_alternative<int64_t>(v) || std::holds_alternative<double>(v)) return "the number " + inner;
    if (std::holds_alternative<std::string>(v) || std::holds_alternative<SharedRef>(v)) return "the text " + inner;
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "the value TRUE" : "the value FALSE";
    if (const auto* s = std::get_if<DateTimeSerial>(&v)) return (s->is_duration ? "the duration " : "the date ") + inner;
    if (std::holds_alternative<IsoDateTime>(v)) return "the date text " + inner;
    if (std::holds_alternative<IsoDuration>(v)) return "the duration text " + inner;
    return "the error " + inner;
}

std::optional<int64_t> serial_to_duration_ms(double serial) { return grid::days_to_ms(serial); }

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

Range Range::from_cells(std::vector<std::pair<std::pair<uint32_t, uint32_t>, Value>> cells,
                        std::pair<uint32_t, uint32_t> first, std::pair<uint32_t, uint32_t> last) {
    return from_entries(to_entries(std::move(cells)), first, last);
}

namespace {

std::vector<std::vector<Range::Entry>> one_chunk(std::vector<Range::Entry> entries) {
    std::vector<std::vector<Range::Entry>> chunks;
    chunks.push_back(std::move(entries));
    return chunks;
}

// f(k) for every list; on the worker pool when there are several (a sheet scanned in stretches
// comes as one list per stretch, each worth a task).
template <class F>
auto for_each_chunk(size_t n, F&& f) {
    if (n == 1) return std::vector<decltype(f(size_t{0}))>{f(0)};
    return pool::parallel_map(n, f);
}

// What one pass over a list tells: whether it holds empty values or is out of order, and the
// columns it spans.
struct ChunkLook {
    bool has_empty = false, ordered = true;
    uint32_t min_col = UINT32_MAX, max_col = 0;
};

ChunkLook look_at(const std::vector<Range::Entry>& cells) {
    ChunkLook out;
    for (size_t i = 0; i < cells.size(); ++i) {
        const Range::Entry& e = cells[i];
        out.has_empty |= std::holds_alternative<std::monostate>(e.value);
        if (i > 0 && out.ordered) out.ordered = entry_less(cells[i - 1], e);
        out.min_col = std::min(out.min_col, e.col);
        out.max_col = std::max(out.max_col, e.col);
    }
    return out;
}

// One list in row-major order without empty values: later cells at one position win. Returns
// what a pass over the list left tells.
ChunkLook settle_one(std::vector<Range::Entry>& cells) {
    const ChunkLook look = look_at(cells);
    if (!look.has_empty && look.ordered) return look;
    bool ordered = look.ordered;
    if (look.has_empty) {
        std::erase_if(cells, [](const Range::Entry& e) { return std::holds_alternative<std::monostate>(e.value); });
        ordered = std::adjacent_find(cells.begin(), cells.end(), [](const Range::Entry& a, const Range::Entry& b) {
                      return !entry_less(a, b);
                  }) == cells.end();
    }
    if (ordered) return look_at(cells);
    // Stable, so among cells at one position the later one stays last and wins below.
    std::stable_sort(cells.begin(), cells.end(), entry_less);
    size_t out = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (out > 0 && cells[out - 1].row == cells[i].row && cells[out - 1].col == cells[i].col) {
            cells[out - 1] = std::move(cells[i]);
        } else {
            if (out != i) cells[out] = std::move(cells[i]);
            ++out;
        }
    }
    cells.resize(out);
    return look_at(cells);
}

}  // namespace

Range::~Range() {
    // Freeing a large sheet's cells, texts one by one, costs one thread about a tenth of the time
    // the whole read took on all of them; lists read in stretches are let go side by side instead.
    // Whatever is left when the pool cannot take the work goes with the members, as it would.
    constexpr size_t PARALLEL_RELEASE_CELLS = size_t{1} << 16;
    if (chunks_.size() < 2 || size_ < PARALLEL_RELEASE_CELLS) return;
    try {
        pool::parallel_map(chunks_.size(), [&](size_t k) {
            std::vector<Entry>().swap(chunks_[k]);
            return true;
        });
    } catch (...) {
    }
}

Range Range::from_entries(std::vector<Entry> entries) { return build(one_chunk(std::move(entries)), nullptr, nullptr); }

Range Range::from_entries(std::vector<Entry> entries, std::pair<uint32_t, uint32_t> first,
                          std::pair<uint32_t, uint32_t> last) {
    return build(one_chunk(std::move(entries)), &first, &last);
}

Range Range::from_chunks(std::vector<std::vector<Entry>> chunks) { return build(std::move(chunks), nullptr, nullptr); }

Range Range::from_chunks(std::vector<std::vector<Entry>> chunks, std::pair<uint32_t, uint32_t> first,
                         std::pair<uint32_t, uint32_t> last) {
    return build(std::move(chunks), &first, &last);
}

Range Range::from_chunks(std::vector<std::vector<Entry>> chunks, std::vector<ListFacts> facts) {
    return build(std::move(chunks), nullptr, nullptr, &facts);
}

Range Range::build(std::vector<std::vector<Entry>> chunks, const std::pair<uint32_t, uint32_t>* area_first,
                   const std::pair<uint32_t, uint32_t>* area_last, std::vector<ListFacts>* facts) {
    const bool area = area_first != nullptr;
    // Facts describe the lists as given: cells left out of an area would falsify them.
    if (facts && (area || facts->size() != chunks.size())) facts = nullptr;
    if (area) {
        if (area_last->first < area_first->first || area_last->second < area_first->second) return Range{};
        // Cells outside the area given are not part of the range.
        for_each_chunk(chunks.size(), [&](size_t k) {
            std::erase_if(chunks[k], [&](const Entry& e) {
                return e.row < area_first->first || e.row > area_last->first || e.col < area_first->second ||
                       e.col > area_last->second;
            });
            return true;
        });
    }
    if (facts) {
        size_t kept = 0;
        for (size_t k = 0; k < chunks.size(); ++k) {
            if (chunks[k].empty()) continue;
            if (kept != k) {
                chunks[kept] = std::move(chunks[k]);
                (*facts)[kept] = std::move((*facts)[k]);
            }
            ++kept;
        }
        chunks.resize(kept);
        facts->resize(kept);
        if (!std::all_of(facts->begin(), facts->end(), [](const ListFacts& f) { return f.sorted; })) facts = nullptr;
    } else {
        std::erase_if(chunks, [](const std::vector<Entry>& c) { return c.empty(); });
    }

    // One pass tells whether anything is to be dropped or sorted: readers give their cells in the
    // file's order, which is strictly ascending in every file a spreadsheet program writes. Lists
    // are kept apart only when each is clean and no row runs from one into the next. A reader
    // that vouched for its lists spares that pass.
    std::vector<ChunkLook> looks;
    if (facts) {
        looks.reserve(chunks.size());
        for (const ListFacts& f : *facts) looks.push_back(ChunkLook{false, true, f.min_col, f.max_col});
    } else {
        looks = for_each_chunk(chunks.size(), [&](size_t k) { return look_at(chunks[k]); });
    }
    bool clean = true;
    uint32_t min_col = UINT32_MAX, max_col = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
        clean &= !looks[k].has_empty && looks[k].ordered && (k == 0 || chunks[k - 1].back().row < chunks[k].front().row);
        min_col = std::min(min_col, looks[k].min_col);
        max_col = std::max(max_col, looks[k].max_col);
    }
    if (!clean) {
        std::vector<Entry> all;
        if (!chunks.empty()) {
            all = std::move(chunks.front());
            for (size_t k = 1; k < chunks.size(); ++k) {
                all.insert(all.end(), std::make_move_iterator(chunks[k].begin()), std::make_move_iterator(chunks[k].end()));
                chunks[k] = {};
            }
        }
        const ChunkLook look = settle_one(all);
        facts = nullptr;
        chunks.clear();
        if (!all.empty()) {
            min_col = look.min_col;
            max_col = look.max_col;
            chunks.push_back(std::move(all));
        }
    }

    Range r;
    for (const auto& chunk : chunks) r.size_ += chunk.size();
    if (r.size_ == 0 && !area) return r;
    r.first_ = area ? *area_first : std::pair{chunks.front().front().row, min_col};
    r.last_ = area ? *area_last : std::pair{chunks.back().back().row, max_col};
    r.has_area_ = area;
    r.chunks_ = std::move(chunks);
    r.index_rows(facts);
    return r;
}

void Range::index_rows(const std::vector<ListFacts>* facts) {
    const size_t n = chunks_.size();
    row_starts_.assign(height() + 1, RowStart{});
    if (n == 0) return;
    // The rows each list covers: from its first row (the first list from the area's top) up to
    // the next list's first row; the rows between two lists are empty and point past the first.
    const uint32_t row0 = first_.first, col0 = first_.second;
    std::vector<size_t> from(n + 1);
    for (size_t k = 1; k < n; ++k) from[k] = chunks_[k].front().row - row0;
    from[n] = height();
    for_each_chunk(n, [&](size_t k) {
        std::vector<Entry>& cells = chunks_[k];
        // Positions become relative to first_; a range that starts at A1 (most do) is left as it
        // is, so its cells are only read here, never written again.
        if (row0 != 0 || col0 != 0) {
            for (Entry& e : cells) {
                e.row -= row0;
                e.col -= col0;
            }
        }
        // A list holds fewer than 2^32 cells: that many would take 192 GiB.
        const auto size = static_cast<uint32_t>(cells.size());
        if (facts) {
            // The same index from the list's row marks, without reading its cells.
            const std::vector<ListFacts::RowMark>& marks = (*facts)[k].rows;
            size_t m = 0;
            for (size_t row = from[k]; row < from[k + 1]; ++row) {
                while (m < marks.size() && marks[m].row - row0 < row) ++m;
                if (m < marks.size() && marks[m].row - row0 == row)
                    row_starts_[row] = RowStart{static_cast<uint32_t>(k), marks[m].offset, marks[m].first_col - col0};
                else
                    row_starts_[row] = RowStart{static_cast<uint32_t>(k), m < marks.size() ? marks[m].offset : size, 0};
            }
            return true;
        }
        uint32_t i = 0;
        for (size_t row = from[k]; row < from[k + 1]; ++row) {
            row_starts_[row] = RowStart{static_cast<uint32_t>(k), i, i < size && cells[i].row == row ? cells[i].col : 0};
            while (i < size && cells[i].row == row) ++i;
        }
        return true;
    });
    row_starts_.back() = RowStart{static_cast<uint32_t>(n - 1), static_cast<uint32_t>(chunks_.back().size())};
}

const Range::Entry& Range::Entries::operator[](size_t i) const {
    for (const auto& chunk : *chunks_) {
        if (i < chunk.size()) return chunk[i];
        i -= chunk.size();
    }
    return chunks_->back().back();  // i out of bounds: not reached by a caller keeping below size()
}

namespace {
constexpr size_t PREFETCH_ROWS = 16;
}  // namespace

const Value* Range::get(size_t row, size_t col) const {
    if (row >= height() || col >= width() || size_ == 0) return nullptr;
    const RowStart s = row_starts_[row], e = row_starts_[row + 1];
    // Readers go down a column (a conversion to arrays does): the same column some rows below is
    // fetched ahead, as the cache does not foresee a stride of a whole row.
    if (row + PREFETCH_ROWS < row_starts_.size()) {
        const RowStart ahead = row_starts_[row + PREFETCH_ROWS];
        const std::vector<Entry>& c = chunks_[ahead.chunk];
        if (const size_t at = size_t{ahead.offset} + col - std::min<size_t>(col, ahead.first_col); at < c.size())
            __builtin_prefetch(c.data() + at);
    }
    const std::vector<Entry>& chunk = chunks_[s.chunk];
    const Entry* begin = chunk.data() + s.offset;
    const Entry* end = chunk.data() + (e.chunk == s.chunk ? e.offset : chunk.size());
    // A row without gaps from its first column holds the cell at its own offset.
    const size_t n = static_cast<size_t>(end - begin);
    if (n == 0) return nullptr;
    if (const size_t at = col - std::min<size_t>(col, s.first_col); at < n && begin[at].col == col) return &begin[at].value;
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
    return range_under_header(one_chunk(std::move(cells)), header);
}

Range range_under_header(std::vector<std::vector<Range::Entry>> chunks, std::vector<Range::ListFacts> facts,
                         HeaderRow header) {
    if (header.mode == HeaderRow::Mode::FirstNonEmpty) return Range::from_chunks(std::move(chunks), std::move(facts));
    return range_under_header(std::move(chunks), header);
}

Range range_under_header(std::vector<std::vector<Range::Entry>> chunks, HeaderRow header) {
    if (header.mode == HeaderRow::Mode::FirstNonEmpty) return Range::from_chunks(std::move(chunks));
    // The rows above the header go, and what is left gives the area; each list on its own.
    struct Span {
        uint32_t last_row = 0, first_col = UINT32_MAX, last_col = 0;
        bool any = false;
    };
    const auto spans = for_each_chunk(chunks.size(), [&](size_t k) {
        std::vector<Range::Entry>& cells = chunks[k];
        std::erase_if(cells, [&](const Range::Entry& e) { return e.row < header.row; });
        Span s;
        for (const auto& e : cells) {
            s.any = true;
            s.last_row = std::max(s.last_row, e.row);
            s.first_col = std::min(s.first_col, e.col);
            s.last_col = std::max(s.last_col, e.col);
        }
        return s;
    });
    uint32_t last_row = header.row, first_col = UINT32_MAX, last_col = 0;
    bool any = false;
    for (const Span& s : spans) {
        if (!s.any) continue;
        any = true;
        last_row = std::max(last_row, s.last_row);
        first_col = std::min(first_col, s.first_col);
        last_col = std::max(last_col, s.last_col);
    }
    if (!any) return Range{};
    return Range::from_chunks(std::move(chunks), {header.row, first_col}, {last_row, last_col});
}

}  // namespace tavro::sheetreader::core
