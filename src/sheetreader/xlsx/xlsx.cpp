#include "sheetreader/xlsx/xlsx.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/number.hpp"
#include "turbo/structural/refs.hpp"
#include "turbo/structural/sst.hpp"
#include "turbo/structural/tables.hpp"
#include "turbo/structural/workbook.hpp"
#include "turbo/structural/xml.hpp"
#include "turbo/structural/xml_syntax.hpp"
#include "turbo/styles/table.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::sheetreader::xlsx {

namespace {

namespace st = turbo::structural;
using core::fail;
using core::Result;

constexpr uint32_t MAX_ROWS = 1'048'576;
constexpr uint32_t MAX_COLS = 16'384;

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

using Cells = std::vector<std::pair<std::pair<uint32_t, uint32_t>, core::Value>>;

class XlsxBook final : public core::Book {
public:
    explicit XlsxBook(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}

    Result<void> load();

    core::Format format() const override { return core::Format::Xlsx; }
    const std::vector<core::SheetInfo>& sheets() const override { return sheets_; }
    const std::vector<core::DefinedName>& defined_names() const override { return names_; }

    Result<core::Range> worksheet_range(std::string_view sheet_name, core::HeaderRow header) override {
        return range_of(sheet_name, header, false);
    }
    Result<core::Range> worksheet_range_ref(std::string_view sheet_name, core::HeaderRow header) override {
        return range_of(sheet_name, header, true);
    }
    Result<std::vector<std::string>> table_names() override;
    Result<core::Table> table_by_name(std::string_view name) override;

private:
    Bytes zip() const { return Bytes(*bytes_); }
    Result<size_t> sheet_index(std::string_view name) const;
    Result<Cells> read_cells(size_t sheet, bool shared_refs) const;
    Result<core::Range> range_of(std::string_view sheet_name, core::HeaderRow header, bool shared_refs);
    Result<void> load_tables();

    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    std::vector<core::SheetInfo> sheets_;
    std::vector<std::string> sheet_parts_;  // empty when the sheet has no readable part
    std::vector<core::DefinedName> names_;
    bool date1904_ = false;
    std::shared_ptr<const st::StringArena> sst_;
    std::vector<NumKind> xf_kinds_;
    std::optional<std::vector<TableInfo>> tables_;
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

Result<size_t> XlsxBook::sheet_index(std::string_view name) const {
    for (size_t i = 0; i < sheets_.size(); ++i)
        if (sheets_[i].name == name) return i;
    return fail("sheet \"" + std::string(name) + "\" not found");
}

// The cell value a `c` element's type, style and texts give; monostate for a cell holding none.
Result<core::Value> cell_value(std::string_view type, NumKind num_kind, bool date1904, std::string&& v,
                               std::optional<std::string>&& inline_text, const st::StringArena& sst, bool shared_refs) {
    if (type.empty() || type == "n") {
        if (v.empty()) return core::Value{};
        const auto f = text::parse_f64(st::trim_ws(v), text::Plus::Accept);
        if (!f) return core::Value{std::move(v)};  // not a number: keep the text rather than lose it
        if (num_kind == NumKind::Plain) return core::Value{*f};
        return core::Value{core::DateTimeSerial{*f, num_kind == NumKind::Duration, date1904}};
    }
    if (type == "s") {
        if (v.empty()) return core::Value{};
        const auto idx = text::parse_int<uint32_t>(st::trim_ws(v));
        if (!idx || *idx >= sst.count())
            return fail("a cell refers to shared string " + v + " but the table holds " + std::to_string(sst.count()));
        if (shared_refs) return core::Value{core::SharedRef{*idx}};
        return core::Value{std::string(*sst.get(*idx))};
    }
    if (type == "inlineStr") {
        if (inline_text) return core::Value{std::move(*inline_text)};
        return v.empty() ? core::Value{} : core::Value{std::move(v)};
    }
    if (type == "str") return core::Value{std::move(v)};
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
        return core::Value{core::IsoDateTime{std::move(v)}};
    }
    // A type this reader does not know: its text, so nothing is lost.
    return v.empty() ? core::Value{} : core::Value{std::move(v)};
}

Result<Cells> XlsxBook::read_cells(size_t sheet, bool shared_refs) const {
    Cells cells;
    if (sheets_[sheet].kind != core::SheetKind::WorkSheet || sheet_parts_[sheet].empty()) return cells;
    TAVRO_ASSIGN_OR_RETURN(const auto part, read_part(zip(), sheet_parts_[sheet]));
    if (!part) return fail("the part of sheet \"" + sheets_[sheet].name + "\" is missing");
    const Bytes bytes(*part);
    const st::Prefixes prefixes = st::Prefixes::from_root(bytes);
    const auto data_tag = st::find_element(bytes, 0, prefixes, st::Ns::Main, "sheetData");
    if (!data_tag || data_tag->kind != st::MarkupKind::Start) return cells;
    const Bytes region = st::element_content(bytes, *data_tag).bytes;

    std::vector<uint8_t> scratch;
    std::string type;
    // Positions of rows and cells that leave out their reference follow the previous one.
    int64_t row = -1, col = -1;
    size_t pos = 0;
    while (const auto m = st::next_markup(region, pos)) {
        pos = m->end;
        if (!m->is_tag()) continue;
        if (prefixes.element_is(*m, st::Ns::Main, "row")) {
            const auto r = st::attr_int<uint32_t>(m->attrs, "r");
            row = r && *r >= 1 ? int64_t{*r} - 1 : row + 1;
            col = -1;
            continue;
        }
        if (!prefixes.element_is(*m, st::Ns::Main, "c")) continue;
        if (const auto ref = st::find_attr(m->attrs, "r")) {
            if (const auto rc = st::parse_ref_component(as_text(*ref))) {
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
        const st::Content body = st::element_content(region, *m);
        pos = std::max(pos, body.end);
        if (row >= MAX_ROWS || col >= MAX_COLS) continue;

        type.clear();
        if (const auto t = st::find_attr(m->attrs, "t")) type.assign(as_text(*t));
        NumKind num_kind = NumKind::Plain;
        if (const auto s = st::attr_int<uint32_t>(m->attrs, "s"); s && *s < xf_kinds_.size()) num_kind = xf_kinds_[*s];

        std::string v;
        if (const auto vt = st::find_element(body.bytes, 0, prefixes, st::Ns::Main, "v");
            vt && vt->kind == st::MarkupKind::Start) {
            st::append_user_text(st::element_content(body.bytes, *vt).bytes, v, scratch);
        }
        std::optional<std::string> inline_text;
        if (type == "inlineStr") {
            if (const auto is = st::find_element(body.bytes, 0, prefixes, st::Ns::Main, "is");
                is && is->kind == st::MarkupKind::Start) {
                inline_text = st::concat_t_texts(st::element_content(body.bytes, *is).bytes, prefixes, scratch);
            }
        }
        TAVRO_ASSIGN_OR_RETURN(auto value, cell_value(type, num_kind, date1904_, std::move(v), std::move(inline_text),
                                                      *sst_, shared_refs));
        if (std::holds_alternative<std::monostate>(value)) continue;
        cells.push_back({{static_cast<uint32_t>(row), static_cast<uint32_t>(col)}, std::move(value)});
    }
    return cells;
}

Result<core::Range> XlsxBook::range_of(std::string_view sheet_name, core::HeaderRow header, bool shared_refs) {
    TAVRO_ASSIGN_OR_RETURN(const size_t idx, sheet_index(sheet_name));
    TAVRO_ASSIGN_OR_RETURN(auto cells, read_cells(idx, shared_refs));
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
    table.data = core::Range::from_cells(std::move(cells), {ref.first_row, ref.first_col}, {ref.last_row, ref.last_col});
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
