#pragma once
// The information functions: the IS tests, NA, N, TYPE, ERROR.TYPE, ROW, COLUMN, ROWS,
// COLUMNS, SHEET, SHEETS, ISFORMULA, CELL and INFO.
//
// Several of them look at the form of a reference rather than at its cells (ISREF, ROW,
// ROWS, SHEET, ...): references reach them unresolved and only local and sheet-qualified
// references count as references here. The type tests never fail: a reference that cannot be
// resolved is tested as its Error value.
#include <span>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::information {

// The first cell of an array (Empty when it has none); any other value unchanged.
CalcValue scalar_pick(const CalcValue& v);
// ISEVEN (odd false) and ISODD (odd true) of the one argument.
CalcResult parity(const EvalContext& ctx, std::span<const FuncArg> args, bool odd);
// ROWS (rows true) and COLUMNS of one argument.
CalcResult size(const EvalContext& ctx, const FuncArg& arg, bool rows);

CalcResult f_isblank(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_isnumber(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_istext(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_isnontext(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_islogical(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_iserror(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_iserr(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_isna(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_isref(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_iseven(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_isodd(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_na(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_n(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_type(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_error_type(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_row(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_column(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_rows(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_columns(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_sheet(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_sheets(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_isformula(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_cell(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_info(const EvalContext& ctx, std::span<const FuncArg> args);


}  // namespace tavro::turbo::calc::functions::information
