#include "turbo/structural/workbook.hpp"

#include <cstring>
#include <random>

#include "turbo/decode.hpp"

namespace tavro::turbo::structural {
namespace {

inline uint64_t mum(uint64_t a, uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

struct Seed {
    uint64_t a, b;
};

const Seed& process_seed() {
    static const Seed seed = [] {
        std::random_device rd;
        auto word = [&] { return (static_cast<uint64_t>(rd()) << 32) ^ rd(); };
        return Seed{word(), word() | 1};
    }();
    return seed;
}

// The start tag at `lt`: up to and including the first '>' before `end`, or to `end`.
Bytes start_tag(Bytes b, size_t lt, size_t end, size_t& gt) {
    const void* hit = lt < end ? std::memchr(b.data() + lt, '>', end - lt) : nullptr;
    gt = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - b.data()) : npos;
    return b.subspan(lt, (gt == npos ? end : gt + 1) - lt);
}

std::string unescaped(Bytes raw, std::vector<uint8_t>& scratch) {
    return decode::lossy_utf8(decode::decode_bytes(raw, scratch));
}

std::optional<std::string> attr_unescaped(Bytes tag, std::string_view name, std::vector<uint8_t>& scratch) {
    const auto raw = find_attr(tag, name);
    if (!raw) return std::nullopt;
    return unescaped(*raw, scratch);
}

inline bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

RelKind kind_of(std::string_view type) {
    struct Ending {
        std::string_view tail;
        RelKind kind;
    };
    static constexpr Ending endings[] = {
        {"/hyperlink", RelKind::Hyperlink},
        {"/table", RelKind::Table},
        {"/comments", RelKind::Comments},
        {"/worksheet", RelKind::Worksheet},
        {"/chartsheet", RelKind::Chartsheet},
        {"/drawing", RelKind::Drawing},
        {"/chart", RelKind::Chart},
        {"/image", RelKind::Image},
        {"/pivotTable", RelKind::PivotTable},
        {"/pivotCacheDefinition", RelKind::PivotCacheDef},
        {"/vbaProject", RelKind::VbaProject},
        {"/threadedComment", RelKind::ThreadedComment},
        {"/person", RelKind::Person},
    };
    for (const auto& e : endings)
        if (ends_with(type, e.tail)) return e.kind;
    return RelKind::Other;
}

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point literal: optional sign, digits with an optional fraction (at least one
// digit in all), optional exponent; or inf, infinity, nan in any case.
bool reads_as_number(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (ieq(s, "inf") || ieq(s, "infinity") || ieq(s, "nan")) return true;
    size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

DefinedNameKind classify(std::string_view value) {
    const std::string_view v = trim_ws(value);
    if (v.empty()) return DefinedNameKind::Formula;
    if (v.front() == '"') return DefinedNameKind::Constant;
    if (ieq(v, "TRUE") || ieq(v, "FALSE")) return DefinedNameKind::Constant;
    if (reads_as_number(v)) return DefinedNameKind::Constant;
    if (v.find_first_of("(+*/") != std::string_view::npos) return DefinedNameKind::Formula;
    bool digit = false;
    for (char c : v) {
        const bool alnum = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Brackets belong to the external-workbook prefix of references such as [1]Sheet1!$A$1.
        if (!alnum && std::string_view(" !$',-.:_[]").find(c) == std::string_view::npos) return DefinedNameKind::Formula;
        digit |= is_digit(c);
    }
    return digit ? DefinedNameKind::Range : DefinedNameKind::Formula;
}

// localSheetId: an optional '+' before at least one digit, digits only, within 32 unsigned bits.
std::optional<uint32_t> read_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

std::optional<std::string> reserved_name(std::string_view name) {
    static constexpr std::string_view prefix = "_xlnm.";
    static constexpr std::string_view builtins[] = {"Print_Area", "Print_Titles", "_FilterDatabase", "Criteria",
                                                    "Extract",    "Consolidate_Area", "Sheet_Title"};
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    for (auto b : builtins)
        if (rest == b) return std::string(rest);
    return std::nullopt;
}

}  // namespace

size_t SeededStringHash::operator()(std::string_view s) const noexcept {
    const Seed& seed = process_seed();
    constexpr uint64_t k1 = 0xa0761d6478bd642full, k2 = 0xe7037ed1a0b428dbull;
    uint64_t h = seed.a ^ (s.size() * 0x9E3779B97F4A7C15ull);
    const char* p = s.data();
    size_t n = s.size();
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = mum(h ^ w ^ k1, seed.b ^ k2);
        p += 8;
        n -= 8;
    }
    if (n) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = mum(h ^ w ^ k1, seed.b ^ k2);
    }
    return static_cast<size_t>(mum(h ^ k2, k1 ^ seed.a));
}

std::string_view to_string(RelKind kind) {
    static constexpr std::string_view names[] = {
        "Hyperlink", "Table", "Comments", "Worksheet",     "Chartsheet", "Drawing",         "Chart",
        "Image",     "PivotTable", "PivotCacheDef", "VbaProject", "ThreadedComment", "Person", "Other",
    };
    const auto i = static_cast<size_t>(kind);
    return i < std::size(names) ? names[i] : "Other";
}

std::string_view to_string(DefinedNameKind kind) {
    switch (kind) {
        case DefinedNameKind::Range: return "range";
        case DefinedNameKind::Constant: return "constant";
        case DefinedNameKind::Formula: break;
    }
    return "formula";
}

RelMap parse_rels(Bytes part) {
    RelMap out;
    std::vector<uint8_t> scratch;
    size_t pos = 0;
    while (const auto lt = find_open_local(part, pos, "Relationship")) {
        size_t gt;
        const Bytes tag = start_tag(part, *lt, part.size(), gt);
        auto id = attr_unescaped(tag, "Id", scratch);
        auto target = attr_unescaped(tag, "Target", scratch);
        if (id && target) {
            RelInfo info;
            info.target = std::move(*target);
            if (const auto type = find_attr(tag, "Type")) info.kind = kind_of(as_text(*type));
            if (const auto mode = find_attr(tag, "TargetMode")) info.external = as_text(*mode) == "External";
            out.insert_or_assign(std::move(*id), std::move(info));
        }
        if (gt == npos) break;
        pos = gt + 1;
    }
    return out;
}

std::string resolve_zip_path(std::string_view base, std::string_view target) {
    if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
    std::vector<std::string_view> segs;
    auto split = [](std::string_view s, auto&& each) {
        size_t i = 0;
        while (i <= s.size()) {
            const size_t j = std::min(s.find('/', i), s.size());
            each(s.substr(i, j - i));
            i = j + 1;
        }
    };
    split(base, [&](std::string_view seg) {
        if (!seg.empty()) segs.push_back(seg);
    });
    split(target, [&](std::string_view seg) {
        if (seg.empty() || seg == ".") return;
        if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
            return;
        }
        segs.push_back(seg);
    });
    std::string out;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (i) out.push_back('/');
        out.append(segs[i]);
    }
    return out;
}

std::pair<std::vector<SheetMeta>, std::vector<DefinedName>> parse_workbook(Bytes part) {
    std::pair<std::vector<SheetMeta>, std::vector<DefinedName>> out;
    std::vector<uint8_t> scratch;

    if (const auto open = find_open_local(part, 0, "sheets")) {
        const size_t end = find_close_local(part, *open, "sheets").value_or(part.size());
        const Bytes region = part.first(end);
        size_t pos = *open + 1;
        while (const auto lt = find_open_local(region, pos, "sheet")) {
            size_t gt;
            const Bytes tag = start_tag(region, *lt, end, gt);
            if (auto name = attr_unescaped(tag, "name", scratch)) {
                SheetMeta sheet;
                sheet.name = std::move(*name);
                if (const auto rid = find_attr(tag, "r:id")) sheet.rel_id = decode::lossy_utf8(*rid);
                if (const auto st = find_attr(tag, "state")) {
                    const auto s = as_text(*st);
                    sheet.state = s == "hidden" ? 1 : s == "veryHidden" ? 2 : 0;
                }
                out.first.push_back(std::move(sheet));
            }
            if (gt == npos) break;
            pos = gt + 1;
        }
    }

    if (const auto open = find_open_local(part, 0, "definedNames")) {
        const size_t end = find_close_local(part, *open, "definedNames").value_or(part.size());
        const Bytes region = part.first(end);
        size_t pos = *open + 1;
        while (const auto lt = find_open_local(region, pos, "definedName")) {
            size_t gt;
            const Bytes tag = start_tag(region, *lt, end, gt);
            DefinedName dn;
            if (gt != npos && region[gt - 1] != '/') {
                const size_t close = find_close_local(region, gt + 1, "definedName").value_or(end);
                dn.value = unescaped(region.subspan(gt + 1, close - gt - 1), scratch);
            }
            dn.name = attr_unescaped(tag, "name", scratch).value_or(std::string());
            if (const auto id = find_attr(tag, "localSheetId")) dn.scope = read_u32(as_text(*id));
            if (const auto h = find_attr(tag, "hidden")) dn.hidden = as_text(*h) == "true" || as_text(*h) == "1";
            dn.reserved = reserved_name(dn.name);
            dn.external = dn.value.size() >= 2 && dn.value[0] == '[' && is_digit(dn.value[1]);
            dn.kind = classify(dn.value);
            out.second.push_back(std::move(dn));
            if (gt == npos) break;
            pos = gt + 1;
        }
    }
    return out;
}

}  // namespace tavro::turbo::structural
