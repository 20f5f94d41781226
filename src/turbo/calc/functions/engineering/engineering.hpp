#pragma once
// The engineering functions: DELTA and GESTEP, base conversion and bitwise operations, complex
// numbers carried as texts ("3+4i"), Bessel functions, the error function and unit conversion.
//
// Every member reads its arguments left to right and the first failing one decides the result.
// Numbers are read by the engine's number coercion (TRUE is 1, blank is 0, text must spell a
// number, an area is #VALUE!); texts by its text coercion. Members that refuse logical values
// check every argument for a Bool or an Error value before converting any of them.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "turbo/calc/functions/args.hpp"
#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::engineering {


// Every argument's value in order: the first Bool is #VALUE!, the first Error value its error;
// numbers, texts, blanks and arrays pass. Nothing is converted.
std::expected<void, CalcError> reject_bool_args(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- base conversion and bitwise ----

// Binary, octal and hexadecimal: ten digits at most, a ten-digit text with the top bit set
// being negative in two's complement of 10, 30 or 40 bits.
enum class Radix : uint8_t { Binary = 0, Octal = 1, Hex = 2 };

// A digit text (white space around it ignored) as its signed value, or #NUM!.
std::expected<int64_t, CalcError> parse_radix(std::string_view text, Radix radix);
// The upper-case digits of a non-negative value; "0" for zero.
std::string format_radix(uint64_t value, Radix radix);

CalcResult dec2bin(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult dec2oct(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult dec2hex(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult bin2dec(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult oct2dec(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult hex2dec(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult bin2oct(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult bin2hex(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult oct2bin(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult oct2hex(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult hex2bin(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult hex2oct(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult bitand_(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult bitor_(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult bitxor(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult bitlshift(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult bitrshift(const EvalContext& ctx, std::span<const FuncArg> args);

CalcResult delta(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult gestep(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- complex numbers ----

// A complex number read from text: finite parts, and the imaginary-unit letter ('i' or 'j')
// when the text had one (0 for a plain real number).
struct Complex {
    double re = 0;
    double im = 0;
    char suffix = 0;
};
// The text grammar: white space anywhere is ignored; "a", "bi", "a+bi", "a-bi", "i", "-j",
// "a+i"; numbers are plain decimals with an optional exponent. Anything else is #NUM!.
std::expected<Complex, CalcError> parse_complex_str(std::string_view text);
// The text of a + bi with the given letter, parts in the General number form ("3+4i", "-i",
// "2.5j", "0"); a non-finite part is #NUM!.
CalcResult ok_complex(char suffix, double a, double b);

CalcResult complex(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imreal(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imaginary(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imabs(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imargument(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imconjugate(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imsum(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imsub(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult improduct(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imdiv(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult impower(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imsqrt(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imexp(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imln(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imlog10(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imlog2(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imsin(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imcos(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imtan(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imsinh(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imcosh(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imcot(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imcsc(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imcsch(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imsec(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult imsech(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- Bessel and error functions ----

enum class BesselKind : uint8_t { J = 0, Y = 1, I = 2, K = 3 };

// The kernels, for n up to 1,000,000; Y and K want x > 0. They may give an infinity or NaN,
// which their callers turn into #NUM!.
double bessel_j0(double x);
double bessel_j1(double x);
double bessel_j(uint32_t n, double x);
double bessel_y(uint32_t n, double x);
double bessel_i(uint32_t n, double x);
double bessel_k(uint32_t n, double x);
// Hankel's asymptotic form of Y0 (v = 0) or Y1 (v = 1) for large x.
double jy_asym(uint32_t v, double x);
double erf(double x);
// 1 - erf(x), formed without the cancellation of the subtraction for x > 1, so the tail keeps
// its digits (erfc(6) is about 2.15e-17, not 0).
double erfc(double x);

CalcResult besselj(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult bessely(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult besseli(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult besselk(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult erf_(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult erf_precise(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult erfc_(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- unit conversion ----

// One unit: its text (case matters), how many base units of its category it is, the
// category (0 lengths ... 10 information, 11 temperatures), the temperature kind (0 Celsius,
// 1 Fahrenheit, 2 Kelvin, 255 none) and whether a prefix may stand before it.
struct UnitDef {
    std::string_view unit;
    double factor;
    uint8_t category;
    uint8_t temp_kind;
    bool prefixable;
};
struct PrefixDef {
    std::string_view prefix;
    double factor;
};
struct UnitMatch {
    const UnitDef* def;
    double multiplier;  // 1, or the prefix's factor
};
// The unit a text names: an exact unit first, else a prefix before a prefixable unit (the
// prefixes tried in table order, so binary prefixes before decimal ones and "da" before "d").
std::optional<UnitMatch> lookup_unit(std::string_view text);
double temp_convert(uint8_t from_kind, uint8_t to_kind, double x);

CalcResult convert(const EvalContext& ctx, std::span<const FuncArg> args);

}  // namespace tavro::turbo::calc::functions::engineering
