#include "sheetreader/ods/ods.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/bytes.hpp"
#include "text/number.hpp"
#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"
#include "turbo/structural/xml_syntax.hpp"
#include "turbo/zipmin/zipmin.hpp"

namespace tavro::sheetreader::ods {

namespace {

using core::Value;
using turbo::structural::Markup;
using turbo::structural::MarkupKind;
using turbo::structural::next_markup;
using turbo::structural::Ns;
using turbo::structural::Prefixes;

constexpr std::string_view MIME_PREFIX = "application/vnd.oasis.opendocument.spreadsheet";
// Spaces one text:s may add, and the most a sheet's texts grow by them: a forged count must not
// allocate gigabytes.
constexpr uint64_t MAX_SPACES = 65535;
constexpr size_t MAX_GENERATED_TEXT = size_t{1} << 26;
// What one repeated copy of a cell costs against the budget, besides its text.
constexpr uint64_t COPY_COST = 64;
constexpr uint64_t MAX_REPEAT_BYTES = MAX_REPEATED_CELLS * COPY_COST;

bool bytes_equal(Bytes a, std::string_view b) { return as_text(a) == b; }

// A repeat count: digits, read saturating; anything else (absent, zero, garbage) is one.
uint64_t read_count(Bytes raw) {
    uint64_t n = 0;
    bool any = false;
    for (const uint8_t c : raw) {
        if (turbo::structural::is_xml_space(c)) continue;
        if (c < '0' || c > '9') return 1;
        any = true;
        n = std::min<uint64_t>(n * 10 + (c - '0'), uint64_t{1} << 40);
    }
    return (!any || n == 0) ? 1 : n;
}

// Calls visit(local, value) for each attribute whose prefix is bound to `ns`.
// Attributes in no namespace are skipped: the callers check the prefix of the ones they want.
template <class Visit>
void for_each_prefixed_attr(Bytes attrs, Visit&& visit) {
    turbo::structural::for_each_attr(attrs, [&](Bytes name, Bytes value) {
        const auto q = turbo::structural::split_qname(name);
        if (!q.prefix.empty()) visit(q, value);
        return true;
    });
}

// The error a formula cell's text shows: the classic "#..." texts, and LibreOffice's own
// "Err:NNN" codes. A code LibreOffice shows as an Excel error is that error; any other code is an
// error with no Excel equivalent.
std::optional<core::ErrorCode> formula_error(std::string_view s) {
    if (s.size() > 1 && s[0] == '#') {
        const core::ErrorCode code = core::error_from_text(s);
        if (code != core::ErrorCode::Unknown) return code;
        return std::nullopt;
    }
    if (s.size() > 4 && s.substr(0, 4) == "Err:") {
        const auto n = text::parse_int<uint32_t>(s.substr(4));
        if (!n) return std::nullopt;
        switch (*n) {
            case 501: return core::ErrorCode::Name;  // an invalid character, shown as #NAME?
            case 503: return core::ErrorCode::Num;
            case 519: return core::ErrorCode::Value;
            case 524: return core::ErrorCode::Ref;
            case 525: return core::ErrorCode::Name;
            case 532: return core::ErrorCode::Div0;
            case 32767: return core::ErrorCode::NA;  // "no value available"
            default: return core::ErrorCode::Unknown;
        }
    }
    return std::nullopt;
}

struct Cell {
    uint32_t col = 0;
    Value value;
};

// One table's rows and cells, read from the bytes between its start and end tags.
class TableReader {
public:
    TableReader(Bytes body, const Prefixes& px) : body_(body), px_(px) {}

    core::Result<std::vector<std::pair<std::pair<uint32_t, uint32_t>, Value>>> run() {
        size_t pos = 0;
        uint64_t row = 0;
        std::vector<Cell> cells;
        while (auto m = next_markup(body_, pos)) {
            pos = m->end;
            if (!m->is_tag() || !px_.element_is(*m, Ns::OdfTable, "table-row")) continue;
            uint64_t repeat = 1;
            for_each_prefixed_attr(m->attrs, [&](const auto& q, Bytes v) {
                if (bytes_equal(q.local, "number-rows-repeated") && px_.prefix_is(q.prefix, Ns::OdfTable))
                    repeat = read_count(v);
            });
            cells.clear();
            if (m->kind == MarkupKind::Start && m->closed) pos = read_row(pos, cells);
            if (!cells.empty()) {
                const uint64_t n = std::min<uint64_t>(repeat, GRID_ROWS - row);
                for (uint64_t k = 0; k < n; ++k) {
                    if (k > 0) TAVRO_RETURN_IF_ERROR(charge_row(cells));
                    for (const Cell& c : cells)
                        out_.push_back({{static_cast<uint32_t>(row + k), c.col}, c.value});
                }
            }
            row += std::min<uint64_t>(repeat, GRID_ROWS - row);
            if (row >= GRID_ROWS) break;
            if (!error_.empty()) break;
        }
        if (!error_.empty()) return core::fail(error_);
        return std::move(out_);
    }

private:
    static uint64_t cost(const Value& v) {
        const auto* s = std::get_if<std::string>(&v);
        return COPY_COST + (s ? s->size() : 0);
    }
    bool charge(uint64_t amount) {
        spent_ += amount;
        if (spent_ <= MAX_REPEAT_BYTES) return true;
        if (error_.empty()) error_ = "ods: a sheet repeats its cells past the reader's limit of copies";
        return false;
    }
    core::Result<void> charge_row(const std::vector<Cell>& cells) {
        uint64_t c = 0;
        for (const Cell& cell : cells) c += cost(cell.value);
        if (!charge(c)) return core::fail(error_);
        return {};
    }

    // Reads the cells of a row whose start tag ends at `pos`; returns the offset past its end tag.
    size_t read_row(size_t pos, std::vector<Cell>& cells) {
        uint64_t col = 0;
        size_t depth = 0;
        while (auto m = next_markup(body_, pos)) {
            pos = m->end;
            if (m->kind == MarkupKind::End) {
                if (depth == 0) return pos;
                --depth;
                continue;
            }
            if (!m->is_tag()) continue;
            const bool opens = m->kind == MarkupKind::Start && m->closed;
            if (depth > 0 || !(px_.element_is(*m, Ns::OdfTable, "table-cell") ||
                               px_.element_is(*m, Ns::OdfTable, "covered-table-cell"))) {
                if (opens) ++depth;
                continue;
            }
            Value v;
            uint64_t repeat = 1;
            pos = read_cell(*m, pos, v, repeat);
            if (!std::holds_alternative<std::monostate>(v) && col < GRID_COLS) {
                const uint64_t n = std::min<uint64_t>(repeat, GRID_COLS - col);
                if (n > 1 && !charge((n - 1) * cost(v))) return body_.size();
                for (uint64_t k = 0; k < n; ++k) cells.push_back({static_cast<uint32_t>(col + k), v});
            }
            col += std::min<uint64_t>(repeat, GRID_COLS - std::min<uint64_t>(col, GRID_COLS));
        }
        return body_.size();
    }

    // Appends character data of a paragraph, white space collapsed: a run of spaces, tabs and
    // line ends is one space, and none at the start or end of a paragraph (those come from
    // text:s, text:tab and text:line-break only).
    void append_data(Bytes raw, std::string& text) {
        decoded_.clear();
        turbo::decode::append_text(decoded_, raw, scratch_);
        for (const char c : decoded_) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                if (!para_start_) pending_space_ = true;
                continue;
            }
            if (pending_space_) text.push_back(' ');
            pending_space_ = false;
            para_start_ = false;
            text.push_back(c);
        }
    }
    void append_literal(std::string_view s, std::string& text) {
        if (pending_space_) text.push_back(' ');
        pending_space_ = false;
        para_start_ = false;
        text.append(s);
    }

    // A cell's value from its start tag and, when it has content, its paragraphs. Returns the
    // offset past the cell's end tag (or past the tag itself when it is self-closing).
    size_t read_cell(const Markup& tag, size_t pos, Value& value, uint64_t& repeat) {
        Bytes type, num, date, time, boolean, str;
        bool has_str = false, formula = false;
        for_each_prefixed_attr(tag.attrs, [&](const auto& q, Bytes v) {
            const std::string_view local = as_text(q.local);
            if (local == "number-columns-repeated" && px_.prefix_is(q.prefix, Ns::OdfTable)) repeat = read_count(v);
            else if (local == "formula" && px_.prefix_is(q.prefix, Ns::OdfTable)) formula = true;
            else if (!px_.prefix_is(q.prefix, Ns::OdfOffice)) return;
            else if (local == "value-type") type = v;
            else if (local == "value") num = v;
            else if (local == "date-value") date = v;
            else if (local == "time-value") time = v;
            else if (local == "boolean-value") boolean = v;
            else if (local == "string-value") str = v, has_str = true;
        });
        std::string text;
        bool any_p = false;
        if (tag.kind == MarkupKind::Start && tag.closed) pos = read_paragraphs(pos, text, any_p);

        const std::string_view t = as_text(type);
        auto as_text_value = [&]() -> Value {
            if (text.empty() && !any_p) return std::monostate{};
            return std::move(text);
        };
        if (t == "float" || t == "percentage" || t == "currency") {
            if (auto d = text::parse_f64(trimmed(num), text::Plus::Accept)) value = *d;
            else value = as_text_value();
        } else if (t == "date") {
            value = date.empty() ? as_text_value() : Value(core::IsoDateTime{decoded(date)});
        } else if (t == "time") {
            value = time.empty() ? as_text_value() : Value(core::IsoDuration{decoded(time)});
        } else if (t == "boolean") {
            const std::string_view b = trimmed(boolean);
            if (b == "true" || b == "1") value = true;
            else if (b == "false" || b == "0") value = false;
            else value = as_text_value();
        } else if (t == "string") {
            std::string s = has_str ? decoded(str) : text;
            if (formula) {
                const std::string& shown = (has_str && !s.empty()) ? s : text;
                if (auto code = formula_error(shown)) {
                    value = *code;
                    return pos;
                }
            }
            value = std::move(s);
        } else if (t == "void") {
            value = std::monostate{};
        } else {
            // No value type (or one we do not know): what the cell shows, if anything.
            value = text.empty() ? Value(std::monostate{}) : Value(std::move(text));
        }
        return pos;
    }

    // Reads a cell's content from `pos` to its end tag: the text of its direct text:p (and
    // text:h) children, joined by line ends. Annotations and notes are not the cell's text.
    size_t read_paragraphs(size_t pos, std::string& text, bool& any_p) {
        size_t depth = 0, p_depth = 0, skip_depth = 0;
        size_t text_from = pos;
        while (auto m = next_markup(body_, pos)) {
            if (p_depth != 0 && skip_depth == 0 && m->begin > text_from)
                append_data(body_.subspan(text_from, m->begin - text_from), text);
            pos = m->end;
            text_from = pos;
            switch (m->kind) {
                case MarkupKind::End:
                    if (depth == 0) return pos;
                    --depth;
                    if (skip_depth != 0 && depth < skip_depth) skip_depth = 0;
                    if (p_depth != 0 && depth < p_depth) p_depth = 0;
                    continue;
                case MarkupKind::CData:
                    if (p_depth != 0 && skip_depth == 0) {
                        std::string lit;
                        text::append_utf8_lossy(lit, as_text(m->text));
                        append_literal(lit, text);
                    }
                    continue;
                case MarkupKind::Start:
                case MarkupKind::Empty: break;
                default: continue;
            }
            const bool opens = m->kind == MarkupKind::Start && m->closed;
            if (skip_depth == 0) {
                if (depth == 0 && (px_.element_is(*m, Ns::OdfText, "p") || px_.element_is(*m, Ns::OdfText, "h"))) {
                    if (any_p) text.push_back('\n');
                    any_p = true;
                    para_start_ = true;
                    pending_space_ = false;
                    if (opens) p_depth = depth + 1;
                } else if (p_depth != 0) {
                    if (px_.element_is(*m, Ns::OdfOffice, "annotation") || px_.element_is(*m, Ns::OdfText, "note")) {
                        if (opens) skip_depth = depth + 1;
                    } else if (px_.element_is(*m, Ns::OdfText, "s")) {
                        uint64_t c = 1;
                        for_each_prefixed_attr(m->attrs, [&](const auto& q, Bytes v) {
                            if (bytes_equal(q.local, "c") && px_.prefix_is(q.prefix, Ns::OdfText)) c = read_count(v);
                        });
                        c = std::min(c, MAX_SPACES);
                        if (generated_ + c > MAX_GENERATED_TEXT) c = MAX_GENERATED_TEXT - std::min(generated_, MAX_GENERATED_TEXT);
                        generated_ += c;
                        append_literal(std::string(c, ' '), text);
                    } else if (px_.element_is(*m, Ns::OdfText, "tab")) {
                        append_literal("\t", text);
                    } else if (px_.element_is(*m, Ns::OdfText, "line-break")) {
                        append_literal("\n", text);
                    }
                }
            }
            if (opens) ++depth;
        }
        return body_.size();
    }

    std::string decoded(Bytes raw) { return turbo::decode::to_text(raw, scratch_); }
    static std::string_view trimmed(Bytes raw) {
        std::string_view s = as_text(raw);
        while (!s.empty() && turbo::structural::is_xml_space(static_cast<uint8_t>(s.front()))) s.remove_prefix(1);
        while (!s.empty() && turbo::structural::is_xml_space(static_cast<uint8_t>(s.back()))) s.remove_suffix(1);
        return s;
    }

    Bytes body_;
    const Prefixes& px_;
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, Value>> out_;
    std::vector<uint8_t> scratch_;
    std::string decoded_;
    bool para_start_ = true, pending_space_ = false;
    size_t generated_ = 0;
    uint64_t spent_ = 0;
    std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Names

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a sheet name needs quotes in a reference: anything beyond letters, digits, '_' and '.'
// (non-ASCII letters pass), a leading digit, or a name that reads as a cell reference.
bool needs_quotes(std::string_view s) {
    if (s.empty() || is_digit(s[0])) return true;
    for (const char c : s)
        if (!(is_ascii_alpha(c) || is_digit(c) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80))
            return true;
    size_t i = 0;
    while (i < s.size() && is_ascii_alpha(s[i])) ++i;
    if (i > 0 && i <= 3 && i < s.size()) {
        size_t j = i;
        while (j < s.size() && is_digit(s[j])) ++j;
        if (j == s.size()) return true;  // "A1", "XFD12"
    }
    if ((s[0] == 'R' || s[0] == 'r') && s.size() > 1) {
        bool rc = true;  // R1C1 forms
        for (size_t k = 1; k < s.size(); ++k) rc = rc && (is_digit(s[k]) || s[k] == 'C' || s[k] == 'c');
        if (rc) return true;
    }
    return false;
}

std::string quote_sheet(std::string_view s) {
    if (!needs_quotes(s)) return std::string(s);
    std::string out = "'";
    for (const char c : s) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    out.push_back('\'');
    return out;
}

struct RefPart {
    std::optional<std::string> sheet;
    std::string cell;
};

// "$Sheet.$A$1", "$'My sheet'.A1", ".$B$2", "A1".
RefPart parse_ref_part(std::string_view p) {
    RefPart r;
    size_t i = 0;
    if (i < p.size() && p[i] == '$') ++i;
    if (i < p.size() && p[i] == '\'') {
        std::string name;
        size_t k = i + 1;
        while (k < p.size()) {
            if (p[k] == '\'') {
                if (k + 1 < p.size() && p[k + 1] == '\'') {
                    name.push_back('\'');
                    k += 2;
                    continue;
                }
                break;
            }
            name.push_back(p[k++]);
        }
        if (k + 1 < p.size() && p[k + 1] == '.') {
            r.sheet = std::move(name);
            r.cell = std::string(p.substr(k + 2));
            return r;
        }
        r.cell = std::string(p);
        return r;
    }
    const size_t dot = p.find('.');
    if (dot == std::string_view::npos) {
        r.cell = std::string(p);
        return r;
    }
    if (dot > i) r.sheet = std::string(p.substr(i, dot - i));
    r.cell = std::string(p.substr(dot + 1));
    return r;
}

// Splits at `sep` outside single quotes.
std::vector<std::string_view> split_outside_quotes(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    bool quoted = false;
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\'') quoted = !quoted;
        else if (s[i] == sep && !quoted) {
            out.push_back(s.substr(from, i - from));
            from = i + 1;
        }
    }
    out.push_back(s.substr(from));
    return out;
}

std::string convert_range(std::string_view range) {
    const auto parts = split_outside_quotes(range, ':');
    if (parts.size() != 2) {
        std::string out;
        for (size_t k = 0; k < parts.size(); ++k) {
            if (k) out.push_back(':');
            const RefPart r = parse_ref_part(parts[k]);
            if (r.sheet) out += quote_sheet(*r.sheet) + "!";
            out += r.cell;
        }
        return out;
    }
    const RefPart a = parse_ref_part(parts[0]);
    const RefPart b = parse_ref_part(parts[1]);
    std::string out;
    if (a.sheet && b.sheet && *a.sheet != *b.sheet) {
        const std::string both = *a.sheet + ":" + *b.sheet;
        if (needs_quotes(*a.sheet) || needs_quotes(*b.sheet)) {
            out = "'";
            for (const char c : both) {
                out.push_back(c);
                if (c == '\'') out.push_back('\'');
            }
            out += "'!";
        } else {
            out = both + "!";
        }
        return out + a.cell + ":" + b.cell;
    }
    if (a.sheet) out = quote_sheet(*a.sheet) + "!";
    out += a.cell + ":";
    if (b.sheet && !a.sheet) out += quote_sheet(*b.sheet) + "!";
    return out + b.cell;
}

}  // namespace

std::string range_address_to_formula(std::string_view address) {
    std::string out;
    for (std::string_view piece : split_outside_quotes(address, ' ')) {
        if (piece.empty()) continue;
        if (!out.empty()) out.push_back(',');
        out += convert_range(piece);
    }
    return out;
}

std::string expression_to_formula(std::string_view e) {
    // A formula namespace prefix ("of:", "oooc:") before the '='.
    size_t i = 0;
    while (i < e.size() && (is_ascii_alpha(e[i]) || is_digit(e[i]) || e[i] == '_' || e[i] == '-')) ++i;
    if (i > 0 && i + 1 < e.size() && e[i] == ':' && e[i + 1] == '=') e.remove_prefix(i + 1);
    if (!e.empty() && e[0] == '=') e.remove_prefix(1);
    std::string out;
    size_t k = 0;
    while (k < e.size()) {
        const char c = e[k];
        if (c == '"') {
            size_t j = k + 1;
            while (j < e.size()) {
                if (e[j] == '"') {
                    if (j + 1 < e.size() && e[j + 1] == '"') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = std::min(j + 1, e.size());
            out.append(e.substr(k, j - k));
            k = j;
        } else if (c == '[') {
            size_t j = k + 1;
            bool quoted = false;
            while (j < e.size() && (quoted || e[j] != ']')) {
                if (e[j] == '\'') quoted = !quoted;
                ++j;
            }
            out += range_address_to_formula(e.substr(k + 1, j - k - 1));
            k = std::min(j + 1, e.size());
        } else if (c == ';') {
            out.push_back(',');
            ++k;
        } else {
            out.push_back(c);
            ++k;
        }
    }
    return out;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The book

struct TableSpan {
    size_t begin = 0, end = 0;  // the table's content, offsets into content.xml
};

// Names of table styles whose table properties say display="false", from one part's styles.
void collect_hidden_styles(Bytes part, std::vector<std::string>& hidden) {
    const Prefixes px = Prefixes::from_root(part);
    Bytes scope = part;
    if (const auto body = turbo::structural::find_element(part, 0, px, Ns::OdfOffice, "body")) {
        scope = part.subspan(0, body->begin);  // styles come before the body
    }
    std::vector<uint8_t> scratch;
    size_t pos = 0;
    while (auto m = turbo::structural::find_element(scope, pos, px, Ns::OdfStyle, "style")) {
        pos = m->end;
        const auto family = turbo::structural::attr_raw_ns(m->attrs, px, Ns::OdfStyle, "family");
        const auto name = turbo::structural::attr_raw_ns(m->attrs, px, Ns::OdfStyle, "name");
        if (!family || !name || !bytes_equal(*family, "table") || m->kind != MarkupKind::Start) continue;
        const auto content = turbo::structural::element_content(scope, *m);
        pos = std::max(pos, content.end);
        size_t q = 0;
        while (auto props = turbo::structural::find_element(content.bytes, q, px, Ns::OdfStyle, "table-properties")) {
            q = props->end;
            const auto display = turbo::structural::attr_raw_ns(props->attrs, px, Ns::OdfTable, "display");
            if (display && bytes_equal(*display, "false")) {
                hidden.push_back(turbo::decode::to_text(*name, scratch));
                break;
            }
        }
    }
}

bool is_name_end(uint8_t c) { return c == '>' || c == '/' || turbo::structural::is_xml_space(c); }

// Where the end tag of the table whose start tag ends at `pos` begins, found by byte search so
// that opening a workbook does not walk every cell; `pos` itself when the table's content holds
// anything that byte search could misread or that the walk must see: comments, CDATA sections,
// processing instructions, namespace declarations, named ranges or expressions, or a table
// inside the table. Only for a part whose table namespace has one spelling, the one used here.
size_t skip_table_body(Bytes s, size_t pos, Bytes qname, const Prefixes& px) {
    const auto prefix = px.sole_prefix(Ns::OdfTable);
    const std::string name(as_text(qname));
    if (!prefix || name != (prefix->empty() ? std::string("table") : std::string(*prefix) + ":table")) return pos;
    const std::string close = "</" + name;
    size_t at = find_bytes(s, pos, close);
    while (at != NPOS && (at + close.size() >= s.size() || !is_name_end(s[at + close.size()])))
        at = find_bytes(s, at + 1, close);
    if (at == NPOS) return pos;
    const Bytes body = s.subspan(pos, at - pos);
    for (const std::string_view needle : {"xmlns", "named-"})
        if (find_bytes(body, 0, needle) != NPOS) return pos;
    for (size_t k = find_byte(body, 0, '<'); k != NPOS; k = find_byte(body, k + 1, '<')) {
        if (k + 1 >= body.size()) break;
        const uint8_t c = body[k + 1];
        if (c == '!' || c == '?') return pos;
        const size_t after = k + 1 + name.size();
        if (after < body.size() && std::memcmp(body.data() + k + 1, name.data(), name.size()) == 0 &&
            is_name_end(body[after]))
            return pos;
    }
    return at;
}

class OdsBook final : public core::Book {
public:
    core::Format format() const override { return core::Format::Ods; }
    const std::vector<core::SheetInfo>& sheets() const override { return sheets_; }
    const std::vector<core::DefinedName>& defined_names() const override { return names_; }

    core::Result<core::Range> sheet_range(size_t idx, core::HeaderRow header) override {
        if (idx >= sheets_.size()) return core::fail("ods: no sheet " + std::to_string(idx));
        const Bytes part(content_.data(), content_.size());
        const Prefixes px = Prefixes::from_root(part);
        const TableSpan span = spans_[idx];
        TableReader reader(part.subspan(span.begin, span.end - span.begin), px);
        TAVRO_ASSIGN_OR_RETURN(auto cells, reader.run());
        return core::range_under_header(std::move(cells), header);
    }

    core::Result<void> load(std::vector<uint8_t> content, std::vector<uint8_t> styles) {
        content_ = std::move(content);
        const Bytes part(content_.data(), content_.size());
        std::vector<std::string> hidden;
        collect_hidden_styles(part, hidden);
        if (!styles.empty()) collect_hidden_styles(Bytes(styles.data(), styles.size()), hidden);

        const Prefixes px = Prefixes::from_root(part);
        const auto ss = turbo::structural::find_element(part, 0, px, Ns::OdfOffice, "spreadsheet");
        if (!ss) return core::fail("ods: content.xml holds no spreadsheet");
        // The spreadsheet's content runs to its end tag, met by the walk below (which skips the
        // tables' bodies), or to the end of the part.
        if (ss->kind != MarkupKind::Start || !ss->closed) return {};
        const size_t base = ss->end;
        const Bytes s = part.subspan(base);
        std::vector<uint8_t> scratch;

        size_t pos = 0, depth = 0;
        Bytes table_qname;
        while (auto m = next_markup(s, pos)) {
            pos = m->end;
            if (m->kind == MarkupKind::End && depth == 0 && bytes_equal(m->qname, as_text(ss->qname))) {
                for (auto& span : spans_) span.end = std::min(span.end, base + m->begin);
                break;
            }
            if (m->kind == MarkupKind::End) {
                if (depth > 0 && m->qname.size() == table_qname.size() &&
                    std::equal(m->qname.begin(), m->qname.end(), table_qname.begin()) && --depth == 0)
                    spans_.back().end = base + m->begin;
                continue;
            }
            if (!m->is_tag()) continue;
            const bool opens = m->kind == MarkupKind::Start && m->closed;
            if (px.element_is(*m, Ns::OdfTable, "table")) {
                if (depth > 0) {
                    if (opens) ++depth;
                    continue;
                }
                core::SheetInfo info;
                if (const auto n = turbo::structural::attr_raw_ns(m->attrs, px, Ns::OdfTable, "name"))
                    info.name = turbo::decode::to_text(*n, scratch);
                else
                    info.name = "Sheet" + std::to_string(sheets_.size() + 1);
                if (const auto st = turbo::structural::attr_raw_ns(m->attrs, px, Ns::OdfTable, "style-name")) {
                    const std::string style = turbo::decode::to_text(*st, scratch);
                    if (std::find(hidden.begin(), hidden.end(), style) != hidden.end())
                        info.visible = core::Visibility::Hidden;
                }
                sheets_.push_back(std::move(info));
                spans_.push_back({base + m->end, base + m->end});
                if (opens) {
                    depth = 1;
                    table_qname = m->qname;
                    spans_.back().end = base + s.size();  // until its end tag is seen
                    pos = skip_table_body(s, pos, table_qname, px);
                }
            } else if (px.element_is(*m, Ns::OdfTable, "named-range")) {
                const auto n = turbo::structural::attr_raw_ns(m->attrs, px, Ns::OdfTable, "name");
                const auto a = turbo::structural::attr_raw_ns(m->attrs, px, Ns::OdfTable, "cell-range-address");
                if (n && a)
                    names_.push_back({turbo::decode::to_text(*n, scratch),
                                      range_address_to_formula(turbo::decode::to_text(*a, scratch))});
            } else if (px.element_is(*m, Ns::OdfTable, "named-expression")) {
                const auto n = turbo::structural::attr_raw_ns(m->attrs, px, Ns::OdfTable, "name");
                const auto e = turbo::structural::attr_raw_ns(m->attrs, px, Ns::OdfTable, "expression");
                if (n && e)
                    names_.push_back({turbo::decode::to_text(*n, scratch),
                                      expression_to_formula(turbo::decode::to_text(*e, scratch))});
            }
        }
        return {};
    }

private:
    std::vector<uint8_t> content_;
    std::vector<core::SheetInfo> sheets_;
    std::vector<TableSpan> spans_;
    std::vector<core::DefinedName> names_;
};

core::Error from_turbo(const turbo::error::TurboError& e) { return core::Error{"ods: " + e.to_string()}; }

}  // namespace

core::Result<std::unique_ptr<core::Book>> open_parts(std::vector<uint8_t> content, std::vector<uint8_t> styles) {
    auto book = std::make_unique<OdsBook>();
    TAVRO_RETURN_IF_ERROR(book->load(std::move(content), std::move(styles)));
    return std::unique_ptr<core::Book>(std::move(book));
}

core::Result<std::unique_ptr<core::Book>> open(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (!bytes) return core::fail("ods: no bytes");
    const Bytes b(bytes->data(), bytes->size());
    auto mime = turbo::zipmin::read_entry(b, "mimetype");
    if (!mime) return std::unexpected(from_turbo(mime.error()));
    if (*mime) {
        std::string_view m = as_text(Bytes((*mime)->data(), (*mime)->size()));
        while (!m.empty() && turbo::structural::is_xml_space(static_cast<uint8_t>(m.back()))) m.remove_suffix(1);
        if (m.substr(0, MIME_PREFIX.size()) != MIME_PREFIX)
            return core::fail("ods: the package is not a spreadsheet (mimetype " + std::string(m.substr(0, 80)) + ")");
    }
    auto content = turbo::zipmin::read_xml_part(b, "content.xml");
    if (!content) return std::unexpected(from_turbo(content.error()));
    if (!*content) return core::fail("ods: the package has no content.xml");
    auto styles = turbo::zipmin::read_xml_part(b, "styles.xml");
    std::vector<uint8_t> styles_bytes;
    if (styles && *styles) styles_bytes = std::move(**styles);  // a missing or broken styles part hides nothing
    return open_parts(std::move(**content), std::move(styles_bytes));
}

}  // namespace tavro::sheetreader::ods
