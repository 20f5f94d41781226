#include "turbo/scan/region.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "text/number.hpp"
#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"
#include "turbo/scan/capture.hpp"

namespace tavro::turbo::scan {

namespace {

// The values of ` r="`, ` t="` and ` s="` of a cell's tag text, each its first occurrence, found
// in one pass over the tag's spaces (a cell is read for three attributes, and this runs once
// per cell). Same results as short_attr for each name; `r` falls back to short_attr's wider
// search when no spaced `r` is there.
struct CellAttrs {
    std::optional<std::string_view> r, t, s;
};

// A row's start tag from just after "<row" up to its '>' (or to where a cut-off tag stops), and
// its `r` when that is all digits.
struct RowTag {
    size_t begin = 0;
    size_t gt = 0;             // the '>', or where the cut-off tag stops
    bool found = false;        // a '>' was found
    bool self_closed = false;  // found, and the byte before it is '/'
    std::optional<uint32_t> r;
};

// Where a cell's body lies: from after its start tag to its "</c>" (a missing end tag stops at
// the next cell or row, or the region's end), and its `v` text when it has one.
struct CellBody {
    size_t begin = 0;
    size_t end = 0;
    size_t after = 0;  // where the scan goes on
    size_t v_at = 0;
    size_t v_end = 0;
    bool has_v = false;
};

enum class CellKind : uint8_t { Number, Shared, Str, Inline, Error };

// Shared-string index -> region code (NULL_CODE until the region meets the string). In pages
// made on first use: a region meets only some of a large table's strings, and a dense array
// per region would cost a pass over the table's size each.
class SstCodes {
public:
    // `idx` must be below `count`, the table's size.
    uint32_t& at(uint32_t idx, size_t count) {
        const size_t page = idx >> PAGE_BITS;
        if (pages_.empty()) pages_.resize((count >> PAGE_BITS) + 1);
        auto& p = pages_[page];
        if (!p) {
            p = std::make_unique_for_overwrite<uint32_t[]>(PAGE);
            std::fill_n(p.get(), PAGE, NULL_CODE);
        }
        return p[idx & (PAGE - 1)];
    }

private:
    static constexpr size_t PAGE_BITS = 12;
    static constexpr size_t PAGE = size_t{1} << PAGE_BITS;
    std::vector<std::unique_ptr<uint32_t[]>> pages_;
};

// The scan walks the sheet data from one '<' to the next (memchr) and decides what each tag is
// by the few bytes after it, so every byte is looked at about once and nothing is allocated
// per cell.
struct Scanner {
    const uint8_t* p;   // the whole part
    size_t size;        // part size
    size_t end;         // region end
    const structural::StringArena* sst;
    ScanFlags flags;
    bool first;
    Partial out;
    std::string scratch;     // unescaping of values
    std::string fscratch;    // unescaping of formulas
    std::string runs;        // joined runs of rich inline strings
    SstCodes sst_codes;      // shared-string index -> region code, filled lazily
    size_t start = 0;
    bool first_row_mark = true;

    size_t next_lt(size_t from, size_t limit) const {
        if (from >= limit) return limit;
        // Tags in sheet data are a few bytes apart: look at the next bytes directly before
        // paying for a library call.
        const size_t near = std::min(limit, from + 16);
        for (size_t i = from; i < near; ++i)
            if (p[i] == '<') return i;
        if (near == limit) return limit;
        from = near;
        const void* q = std::memchr(p + from, '<', limit - from);
        return q ? static_cast<size_t>(static_cast<const uint8_t*>(q) - p) : limit;
    }
    // The first `s` (which starts with '<') in [from, limit), or limit. Texts between tags are
    // short, so a '<' search beats a substring search's set-up cost on every call.
    size_t find_tag(size_t from, size_t limit, std::string_view s) const {
        for (size_t q = next_lt(from, limit); q < limit; q = next_lt(q + 1, limit))
            if (at(q, s, limit)) return q;
        return limit;
    }
    bool at(size_t pos, std::string_view s, size_t limit) const {
        return pos <= limit && s.size() <= limit - pos && std::memcmp(p + pos, s.data(), s.size()) == 0;
    }
    // An element name ends where a space, '/' or '>' follows, or at the very end of the part.
    bool delim(size_t pos) const {
        if (pos >= size) return true;
        const uint8_t b = p[pos];
        return b == ' ' || b == '/' || b == '>';
    }
    // End of a start tag beginning at `from`: the position of its '>' (found = true), or of a
    // '<' / the limit when the tag is cut off (a tag never spans another tag, so a damaged one
    // cannot swallow the rows after it, whatever the cut of the regions).
    size_t tag_end(size_t from, size_t limit, bool& found) const {
        size_t i = from;
        for (; i < limit; ++i) {
            const uint8_t b = p[i];
            if (b == '>') {
                found = true;
                return i;
            }
            if (b == '<') break;
        }
        found = false;
        return i;
    }
    std::string_view view(size_t a, size_t b) const { return {reinterpret_cast<const char*>(p) + a, b - a}; }
    std::span<const uint8_t> span(size_t a, size_t b) const { return {p + a, b - a}; }

    void push_value(uint32_t col, uint32_t rowkey, bool is_str, uint64_t bits) {
        if (out.cells.size() <= col) out.cells.resize(col + 1);
        CellList& l = out.cells[col];
        l.rows.push_back(rowkey | (is_str ? STR_CELL : 0));
        l.vals.push_back(bits);
        (is_str ? l.has_str : l.has_num) = true;
    }

    bool quick_cell_tag(size_t from, size_t& gt, CellAttrs& a) const;
    Result<void> scan();

    // A row: its tag, its number, its record, then its cells.
    Result<void> row(size_t lt, size_t& next);
    Result<RowTag> row_tag(size_t lt) const;
    Result<uint32_t> row_key(std::optional<uint32_t> r);
    void row_record(const RowTag& tag, bool header, uint32_t rowkey);
    Result<void> cells(size_t from, bool header, uint32_t rowkey, size_t& next);

    // A cell, the hot path: each step is inlined into the cell loop, so the work per cell is
    // what one loop body would do.
    [[gnu::always_inline]] inline Result<size_t> cell(size_t lt, bool header, uint32_t rowkey, uint32_t& running);
    [[gnu::always_inline]] inline bool cell_tag(size_t from, size_t& gt, CellAttrs& a) const;
    [[gnu::always_inline]] inline void push_style(uint32_t col, uint32_t rowkey, std::optional<std::string_view> s);
    [[gnu::always_inline]] inline CellBody cell_body(size_t begin) const;
    [[gnu::always_inline]] inline void cell_value(CellKind kind, const CellBody& b, uint32_t col, bool header,
                                                  uint32_t rowkey);
    Result<uint32_t> cell_column(std::optional<std::string_view> r, uint32_t running) const;
    std::string_view inline_text(size_t a, size_t b);
};

bool is_word_byte(uint8_t b) {
    return b == '_' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// The raw value of a one-letter attribute ` X="..."` of a tag text, up to the next '"' (or the
// tag's end). For `r`, also `r="` at the tag's start, or else its first occurrence anywhere
// unless a name byte precedes it (so `ar="` is not an `r`).
std::optional<std::string_view> short_attr(std::string_view tag, char name, bool wide) {
    const char needle[4] = {' ', name, '=', '"'};
    size_t at = std::string_view::npos;
    const size_t spaced = tag.find(std::string_view(needle, 4));
    if (spaced != std::string_view::npos) {
        at = spaced + 4;
    } else if (wide) {
        const size_t any = tag.find(std::string_view(needle + 1, 3));
        if (any == 0 || (any != std::string_view::npos && !is_word_byte(static_cast<uint8_t>(tag[any - 1]))))
            at = any + 3;
    }
    if (at == std::string_view::npos) return std::nullopt;
    const size_t q = tag.find('"', at);
    return tag.substr(at, q == std::string_view::npos ? std::string_view::npos : q - at);
}

CellAttrs cell_attrs(std::string_view tag) {
    CellAttrs a;
    const char* d = tag.data();
    const size_t n = tag.size();
    auto value = [&](size_t at) {
        const size_t q = tag.find('"', at);
        return tag.substr(at, q == std::string_view::npos ? std::string_view::npos : q - at);
    };
    for (size_t i = 0; i + 3 < n; ++i) {
        const void* sp = std::memchr(d + i, ' ', n - 3 - i);
        if (sp == nullptr) break;
        i = static_cast<size_t>(static_cast<const char*>(sp) - d);
        if (d[i + 2] != '=' || d[i + 3] != '"') continue;
        switch (d[i + 1]) {
            case 'r': if (!a.r) a.r = value(i + 4); break;
            case 't': if (!a.t) a.t = value(i + 4); break;
            case 's': if (!a.s) a.s = value(i + 4); break;
            default: break;
        }
        if (a.r && a.t && a.s) break;
    }
    if (!a.r) a.r = short_attr(tag, 'r', true);
    return a;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits (checked by the caller) to a number, saturating just above `cap` so that no length of
// digits can wrap into a small, valid-looking value.
uint64_t digits_capped(std::string_view s, uint64_t cap) {
    uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > cap) return cap + 1;
    }
    return v;
}

uint32_t digits_u32_wrapping(std::string_view s) {
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return v;
}

// A plain decimal as most writers store numbers: optional '-', digits, optionally '.' and more
// digits, at most 15 digits in all. Its digits then make an integer below 2^53 and its fraction
// a power of ten up to 10^15, both exact doubles, so one division gives the correctly rounded
// value, the one the full number parser gives. Anything else is left to that parser.
std::optional<double> quick_f64(std::string_view s) {
    static constexpr double POW10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t i = 0;
    const bool neg = !s.empty() && s[0] == '-';
    if (neg) ++i;
    uint64_t m = 0;
    size_t digits = 0, frac = 0;
    bool dot = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            m = m * 10 + static_cast<uint64_t>(c - '0');
            ++digits;
            if (dot) ++frac;
            if (digits > 15) return std::nullopt;
        } else if (c == '.' && !dot && digits > 0) {
            dot = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || (dot && frac == 0)) return std::nullopt;
    const double v = static_cast<double>(m) / POW10[frac];
    return neg ? -v : v;
}

TurboError row_out_of_range() { return TurboError::Format("row number out of range"); }

CellKind kind_of(std::optional<std::string_view> t) {
    if (!t) return CellKind::Number;
    const std::string_view v = *t;
    if (v == "s") return CellKind::Shared;
    if (v == "str") return CellKind::Str;
    if (v == "inlineStr") return CellKind::Inline;
    if (v == "e") return CellKind::Error;
    return CellKind::Number;  // absent, "n", "b", "d" or anything else
}

Result<uint32_t> Scanner::cell_column(std::optional<std::string_view> r, uint32_t running) const {
    uint32_t col = running;
    if (r) {
        size_t n = 0;
        uint64_t v = 0;
        while (n < r->size()) {
            char c = (*r)[n];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c < 'A' || c > 'Z') break;
            if (n < 4) v = v * 26 + static_cast<uint64_t>(c - 'A' + 1);
            ++n;
        }
        if (n > 3 || (n > 0 && v > structural::GRID_COLS)) return error::fail(TurboError::Format("column reference beyond XFD"));
        if (n > 0) col = static_cast<uint32_t>(v - 1);
    }
    if (col >= structural::GRID_COLS) return error::fail(TurboError::Format("column reference beyond XFD"));
    return col;
}

// The text of an inline string: every `t` run of its body joined (rich text keeps all of its
// runs), phonetic readings (`rPh`) left out; unescaped.
std::string_view Scanner::inline_text(size_t a, size_t b) {
    bool joined = false;
    std::string_view first_run;
    size_t i = next_lt(a, b);
    while (i < b) {
        if (at(i + 1, "rPh", b) && delim(i + 4)) {
            const size_t q = find_tag(i, b, "</rPh>");
            if (q == b) break;
            i = next_lt(q + 6, b);
            continue;
        }
        if (at(i + 1, "t", b) && i + 2 < b && (p[i + 2] == '>' || p[i + 2] == ' ' || p[i + 2] == '/')) {
            bool found = false;
            const size_t gt = tag_end(i + 2, b, found);
            if (!found) break;
            if (p[gt - 1] == '/') {
                i = next_lt(gt + 1, b);
                continue;
            }
            const size_t te = find_tag(gt + 1, b, "</t>");
            const bool q = te < b;
            const std::string_view raw = view(gt + 1, te);
            if (!joined && first_run.data() == nullptr) {
                first_run = raw;
            } else {
                if (!joined) {
                    runs.clear();
                    runs.append(decode::decode(first_run, scratch));
                    joined = true;
                }
                runs.append(decode::decode(raw, scratch));
            }
            i = next_lt(q ? te + 4 : b, b);
            continue;
        }
        i = next_lt(i + 1, b);
    }
    if (joined) return runs;
    if (first_run.data() == nullptr) return {};
    return decode::decode(first_run, scratch);
}

Result<void> Scanner::row(size_t lt, size_t& next) {
    TAVRO_ASSIGN_OR_RETURN(const RowTag tag, row_tag(lt));
    const bool header = first && first_row_mark;
    first_row_mark = false;
    uint32_t rowkey = 0;
    if (!header) {
        TAVRO_ASSIGN_OR_RETURN(rowkey, row_key(tag.r));
    }
    if (flags.sheet_meta) row_record(tag, header, rowkey);
    if (tag.self_closed || !tag.found) {
        next = tag.found ? tag.gt + 1 : tag.gt;
        return {};
    }
    return cells(tag.gt + 1, header, rowkey, next);
}

Result<RowTag> Scanner::row_tag(size_t lt) const {
    RowTag tag;
    tag.begin = lt + 4;
    tag.gt = tag_end(tag.begin, end, tag.found);
    tag.self_closed = tag.found && p[tag.gt - 1] == '/';
    if (auto rv = short_attr(view(tag.begin, tag.gt), 'r', true); rv && all_digits(*rv)) {
        const uint64_t v = digits_capped(*rv, structural::GRID_ROWS);
        if (v > structural::GRID_ROWS) return error::fail(row_out_of_range());
        tag.r = static_cast<uint32_t>(v);
    }
    return tag;
}

// A data row's key: its sheet-wide data row, or, before the region's first `r`, its place after
// the previous region's last row (REL_ROW set). Widens the region's row count.
Result<uint32_t> Scanner::row_key(std::optional<uint32_t> r) {
    uint32_t rowkey = 0;
    if (r) {
        const uint32_t d = *r >= 2 ? *r - 2 : 0;
        if (!out.anchored) {
            out.anchored = true;
            out.first_row = d;
        }
        out.last_row = d;
        rowkey = d;
    } else if (out.anchored) {
        if (out.last_row >= MAX_DATA_ROW) return error::fail(row_out_of_range());
        rowkey = ++out.last_row;
    } else {
        if (out.head_rows > MAX_DATA_ROW) return error::fail(row_out_of_range());
        rowkey = out.head_rows++ | REL_ROW;
    }
    if (!(rowkey & REL_ROW)) out.rows = std::max<size_t>(out.rows, size_t{rowkey} + 1);
    return rowkey;
}

void Scanner::row_record(const RowTag& tag, bool header, uint32_t rowkey) {
    std::optional<uint32_t> num;
    if (header) {
        num = tag.r;
    } else if (tag.r) {
        num = *tag.r;
    } else {
        // Rows without `r` get their real number: resolved by the merge for relative rows.
        num = (rowkey & REL_ROW) ? rowkey : rowkey + 2;
    }
    if (auto d = read_row_dim(span(tag.begin, tag.gt), num)) out.row_dims.push_back(*d);
}

// The cells of a row whose start tag ends before `from`, up to its end tag (or the next row, when
// this one lost its end tag, or the region's end); `next` is where the scan goes on.
Result<void> Scanner::cells(size_t from, bool header, uint32_t rowkey, size_t& next) {
    uint32_t running = 0;
    size_t i = next_lt(from, end);
    while (i < end) {
        if (at(i + 1, "/row>", end)) {
            next = i + 6;
            return {};
        }
        if (at(i + 1, "row", end) && delim(i + 4)) {  // the next row: this one lost its end tag
            next = i;
            return {};
        }
        if (i + 1 < size && p[i + 1] == 'c' && delim(i + 2)) {
            TAVRO_ASSIGN_OR_RETURN(i, cell(i, header, rowkey, running));
        } else {
            i = next_lt(i + 1, end);
        }
    }
    next = end;
    return {};
}

// One cell from its '<': its column, style, formula and value. Returns where the scan goes on.
Result<size_t> Scanner::cell(size_t lt, bool header, uint32_t rowkey, uint32_t& running) {
    size_t gt = 0;
    CellAttrs attrs;
    const bool found = cell_tag(lt + 2, gt, attrs);
    TAVRO_ASSIGN_OR_RETURN(const uint32_t col, cell_column(attrs.r, running));
    running = col + 1;
    out.ncols = std::max<size_t>(out.ncols, size_t{col} + 1);
    const CellKind kind = kind_of(attrs.t);
    if (!header && flags.styles) push_style(col, rowkey, attrs.s);
    if (!found || p[gt - 1] == '/') return found ? next_lt(gt + 1, end) : gt;  // no body, no value

    const CellBody body = cell_body(gt + 1);
    if (!header && flags.formulas) capture_formula(span(body.begin, body.end), rowkey, col, out, fscratch);
    cell_value(kind, body, col, header, rowkey);
    return next_lt(body.after, end);
}

// A cell's start tag from just after "<c": the position of its '>' (or where a cut-off tag
// stops) and its r, t and s. Nearly every tag comes as writers emit it and is read in one
// forward pass; any other is read by the general search, which gives the same for these shapes.
// Returns whether the '>' was found.
bool Scanner::cell_tag(size_t from, size_t& gt, CellAttrs& a) const {
    if (quick_cell_tag(from, gt, a)) {
        if (!a.r) a.r = short_attr(view(from, gt), 'r', true);
        return true;
    }
    bool found = false;
    gt = tag_end(from, end, found);
    a = cell_attrs(view(from, gt));
    return found;
}

void Scanner::push_style(uint32_t col, uint32_t rowkey, std::optional<std::string_view> s) {
    uint32_t style = 0;
    if (s) style = digits_u32_wrapping(*s);
    if (out.style_ids.size() <= col) out.style_ids.resize(col + 1);
    out.style_ids[col].push_back({rowkey, style});
}

CellBody Scanner::cell_body(size_t begin) const {
    CellBody b;
    b.begin = begin;
    b.end = end;
    b.after = end;
    bool v_closed = false;
    // The two bodies nearly every cell has, `<v>TEXT</v></c>` and `<is><t>TEXT</t></is></c>`,
    // are recognised whole; any other body is walked tag by tag.
    const size_t first_end = at(begin, "<v>", end) ? next_lt(begin + 3, end) : end;
    const size_t inline_end = first_end == end && at(begin, "<is><t>", end) ? next_lt(begin + 7, end) : end;
    if (first_end < end && at(first_end, "</v></c>", end)) {
        b.has_v = v_closed = true;
        b.v_at = begin + 3;
        b.v_end = first_end;
        b.end = first_end + 4;
        b.after = first_end + 8;
    } else if (inline_end < end && at(inline_end, "</t></is></c>", end)) {
        b.end = inline_end + 9;
        b.after = inline_end + 13;
    } else
    for (size_t q = next_lt(begin, end); q < end; q = next_lt(q + 1, end)) {
        const uint8_t b1 = q + 1 < size ? p[q + 1] : 0;
        if (b1 == '/') {
            if (at(q + 2, "c>", end)) {
                b.end = q;
                b.after = q + 4;
                break;
            }
            if (at(q + 2, "row>", end)) {
                b.end = b.after = q;
                break;
            }
            if (b.has_v && !v_closed && at(q + 2, "v>", end)) {
                b.v_end = q;
                v_closed = true;
            }
            continue;
        }
        if ((b1 == 'c' && delim(q + 2)) || (at(q + 1, "row", end) && delim(q + 4))) {
            b.end = b.after = q;
            break;
        }
        if (!b.has_v && at(q + 1, "v>", end)) {
            b.has_v = true;
            b.v_at = q + 3;
        }
    }
    if (b.has_v && !v_closed) b.v_end = b.end;
    if (b.has_v && b.v_end < b.v_at) b.v_end = b.v_at;
    return b;
}

// The value of a cell with a body: into the header texts for the header row, else into the
// column's cell list (and the error list for type "e").
void Scanner::cell_value(CellKind kind, const CellBody& b, uint32_t col, bool header, uint32_t rowkey) {
    bool is_num = false, is_str = false;
    double num = 0;
    std::string_view str;
    switch (kind) {
        case CellKind::Number: {
            if (b.has_v && b.v_end > b.v_at) {
                if (auto v = quick_f64(view(b.v_at, b.v_end))) {
                    num = *v;
                    is_num = true;
                } else if (auto v = text::parse_f64(view(b.v_at, b.v_end), text::Plus::Accept)) {
                    num = *v;
                    is_num = true;
                }
            }
            break;
        }
        case CellKind::Shared: {
            if (!b.has_v || sst == nullptr) break;
            const std::string_view t = view(b.v_at, b.v_end);
            if (!all_digits(t)) break;
            const uint64_t idx = digits_capped(t, UINT32_MAX);
            if (idx >= sst->count()) break;
            if (header) {
                str = *sst->get(idx);
                is_str = true;
                break;
            }
            uint32_t& code = sst_codes.at(static_cast<uint32_t>(idx), sst->count());
            if (code == NULL_CODE) code = out.dict.intern(*sst->get(idx));
            push_value(col, rowkey, true, code);
            return;
        }
        case CellKind::Str:
        case CellKind::Error:
            str = b.has_v ? decode::decode(view(b.v_at, b.v_end), scratch) : std::string_view();
            is_str = true;
            break;
        case CellKind::Inline:
            str = inline_text(b.begin, b.end);
            is_str = true;
            break;
    }

    if (header) {
        if (out.header.size() <= col) out.header.resize(col + 1);
        if (is_num)
            out.header[col] = text::format_f64_plain(num);
        else
            out.header[col] = text::utf8_lossy(str);
        return;
    }
    if (kind == CellKind::Error) out.errors.push_back(CellError{text::utf8_lossy(str), rowkey, col});
    if (is_str) {
        push_value(col, rowkey, true, out.dict.intern(str));
    } else if (is_num) {
        uint64_t bits;
        std::memcpy(&bits, &num, 8);
        push_value(col, rowkey, false, bits);
    }
}

bool is_attr_name_byte(uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == ':' || b == '_' ||
           b == '-' || b == '.';
}

// A cell's start tag from just after "<c" when it is a run of ` NAME="VALUE"` attributes (single
// spaces, no space, '<' or '>' inside a value) closed by '>' or "/>", all before the region's
// end: the position of its '>' and the first r, t and s values (r left absent when there is none).
// Those are exactly what the general search (tag_end and cell_attrs) finds in such a tag; for any
// other tag this gives up.
bool Scanner::quick_cell_tag(size_t from, size_t& gt, CellAttrs& a) const {
    size_t i = from;
    while (i < end) {
        const uint8_t b = p[i];
        if (b == '>') {
            gt = i;
            return true;
        }
        if (b == '/') {
            if (i + 1 < end && p[i + 1] == '>') {
                gt = i + 1;
                return true;
            }
            return false;
        }
        if (b != ' ') return false;
        const size_t name = ++i;
        while (i < end && is_attr_name_byte(p[i])) ++i;
        if (i == name || i + 1 >= end || p[i] != '=' || p[i + 1] != '"') return false;
        const size_t value = i + 2;
        for (i = value; i < end && p[i] != '"'; ++i)
            if (p[i] == ' ' || p[i] == '<' || p[i] == '>') return false;
        if (i >= end) return false;
        if (value - name == 3) {
            const std::string_view v = view(value, i);
            switch (p[name]) {
                case 'r': if (!a.r) a.r = v; break;
                case 't': if (!a.t) a.t = v; break;
                case 's': if (!a.s) a.s = v; break;
                default: break;
            }
        }
        ++i;  // the closing quote
    }
    return false;
}

Result<void> Scanner::scan() {
    size_t pos = next_lt(start, end);
    while (pos < end) {
        if (at(pos + 1, "row", size) && delim(pos + 4)) {
            size_t next = end;
            if (auto r = row(pos, next); !r) return r;
            pos = next_lt(next, end);
        } else {
            pos = next_lt(pos + 1, end);
        }
    }
    return {};
}

}  // namespace

Result<Partial> parse_region(std::span<const uint8_t> part, size_t start, size_t end, bool first,
                             const structural::StringArena* shared_strings, ScanFlags flags) {
    end = std::min(end, part.size());
    start = std::min(start, end);
    Scanner s{part.data(), part.size(), end, shared_strings, flags, first, {}, {}, {}, {}, {}, start, true};
    if (auto r = s.scan(); !r) return error::fail(std::move(r).error());
    Partial out = std::move(s.out);
    out.first_row = out.anchored ? out.first_row : 0;
    out.ncols = std::max(out.ncols, out.header.size());
    out.cells.resize(out.ncols);
    if (flags.styles) out.style_ids.resize(out.ncols);
    return out;
}

}  // namespace tavro::turbo::scan
