#pragma once
// The math family's scalar functions: trigonometry, logarithms and powers, rounding, number
// theory and combinatorics, numeral systems and random numbers.
//
// A number argument is its value converted as a number: a reference to one cell reads that
// cell (blank is 0), text must spell a number, TRUE and FALSE are 1 and 0, and an area fails
// with #VALUE!. A result that is not a finite number is #NUM!.
#include <atomic>
#include <cstdint>
#include <span>

#include "turbo/calc/functions/args.hpp"
#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::math {


// ---- trigonometric, hyperbolic, exponential and logarithmic ----
CalcResult pi(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult sin(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult cos(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult tan(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult cot(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult csc(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult sec(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult asin(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult acos(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult atan(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult atan2(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult acot(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult sinh(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult cosh(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult tanh(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult coth(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult csch(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult sech(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult asinh(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult acosh(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult atanh(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult acoth(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult exp(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult ln(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult log(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult log10(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult sqrt(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult sqrtpi(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult degrees(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult radians(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- rounding ----

CalcResult round(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult roundup(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult rounddown(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult trunc(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult int_(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult even(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult odd(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult mround(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult ceiling_legacy(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult floor_legacy(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult ceiling_precise(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult floor_precise(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult ceiling_math(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult floor_math(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- arithmetic, number theory and combinatorics ----
CalcResult abs(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult sign(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult mod_(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult quotient(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult power(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult fact(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult factdouble(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult combin(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult combina(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult permut(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult permutationa(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult multinomial(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult gcd(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult lcm(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult seriessum(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- numeral systems ----
CalcResult roman(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult arabic(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult base(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult decimal(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- random numbers ----
// The generator state of RAND and RANDBETWEEN: one SplitMix64 counter for the process, never
// seeded from outside, advanced by one atomic addition per draw.
inline constexpr uint64_t RAND_SEED_START = 0x9E3779B97F4A7C15ULL;
extern std::atomic<uint64_t> RAND_SEED;
// One draw in [0, 1).
double draw() noexcept;

CalcResult rand(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult randbetween(const EvalContext& ctx, std::span<const FuncArg> args);

}  // namespace tavro::turbo::calc::functions::math
