#pragma once
// The conversions and the ordering that every operator and worksheet function shares.
//
// All of them are pure functions of their arguments: no cell, date system or setting is
// consulted. A conversion that cannot be made is a failed computation (a CalcError), never an
// Error value; an Error value met as input fails with its own error.
#include <compare>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "turbo/calc/value/value.hpp"

namespace tavro::turbo::calc::coerce {

using value::CalcError;
using value::CalcValue;

// A value as a number: Number if finite (#NUM! otherwise), Text through text_to_number,
// TRUE 1, FALSE 0, Empty 0, an Error value fails with its error, an Array with #VALUE!.
std::expected<double, CalcError> coerce_number(const CalcValue& v);

// Text as a number. Unicode white space around it is ignored. Trailing "%" signs (each may
// have blanks before it) divide by 100 each. The rest must be a plain decimal: optional sign,
// digits with an optional fraction (or a fraction alone), optional exponent; no thousands
// separators, currency, hexadecimal, dates or words other than inf/infinity/nan. What does not
// read is #VALUE!; infinities, NaN and magnitudes beyond the float range are #NUM!; magnitudes
// below it read as 0.
std::expected<double, CalcError> text_to_number(std::string_view s);

// A value as text: Number in its General form, Text itself, "TRUE"/"FALSE", Empty as "", an
// Error value fails with its error, an Array with #VALUE!.
std::expected<std::string, CalcError> coerce_text(const CalcValue& v);

// The General text of a number: at most 15 significant digits (rounded half up on the 16th of
// the shortest round-trip digits), positional for 1E-9 <= |x| < 1E+11 after rounding, otherwise
// scientific as "1.5E+300". Zero is "0"; NaN and +inf give "", -inf gives "-".
std::string number_to_general(double x);

// The order of two values: an Error value on the left, then on the right, fails with its
// error; an Array fails with #VALUE!. Empty takes the other side's kind (0, "", FALSE).
// Numbers sort before texts before booleans; NaN equals every number; texts compare with
// ASCII letters folded to lower case, then byte by byte; FALSE < TRUE.
std::expected<std::weak_ordering, CalcError> compare(const CalcValue& a, const CalcValue& b);

// Equality. Without wildcards, compare() gives equal. With wildcards, both sides are turned
// into text (a first) and b's text is the pattern matched against a's text, so the number 1
// matches the text "1".
std::expected<bool, CalcError> compare_eq(const CalcValue& a, const CalcValue& b, bool wildcards);

// What compare() sees of a value when it asks whether two values are equal: two Numbers, two
// Texts or two Bools compare equal exactly when their keys are equal, and an Empty value
// equals a value exactly when that value's key is the key of its kind's zero (0, "", FALSE).
// Lookups that hash many values key them by this, so it changes whenever compare's equality
// does. Nothing for Empty, Error and Array values and for NaN (which equals every number).
struct EqualityKey {
    CalcValue::Tag kind = CalcValue::Tag::Empty;
    double number = 0;  // Number: the number, -0 as 0
    std::string text;   // Text: ASCII letters lower-cased; Bool: "0" or "1"

    bool operator==(const EqualityKey&) const = default;
};
struct EqualityKeyHash {
    std::size_t operator()(const EqualityKey& k) const noexcept;
};
std::optional<EqualityKey> equality_key(const CalcValue& v);
// The key of the zero of a value's kind, which an Empty value equals.
std::optional<EqualityKey> zero_key(CalcValue::Tag kind);

// Whether the whole text matches the pattern: "*" any run of characters, "?" one character,
// "~" before a character takes it literally. ASCII letters match in either case; characters
// are Unicode scalar values, not bytes.
bool wildcard_match(std::string_view pattern, std::string_view text);

// A finite number truncated toward zero to a 64-bit integer: #NUM! for NaN, infinities and
// values outside the 64-bit range. The one safe road from a number to an integer.
std::expected<int64_t, CalcError> truncate_to_i64(double x);

}  // namespace tavro::turbo::calc::coerce
