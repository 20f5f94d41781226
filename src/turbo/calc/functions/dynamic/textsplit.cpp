// TEXTSPLIT: one text cut into a grid of texts, rows first, then cells, short rows padded.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "text/ascii.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/dynamic/dynamic.hpp"

namespace tavro::turbo::calc::functions::dynamic {

namespace {

// The delimiters of one argument: a text, or every text of an array (errors fail); empty
// texts are left out, so "" alone means no delimiter.
std::expected<std::vector<std::string>, CalcError> delimiters(const CalcValue& v) {
    std::vector<std::string> out;
    auto add = [&](const CalcValue& one) -> std::expected<void, CalcError> {
        TAVRO_ASSIGN_OR_RETURN(std::string t, coerce::coerce_text(one));
        if (!t.empty()) out.push_back(std::move(t));
        return {};
    };
    if (v.is_array()) {
        for (const CalcValue& cell : v.as_array().cells()) TAVRO_RETURN_IF_ERROR(add(cell));
    } else {
        TAVRO_RETURN_IF_ERROR(add(v));
    }
    return out;
}

}  // namespace

std::vector<std::string_view> split_segments(std::string_view text, std::span<const std::string> delims,
                                             bool ignore_empty, bool ignore_case, std::size_t limit) {
    std::string folded_text;
    std::vector<std::string> folded;
    std::string_view hay = text;
    if (ignore_case) {
        folded_text = tavro::text::ascii_lowered(text);
        hay = folded_text;
        for (const std::string& d : delims) folded.push_back(tavro::text::ascii_lowered(d));
        delims = folded;
    }
    // The next occurrence of each delimiter at or after the cut; refreshed only once the cut
    // has passed it, so every delimiter is searched for in one left-to-right pass.
    std::vector<std::size_t> next(delims.size(), 0);
    for (std::size_t d = 0; d < delims.size(); ++d) next[d] = hay.find(delims[d]);
    std::vector<std::string_view> pieces;
    auto emit = [&](std::string_view piece) {
        if (!(ignore_empty && piece.empty())) pieces.push_back(piece);
    };
    std::size_t start = 0;
    for (;;) {
        std::size_t best = std::string_view::npos, best_len = 0;
        for (std::size_t d = 0; d < delims.size(); ++d) {
            if (next[d] != std::string_view::npos && next[d] < start) next[d] = hay.find(delims[d], start);
            if (next[d] == std::string_view::npos) continue;
            if (next[d] < best || (next[d] == best && delims[d].size() > best_len)) {
                best = next[d];
                best_len = delims[d].size();
            }
        }
        if (best == std::string_view::npos) break;
        emit(text.substr(start, best - start));
        if (pieces.size() > limit) return pieces;
        start = best + best_len;
    }
    emit(text.substr(start));
    return pieces;
}

CalcResult textsplit(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue tv, args[0].value(ctx));
    TAVRO_ASSIGN_OR_RETURN(std::string text, coerce::coerce_text(tv));
    TAVRO_ASSIGN_OR_RETURN(CalcValue cv, args[1].value(ctx));
    TAVRO_ASSIGN_OR_RETURN(std::vector<std::string> col_delims, delimiters(cv));
    std::vector<std::string> row_delims;
    if (args.size() >= 3) {
        TAVRO_ASSIGN_OR_RETURN(CalcValue rv, args[2].value(ctx));
        TAVRO_ASSIGN_OR_RETURN(row_delims, delimiters(rv));
    }
    bool ignore_empty = false;
    if (args.size() >= 4) {
        TAVRO_ASSIGN_OR_RETURN(CalcValue f, args[3].value(ctx));
        TAVRO_ASSIGN_OR_RETURN(ignore_empty, as_bool_arg(f));
    }
    TAVRO_ASSIGN_OR_RETURN(int64_t match_mode, functions::count_or_default(ctx, args, 4, 0));
    CalcValue pad = CalcValue::error(CalcError::NA);
    if (args.size() >= 6) {
        TAVRO_ASSIGN_OR_RETURN(pad, args[5].value(ctx));
    }
    if (match_mode != 0 && match_mode != 1) return std::unexpected(CalcError::Value);
    if (col_delims.empty() && row_delims.empty()) return std::unexpected(CalcError::Value);
    const bool ignore_case = match_mode == 1;

    std::vector<std::string_view> rows;
    if (row_delims.empty()) {
        rows.push_back(text);
    } else {
        rows = split_segments(text, row_delims, ignore_empty, ignore_case, value::MAX_ARRAY_CELLS);
    }
    if (rows.empty()) return std::unexpected(CalcError::Calc);
    // Rows x widest row is checked as the rows are cut, so no more pieces than the result
    // could hold are ever kept.
    if (rows.size() > value::MAX_ARRAY_CELLS) return std::unexpected(CalcError::Value);
    std::vector<std::vector<std::string_view>> cells_of;
    cells_of.reserve(rows.size());
    std::size_t width = 0;
    for (std::string_view row : rows) {
        if (col_delims.empty()) {
            cells_of.push_back({row});
        } else {
            cells_of.push_back(split_segments(row, col_delims, ignore_empty, ignore_case, value::MAX_ARRAY_CELLS / rows.size()));
        }
        width = std::max(width, cells_of.back().size());
        if (!functions::ArrayValue::fits(rows.size(), width)) return std::unexpected(CalcError::Value);
    }
    if (width == 0) return std::unexpected(CalcError::Calc);
    TAVRO_ASSIGN_OR_RETURN(std::vector<CalcValue> cells, CalcValue::from_elem(pad, rows.size() * width));
    for (std::size_t r = 0; r < cells_of.size(); ++r)
        for (std::size_t c = 0; c < cells_of[r].size(); ++c)
            cells[r * width + c] = CalcValue::text(std::string(cells_of[r][c]));
    return functions::make_array(static_cast<uint32_t>(rows.size()), static_cast<uint32_t>(width), std::move(cells));
}

}  // namespace tavro::turbo::calc::functions::dynamic
