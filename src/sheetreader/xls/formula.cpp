#include "sheetreader/xls/formula.hpp"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "grid/cell.hpp"
#include "sheetreader/core/binary.hpp"
#include "sheetreader/core/cells.hpp"
#include "sheetreader/core/formula_text.hpp"
#include "sheetreader/xls/biff.hpp"
#include "text/number.hpp"

namespace tavro::sheetreader::xls {

namespace {

uint16_t rd16(Bytes b, size_t p) { return static_cast<uint16_t>(b[p] | (b[p + 1] << 8)); }
double rdf64(Bytes b, size_t p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[p + static_cast<size_t>(i)];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// No formula text grows beyond this; a token stream that would is refused.
constexpr size_t MAX_TEXT = 16384;


using CellRef = grid::Cell;

// Whole columns and rows span the format's grid, whatever the flags say: BIFF8 has 65,536 rows,
// BIFF5 16,384, both 256 columns.
constexpr core::AreaRule BIFF8_AREAS{0xFFFF, 0xFF, false};
constexpr core::AreaRule BIFF5_AREAS{0x3FFF, 0xFF, false};

class Decompiler {
public:
    Decompiler(Bytes rgce, Bytes extra, const Globals& g) : t_(rgce), extra_(extra), g_(g) {}

    std::optional<std::string> run() {
        size_t p = 0;
        const bool b8 = g_.biff == 8;
        while (p < t_.size()) {
            const uint8_t ptg = t_[p++];
            // Reference tokens come in three classes (0x20, 0x40, 0x60) with one meaning.
            const uint8_t base = ptg >= 0x20 ? static_cast<uint8_t>((ptg & 0x1F) | 0x20) : ptg;
            auto need = [&](size_t n) { return t_.size() - p >= n; };
            switch (base) {
                case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09:
                case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11: {
                    static const char* const OPS[] = {"+", "-", "*", "/", "^", "&", "<", "<=", "=", ">=", ">", "<>", " ", ",", ":"};
                    if (!binary(OPS[base - 0x03])) return std::nullopt;
                    break;
                }
                case 0x12: if (!prefix("+")) return std::nullopt; break;
                case 0x13: if (!prefix("-")) return std::nullopt; break;
                case 0x14:
                    if (st_.empty()) return std::nullopt;
                    st_.back() += '%';
                    break;
                case 0x15:
                    if (st_.empty()) return std::nullopt;
                    st_.back() = "(" + st_.back() + ")";
                    break;
                case 0x16: st_.emplace_back(); break;
                case 0x17: {
                    if (!need(1)) return std::nullopt;
                    const size_t cch = t_[p];
                    std::string s;
                    if (b8) {
                        if (!need(2)) return std::nullopt;
                        const bool wide = t_[p + 1] & 1;
                        Pieces pc({t_.subspan(p + 2)});
                        if (!pc.chars(cch, wide, s)) return std::nullopt;
                        p += 2 + cch * (wide ? 2 : 1);
                    } else {
                        if (!need(1 + cch)) return std::nullopt;
                        s = decode_codepage(t_.subspan(p + 1, cch), g_.codepage);
                        p += 1 + cch;
                    }
                    st_.push_back(core::token_string(s));
                    break;
                }
                case 0x19: {  // attribute: only SUM of one argument and CHOOSE's jump table matter
                    if (!need(3)) return std::nullopt;
                    const uint8_t flags = t_[p];
                    const uint16_t data = rd16(t_, p + 1);
                    p += 3;
                    if (flags & 0x04) {
                        const size_t skip = (size_t{data} + 1) * 2;
                        if (!need(skip)) return std::nullopt;
                        p += skip;
                    } else if (flags & 0x10) {
                        if (st_.empty()) return std::nullopt;
                        st_.back() = "SUM(" + st_.back() + ")";
                    }
                    break;
                }
                case 0x1C:
                    if (!need(1)) return std::nullopt;
                    st_.emplace_back(core::error_text(core::error_from_byte(t_[p++])));
                    break;
                case 0x1D:
                    if (!need(1)) return std::nullopt;
                    st_.emplace_back(t_[p++] ? "TRUE" : "FALSE");
                    break;
                case 0x1E:
                    if (!need(2)) return std::nullopt;
                    st_.push_back(std::to_string(rd16(t_, p)));
                    p += 2;
                    break;
                case 0x1F:
                    if (!need(8)) return std::nullopt;
                    st_.push_back(core::token_number(rdf64(t_, p)));
                    p += 8;
                    break;
                case 0x20: {  // array constant: its values follow the token stream
                    if (!need(b8 ? 7 : 7)) return std::nullopt;
                    p += 7;
                    auto a = array();
                    if (!a) return std::nullopt;
                    st_.push_back(std::move(*a));
                    break;
                }
                case 0x21: case 0x22: {
                    uint16_t id = 0;
                    int argc = 0;
                    if (base == 0x21) {
                        if (!need(2)) return std::nullopt;
                        id = rd16(t_, p);
                        p += 2;
                        const core::BuiltinFunction* f = core::builtin_function(id);
                        if (!f || f->arity < 0) return std::nullopt;
                        argc = f->arity;
                    } else {
                        if (!need(3)) return std::nullopt;
                        argc = t_[p] & 0x7F;
                        id = rd16(t_, p + 1);
                        p += 3;
                    }
                    if (!call(id, argc)) return std::nullopt;
                    break;
                }
                case 0x23: {
                    if (!need(b8 ? 4 : 14)) return std::nullopt;
                    const uint16_t idx = rd16(t_, p);
                    p += b8 ? 4 : 14;
                    if (idx == 0 || idx > g_.raw_names.size()) return std::nullopt;
                    st_.push_back(g_.raw_names[idx - 1].name);
                    break;
                }
                case 0x24: case 0x2A: case 0x2C: {
                    const size_t n = b8 ? 4 : 3;
                    if (!need(n)) return std::nullopt;
                    if (base == 0x2A) st_.emplace_back("#REF!");
                    else st_.push_back(grid::a1(cell(p)));
                    p += n;
                    break;
                }
                case 0x25: case 0x2B: case 0x2D: {
                    const size_t n = b8 ? 8 : 6;
                    if (!need(n)) return std::nullopt;
                    if (base == 0x2B) st_.emplace_back("#REF!");
                    else st_.push_back(area(p));
                    p += n;
                    break;
                }
                case 0x26: case 0x27: case 0x28: {  // the area or error a sub-expression yields
                    if (!need(6)) return std::nullopt;
                    p += 6;
                    break;
                }
                case 0x29:
                    if (!need(2)) return std::nullopt;
                    p += 2;
                    break;
                case 0x39: {
                    if (!need(b8 ? 6 : 24)) return std::nullopt;
                    auto s = name_x(p);
                    if (!s) return std::nullopt;
                    st_.push_back(std::move(*s));
                    p += b8 ? 6 : 24;
                    break;
                }
                case 0x3A: case 0x3C: case 0x3B: case 0x3D: {
                    const bool is_area = base == 0x3B || base == 0x3D;
                    const size_t n = b8 ? (is_area ? 10 : 6) : (is_area ? 20 : 17);
                    if (!need(n)) return std::nullopt;
                    std::string prefix = sheet_prefix(p);
                    const size_t at = p + (b8 ? 2 : 14);
                    if (base == 0x3C || base == 0x3D) st_.push_back(prefix + "#REF!");
                    else if (is_area) st_.push_back(prefix + area(at));
                    else st_.push_back(prefix + grid::a1(cell(at)));
                    p += n;
                    break;
                }
                default: return std::nullopt;
            }
            if (!st_.empty() && st_.back().size() > MAX_TEXT) return std::nullopt;
        }
        if (st_.size() != 1) return std::nullopt;
        return std::move(st_.back());
    }

private:
    bool binary(const char* op) {
        if (st_.size() < 2) return false;
        std::string rhs = std::move(st_.back());
        st_.pop_back();
        st_.back() += op;
        st_.back() += rhs;
        return true;
    }
    bool prefix(const char* op) {
        if (st_.empty()) return false;
        st_.back().insert(0, op);
        return true;
    }
    bool call(uint16_t id, int argc) {
        if (static_cast<size_t>(argc) > st_.size()) return false;
        std::string name;
        const size_t first = st_.size() - static_cast<size_t>(argc);
        size_t from = first;
        if (id == 255) {  // an add-in or newer function: its name is the first argument
            if (argc < 1) return false;
            name = st_[first];
            if (name.rfind("_xlfn.", 0) == 0) name.erase(0, 6);
            from = first + 1;
        } else {
            const core::BuiltinFunction* f = (id & 0x8000) ? nullptr : core::builtin_function(id);
            if (!f) return false;
            name = f->name;
        }
        std::string s = name + "(";
        for (size_t i = from; i < st_.size(); ++i) {
            if (i > from) s += ',';
            s += st_[i];
            if (s.size() > MAX_TEXT) return false;
        }
        s += ')';
        st_.resize(first);
        st_.push_back(std::move(s));
        return true;
    }
    CellRef cell(size_t p) const {
        CellRef c;
        if (g_.biff == 8) {
            c.row = rd16(t_, p);
            const uint16_t cf = rd16(t_, p + 2);
            c.col = cf & 0x3FFF;
            c.col_abs = !(cf & 0x4000);
            c.row_abs = !(cf & 0x8000);
        } else {
            const uint16_t rf = rd16(t_, p);
            c.row = rf & 0x3FFF;
            c.col_abs = !(rf & 0x4000);
            c.row_abs = !(rf & 0x8000);
            c.col = t_[p + 2];
        }
        return c;
    }
    std::string area(size_t p) const {
        CellRef a, b;
        if (g_.biff == 8) {
            a.row = rd16(t_, p);
            b.row = rd16(t_, p + 2);
            const uint16_t c1 = rd16(t_, p + 4), c2 = rd16(t_, p + 6);
            a.col = c1 & 0x3FFF, a.col_abs = !(c1 & 0x4000), a.row_abs = !(c1 & 0x8000);
            b.col = c2 & 0x3FFF, b.col_abs = !(c2 & 0x4000), b.row_abs = !(c2 & 0x8000);
            return core::token_area(a, b, BIFF8_AREAS);
        }
        const uint16_t r1 = rd16(t_, p), r2 = rd16(t_, p + 2);
        a.row = r1 & 0x3FFF, a.col_abs = !(r1 & 0x4000), a.row_abs = !(r1 & 0x8000);
        b.row = r2 & 0x3FFF, b.col_abs = !(r2 & 0x4000), b.row_abs = !(r2 & 0x8000);
        a.col = t_[p + 4];
        b.col = t_[p + 5];
        return core::token_area(a, b, BIFF5_AREAS);
    }
    std::string sheet_name(int idx) const {
        if (idx < 0 || static_cast<size_t>(idx) >= g_.sheets.size()) return {};
        return g_.sheets[static_cast<size_t>(idx)].info.name;
    }
    // "Sheet!" or "First:Last!" for a 3-D reference at p; "#REF!" prefix parts when the sheets
    // are gone.
    std::string sheet_prefix(size_t p) const {
        std::string first, last;
        std::string book;
        if (g_.biff == 8) {
            const uint16_t ixti = rd16(t_, p);
            if (ixti >= g_.xti.size()) return "#REF!";
            const Xti& x = g_.xti[ixti];
            const SupBook* sb = x.supbook < g_.supbooks.size() ? &g_.supbooks[x.supbook] : nullptr;
            if (sb && sb->kind == SupBook::Kind::External) {
                book = "[" + sb->path + "]";
                auto ext = [&](int i) { return i >= 0 && static_cast<size_t>(i) < sb->sheets.size() ? sb->sheets[static_cast<size_t>(i)] : std::string(); };
                first = ext(x.first), last = ext(x.last);
            } else {
                if (x.first < 0 || x.last < 0) return "#REF!";
                first = sheet_name(x.first), last = sheet_name(x.last);
            }
        } else {
            const int16_t ixals = static_cast<int16_t>(rd16(t_, p));
            const int16_t f = static_cast<int16_t>(rd16(t_, p + 10));
            const int16_t l = static_cast<int16_t>(rd16(t_, p + 12));
            first = sheet_name(f), last = sheet_name(l);
            if (first.empty() && ixals < 0 && static_cast<size_t>(-ixals) <= g_.externsheets.size())
                first = last = g_.externsheets[static_cast<size_t>(-ixals) - 1];
        }
        if (first.empty()) return "#REF!";
        if (last.empty()) last = first;
        return core::sheet_prefix(book, first, last);
    }
    std::optional<std::string> name_x(size_t p) const {
        if (g_.biff == 8) {
            const uint16_t ixti = rd16(t_, p);
            const uint16_t iname = rd16(t_, p + 2);
            if (iname == 0) return std::nullopt;
            if (ixti < g_.xti.size() && g_.xti[ixti].supbook < g_.supbooks.size()) {
                const SupBook& sb = g_.supbooks[g_.xti[ixti].supbook];
                if (sb.kind != SupBook::Kind::Self) {
                    if (iname > sb.extern_names.size()) return std::nullopt;
                    return sb.extern_names[iname - 1];
                }
            }
            if (iname > g_.raw_names.size()) return std::nullopt;
            return g_.raw_names[iname - 1].name;
        }
        const uint16_t ilbl = rd16(t_, p + 10);
        if (ilbl == 0 || ilbl > g_.raw_names.size()) return std::nullopt;
        return g_.raw_names[ilbl - 1].name;
    }
    // The next array constant from the data after the tokens: "{1,2;3,4}".
    std::optional<std::string> array() {
        const bool b8 = g_.biff == 8;
        if (extra_.size() - ep_ < 3) return std::nullopt;
        const size_t cols = size_t{extra_[ep_]} + 1;
        const size_t rows = size_t{rd16(extra_, ep_ + 1)} + 1;
        ep_ += 3;
        std::string s = "{";
        for (size_t r = 0; r < rows; ++r) {
            if (r) s += ';';
            for (size_t c = 0; c < cols; ++c) {
                if (c) s += ',';
                if (extra_.size() - ep_ < 1) return std::nullopt;
                const uint8_t type = extra_[ep_++];
                switch (type) {
                    case 0x00: case 0x04: case 0x10: {
                        if (extra_.size() - ep_ < 8) return std::nullopt;
                        if (type == 0x04) s += extra_[ep_] ? "TRUE" : "FALSE";
                        else if (type == 0x10) s += core::error_text(core::error_from_byte(extra_[ep_]));
                        ep_ += 8;
                        break;
                    }
                    case 0x01:
                        if (extra_.size() - ep_ < 8) return std::nullopt;
                        s += core::token_number(rdf64(extra_, ep_));
                        ep_ += 8;
                        break;
                    case 0x02: {
                        std::string str;
                        if (b8) {
                            if (extra_.size() - ep_ < 3) return std::nullopt;
                            const size_t cch = rd16(extra_, ep_);
                            const bool wide = extra_[ep_ + 2] & 1;
                            Pieces pc({extra_.subspan(ep_ + 3)});
                            if (!pc.chars(cch, wide, str)) return std::nullopt;
                            ep_ += 3 + cch * (wide ? 2 : 1);
                        } else {
                            if (extra_.size() - ep_ < 1) return std::nullopt;
                            const size_t cch = extra_[ep_];
                            if (extra_.size() - ep_ - 1 < cch) return std::nullopt;
                            str = decode_codepage(extra_.subspan(ep_ + 1, cch), g_.codepage);
                            ep_ += 1 + cch;
                        }
                        s += core::token_string(str);
                        break;
                    }
                    default: return std::nullopt;
                }
                if (s.size() > MAX_TEXT) return std::nullopt;
            }
        }
        return s + "}";
    }

    Bytes t_, extra_;
    size_t ep_ = 0;
    const Globals& g_;
    std::vector<std::string> st_;
};

}  // namespace

std::string decompile_name(Bytes rgce, Bytes extra, const Globals& g) {
    Decompiler d(rgce, extra, g);
    auto s = d.run();
    return s ? std::move(*s) : std::string("#REF!");
}

}  // namespace tavro::sheetreader::xls
