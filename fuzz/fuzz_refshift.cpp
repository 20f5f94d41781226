// Any bytes through the reference shifter, and the same bytes as a worksheet part through the row
// and column edits. Nothing may crash or hang; the checks catch wrong results the sanitizers
// cannot see: string literals and bracketed text come out as they went in, an edit that cannot
// reach the text changes nothing, and where no coordinate can meet the grid's edge an insertion
// followed by the deletion of the same rows gives the text back.
//
// The first four bytes choose the edit: axis, position and count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "turbo/mutate/mutate.hpp"
#include "turbo/refshift/refshift.hpp"

using namespace tavro;
using namespace tavro::turbo;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

// The double-quoted literals and bracketed runs of a formula text, in order, as the shifter
// skips them (a doubled quote stays inside; brackets nest; an unclosed one runs to the end).
std::vector<std::string_view> protected_runs(std::string_view t) {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < t.size();) {
        if (t[i] == '"') {
            size_t j = i + 1;
            for (;;) {
                j = t.find('"', j);
                if (j == std::string_view::npos || j + 1 >= t.size() || t[j + 1] != '"') break;
                j += 2;
            }
            if (j == std::string_view::npos) break;
            out.push_back(t.substr(i, j + 1 - i));
            i = j + 1;
        } else if (t[i] == '[') {
            int depth = 0;
            size_t j = i;
            for (; j < t.size(); ++j) {
                if (t[j] == '\'') ++j;
                else if (t[j] == '[') ++depth;
                else if (t[j] == ']' && --depth == 0) break;
            }
            if (j >= t.size()) break;
            out.push_back(t.substr(i, j + 1 - i));
            i = j + 1;
        } else if (t[i] == '\'') {  // a quoted sheet name: skipped whole, never a literal
            size_t j = i + 1;
            for (;;) {
                j = t.find('\'', j);
                if (j == std::string_view::npos || j + 1 >= t.size() || t[j + 1] != '\'') break;
                j += 2;
            }
            if (j == std::string_view::npos) break;
            i = j + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// No coordinate of the text can reach the grid's edge by a small insertion, and every number
// reads back as written: at most two letters and five digits in a run, no lower case, no
// leading zero, no error literal.
bool round_trip_safe(std::string_view t) {
    size_t letters = 0, digits = 0;
    char prev = ' ';
    for (char c : t) {
        if (c >= 'a' && c <= 'z') return false;
        if (c == '#') return false;
        letters = (c >= 'A' && c <= 'Z') ? letters + 1 : 0;
        const bool digit = c >= '0' && c <= '9';
        if (digit && c == '0' && !(prev >= '0' && prev <= '9')) return false;
        digits = digit ? digits + 1 : 0;
        if (letters > 2 || digits > 5) return false;
        prev = c;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const bool is_col = data[0] & 1;
    const bool home = data[0] & 2;
    const uint32_t at = 1u + (static_cast<uint32_t>(data[1]) << 8 | data[2]);
    const int64_t count = 1 + (data[3] & 15);
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    const refshift::Scope scope{"Data", home};
    const refshift::Shift ins{is_col, at, count};
    const refshift::Shift del{is_col, at, -count};

    const auto runs = protected_runs(text);
    for (const auto& s : {ins, del}) {
        const auto out = refshift::shift_refs(text, s, scope);
        if (!out) continue;
        check(*out != text);
        check(protected_runs(*out) == runs);
        check(refshift::shift_refs(text, s, scope) == out);
    }
    check(!refshift::shift_refs(text, {is_col, at, 0}, scope));
    // A scope no qualifier of the text can name, on a sheet that is not the edited one.
    check(!refshift::shift_refs(text, ins, {"\x01", false}));

    if (home && round_trip_safe(text)) {
        const auto there = refshift::shift_refs(text, ins, scope);
        const std::string moved = there ? *there : std::string(text);
        const auto back = refshift::shift_refs(moved, del, scope);
        check((back ? *back : moved) == text);
    }

    const Bytes part = as_bytes(text);
    for (const auto& s : {ins, del}) {
        const auto r = s.is_col ? mutate::shift_cols(part, s.at, s.delta, "Data") : mutate::shift_rows(part, s.at, s.delta, "Data");
        check(r.kind != mutate::Rewrite::Kind::NewBytes || r.bytes != text);
        (void)mutate::shift_formulas(part, s, "Data");
    }
    return 0;
}
