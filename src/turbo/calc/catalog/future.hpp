#pragma once
// The functions Excel added after its 2007 file format, with the prefix a file stores before
// each name ("_xlfn.", or "_xlfn._xlws." for the few that Excel also keeps in a worksheet
// namespace). An application that does not know the prefixed name shows #NAME?; one that does
// reads it as the plain function. Functions of the table the evaluator does not implement are
// listed too: a formula calling them is still stored as Excel would store it.
#include <string_view>

namespace tavro::turbo::calc::catalog {

// The prefix of a function name (upper case, without any prefix), or "" for a function of the
// 2007 format and for names that are not functions.
std::string_view future_prefix(std::string_view upper_name) noexcept;

// The prefix the file stores before the parameter names that LET and LAMBDA bind.
inline constexpr std::string_view PARAMETER_PREFIX = "_xlpm.";

}  // namespace tavro::turbo::calc::catalog
