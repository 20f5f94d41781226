#include "sheetreader/xlsx/xlsx.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "grid/cell.hpp"
#include "pool/pool.hpp"
#include "sheetreader/core/parts.hpp"
#include "sheetreader/core/stretches.hpp"
#include "text/number.hpp"
#include "turbo/structural/refs.hpp"
#include "turbo/structural/sst.hpp"
#include "turbo/structural/tables.hpp"
#include "turbo/structural/workbook.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/structural/xml_syntax.hpp"
#include "turbo/styles/table.hpp"
#include "turbo/zipmin/inflate_stream.hpp"
#include "turbo/zipmin/parallel_inflate.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::sheetreader::xlsx {

namespace {

namespace st = turbo::structural;
using core::fail;
using core::Result;

// Sheet data below twice this size is scanned in one pass: cutting it would cost more than it saves.
constexpr size_t MIN_STRETCH_BYTES = 256 * 1024;
// Sheet parts from this size on are decoded in pieces while the stretches already decoded are
// scanned on the pool (with more than one thread); smaller ones are inflated whole first.
constexpr uint64_t STREAM_MIN_BYTES = uint64_t{8} << 20;
constexpr size_t STREAM_PIECE_BYTES = size_t{1} << 20;
// The length of the stretches of a streamed part: the one launched last is still being scanned
// when the decoding ends, and the read waits for it.
constexpr size_t STREAM_STRETCH_BYTES = size_t{1} << 20;
// How far into a streamed part its root and sheet data start tags are looked for; past it the part
// is only decoded, and read as a whole part is.
constexpr size_t STREAM_HEAD_BYTES = size_t{4} << 20;
// Fewer bytes than a valued cell takes as most producers write it (`<c r="A1"><v>1</v></c>`):
// reserving the sheet data's size over this seldom needs a second allocation.
constexpr size_t MIN_CELL_BYTES = 32;
// The most cells a stretch reserves room for up front (48 MiB); beyond, its list grows as cells come.
constexpr size_t MAX_CELLS_RESERVED = size_t{1} << 20;

// What a cell format's number format makes of its numbers.
enum class NumKind : uint8_t { Plain, Date, Duration };

struct Rel {
    std::string id, target, type;
    bool external = false;
};

bool type_ends_with(std::string_view type, std::string_view tail) {
    return type.size() > tail.size() && type.ends_with(tail) && type[type.size() - tail.size() - 1] == '/';
}

// A relationships part with each relationship's Type kept (the sheet kinds need it).
std::vector<Rel> parse_rels_typed(Bytes part) {
    std::vector<Rel> out;
    std::vector<uint8_t> scratch;
    st::for_each_local_tag(part, "Relationship", [&](const st::TagSpan& t) {
        Rel r;
        auto id = st::attr_text(t.tag, "Id", scratch);
        auto target = st::attr_text(t.tag, "Target", scratch);
        if (!id || !target) return;
        r.id = std::move(*id);
        r.target = std::move(*target);
        r.type = st::attr_text(t.tag, "Type", scratch).value_or(std::string());
        r.external = st::attr_text(t.tag, "TargetMode", scratch).value_or(std::string()) == "External";
        out.push_back(std::move(r));
    });
    return out;
}

std::string folder_of(std::string_view part) {
    const size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// "xl/worksheets/sheet1.xml" -> "xl/worksheets/_rels/sheet1.xml.rels".
std::string rels_path_of(std::string_view part) {
    const size_t slash = part.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

Result<std::optional<std::vector<uint8_t>>> read_part(Bytes zip, std::string_view name) {
    auto r = turbo::zipmin::read_xml_part(zip, name);
    if (!r) return fail(r.error().to_string());
    return std::move(*r);
}

std::vector<Rel> read_rels_of(Bytes zip, std::string_view part) {
    auto r = turbo::zipmin::read_xml_part(zip, rels_path_of(part));
    if (!r || !r->has_value()) return {};
    return parse_rels_typed(**r);
}

struct TableInfo {
    std::string name;
    size_t sheet = 0;
    std::vector<std::string> columns;
    st::CellRange ref;
};

using Cells = std::vector<core::Range::Entry>;
using Chunks = std::vector<Cells>;

struct Stretch;

class XlsxBook final : public core::Book {
public:
    explicit XlsxBook(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}

    Result<void> load();

    core::Format format() const override { return core::Format::Xlsx; }
    const std::vector<core::SheetInfo>& sheets() const override { return sheets_; }
    const std::vector<core::DefinedName>& defined_names() const override { return names_; }

    Result<core::Range> sheet_range(size_t index, core::HeaderRow header) override {
        return range_of(index, header, false);
    }
    Result<core::Range> sheet_range_ref(size_t index, core::HeaderRow header) override {
        return range_of(index, header, true);
    }
    Result<std::vector<std::string>> table_names() override;
    Result<core::Table> table_by_name(std::string_view name) override;

private:
    Bytes zip() const { return Bytes(*bytes_); }
    // The sheet's cells in row-major order, as one list or as one list per stretch scanned.
    Result<Chunks> read_cells(size_t sheet, bool shared_refs) const;
    // Decodes a large sheet part in pieces, scanning its sheet data's stretches on the pool as they
    // are decoded. The part, or none when it must be read whole instead (it failed to decode, is
    // UTF-16 or has no root element: the whole read settles those); `scanned` gets the cells when
    // every stretch vouched for its own.
    std::optional<core::HeldPart> stream_sheet(const turbo::zipmin::EntryView& entry, bool shared_refs,
                                               std::optional<Result<Chunks>>& scanned) const;
    Stretch scan_cells(Bytes region, size_t begin, size_t end, bool first, const st::Prefixes& prefixes,
                       bool shared_refs, Bytes data_qname) const;
    Result<core::Range> range_of(size_t index, core::HeaderRow header, bool shared_refs);
    Result<void> load_tables();

    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    std::vector<core::SheetInfo> sheets_;
    std::vector<std::string> sheet_parts_;  // empty when the sheet has no readable part
    std::vector<core::DefinedName> names_;
    bool date1904_ = false;
    std::shared_ptr<const st::StringArena> sst_;
    std::vector<NumKind> xf_kinds_;
    std::optional<std::vector<TableInfo>> tables_;
    mutable core::PartCache parts_;
};

Result<void> XlsxBook::load() {
    // The workbook part is the package's office document; packages that leave out the root
    // relationships still keep it at its usual place.
    std::string wb_path = "xl/workbook.xml";
    for (const Rel& r : read_rels_of(zip(), "")) {
        if (!r.external && type_ends_with(r.type, "officeDocument")) {
            wb_path = st::resolve_zip_path("", r.target);
            break;
        }
    }
    TAVRO_ASSIGN_OR_RETURN(auto wb_part, read_part(zip(), wb_path));
    if (!wb_part) {
        wb_path = "xl/workbook.xml";
        TAVRO_ASSIGN_OR_RETURN(wb_part, read_part(zip(), wb_path));
        if (!wb_part) return fail("the package has no workbook part");
    }
    const Bytes wb(*wb_part);
    if (const auto pr = st::next_tag(wb, 0, "workbookPr")) date1904_ = st::attr_flag(pr->attrs, "date1904").value_or(false);

    const std::string base = folder_of(wb_path);
    const std::vector<Rel> rels = read_rels_of(zip(), wb_path);
    auto [sheet_metas, defined] = st::parse_workbook(wb);

    for (auto& meta : sheet_metas) {
        core::SheetInfo info;
        info.name = std::move(meta.name);
        info.visible = meta.state == 1   ? core::Visibility::Hidden
                       : meta.state == 2 ? core::Visibility::VeryHidden
                                         : core::Visibility::Visible;
        std::string part;
        if (meta.rel_id) {
            const auto it = std::find_if(rels.begin(), rels.end(), [&](const Rel& r) { return r.id == *meta.rel_id; });
            if (it != rels.end() && !it->external) {
                part = st::resolve_zip_path(base, it->target);
                if (type_ends_with(it->type, "chartsheet")) info.kind = core::SheetKind::ChartSheet;
                else if (type_ends_with(it->type, "dialogsheet")) info.kind = core::SheetKind::DialogSheet;
                else if (type_ends_with(it->type, "xlMacrosheet") || type_ends_with(it->type, "xlIntlMacrosheet"))
                    info.kind = core::SheetKind::MacroSheet;
            }
        }
        sheets_.push_back(std::move(info));
        sheet_parts_.push_back(std::move(part));
    }
    for (auto& d : defined) {
        std::string_view formula = d.value;
        if (formula.starts_with('=')) formula.remove_prefix(1);
        names_.push_back(core::DefinedName{std::move(d.name), std::string(formula)});
    }

    std::string sst_path = base.empty() ? "sharedStrings.xml" : base + "/sharedStrings.xml";
    std::string styles_path = base.empty() ? "styles.xml" : base + "/styles.xml";
    for (const Rel& r : rels) {
        if (r.external) continue;
        if (type_ends_with(r.type, "sharedStrings")) sst_path = st::resolve_zip_path(base, r.target);
        else if (type_ends_with(r.type, "styles")) styles_path = st::resolve_zip_path(base, r.target);
    }
    TAVRO_ASSIGN_OR_RETURN(const auto sst_part, read_part(zip(), sst_path));
    sst_ = std::make_shared<const st::StringArena>(sst_part ? st::parse_shared_strings(*sst_part) : st::StringArena{});

    TAVRO_ASSIGN_OR_RETURN(const auto styles_part, read_part(zip(), styles_path));
    const auto styles = turbo::styles::parse_style_table(styles_part ? Bytes(*styles_part) : Bytes());
    xf_kinds_.reserve(styles.cell_xfs.size());
    for (size_t i = 0; i < styles.cell_xfs.size(); ++i) {
        const std::string_view code = i < styles.num_fmt_codes.size() ? std::string_view(styles.num_fmt_codes[i]) : "";
        const bool is_date = i < styles.is_date.size() && styles.is_date[i];
        xf_kinds_.push_back(core::is_duration_format(code) ? NumKind::Duration
                            : is_date                      ? NumKind::Date
                                                           : NumKind::Plain);
    }
    return {};
}

// Up to nine plain digits as a number; nothing for any other text, which the full parser reads.
std::optional<uint32_t> quick_u32(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    uint32_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return v;
}

// The cell value a `c` element's type, style and texts give; monostate for a cell holding none.
Result<core::Value> cell_value(std::string_view type, NumKind num_kind, bool date1904, std::string_view v,
                               std::optional<std::string>&& inline_text, const st::StringArena& sst, bool shared_refs) {
    if (type.empty() || type == "n") {
        if (v.empty()) return core::Value{};
        auto f = text::quick_f64(v);
        if (!f) f = text::parse_f64(st::trim_ws(v), text::Plus::Accept);
        if (!f) return core::Value{std::string(v)};  // not a number: keep the text rather than lose it
        if (num_kind == NumKind::Plain) return core::Value{*f};
        return core::Value{core::DateTimeSerial{*f, num_kind == NumKind::Duration, date1904}};
    }
    if (type == "s") {
        if (v.empty()) return core::Value{};
        auto idx = quick_u32(v);
        if (!idx) idx = text::parse_int<uint32_t>(st::trim_ws(v));
        if (!idx || *idx >= sst.count())
            return fail("a cell refers to shared string " + std::string(v) + " but the table holds " +
                        std::to_string(sst.count()));
        if (shared_refs) return core::Value{core::SharedRef{*idx}};
        return core::Value{std::string(*sst.get(*idx))};
    }
    if (type == "inlineStr") {
        if (inline_text) return core::Value{std::move(*inline_text)};
        return v.empty() ? core::Value{} : core::Value{std::string(v)};
    }
    if (type == "str") return core::Value{std::string(v)};
    if (type == "b") {
        const std::string_view t = st::trim_ws(v);
        if (t.empty()) return core::Value{};
        return core::Value{t == "1" || t == "true" || t == "TRUE"};
    }
    if (type == "e") {
        if (v.empty()) return core::Value{};
        return core::Value{core::error_from_text(st::trim_ws(v))};
    }
    if (type == "d") {
        if (v.empty()) return core::Value{};
        return core::Value{core::IsoDateTime{std::string(v)}};
    }
    // A type this reader does not know: its text, so nothing is lost.
    return v.empty() ? core::Value{} : core::Value{std::string(v)};
}

// Text that user-text decoding would copy unchanged: ASCII without references, CR or the "_x"
// escapes.
bool is_plain_text(Bytes text) {
    for (const uint8_t b : text)
        if (b >= 0x80 || b == '&' || b == '\r' || b == '_') return false;
    return true;
}

// A cell reference as (row, column), one-based. The spelling producers write (one to three
// capitals, then the row number without leading zeros) is read here, every other by the grid's
// reader, which gives the same for this one.
std::optional<std::pair<uint32_t, uint32_t>> cell_ref(std::string_view text) {
    constexpr size_t MAX_ROW_DIGITS = 7;
    size_t i = 0;
    while (i < text.size() && i < grid::MAX_COL_LETTERS && text[i] >= 'A' && text[i] <= 'Z') ++i;
    if (i > 0 && i < text.size() && text[i] >= '1' && text[i] <= '9' && text.size() - i <= MAX_ROW_DIGITS) {
        const uint32_t col = grid::letters_number(text.substr(0, i)).value_or(0);
        uint32_t row = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) row = row * 10 + static_cast<uint32_t>(text[i] - '0');
        if (i == text.size() && row <= grid::MAX_ROWS && col >= 1 && col <= grid::MAX_COLS) return std::make_pair(row, col);
    }
    const auto cell = grid::parse_cell(text);
    if (!cell) return std::nullopt;
    return std::make_pair(cell->row + 1, cell->col + 1);
}

// The three attributes of a cell that matter here, raw, read in one pass over its attributes.
struct CellAttrs {
    std::optional<Bytes> r, t, s;

    static CellAttrs of(Bytes attrs) {
        CellAttrs out;
        if (!attrs.empty() && !st::is_xml_space(attrs[0])) {
            // Not the attribute bytes of a well-formed tag: the general readers decide.
            out.r = st::find_attr(attrs, "r");
            out.t = st::find_attr(attrs, "t");
            out.s = st::find_attr(attrs, "s");
            return out;
        }
        st::for_each_attr(attrs, [&](Bytes name, Bytes value) {
            if (name.size() != 1) return true;
            std::optional<Bytes>* slot = name[0] == 'r' ? &out.r : name[0] == 't' ? &out.t : name[0] == 's' ? &out.s : nullptr;
            if (slot && !*slot) *slot = value;  // the first one, as a lookup by name finds
            return true;
        });
        return out;
    }
};

bool declares_namespaces(Bytes attrs) { return as_text(attrs).find("xmlns") != std::string_view::npos; }

// The spellings of the sheet data's elements when the main namespace has only one in the part.
struct CellSpelling {
    std::string row, c;                 // qualified names
    std::string v_start, v_end, c_end;  // "<v>", "</v>", "</c>" with the prefix
    bool bare = false;                  // without a prefix, as nearly every producer writes them

    static std::optional<CellSpelling> of(const st::Prefixes& prefixes) {
        const auto p = prefixes.sole_prefix(st::Ns::Main);
        if (!p) return std::nullopt;
        const std::string pre = p->empty() ? std::string() : std::string(*p) + ":";
        return CellSpelling{pre + "row", pre + "c", "<" + pre + "v>", "</" + pre + "v>", "</" + pre + "c>", p->empty()};
    }
};

// Whether a tag is the main namespace's `local` element: by its name as written when `as_written`
// (the part has one spelling and the tag declares no namespace itself), else through the part's
// declarations.
bool is_main(const st::Markup& m, std::string_view local, std::string_view qname, bool as_written,
             const st::Prefixes& prefixes) {
    if (as_written) return as_text(m.qname) == qname;
    return prefixes.element_is(m, st::Ns::Main, local);
}

// The tags compared here are a few bytes long: compared in place rather than through memcmp.
bool has_at(Bytes bytes, size_t pos, std::string_view lit) {
    if (pos > bytes.size() || bytes.size() - pos < lit.size()) return false;
    for (size_t k = 0; k < lit.size(); ++k)
        if (bytes[pos + k] != static_cast<uint8_t>(lit[k])) return false;
    return true;
}

bool quick_name_byte(uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == ':' || b == '_' ||
           b == '-' || b == '.';
}

// A cell start tag at `lt` as producers write it, `<c r="B3" s="5" t="s">` or `<c r="B3"/>`: one
// space before each attribute, `name="value"`, no namespace declared, no '<' in a value. Gives what
// the tokenizer gives for it (its markup, and the r, t and s attributes CellAttrs reads), without
// the tokenizer; false for any other spelling, which the tokenizer then reads.
bool quick_cell_tag(Bytes region, size_t lt, st::Markup& m, CellAttrs& attrs) {
    const uint8_t* d = region.data();
    const size_t n = region.size();
    size_t i = lt + 2;  // past "<c"
    for (;;) {
        if (i >= n) return false;
        if (d[i] == '>' || (d[i] == '/' && i + 1 < n && d[i + 1] == '>')) break;
        if (d[i] != ' ') return false;
        const size_t ns = ++i;
        while (i < n && quick_name_byte(d[i])) ++i;
        const size_t ne = i;
        if (ne == ns || (ne - ns >= 5 && std::memcmp(d + ns, "xmlns", 5) == 0)) return false;
        if (n - i < 2 || d[i] != '=' || d[i + 1] != '"') return false;
        const size_t vs = i + 2;
        size_t ve = vs;
        while (ve < n && d[ve] != '"' && d[ve] != '<') ++ve;
        if (ve >= n || d[ve] != '"') return false;
        if (ne - ns == 1) {
            std::optional<Bytes>* slot = d[ns] == 'r' ? &attrs.r : d[ns] == 't' ? &attrs.t : d[ns] == 's' ? &attrs.s : nullptr;
            if (slot && !*slot) *slot = Bytes(d + vs, ve - vs);
        }
        i = ve + 1;
    }
    m.kind = d[i] == '>' ? st::MarkupKind::Start : st::MarkupKind::Empty;
    m.begin = lt;
    m.end = i + (d[i] == '>' ? 1 : 2);
    m.qname = region.subspan(lt + 1, 1);
    m.attrs = region.subspan(lt + 2, i - (lt + 2));
    m.text = {};
    m.closed = true;
    return true;
}

// The cell body most producers write, `<v>text</v></c>` right after the cell's start tag `c`:
// sets `v` to the text (in `region`) and returns the offset past `</c>`. NPOS for any other body (other
// elements, references or escapes in the text), which the general path reads instead. With the
// part's one spelling known, the tags are matched as written before the tokenizer is asked.
size_t plain_value(Bytes region, const st::Markup& c, const st::Prefixes& prefixes,
                   const std::optional<CellSpelling>& spelling, bool as_written, Bytes& v) {
    if (as_written && has_at(region, c.end, spelling->v_start)) {
        const size_t from = c.end + spelling->v_start.size();
        // Values are short: one pass finds the '<' and checks the text.
        size_t lt = from;
        bool plain = true;
        for (; lt < region.size() && region[lt] != '<'; ++lt) {
            const uint8_t b = region[lt];
            plain &= !(b >= 0x80 || b == '&' || b == '\r' || b == '_');
        }
        if (plain && has_at(region, lt, spelling->v_end)) {
            size_t at = lt + spelling->v_end.size();
            while (at < region.size() && st::is_xml_space(region[at])) ++at;
            if (has_at(region, at, spelling->c_end)) {
                v = region.subspan(from, lt - from);
                return at + spelling->c_end.size();
            }
        }
    }
    const auto vt = st::next_markup(region, c.end);
    if (!vt || vt->kind != st::MarkupKind::Start || !vt->closed || !prefixes.element_is(*vt, st::Ns::Main, "v"))
        return NPOS;
    const size_t lt = find_byte(region, vt->end, '<');
    if (lt == NPOS) return NPOS;
    const auto ve = st::next_markup(region, lt);
    if (!ve || ve->begin != lt || ve->kind != st::MarkupKind::End || !ve->closed ||
        !prefixes.element_is(*ve, st::Ns::Main, "v"))
        return NPOS;
    const auto ce = st::next_markup(region, ve->end);
    if (!ce || ce->kind != st::MarkupKind::End || !ce->closed || !prefixes.element_is(*ce, st::Ns::Main, "c"))
        return NPOS;
    const Bytes text = region.subspan(vt->end, lt - vt->end);
    if (!is_plain_text(text)) return NPOS;
    v = text;
    return ce->end;
}

// One stretch [begin, end) of the sheet data, scanned on its own. A stretch other than the first
// begins at a row element; `sure` tells whether its cells are what one scan of the whole sheet
// data would give: its first markup is a row with its own number, nothing it read (a comment,
// a cell without its end tag) runs past its end into the next stretch, and, given the sheet
// data's name `data_qname`, no start or end tag of that name and no markup cut off comes inside it.
struct Stretch {
    Cells cells;
    std::optional<core::Error> error;
    bool sure = true;
};

Stretch XlsxBook::scan_cells(Bytes region, size_t begin, size_t end, bool first, const st::Prefixes& prefixes,
                             bool shared_refs, Bytes data_qname) const {
    Stretch out;
    const auto spelling = CellSpelling::of(prefixes);
    out.cells.reserve(std::min((end - begin) / MIN_CELL_BYTES, MAX_CELLS_RESERVED));
    std::vector<uint8_t> scratch;
    std::string v;
    // Positions of rows and cells that leave out their reference follow the previous one.
    int64_t row = -1, col = -1;
    size_t pos = begin, reach = begin;
    bool first_markup = true;
    // Past the stretch's first markup, a cell tag written the usual way is read without the
    // tokenizer; what it gives is what the tokenizer would (closed, and never named as the sheet
    // data is, so the check on that name below has nothing to find in it).
    const bool quick = spelling && spelling->bare;
    for (;;) {
        std::optional<st::Markup> m;
        std::optional<CellAttrs> quick_attrs;
        if (quick && (first || !first_markup) && pos < end && region.size() - pos > 2 && region[pos] == '<' &&
            region[pos + 1] == 'c' && region[pos + 2] == ' ') {
            st::Markup qm;
            CellAttrs qa;
            if (quick_cell_tag(region, pos, qm, qa)) {
                m = qm;
                quick_attrs = qa;
            }
        }
        if (!m) m = st::next_markup(region, pos);
        if (!m) break;
        if (m->begin >= end) break;
        pos = m->end;
        reach = std::max(reach, m->end);
        if (!first && first_markup) {
            first_markup = false;
            const auto r = m->is_tag() && prefixes.element_is(*m, st::Ns::Main, "row")
                               ? st::attr_int<uint32_t>(m->attrs, "r")
                               : std::nullopt;
            if (!r || *r < 1) {
                out.sure = false;
                return out;
            }
        }
        // A start or end tag of the sheet data's own name, or markup cut off (by the region's end,
        // as a comment holding the end tag would be): the region's end was not where it was taken
        // to be.
        if (!data_qname.empty() &&
            (!m->closed || ((m->kind == st::MarkupKind::Start || m->kind == st::MarkupKind::End) &&
                            m->qname.size() == data_qname.size() && as_text(m->qname) == as_text(data_qname)))) {
            out.sure = false;
            return out;
        }
        if (!m->is_tag()) continue;
        // Whether this tag's name can be matched as written (asked once, not per comparison).
        const bool as_written = quick_attrs || (spelling && !declares_namespaces(m->attrs));
        if (is_main(*m, "row", spelling ? spelling->row : "", as_written, prefixes)) {
            const auto r = st::attr_int<uint32_t>(m->attrs, "r");
            row = r && *r >= 1 ? int64_t{*r} - 1 : row + 1;
            col = -1;
            continue;
        }
        if (!is_main(*m, "c", spelling ? spelling->c : "", as_written, prefixes)) continue;
        const CellAttrs attrs = quick_attrs ? *quick_attrs : CellAttrs::of(m->attrs);
        if (const auto& ref = attrs.r) {
            if (const auto rc = cell_ref(as_text(*ref))) {
                row = int64_t{rc->first} - 1;
                col = int64_t{rc->second} - 1;
            } else {
                ++col;
            }
        } else {
            ++col;
        }
        if (row < 0) row = 0;
        if (m->kind == st::MarkupKind::Empty || !m->closed) continue;
        const std::string_view type = attrs.t ? as_text(*attrs.t) : std::string_view();
        Bytes plain;
        size_t body_end = NPOS;
        if (type != "inlineStr") body_end = plain_value(region, *m, prefixes, spelling, as_written, plain);
        const bool general = body_end == NPOS;
        st::Content body;
        if (general) {
            body = st::element_content(region, *m);
            body_end = body.end;
        }
        pos = std::max(pos, body_end);
        reach = std::max(reach, body_end);
        if (row >= grid::MAX_ROWS || col >= grid::MAX_COLS) continue;

        NumKind num_kind = NumKind::Plain;
        std::optional<uint32_t> s;
        if (attrs.s) {
            s = quick_u32(as_text(*attrs.s));
            if (!s) s = text::parse_int<uint32_t>(as_text(*attrs.s), text::Plus::Accept);
        }
        if (s && *s < xf_kinds_.size())
            num_kind = xf_kinds_[*s];

        if (general) {
            v.clear();
            if (const auto vt = st::find_element(body.bytes, 0, prefixes, st::Ns::Main, "v");
                vt && vt->kind == st::MarkupKind::Start) {
                st::append_user_text(st::element_content(body.bytes, *vt).bytes, v, scratch);
            }
        }
        std::optional<std::string> inline_text;
        if (type == "inlineStr") {
            if (const auto is = st::find_element(body.bytes, 0, prefixes, st::Ns::Main, "is");
                is && is->kind == st::MarkupKind::Start) {
                inline_text = st::concat_t_texts(st::element_content(body.bytes, *is).bytes, prefixes, scratch);
            }
        }
        auto value = cell_value(type, num_kind, date1904_, general ? std::string_view(v) : as_text(plain),
                                std::move(inline_text), *sst_, shared_refs);
        if (!value) {
            out.error = std::move(value.error());
            break;
        }
        if (std::holds_alternative<std::monostate>(*value)) continue;
        out.cells.emplace_back(static_cast<uint32_t>(row), static_cast<uint32_t>(col), std::move(*value));
    }
    if (reach > end) out.sure = false;
    return out;
}

// The offset of the last end tag in `part` named as the start tag `tag` is, past that tag.
std::optional<size_t> last_end_tag(Bytes part, const st::Markup& tag) {
    const std::string needle = "</" + std::string(as_text(tag.qname));
    const size_t at = as_text(part).rfind(needle);
    if (at == std::string_view::npos || at < tag.end) return std::nullopt;
    const auto m = st::next_markup(part, at);
    if (!m || m->begin != at || m->kind != st::MarkupKind::End || !m->closed || as_text(m->qname) != as_text(tag.qname))
        return std::nullopt;
    return at;
}

// The first row start tag at or after `from` wholly inside `region` (a region still being decoded
// may end in the middle of one); none when there is none.
std::optional<size_t> row_start_after(Bytes region, size_t from, const st::Prefixes& prefixes) {
    size_t pos = from;
    while (pos < region.size()) {
        const auto m = st::next_markup(region, pos);
        if (!m || !m->closed || m->end >= region.size()) return std::nullopt;
        if (m->is_tag() && prefixes.element_is(*m, st::Ns::Main, "row")) return m->begin;
        pos = m->end;
    }
    return std::nullopt;
}

// Where to cut the sheet data for `parts` stretches: at row elements near equal byte offsets.
// A cut that falls inside a comment or the like is caught by the stretches' own check.
std::vector<size_t> row_cuts(Bytes region, size_t parts, const st::Prefixes& prefixes) {
    std::vector<size_t> cuts{0};
    for (size_t k = 1; k < parts; ++k) {
        size_t pos = std::max(cuts.back() + 1, region.size() * k / parts);
        std::optional<size_t> at;
        while (const auto m = st::next_markup(region, pos)) {
            if (m->is_tag() && prefixes.element_is(*m, st::Ns::Main, "row")) {
                at = m->begin;
                break;
            }
            pos = m->end;
        }
        if (!at) break;
        cuts.push_back(*at);
    }
    cuts.push_back(region.size());
    return cuts;
}

std::optional<core::HeldPart> XlsxBook::stream_sheet(const turbo::zipmin::EntryView& entry, bool shared_refs,
                                                      std::optional<Result<Chunks>>& scanned) const {
    // On enough threads a large part is decoded from several points at once on the pool (its
    // tasks taken before the stretches'), else on one thread in pieces.
    turbo::zipmin::PartInflateStream stream(entry.payload, entry.declared_size, STREAM_PIECE_BYTES);
    const size_t target = STREAM_STRETCH_BYTES;
    // Each stretch is cut at a row start tag wholly decoded and scanned over the bytes decoded so
    // far: a scan that vouches for its cells read nothing past its stretch's end, so it gives what
    // a scan over the whole part gives. Its slot in the deque keeps its address as more are added.
    std::deque<Stretch> stretches;
    std::vector<size_t> cuts;  // offsets in the sheet data of the stretches started
    std::optional<st::Prefixes> prefixes;
    std::optional<st::Markup> root, data_tag;
    size_t skip = 0;  // a UTF-8 byte-order mark
    bool streaming = true;
    {
        // Waited for (its destructor too) before the stretches and the stream its tasks read.
        pool::TaskGroup group;
        while (stream.next()) {
            if (!streaming) continue;
            const Bytes ready = stream.ready();
            if (!data_tag) {
                // Only a start tag wholly decoded is the one the whole part holds.
                if (ready.size() > STREAM_HEAD_BYTES) streaming = false;
                if (ready.size() < 3) continue;
                if (ready[0] == 0xFE || ready[0] == 0xFF) streaming = false;  // UTF-16: transcoded by the whole read
                skip = ready[0] == 0xEF && ready[1] == 0xBB && ready[2] == 0xBF ? 3 : 0;
                const Bytes view = ready.subspan(skip);
                root = st::root_element(view);
                if (!streaming || !root || !root->closed || root->end >= view.size()) continue;
                prefixes = st::Prefixes::from_root(view);
                const auto tag = st::find_element(view, 0, *prefixes, st::Ns::Main, "sheetData");
                if (!tag || !tag->closed || tag->end >= view.size()) continue;
                if (tag->kind != st::MarkupKind::Start) {
                    streaming = false;
                    continue;
                }
                data_tag = *tag;
                cuts.push_back(0);
            }
            const Bytes region = ready.subspan(skip + data_tag->end);
            while (const auto at = row_start_after(region, cuts.back() + target, *prefixes)) {
                const size_t begin = cuts.back(), end = *at;
                const bool first = cuts.size() == 1;
                cuts.push_back(end);
                Stretch* slot = &stretches.emplace_back();
                const st::Prefixes* px = &*prefixes;
                const Bytes qname = data_tag->qname;
                group.run([this, slot, region, begin, end, first, px, shared_refs, qname] {
                    *slot = scan_cells(region, begin, end, first, *px, shared_refs, qname);
                });
            }
        }
        group.wait();
    }
    if (!stream.done()) return std::nullopt;
    auto raw = std::make_shared<turbo::zipmin::RawBuffer>(stream.take());
    const Bytes all = raw->bytes();
    if (all.size() >= 2 && (all[0] == 0xFE || all[0] == 0xFF) && (all[1] == 0xFE || all[1] == 0xFF)) return std::nullopt;
    const Bytes view = all.size() >= 3 && all[0] == 0xEF && all[1] == 0xBB && all[2] == 0xBF ? all.subspan(3) : all;
    const auto whole_root = st::root_element(view);
    if (!whole_root) return std::nullopt;
    core::HeldPart held{raw, view};
    if (!data_tag) return held;
    // The root and sheet data start tags found in the decoded front are the whole part's.
    const auto whole_tag = st::find_element(view, 0, st::Prefixes::from_root(view), st::Ns::Main, "sheetData");
    if (whole_root->begin != root->begin || whole_root->end != root->end || !whole_tag ||
        whole_tag->begin != data_tag->begin || whole_tag->end != data_tag->end)
        return held;
    // The rest after the last cut ends where the sheet data is taken to end, as for a whole part.
    const auto last_end = last_end_tag(view, *data_tag);
    if (!last_end) return held;
    const Bytes region = view.subspan(data_tag->end, *last_end - data_tag->end);
    if (cuts.back() >= region.size()) return held;
    // What was decoded last is scanned after the decoding, so it is cut finer for the pool.
    const size_t tail_target = std::max<size_t>(
        MIN_STRETCH_BYTES / 4, (region.size() - cuts.back()) / (pool::thread_count() * core::STRETCHES_PER_THREAD));
    const size_t tail_from = cuts.size() - 1;
    while (const auto at = row_start_after(region, cuts.back() + tail_target, *prefixes)) cuts.push_back(*at);
    cuts.push_back(region.size());
    auto tail = pool::parallel_map(cuts.size() - 1 - tail_from, [&](size_t i) {
        const size_t k = tail_from + i;
        return scan_cells(region, cuts[k], cuts[k + 1], k == 0, *prefixes, shared_refs, data_tag->qname);
    });
    for (auto& s : tail) stretches.push_back(std::move(s));
    if (!std::all_of(stretches.begin(), stretches.end(), [](const Stretch& s) { return s.sure; })) return held;
    Chunks chunks;
    chunks.reserve(stretches.size());
    for (auto& s : stretches) {
        if (s.error) {
            scanned = std::unexpected(std::move(*s.error));
            return held;
        }
        chunks.push_back(std::move(s.cells));
    }
    scanned = std::move(chunks);
    return held;
}

Result<Chunks> XlsxBook::read_cells(size_t sheet, bool shared_refs) const {
    Chunks chunks;
    if (sheets_[sheet].kind != core::SheetKind::WorkSheet || sheet_parts_[sheet].empty()) return chunks;
    // The sheet's XML is inflated into a buffer that is not cleared first, and kept for another
    // read of the sheet.
    std::optional<Result<Chunks>> streamed;
    TAVRO_ASSIGN_OR_RETURN(const auto part, parts_.get(sheet_parts_[sheet], [&]() -> Result<std::optional<core::HeldPart>> {
        if (pool::thread_count() > 1) {
            const auto entry = turbo::zipmin::find_entry(zip(), sheet_parts_[sheet]);
            if (!entry) return fail(entry.error().to_string());
            if (!*entry) return std::nullopt;
            if ((*entry)->method == 8 && (*entry)->declared_size >= STREAM_MIN_BYTES) {
                if (auto held = stream_sheet(**entry, shared_refs, streamed)) return held;
                streamed.reset();
            }
        }
        auto r = turbo::zipmin::read_xml_part_raw(zip(), sheet_parts_[sheet]);
        if (!r) return fail(r.error().to_string());
        if (!*r) return std::nullopt;
        auto held = std::make_shared<const turbo::zipmin::XmlPart>(std::move(**r));
        return core::HeldPart{held, held->bytes()};
    }));
    if (!part) return fail("the part of sheet \"" + sheets_[sheet].name + "\" is missing");
    if (streamed) return std::move(*streamed);
    const Bytes bytes = part->bytes;
    const st::Prefixes prefixes = st::Prefixes::from_root(bytes);
    const auto data_tag = st::find_element(bytes, 0, prefixes, st::Ns::Main, "sheetData");
    if (!data_tag || data_tag->kind != st::MarkupKind::Start) return chunks;

    // Large sheet data is scanned in stretches on the worker pool; when a stretch cannot vouch
    // for its cells, the whole sheet data is scanned again in one pass. Its end is taken to be
    // the last end tag of its name in the part (found from the back, without reading every tag
    // before it) while the stretches check that no tag of that name comes before it.
    if (const auto last_end = last_end_tag(bytes, *data_tag)) {
        const Bytes region = bytes.subspan(data_tag->end, *last_end - data_tag->end);
        const size_t parts = core::stretch_count(region.size(), MIN_STRETCH_BYTES);
        if (parts > 1) {
            const std::vector<size_t> cuts = row_cuts(region, parts, prefixes);
            auto stretches = pool::parallel_map(cuts.size() - 1, [&](size_t k) {
                return scan_cells(region, cuts[k], cuts[k + 1], k == 0, prefixes, shared_refs, data_tag->qname);
            });
            if (std::all_of(stretches.begin(), stretches.end(), [](const Stretch& s) { return s.sure; })) {
                // The stretches' lists become the range's lists as they are: joining them would
                // copy every cell once more.
                chunks.reserve(stretches.size());
                for (auto& s : stretches) {
                    if (s.error) return std::unexpected(std::move(*s.error));
                    chunks.push_back(std::move(s.cells));
                }
                return chunks;
            }
        }
    }
    const Bytes region = st::element_content(bytes, *data_tag).bytes;
    Stretch all = scan_cells(region, 0, region.size(), true, prefixes, shared_refs, {});
    if (all.error) return std::unexpected(std::move(*all.error));
    chunks.push_back(std::move(all.cells));
    return chunks;
}

Result<core::Range> XlsxBook::range_of(size_t index, core::HeaderRow header, bool shared_refs) {
    if (index >= sheets_.size()) return fail("sheet " + std::to_string(index) + " not found");
    TAVRO_ASSIGN_OR_RETURN(auto cells, read_cells(index, shared_refs));
    core::Range range = core::range_under_header(std::move(cells), header);
    if (shared_refs) range.set_shared_strings(sst_);
    return range;
}

Result<void> XlsxBook::load_tables() {
    if (tables_) return {};
    std::vector<TableInfo> tables;
    for (size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i].kind != core::SheetKind::WorkSheet || sheet_parts_[i].empty()) continue;
        TAVRO_ASSIGN_OR_RETURN(const auto part, read_part(zip(), sheet_parts_[i]));
        if (!part) continue;
        const Bytes bytes(*part);
        const std::vector<std::string> rids = st::scan_table_part_rids(bytes, st::Prefixes::from_root(bytes));
        if (rids.empty()) continue;
        const std::vector<Rel> rels = read_rels_of(zip(), sheet_parts_[i]);
        const std::string base = folder_of(sheet_parts_[i]);
        for (const auto& rid : rids) {
            const auto it = std::find_if(rels.begin(), rels.end(), [&](const Rel& r) { return r.id == rid; });
            if (it == rels.end() || it->external) continue;
            TAVRO_ASSIGN_OR_RETURN(const auto tpart, read_part(zip(), st::resolve_zip_path(base, it->target)));
            if (!tpart) continue;
            auto t = st::parse_table(*tpart);
            if (!t) continue;
            TableInfo info;
            info.name = !t->display_name.empty() ? std::move(t->display_name) : std::move(t->name);
            info.sheet = i;
            for (auto& c : t->columns) info.columns.push_back(std::move(c.name));
            info.ref = t->ref;
            tables.push_back(std::move(info));
        }
    }
    tables_ = std::move(tables);
    return {};
}

Result<std::vector<std::string>> XlsxBook::table_names() {
    TAVRO_RETURN_IF_ERROR(load_tables());
    std::vector<std::string> out;
    for (const auto& t : *tables_) out.push_back(t.name);
    return out;
}

Result<core::Table> XlsxBook::table_by_name(std::string_view name) {
    TAVRO_RETURN_IF_ERROR(load_tables());
    const auto it = std::find_if(tables_->begin(), tables_->end(), [&](const TableInfo& t) { return t.name == name; });
    if (it == tables_->end()) return fail("table \"" + std::string(name) + "\" not found");
    TAVRO_ASSIGN_OR_RETURN(auto cells, read_cells(it->sheet, false));
    st::CellRange ref = it->ref;
    if (ref.last_row < ref.first_row) std::swap(ref.first_row, ref.last_row);
    if (ref.last_col < ref.first_col) std::swap(ref.first_col, ref.last_col);
    core::Table table;
    table.name = it->name;
    table.sheet_name = sheets_[it->sheet].name;
    table.columns = it->columns;
    table.data = core::Range::from_chunks(std::move(cells), {ref.first_row, ref.first_col}, {ref.last_row, ref.last_col});
    return table;
}

}  // namespace

core::Result<std::unique_ptr<core::Book>> open(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (!bytes) return fail("cannot read an empty workbook");
    auto book = std::make_unique<XlsxBook>(std::move(bytes));
    TAVRO_RETURN_IF_ERROR(book->load());
    return std::unique_ptr<core::Book>(std::move(book));
}

}  // namespace tavro::sheetreader::xlsx
