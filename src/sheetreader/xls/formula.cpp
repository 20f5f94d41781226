#include "sheetreader/xls/formula.hpp"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "sheetreader/core/cells.hpp"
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

// One built-in function: its name and, for fixed-argument calls, how many arguments it takes
// (-1 for a function that is always called with a variable count).
struct Func {
    uint16_t id;
    const char* name;
    int8_t argc;
};

constexpr Func FUNCS[] = {
    {0, "COUNT", -1},       {1, "IF", -1},         {2, "ISNA", 1},          {3, "ISERROR", 1},
    {4, "SUM", -1},         {5, "AVERAGE", -1},    {6, "MIN", -1},          {7, "MAX", -1},
    {8, "ROW", -1},         {9, "COLUMN", -1},     {10, "NA", 0},           {11, "NPV", -1},
    {12, "STDEV", -1},      {13, "DOLLAR", -1},    {14, "FIXED", -1},       {15, "SIN", 1},
    {16, "COS", 1},         {17, "TAN", 1},        {18, "ATAN", 1},         {19, "PI", 0},
    {20, "SQRT", 1},        {21, "EXP", 1},        {22, "LN", 1},           {23, "LOG10", 1},
    {24, "ABS", 1},         {25, "INT", 1},        {26, "SIGN", 1},         {27, "ROUND", 2},
    {28, "LOOKUP", -1},     {29, "INDEX", -1},     {30, "REPT", 2},         {31, "MID", 3},
    {32, "LEN", 1},         {33, "VALUE", 1},      {34, "TRUE", 0},         {35, "FALSE", 0},
    {36, "AND", -1},        {37, "OR", -1},        {38, "NOT", 1},          {39, "MOD", 2},
    {40, "DCOUNT", 3},      {41, "DSUM", 3},       {42, "DAVERAGE", 3},     {43, "DMIN", 3},
    {44, "DMAX", 3},        {45, "DSTDEV", 3},     {46, "VAR", -1},         {47, "DVAR", 3},
    {48, "TEXT", 2},        {49, "LINEST", -1},    {50, "TREND", -1},       {51, "LOGEST", -1},
    {52, "GROWTH", -1},     {56, "PV", -1},        {57, "FV", -1},          {58, "NPER", -1},
    {59, "PMT", -1},        {60, "RATE", -1},      {61, "MIRR", 3},         {62, "IRR", -1},
    {63, "RAND", 0},        {64, "MATCH", -1},     {65, "DATE", 3},         {66, "TIME", 3},
    {67, "DAY", 1},         {68, "MONTH", 1},      {69, "YEAR", 1},         {70, "WEEKDAY", -1},
    {71, "HOUR", 1},        {72, "MINUTE", 1},     {73, "SECOND", 1},       {74, "NOW", 0},
    {75, "AREAS", 1},       {76, "ROWS", 1},       {77, "COLUMNS", 1},      {78, "OFFSET", -1},
    {82, "SEARCH", -1},     {83, "TRANSPOSE", 1},  {86, "TYPE", 1},         {97, "ATAN2", 2},
    {98, "ASIN", 1},        {99, "ACOS", 1},       {100, "CHOOSE", -1},     {101, "HLOOKUP", -1},
    {102, "VLOOKUP", -1},   {105, "ISREF", 1},     {109, "LOG", -1},        {111, "CHAR", 1},
    {112, "LOWER", 1},      {113, "UPPER", 1},     {114, "PROPER", 1},      {115, "LEFT", -1},
    {116, "RIGHT", -1},     {117, "EXACT", 2},     {118, "TRIM", 1},        {119, "REPLACE", 4},
    {120, "SUBSTITUTE", -1}, {121, "CODE", 1},     {124, "FIND", -1},       {125, "CELL", -1},
    {126, "ISERR", 1},      {127, "ISTEXT", 1},    {128, "ISNUMBER", 1},    {129, "ISBLANK", 1},
    {130, "T", 1},          {131, "N", 1},         {140, "DATEVALUE", 1},   {141, "TIMEVALUE", 1},
    {142, "SLN", 3},        {143, "SYD", 4},       {144, "DDB", -1},        {148, "INDIRECT", -1},
    {162, "CLEAN", 1},      {163, "MDETERM", 1},   {164, "MINVERSE", 1},    {165, "MMULT", 2},
    {167, "IPMT", -1},      {168, "PPMT", -1},     {169, "COUNTA", -1},     {183, "PRODUCT", -1},
    {184, "FACT", 1},       {189, "DPRODUCT", 3},  {190, "ISNONTEXT", 1},   {193, "STDEVP", -1},
    {194, "VARP", -1},      {195, "DSTDEVP", 3},   {196, "DVARP", 3},       {197, "TRUNC", -1},
    {198, "ISLOGICAL", 1},  {199, "DCOUNTA", 3},   {212, "ROUNDUP", 2},     {213, "ROUNDDOWN", 2},
    {216, "RANK", -1},      {219, "ADDRESS", -1},  {220, "DAYS360", -1},    {221, "TODAY", 0},
    {222, "VDB", -1},       {227, "MEDIAN", -1},   {228, "SUMPRODUCT", -1}, {229, "SINH", 1},
    {230, "COSH", 1},       {231, "TANH", 1},      {232, "ASINH", 1},       {233, "ACOSH", 1},
    {234, "ATANH", 1},      {235, "DGET", 3},      {244, "INFO", 1},        {247, "DB", -1},
    {252, "FREQUENCY", 2},  {261, "ERROR.TYPE", 1}, {269, "AVEDEV", -1},    {270, "BETADIST", -1},
    {271, "GAMMALN", 1},    {272, "BETAINV", -1},  {273, "BINOMDIST", 4},   {274, "CHIDIST", 2},
    {275, "CHIINV", 2},     {276, "COMBIN", 2},    {277, "CONFIDENCE", 3},  {278, "CRITBINOM", 3},
    {279, "EVEN", 1},       {280, "EXPONDIST", 3}, {281, "FDIST", 3},       {282, "FINV", 3},
    {283, "FISHER", 1},     {284, "FISHERINV", 1}, {285, "FLOOR", 2},       {286, "GAMMADIST", 4},
    {287, "GAMMAINV", 3},   {288, "CEILING", 2},   {289, "HYPGEOMDIST", 4}, {290, "LOGNORMDIST", 3},
    {291, "LOGINV", 3},     {292, "NEGBINOMDIST", 3}, {293, "NORMDIST", 4}, {294, "NORMSDIST", 1},
    {295, "NORMINV", 3},    {296, "NORMSINV", 1},  {297, "STANDARDIZE", 3}, {298, "ODD", 1},
    {299, "PERMUT", 2},     {300, "POISSON", 3},   {301, "TDIST", 3},       {302, "WEIBULL", 4},
    {303, "SUMXMY2", 2},    {304, "SUMX2MY2", 2},  {305, "SUMX2PY2", 2},    {306, "CHITEST", 2},
    {307, "CORREL", 2},     {308, "COVAR", 2},     {309, "FORECAST", 3},    {310, "FTEST", 2},
    {311, "INTERCEPT", 2},  {312, "PEARSON", 2},   {313, "RSQ", 2},         {314, "STEYX", 2},
    {315, "SLOPE", 2},      {316, "TTEST", 4},     {317, "PROB", -1},       {318, "DEVSQ", -1},
    {319, "GEOMEAN", -1},   {320, "HARMEAN", -1},  {321, "SUMSQ", -1},      {322, "KURT", -1},
    {323, "SKEW", -1},      {324, "ZTEST", -1},    {325, "LARGE", 2},       {326, "SMALL", 2},
    {327, "QUARTILE", 2},   {328, "PERCENTILE", 2}, {329, "PERCENTRANK", -1}, {330, "MODE", -1},
    {331, "TRIMMEAN", 2},   {332, "TINV", 2},      {336, "CONCATENATE", -1}, {337, "POWER", 2},
    {342, "RADIANS", 1},    {343, "DEGREES", 1},   {344, "SUBTOTAL", -1},   {345, "SUMIF", -1},
    {346, "COUNTIF", 2},    {347, "COUNTBLANK", 1}, {350, "ISPMT", 4},      {354, "ROMAN", -1},
    {358, "GETPIVOTDATA", -1}, {359, "HYPERLINK", -1}, {360, "PHONETIC", 1}, {361, "AVERAGEA", -1},
    {362, "MAXA", -1},      {363, "MINA", -1},     {364, "STDEVPA", -1},    {365, "VARPA", -1},
    {366, "STDEVA", -1},    {367, "VARA", -1},
};

const Func* find_func(uint16_t id) {
    for (const Func& f : FUNCS)
        if (f.id == id) return &f;
    return nullptr;
}

std::string col_letters(uint32_t col) {
    std::string s;
    ++col;
    while (col > 0) {
        s.insert(s.begin(), static_cast<char>('A' + (col - 1) % 26));
        col = (col - 1) / 26;
    }
    return s;
}

struct CellRef {
    uint32_t row = 0, col = 0;
    bool row_rel = false, col_rel = false;
};

std::string render_cell(const CellRef& c) {
    std::string s;
    if (!c.col_rel) s += '$';
    s += col_letters(c.col);
    if (!c.row_rel) s += '$';
    s += std::to_string(c.row + 1);
    return s;
}

std::string render_area(const CellRef& a, const CellRef& b, uint32_t max_row, uint32_t max_col) {
    if (a.row == 0 && b.row == max_row) {  // whole columns
        std::string s = (a.col_rel ? "" : "$") + col_letters(a.col) + ":" + (b.col_rel ? "" : "$") + col_letters(b.col);
        return s;
    }
    if (a.col == 0 && b.col == max_col) {  // whole rows
        return (a.row_rel ? "" : "$") + std::to_string(a.row + 1) + ":" + (b.row_rel ? "" : "$") + std::to_string(b.row + 1);
    }
    return render_cell(a) + ":" + render_cell(b);
}

std::string quoted_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string number_text(double v) { return text::format_f64_plain(v); }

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
                    st_.push_back(quoted_string(s));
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
                    st_.emplace_back(core::error_text(error_from_biff(t_[p++])));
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
                    st_.push_back(number_text(rdf64(t_, p)));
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
                        const Func* f = find_func(id);
                        if (!f || f->argc < 0) return std::nullopt;
                        argc = f->argc;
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
                    else st_.push_back(render_cell(cell(p)));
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
                    else st_.push_back(prefix + render_cell(cell(at)));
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
            const Func* f = (id & 0x8000) ? nullptr : find_func(id);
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
            c.col_rel = cf & 0x4000;
            c.row_rel = cf & 0x8000;
        } else {
            const uint16_t rf = rd16(t_, p);
            c.row = rf & 0x3FFF;
            c.col_rel = rf & 0x4000;
            c.row_rel = rf & 0x8000;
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
            a.col = c1 & 0x3FFF, a.col_rel = c1 & 0x4000, a.row_rel = c1 & 0x8000;
            b.col = c2 & 0x3FFF, b.col_rel = c2 & 0x4000, b.row_rel = c2 & 0x8000;
            return render_area(a, b, 0xFFFF, 0xFF);
        }
        const uint16_t r1 = rd16(t_, p), r2 = rd16(t_, p + 2);
        a.row = r1 & 0x3FFF, a.col_rel = r1 & 0x4000, a.row_rel = r1 & 0x8000;
        b.row = r2 & 0x3FFF, b.col_rel = r2 & 0x4000, b.row_rel = r2 & 0x8000;
        a.col = t_[p + 4];
        b.col = t_[p + 5];
        return render_area(a, b, 0x3FFF, 0xFF);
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
        std::string s = book + first;
        if (last != first) s = quote_sheet(book + first + ":" + last);
        else s = book.empty() ? quote_sheet(first) : quote_sheet(s);
        return s + "!";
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
                        else if (type == 0x10) s += core::error_text(error_from_biff(extra_[ep_]));
                        ep_ += 8;
                        break;
                    }
                    case 0x01:
                        if (extra_.size() - ep_ < 8) return std::nullopt;
                        s += number_text(rdf64(extra_, ep_));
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
                        s += quoted_string(str);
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

std::string quote_sheet(const std::string& name) {
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.' || u >= 0x80))
            plain = false;
    }
    if (plain) return name;
    std::string s = "'";
    for (char c : name) {
        if (c == '\'') s += '\'';
        s += c;
    }
    return s + "'";
}

std::string decompile_name(Bytes rgce, Bytes extra, const Globals& g) {
    Decompiler d(rgce, extra, g);
    auto s = d.run();
    return s ? std::move(*s) : std::string("#REF!");
}

}  // namespace tavro::sheetreader::xls
