#include "sheetreader/xlsb/formula.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "text/number.hpp"

namespace tavro::sheetreader::xlsb {

namespace {

// A formula longer than this is no formula a user typed (the application's own limit is far
// lower); the cap keeps hostile token streams from building ever longer texts.
constexpr size_t MAX_TEXT = 16 * 1024;
constexpr size_t MAX_TOKENS = 64 * 1024;

struct Function {
    uint16_t id;
    std::string_view name;
    int8_t arity;  // -1: the call carries its argument count
};

// Built-in functions by number, sorted by number.
constexpr Function FUNCTIONS[] = {
    {0, "COUNT", -1},       {1, "IF", -1},          {2, "ISNA", 1},          {3, "ISERROR", 1},
    {4, "SUM", -1},         {5, "AVERAGE", -1},     {6, "MIN", -1},          {7, "MAX", -1},
    {8, "ROW", -1},         {9, "COLUMN", -1},      {10, "NA", 0},           {11, "NPV", -1},
    {12, "STDEV", -1},      {13, "DOLLAR", -1},     {14, "FIXED", -1},       {15, "SIN", 1},
    {16, "COS", 1},         {17, "TAN", 1},         {18, "ATAN", 1},         {19, "PI", 0},
    {20, "SQRT", 1},        {21, "EXP", 1},         {22, "LN", 1},           {23, "LOG10", 1},
    {24, "ABS", 1},         {25, "INT", 1},         {26, "SIGN", 1},         {27, "ROUND", 2},
    {28, "LOOKUP", -1},     {29, "INDEX", -1},      {30, "REPT", 2},         {31, "MID", 3},
    {32, "LEN", 1},         {33, "VALUE", 1},       {34, "TRUE", 0},         {35, "FALSE", 0},
    {36, "AND", -1},        {37, "OR", -1},         {38, "NOT", 1},          {39, "MOD", 2},
    {40, "DCOUNT", 3},      {41, "DSUM", 3},        {42, "DAVERAGE", 3},     {43, "DMIN", 3},
    {44, "DMAX", 3},        {45, "DSTDEV", 3},      {46, "VAR", -1},         {47, "DVAR", 3},
    {48, "TEXT", 2},        {49, "LINEST", -1},     {50, "TREND", -1},       {51, "LOGEST", -1},
    {52, "GROWTH", -1},     {56, "PV", -1},         {57, "FV", -1},          {58, "NPER", -1},
    {59, "PMT", -1},        {60, "RATE", -1},       {61, "MIRR", 3},         {62, "IRR", -1},
    {63, "RAND", 0},        {64, "MATCH", -1},      {65, "DATE", 3},         {66, "TIME", 3},
    {67, "DAY", 1},         {68, "MONTH", 1},       {69, "YEAR", 1},         {70, "WEEKDAY", -1},
    {71, "HOUR", 1},        {72, "MINUTE", 1},      {73, "SECOND", 1},       {74, "NOW", 0},
    {75, "AREAS", 1},       {76, "ROWS", 1},        {77, "COLUMNS", 1},      {78, "OFFSET", -1},
    {82, "SEARCH", -1},     {83, "TRANSPOSE", 1},   {86, "TYPE", 1},         {97, "ATAN2", 2},
    {98, "ASIN", 1},        {99, "ACOS", 1},        {100, "CHOOSE", -1},     {101, "HLOOKUP", -1},
    {102, "VLOOKUP", -1},   {105, "ISREF", 1},      {109, "LOG", -1},        {111, "CHAR", 1},
    {112, "LOWER", 1},      {113, "UPPER", 1},      {114, "PROPER", 1},      {115, "LEFT", -1},
    {116, "RIGHT", -1},     {117, "EXACT", 2},      {118, "TRIM", 1},        {119, "REPLACE", 4},
    {120, "SUBSTITUTE", -1}, {121, "CODE", 1},      {124, "FIND", -1},       {125, "CELL", -1},
    {126, "ISERR", 1},      {127, "ISTEXT", 1},     {128, "ISNUMBER", 1},    {129, "ISBLANK", 1},
    {130, "T", 1},          {131, "N", 1},          {140, "DATEVALUE", 1},   {141, "TIMEVALUE", 1},
    {142, "SLN", 3},        {143, "SYD", 4},        {144, "DDB", -1},        {148, "INDIRECT", -1},
    {162, "CLEAN", 1},      {163, "MDETERM", 1},    {164, "MINVERSE", 1},    {165, "MMULT", 2},
    {167, "IPMT", -1},      {168, "PPMT", -1},      {169, "COUNTA", -1},     {183, "PRODUCT", -1},
    {184, "FACT", 1},       {189, "DPRODUCT", 3},   {190, "ISNONTEXT", 1},   {193, "STDEVP", -1},
    {194, "VARP", -1},      {195, "DSTDEVP", 3},    {196, "DVARP", 3},       {197, "TRUNC", -1},
    {198, "ISLOGICAL", 1},  {199, "DCOUNTA", 3},    {212, "ROUNDUP", 2},     {213, "ROUNDDOWN", 2},
    {216, "RANK", -1},      {219, "ADDRESS", -1},   {220, "DAYS360", -1},    {221, "TODAY", 0},
    {222, "VDB", -1},       {227, "MEDIAN", -1},    {228, "SUMPRODUCT", -1}, {229, "SINH", 1},
    {230, "COSH", 1},       {231, "TANH", 1},       {232, "ASINH", 1},       {233, "ACOSH", 1},
    {234, "ATANH", 1},      {235, "DGET", 3},       {244, "INFO", 1},        {247, "DB", -1},
    {252, "FREQUENCY", 2},  {261, "ERROR.TYPE", 1}, {269, "AVEDEV", -1},     {270, "BETADIST", -1},
    {271, "GAMMALN", 1},    {272, "BETAINV", -1},   {273, "BINOMDIST", 4},   {274, "CHIDIST", 2},
    {275, "CHIINV", 2},     {276, "COMBIN", 2},     {277, "CONFIDENCE", 3},  {278, "CRITBINOM", 3},
    {279, "EVEN", 1},       {280, "EXPONDIST", 3},  {281, "FDIST", 3},       {282, "FINV", 3},
    {283, "FISHER", 1},     {284, "FISHERINV", 1},  {285, "FLOOR", 2},       {286, "GAMMADIST", 4},
    {287, "GAMMAINV", 3},   {288, "CEILING", 2},    {289, "HYPGEOMDIST", 4}, {290, "LOGNORMDIST", 3},
    {291, "LOGINV", 3},     {292, "NEGBINOMDIST", 3}, {293, "NORMDIST", 4},  {294, "NORMSDIST", 1},
    {295, "NORMINV", 3},    {296, "NORMSINV", 1},   {297, "STANDARDIZE", 3}, {298, "ODD", 1},
    {299, "PERMUT", 2},     {300, "POISSON", 3},    {301, "TDIST", 3},       {302, "WEIBULL", 4},
    {303, "SUMXMY2", 2},    {304, "SUMX2MY2", 2},   {305, "SUMX2PY2", 2},    {306, "CHITEST", 2},
    {307, "CORREL", 2},     {308, "COVAR", 2},      {309, "FORECAST", 3},    {310, "FTEST", 2},
    {311, "INTERCEPT", 2},  {312, "PEARSON", 2},    {313, "RSQ", 2},         {314, "STEYX", 2},
    {315, "SLOPE", 2},      {316, "TTEST", 4},      {317, "PROB", -1},       {318, "DEVSQ", -1},
    {319, "GEOMEAN", -1},   {320, "HARMEAN", -1},   {321, "SUMSQ", -1},      {322, "KURT", -1},
    {323, "SKEW", -1},      {324, "ZTEST", -1},     {325, "LARGE", 2},       {326, "SMALL", 2},
    {327, "QUARTILE", 2},   {328, "PERCENTILE", 2}, {329, "PERCENTRANK", -1}, {330, "MODE", -1},
    {331, "TRIMMEAN", 2},   {332, "TINV", 2},       {336, "CONCATENATE", -1}, {337, "POWER", 2},
    {342, "RADIANS", 1},    {343, "DEGREES", 1},    {344, "SUBTOTAL", -1},   {345, "SUMIF", -1},
    {346, "COUNTIF", 2},    {347, "COUNTBLANK", 1}, {350, "ISPMT", 4},       {351, "DATEDIF", 3},
    {354, "ROMAN", -1},     {358, "GETPIVOTDATA", -1}, {359, "HYPERLINK", -1}, {360, "PHONETIC", 1},
    {361, "AVERAGEA", -1},  {362, "MAXA", -1},      {363, "MINA", -1},       {364, "STDEVPA", -1},
    {365, "VARPA", -1},     {366, "STDEVA", -1},    {367, "VARA", -1},
};

const Function* find_function(uint16_t id) {
    auto it = std::lower_bound(std::begin(FUNCTIONS), std::end(FUNCTIONS), id,
                               [](const Function& f, uint16_t v) { return f.id < v; });
    return it != std::end(FUNCTIONS) && it->id == id ? &*it : nullptr;
}

// The user-defined-function slot: the function's name is its first argument.
constexpr uint16_t USER_FUNCTION = 255;

void append_col(std::string& out, uint32_t col) {
    char buf[4];
    int n = 0;
    uint32_t c = col + 1;
    while (c > 0 && n < 4) {
        buf[n++] = static_cast<char>('A' + (c - 1) % 26);
        c = (c - 1) / 26;
    }
    while (n > 0) out.push_back(buf[--n]);
}

struct Loc {
    uint32_t row = 0;
    uint32_t col = 0;
    bool row_rel = false;
    bool col_rel = false;
};

Loc make_loc(uint32_t row, uint16_t col) {
    return Loc{row, uint32_t{col} & 0x3FFFu, (col & 0x8000u) != 0, (col & 0x4000u) != 0};
}

void append_cell(std::string& out, const Loc& l) {
    if (!l.col_rel) out.push_back('$');
    append_col(out, l.col);
    if (!l.row_rel) out.push_back('$');
    out += std::to_string(uint64_t{l.row} + 1);
}

std::string render_area(const Loc& a, const Loc& b) {
    std::string out;
    if (a.row == 0 && b.row == MAX_ROW && !a.row_rel && !b.row_rel) {  // whole columns
        if (!a.col_rel) out.push_back('$');
        append_col(out, a.col);
        out.push_back(':');
        if (!b.col_rel) out.push_back('$');
        append_col(out, b.col);
        return out;
    }
    if (a.col == 0 && b.col == MAX_COL && !a.col_rel && !b.col_rel) {  // whole rows
        if (!a.row_rel) out.push_back('$');
        out += std::to_string(uint64_t{a.row} + 1);
        out.push_back(':');
        if (!b.row_rel) out.push_back('$');
        out += std::to_string(uint64_t{b.row} + 1);
        return out;
    }
    append_cell(out, a);
    out.push_back(':');
    append_cell(out, b);
    return out;
}

bool looks_like_cell(const std::string& s) {
    // Letters then digits (A1, XFD1048576) or an R1C1 form would be read as a reference.
    size_t i = 0;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    if (i == 0 || i > 3 || i == s.size()) {
        if (i == s.size() && (s == "R" || s == "C" || s == "r" || s == "c")) return true;
        return false;
    }
    size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    return j == s.size() && j > i;
}

std::string number_text(double v) {
    std::string s = text::format_f64(v);
    if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

}  // namespace

std::string quote_sheet(const std::string& name) {
    bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) && !looks_like_cell(name);
    for (char ch : name) {
        const auto u = static_cast<unsigned char>(ch);
        if (!(std::isalnum(u) || ch == '_' || ch == '.' || u >= 0x80)) plain = false;
    }
    if (plain) return name;
    std::string out = "'";
    for (char ch : name) {
        if (ch == '\'') out.push_back('\'');
        out.push_back(ch);
    }
    out.push_back('\'');
    return out;
}

core::Result<std::string> decompile(std::span<const uint8_t> tokens, std::span<const uint8_t> /*extra*/,
                                    const FormulaContext& ctx) {
    if (tokens.size() > MAX_TOKENS) return core::fail("xlsb formula too long");
    Cursor c(tokens);
    std::vector<std::string> stack;
    auto cut = [] { return core::fail("xlsb formula token cut short"); };
    auto unbalanced = [] { return core::fail("xlsb formula does not balance"); };

    // The "Sheet!" prefix of a 3-D reference, from the table entry `ixti`.
    auto sheet_prefix = [&](uint16_t ixti) -> core::Result<std::string> {
        if (!ctx.extern_sheets || ixti >= ctx.extern_sheets->size())
            return core::fail(fmt::format("xlsb formula refers to sheet range {} of none", ixti));
        const ExternSheet& x = (*ctx.extern_sheets)[ixti];
        const std::vector<std::string>* names = ctx.sheet_names;
        std::string book;
        if (ctx.books && x.book < ctx.books->size() && !(*ctx.books)[x.book].self) {
            names = &(*ctx.books)[x.book].sheets;
            size_t external = 0;  // external books are numbered from 1 in book order
            for (uint32_t i = 0; i <= x.book; ++i) external += (*ctx.books)[i].self ? 0 : 1;
            book = fmt::format("[{}]", external);
        }
        auto sheet = [&](int32_t i) -> std::optional<std::string> {
            if (!names || i < 0 || static_cast<size_t>(i) >= names->size()) return std::nullopt;
            return (*names)[static_cast<size_t>(i)];
        };
        if (x.first == -2) return book.empty() ? std::string{} : book + "!";  // the workbook itself
        auto first = sheet(x.first);
        auto last = sheet(x.last);
        if (!first || !last) return std::string("#REF!");
        std::string span = *first == *last ? *first : *first + ":" + *last;
        std::string quoted = quote_sheet(span);
        if (*first != *last && quoted == span) {
            // "A:B" as a whole is quoted only when either name needs it.
            if (quote_sheet(*first) != *first || quote_sheet(*last) != *last) quoted = "'" + span + "'";
        }
        if (!book.empty()) {
            if (quoted.front() == '\'') quoted.insert(1, book);
            else quoted = book + quoted;
        }
        return quoted + "!";
    };
    auto push = [&](std::string s) -> core::Result<void> {
        if (s.size() > MAX_TEXT) return core::fail("xlsb formula text too long");
        stack.push_back(std::move(s));
        return {};
    };
    auto pop_args = [&](size_t n) -> std::optional<std::vector<std::string>> {
        if (n > stack.size()) return std::nullopt;
        std::vector<std::string> args(std::make_move_iterator(stack.end() - static_cast<ptrdiff_t>(n)),
                                      std::make_move_iterator(stack.end()));
        stack.resize(stack.size() - n);
        return args;
    };
    auto call = [&](std::string_view name, std::vector<std::string> args) -> core::Result<void> {
        std::string s(name);
        s.push_back('(');
        for (size_t i = 0; i < args.size(); ++i) {
            if (i) s.push_back(',');
            s += args[i];
        }
        s.push_back(')');
        return push(std::move(s));
    };

    static constexpr std::array<std::string_view, 16> BINARY = {"", "", "", "+", "-", "*", "/", "^",
                                                               "&", "<", "<=", "=", ">=", ">", "<>", " "};
    while (c.remaining() > 0) {
        const uint8_t ptg = *c.u8();
        if (ptg >= 0x03 && ptg <= 0x11) {
            auto args = pop_args(2);
            if (!args) return unbalanced();
            const std::string_view op = ptg == 0x10 ? std::string_view(",") : ptg == 0x11 ? std::string_view(":") : BINARY[ptg];
            TAVRO_RETURN_IF_ERROR(push((*args)[0] + std::string(op) + (*args)[1]));
            continue;
        }
        switch (ptg) {
            case 0x12:
            case 0x13:
            case 0x14:
            case 0x15: {
                if (stack.empty()) return unbalanced();
                std::string& top = stack.back();
                std::string s = ptg == 0x12 ? "+" + top : ptg == 0x13 ? "-" + top : ptg == 0x14 ? top + "%" : "(" + top + ")";
                stack.pop_back();
                TAVRO_RETURN_IF_ERROR(push(std::move(s)));
                break;
            }
            case 0x16: TAVRO_RETURN_IF_ERROR(push("")); break;
            case 0x17: {
                auto n = c.u16();
                auto s = n ? c.utf16(*n) : std::nullopt;
                if (!s) return cut();
                std::string q = "\"";
                for (char ch : *s) {
                    if (ch == '"') q.push_back('"');
                    q.push_back(ch);
                }
                q.push_back('"');
                TAVRO_RETURN_IF_ERROR(push(std::move(q)));
                break;
            }
            case 0x19: {
                auto kind = c.u8();
                if (!kind) return cut();
                if (*kind & 0x04) {  // CHOOSE's jump table: a count, then count + 1 offsets
                    auto n = c.u16();
                    if (!n || !c.skip((size_t{*n} + 1) * 2)) return cut();
                    break;
                }
                if (!c.skip(2)) return cut();
                if (*kind & 0x10) {  // SUM of one argument
                    auto args = pop_args(1);
                    if (!args) return unbalanced();
                    TAVRO_RETURN_IF_ERROR(call("SUM", std::move(*args)));
                }
                break;
            }
            case 0x1C: {
                auto e = c.u8();
                if (!e) return cut();
                TAVRO_RETURN_IF_ERROR(push(std::string(core::error_text(error_code(*e)))));
                break;
            }
            case 0x1D: {
                auto b = c.u8();
                if (!b) return cut();
                TAVRO_RETURN_IF_ERROR(push(*b ? "TRUE" : "FALSE"));
                break;
            }
            case 0x1E: {
                auto n = c.u16();
                if (!n) return cut();
                TAVRO_RETURN_IF_ERROR(push(std::to_string(*n)));
                break;
            }
            case 0x1F: {
                auto d = c.f64();
                if (!d) return cut();
                TAVRO_RETURN_IF_ERROR(push(number_text(*d)));
                break;
            }
            default: {
                if (ptg < 0x20 || ptg > 0x7F) return core::fail(fmt::format("xlsb formula token 0x{:02X} not supported", ptg));
                // Reference-class tokens: the class sits in bits 5-6, the kind in the low five.
                const uint8_t base = (ptg & 0x1F) | 0x20;
                switch (base) {
                    case 0x21: {
                        auto id = c.u16();
                        if (!id) return cut();
                        const Function* f = find_function(*id);
                        if (!f || f->arity < 0) return core::fail(fmt::format("xlsb formula function {} not known", *id));
                        auto args = pop_args(static_cast<size_t>(f->arity));
                        if (!args) return unbalanced();
                        TAVRO_RETURN_IF_ERROR(call(f->name, std::move(*args)));
                        break;
                    }
                    case 0x22: {
                        auto n = c.u8();
                        auto tab = n ? c.u16() : std::nullopt;
                        if (!tab) return cut();
                        const uint16_t id = *tab & 0x7FFFu;
                        auto args = pop_args(*n & 0x7Fu);
                        if (!args) return unbalanced();
                        if (id == USER_FUNCTION) {
                            if (args->empty()) return unbalanced();
                            std::string name = std::move(args->front());
                            args->erase(args->begin());
                            for (std::string_view prefix : {"_xlfn._xlws.", "_xlfn.", "_xlws."})
                                if (name.starts_with(prefix)) {
                                    name.erase(0, prefix.size());
                                    break;
                                }
                            TAVRO_RETURN_IF_ERROR(call(name, std::move(*args)));
                            break;
                        }
                        const Function* f = find_function(id);
                        if (!f) return core::fail(fmt::format("xlsb formula function {} not known", id));
                        TAVRO_RETURN_IF_ERROR(call(f->name, std::move(*args)));
                        break;
                    }
                    case 0x23: {
                        auto i = c.u32();
                        if (!i) return cut();
                        if (!ctx.names || *i == 0 || *i > ctx.names->size())
                            return core::fail(fmt::format("xlsb formula refers to name {} of none", *i));
                        TAVRO_RETURN_IF_ERROR(push((*ctx.names)[*i - 1].name));
                        break;
                    }
                    case 0x24:
                    case 0x2C: {
                        auto row = c.u32();
                        auto col = row ? c.u16() : std::nullopt;
                        if (!col) return cut();
                        std::string s;
                        append_cell(s, make_loc(*row, *col));
                        TAVRO_RETURN_IF_ERROR(push(std::move(s)));
                        break;
                    }
                    case 0x25:
                    case 0x2D: {
                        auto r1 = c.u32();
                        auto r2 = r1 ? c.u32() : std::nullopt;
                        auto c1 = r2 ? c.u16() : std::nullopt;
                        auto c2 = c1 ? c.u16() : std::nullopt;
                        if (!c2) return cut();
                        TAVRO_RETURN_IF_ERROR(push(render_area(make_loc(*r1, *c1), make_loc(*r2, *c2))));
                        break;
                    }
                    case 0x26:
                    case 0x27:
                    case 0x28:  // a sub-expression's cached area follows later; the tokens follow here
                        if (!c.skip(6)) return cut();
                        break;
                    case 0x29:
                        if (!c.skip(2)) return cut();
                        break;
                    case 0x2A:
                        if (!c.skip(6)) return cut();
                        TAVRO_RETURN_IF_ERROR(push("#REF!"));
                        break;
                    case 0x2B:
                        if (!c.skip(12)) return cut();
                        TAVRO_RETURN_IF_ERROR(push("#REF!"));
                        break;
                    case 0x39: {
                        auto ixti = c.u16();
                        auto i = ixti ? c.u32() : std::nullopt;
                        if (!i) return cut();
                        // A name of this workbook through the table, or an external one we cannot name.
                        if (ctx.extern_sheets && *ixti < ctx.extern_sheets->size() && ctx.books &&
                            (*ctx.extern_sheets)[*ixti].book < ctx.books->size() &&
                            (*ctx.books)[(*ctx.extern_sheets)[*ixti].book].self && ctx.names && *i >= 1 &&
                            *i <= ctx.names->size()) {
                            TAVRO_RETURN_IF_ERROR(push((*ctx.names)[*i - 1].name));
                            break;
                        }
                        return core::fail("xlsb formula refers to an external name");
                    }
                    case 0x3A:
                    case 0x3C: {
                        auto ixti = c.u16();
                        auto row = ixti ? c.u32() : std::nullopt;
                        auto col = row ? c.u16() : std::nullopt;
                        if (!col) return cut();
                        TAVRO_ASSIGN_OR_RETURN(std::string s, sheet_prefix(*ixti));
                        if (base == 0x3C) s += "#REF!";
                        else append_cell(s, make_loc(*row, *col));
                        TAVRO_RETURN_IF_ERROR(push(std::move(s)));
                        break;
                    }
                    case 0x3B:
                    case 0x3D: {
                        auto ixti = c.u16();
                        auto r1 = ixti ? c.u32() : std::nullopt;
                        auto r2 = r1 ? c.u32() : std::nullopt;
                        auto c1 = r2 ? c.u16() : std::nullopt;
                        auto c2 = c1 ? c.u16() : std::nullopt;
                        if (!c2) return cut();
                        TAVRO_ASSIGN_OR_RETURN(std::string s, sheet_prefix(*ixti));
                        s += base == 0x3D ? std::string("#REF!") : render_area(make_loc(*r1, *c1), make_loc(*r2, *c2));
                        TAVRO_RETURN_IF_ERROR(push(std::move(s)));
                        break;
                    }
                    default: return core::fail(fmt::format("xlsb formula token 0x{:02X} not supported", ptg));
                }
            }
        }
    }
    if (stack.size() != 1) return unbalanced();
    return std::move(stack.front());
}

}  // namespace tavro::sheetreader::xlsb
