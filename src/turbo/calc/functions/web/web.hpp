#pragma once
// ENCODEURL: a text percent-encoded for use in a URL.
#include <span>
#include <string>
#include <string_view>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::web {

// Every byte of the UTF-8 text but the ASCII letters, digits and "-", ".", "_", "~" written as
// "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// The argument as text (a number in its General form, TRUE/FALSE, a blank as ""), encoded.
Handler encodeurl;

}  // namespace tavro::turbo::calc::functions::web
