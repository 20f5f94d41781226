#include "types/excelsheet/selected_columns.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/result.hpp"
#include "grid/cell.hpp"
#include "text/utf.hpp"

namespace tavro::types::excelsheet {

namespace {

using error::fail;
namespace kind = error::kind;

std::unexpected<error::TavroError> invalid(std::string text) { return fail(kind::InvalidParameters{std::move(text)}); }

// Upper-cases one character into `out`. Besides ASCII, this covers the letters whose upper case
// is (or contains) an ASCII letter, since those decide whether a text names a column ("ß" is
// "SS", the dotless i is "I"), and the common alphabets, so that a refused character is shown as
// the user would expect. Other characters are kept as they are: they are never column letters.
void append_upper(std::string& out, char32_t c) {
    if (c >= U'a' && c <= U'z') {
        out += static_cast<char>(c - U'a' + U'A');
        return;
    }
    switch (c) {
        case U'\u00DF': out += "SS"; return;   // sharp s
        case U'\u0131': out += "I"; return;    // dotless i
        case U'\u017F': out += "S"; return;    // long s
        case U'\uFB00': out += "FF"; return;   // ligatures
        case U'\uFB01': out += "FI"; return;
        case U'\uFB02': out += "FL"; return;
        case U'\uFB03': out += "FFI"; return;
        case U'\uFB04': out += "FFL"; return;
        case U'\uFB05':
        case U'\uFB06': out += "ST"; return;
        case U'\u00FF': text::append_utf8(out, U'\u0178'); return;
        case U'\u03C2': text::append_utf8(out, U'\u03A3'); return;  // final sigma
        default: break;
    }
    if ((c >= U'\u00E0' && c <= U'\u00FE' && c != U'\u00F7') || (c >= U'\u03B1' && c <= U'\u03C9') ||
        (c >= U'\u0430' && c <= U'\u044F'))
        c -= 0x20;
    else if (c >= U'\u0450' && c <= U'\u045F')
        c -= 0x50;
    else if (c >= U'\u0100' && c <= U'\u017F' && c != U'\u0130' && c != U'\u0138' && c != U'\u0149') {
        // Latin Extended-A pairs capital and small letters; the pairs start on an even code point
        // except in the stretches 0x139-0x148 and 0x179-0x17E, where they start on an odd one.
        const bool odd_pairs = (c >= U'\u0139' && c <= U'\u0148') || (c >= U'\u0179' && c <= U'\u017E');
        const bool is_small = odd_pairs ? (c % 2 == 0) : (c % 2 == 1);
        if (is_small) c -= 1;
    }
    text::append_utf8(out, c);
}

std::string to_upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) append_upper(out, text::next_scalar(s, pos));
    return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = s.find(sep);
        if (at == std::string_view::npos) {
            parts.push_back(s);
            return parts;
        }
        parts.push_back(s.substr(0, at));
        s.remove_prefix(at + 1);
    }
}

Result<uint64_t> range_end(std::string_view piece, std::string_view range, const char* which) {
    return error::ErrorContext::with_context(SelectedColumns::col_idx_for_col_as_letter(piece), [&] {
        return fmt::format("invalid {} element for range \"{}\"", which, range);
    });
}

Result<void> check_order(uint64_t start, uint64_t end, std::string_view range) {
    if (start == end) return invalid(fmt::format("empty range: \"{}\"", range));
    if (end < start) return invalid(fmt::format("end of range is before start: \"{}\"", range));
    return {};
}

Result<std::vector<std::string_view>> two_pieces(std::string_view range) {
    auto pieces = split(range, ':');
    if (pieces.size() != 2)
        return invalid(fmt::format("expected range to contain exactly 2 elements, got {}: \"{}\"", pieces.size(), range));
    return pieces;
}

// Every index from `first` to `last`, both included; safe up to the largest value.
template <class Out, class Make>
void push_span(Out& out, uint64_t first, uint64_t last, Make make) {
    if (last < first) return;
    for (uint64_t i = first;; ++i) {
        out.push_back(make(i));
        if (i == last) break;
    }
}

IdxOrName index_of(uint64_t i) {
    // Sheet column indices fit easily; anything beyond int64 cannot name a column and is kept
    // as the largest index, which matches none.
    return IdxOrName::index(i > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                ? std::numeric_limits<int64_t>::max()
                                : static_cast<int64_t>(i));
}

DeferredColumnSelection column_piece(uint64_t i) {
    DeferredColumnSelection piece;
    piece.value.emplace<DeferredColumnSelection::Column>(DeferredColumnSelection::Column{index_of(i)});
    return piece;
}

Result<std::vector<ColumnInfoNoDtype>> select_explicit(const std::vector<IdxOrName>& selection,
                                                        const std::vector<ColumnInfoNoDtype>& available) {
    // First available position of each absolute index and of each name (first match wins).
    std::unordered_map<uint64_t, size_t> by_index;
    std::unordered_map<std::string_view, size_t> by_name;
    for (size_t p = 0; p < available.size(); ++p) {
        by_index.emplace(available[p].absolute_index, p);
        by_name.emplace(available[p].name, p);
    }
    constexpr size_t NONE = std::numeric_limits<size_t>::max();
    // For every available column, the first place in the selection that names it.
    std::vector<size_t> first_place(available.size(), NONE);
    for (size_t place = 0; place < selection.size(); ++place) {
        const IdxOrName& entry = selection[place];
        size_t pos = NONE;
        if (const auto* i = std::get_if<int64_t>(&entry.value)) {
            if (*i >= 0)
                if (auto it = by_index.find(static_cast<uint64_t>(*i)); it != by_index.end()) pos = it->second;
        } else if (auto it = by_name.find(std::get<std::string>(entry.value)); it != by_name.end()) {
            pos = it->second;
        }
        if (pos == NONE) {
            auto err = fail(kind::ColumnNotFound{entry});
            // Each column as a selection names it: its name and its position on the sheet.
            err.error().context.push_back(fmt::format("available columns are: {}", column_info::user_listing(available)));
            return err;
        }
        if (first_place[pos] == NONE) first_place[pos] = place;
    }
    std::vector<std::pair<size_t, size_t>> placed;  // (place, available position), column order
    for (size_t p = 0; p < available.size(); ++p)
        if (first_place[p] != NONE) placed.emplace_back(first_place[p], p);
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ColumnInfoNoDtype> out;
    out.reserve(placed.size());
    for (const auto& pr : placed) out.push_back(available[pr.second]);
    return out;
}

}  // namespace

Result<uint64_t> SelectedColumns::col_idx_for_col_as_letter(std::string_view letters) {
    if (letters.empty()) return invalid("a column should have at least one character, got none");
    // Read from the last character to the first, so that the character reported is the same
    // one a right-to-left evaluation would trip over.
    std::vector<char32_t> chars;
    for (size_t pos = 0; pos < letters.size();) chars.push_back(text::next_scalar(letters, pos));
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        if (*it < U'A' || *it > U'Z') {
            std::string c;
            text::append_utf8(c, *it);
            return invalid(fmt::format("Char is not a valid column name: {}", c));
        }
    }
    const auto col = grid::parse_column(letters);  // the letters are A-Z by now
    if (!col) return invalid(fmt::format("column \"{}\" is beyond the last sheet column XFD", letters));
    return *col;
}

Result<std::vector<uint64_t>> SelectedColumns::col_indices_for_letter_range(std::string_view range) {
    TAVRO_ASSIGN_OR_RETURN(auto pieces, two_pieces(range));
    TAVRO_ASSIGN_OR_RETURN(uint64_t start, range_end(pieces[0], range, "start"));
    if (pieces[1].empty())
        return invalid(fmt::format(
            "open-ended range detected: \"{}\". This should be handled by col_selection_for_letter_range", range));
    TAVRO_ASSIGN_OR_RETURN(uint64_t end, range_end(pieces[1], range, "end"));
    TAVRO_RETURN_IF_ERROR(check_order(start, end, range));
    std::vector<uint64_t> out;
    push_span(out, start, end, [](uint64_t i) { return i; });
    return out;
}

Result<std::vector<DeferredColumnSelection>> SelectedColumns::col_selection_for_letter_range(std::string_view range) {
    TAVRO_ASSIGN_OR_RETURN(auto pieces, two_pieces(range));
    std::vector<DeferredColumnSelection> out;
    if (pieces[0].empty() && pieces[1].empty())
        return invalid(fmt::format("cannot have both start and end empty in range: \"{}\"", range));
    if (pieces[0].empty()) {
        TAVRO_ASSIGN_OR_RETURN(uint64_t end, range_end(pieces[1], range, "end"));
        out.push_back({DeferredColumnSelection::UpToColumn{end}});
        return out;
    }
    if (pieces[1].empty()) {
        TAVRO_ASSIGN_OR_RETURN(uint64_t start, range_end(pieces[0], range, "start"));
        out.push_back({DeferredColumnSelection::FromColumn{start}});
        return out;
    }
    TAVRO_ASSIGN_OR_RETURN(uint64_t start, range_end(pieces[0], range, "start"));
    TAVRO_ASSIGN_OR_RETURN(uint64_t end, range_end(pieces[1], range, "end"));
    TAVRO_RETURN_IF_ERROR(check_order(start, end, range));
    push_span(out, start, end, column_piece);
    return out;
}

Result<SelectedColumns> SelectedColumns::parse(std::string_view text_in) {
    const std::string upper = to_upper(text_in);
    const auto parts = split(upper, ',');
    const bool deferred = std::any_of(parts.begin(), parts.end(), [](std::string_view p) {
        return p.find(':') != std::string_view::npos && (p.front() == ':' || p.back() == ':');
    });
    if (!deferred) {
        std::set<uint64_t> indices;
        for (std::string_view part : parts) {
            if (part.find(':') != std::string_view::npos) {
                TAVRO_ASSIGN_OR_RETURN(auto span, col_indices_for_letter_range(part));
                indices.insert(span.begin(), span.end());
            } else {
                TAVRO_ASSIGN_OR_RETURN(uint64_t i, col_idx_for_col_as_letter(part));
                indices.insert(i);
            }
        }
        Explicit e;
        e.columns.reserve(indices.size());
        for (uint64_t i : indices) e.columns.push_back(index_of(i));
        return SelectedColumns{std::move(e)};
    }
    Deferred d;
    for (std::string_view part : parts) {
        if (part.find(':') != std::string_view::npos) {
            TAVRO_ASSIGN_OR_RETURN(auto pieces, col_selection_for_letter_range(part));
            d.pieces.insert(d.pieces.end(), pieces.begin(), pieces.end());
        } else {
            TAVRO_ASSIGN_OR_RETURN(uint64_t i, col_idx_for_col_as_letter(part));
            d.pieces.push_back(column_piece(i));
        }
    }
    return SelectedColumns{std::move(d)};
}

std::vector<IdxOrName> deferred_selection_to_concrete(const std::vector<DeferredColumnSelection>& pieces,
                                                      uint64_t last_column) {
    std::vector<IdxOrName> out;
    for (const auto& piece : pieces) {
        if (const auto* c = std::get_if<DeferredColumnSelection::Column>(&piece.value)) {
            out.push_back(c->column);
        } else if (const auto* f = std::get_if<DeferredColumnSelection::FromColumn>(&piece.value)) {
            push_span(out, f->start, last_column, index_of);
        } else {
            const auto& u = std::get<DeferredColumnSelection::UpToColumn>(piece.value);
            push_span(out, 0, std::min(u.end, last_column), index_of);
        }
    }
    return out;
}

Result<std::vector<ColumnInfoNoDtype>> SelectedColumns::select_columns(
    const std::vector<ColumnInfoNoDtype>& available) const {
    if (std::holds_alternative<All>(value)) return available;
    if (const auto* e = std::get_if<Explicit>(&value)) return select_explicit(e->columns, available);
    if (const auto* d = std::get_if<Deferred>(&value)) {
        const uint64_t last = available.empty() ? 0 : available.back().absolute_index;
        return select_explicit(deferred_selection_to_concrete(d->pieces, last), available);
    }
    const auto& predicate = std::get<Callable>(value).predicate;
    if (!predicate) return invalid("`use_columns` callable could not be called (no callable given)");
    std::vector<ColumnInfoNoDtype> out;
    for (const auto& column : available) {
        const PredicateOutcome outcome = predicate(column);
        if (const auto* r = std::get_if<PredicateRaised>(&outcome))
            return invalid(fmt::format("`use_columns` callable could not be called ({})", r->error));
        if (std::holds_alternative<PredicateNotBool>(outcome))
            return invalid("`use_columns` callable should return a boolean");
        if (std::get<bool>(outcome)) out.push_back(column);
    }
    return out;
}

}  // namespace tavro::types::excelsheet
