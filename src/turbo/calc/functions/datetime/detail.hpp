#pragma once
// Argument reading shared by the date and time family's files.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "turbo/calc/functions/datetime/datetime.hpp"

namespace tavro::turbo::calc::functions::datetime::detail {

// Argument i as a date serial; a negative one is #NUM!.
std::expected<double, CalcError> read_date(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i);
// Argument i by the number rules (a text is never read as a date here).
std::expected<double, CalcError> read_number(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i);
// A finite double truncated and clamped to +-SERIAL_CLAMP (NaN 0): the whole day of a serial.
int64_t whole_day(double serial) noexcept;
// A finite double truncated toward zero and saturated to the 64-bit range (NaN 0).
int64_t whole_sat(double x) noexcept;
// A date result: #NUM! below 0, above the system's greatest serial or not finite.
CalcResult date_result(double serial, bool date1904);

}  // namespace tavro::turbo::calc::functions::datetime::detail
