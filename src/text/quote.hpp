#pragma once
// The quoted "debug" form of a text, used inside error messages and representations so that a
// name with quotes, line breaks or invisible characters still reads unambiguously:
// between double quotes; `"` and `\` preceded by a backslash; tab, line feed, carriage return
// and NUL as \t \n \r \0; other characters that would not show as themselves as \u{hex}
// (lower-case hexadecimal, no leading zeros). Everything else, the apostrophe included, stays
// as it is. Ill-formed UTF-8 is shown with U+FFFD in its place.
#include <string>
#include <string_view>

namespace tavro::text {

void append_debug_quoted(std::string& out, std::string_view s);
std::string debug_quoted(std::string_view s);

// The characters that get the \u{hex} form: control characters (C0, DEL, C1), format
// characters (soft hyphen, bidirectional marks and isolates, zero-width characters, the byte
// order mark, ...), the line and paragraph separators, white space other than the plain space
// (no-break and typographic spaces), private-use characters and noncharacters.
bool is_escaped_in_quotes(char32_t c) noexcept;

}  // namespace tavro::text
