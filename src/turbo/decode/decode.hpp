#pragma once
// XML text unescaping for values found by byte search. Every reader of package parts keeps the
// raw bytes it finds and unescapes only what becomes visible text, so this sits on the hot path
// of the sheet scan: text without '&' is returned as-is (no copy), and one caller-owned scratch
// buffer is reused for every value of a part.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf.hpp"

namespace tavro::turbo::decode {

// Unescapes the five predefined entities and decimal/hexadecimal character references.
//
// Returns `input` itself when it holds no '&'; otherwise the scratch buffer's new contents (its
// previous contents are discarded), so the result is only valid until the scratch is reused.
// Never fails: an '&' with no ';' after it, an unknown name (&nbsp;, &AMP;) or an empty name stays
// verbatim; a numeric reference whose digits do not read as a 32-bit number gives one zero byte;
// one that reads but is no Unicode scalar value (a surrogate, above U+10FFFF) gives nothing.
// Single pass ("&amp;lt;" gives "&lt;") and linear in the input length whatever the input holds.
std::span<const uint8_t> decode_bytes(std::span<const uint8_t> input, std::vector<uint8_t>& scratch);

// The same operation on text.
std::string_view decode(std::string_view input, std::string& scratch);

// What a reader keeps of a raw attribute value or element content: unescaped as above, then
// made text, every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid subpart).
// `scratch` is reused between calls.
void append_text(std::string& out, std::span<const uint8_t> raw, std::vector<uint8_t>& scratch);
std::string to_text(std::span<const uint8_t> raw, std::vector<uint8_t>& scratch);

}  // namespace tavro::turbo::decode

namespace tavro::turbo::decode {

// ---------------------------------------------------------------------------------------------
// User text: what a person typed into a cell, a comment, a name. Three steps, in this order:
//  1. line ends on the raw bytes: CR LF and a lone CR read as LF (an XML processor's end-of-line
//     handling; a CR written as a character reference is not a raw CR and stays);
//  2. entities and character references, as `decode` does;
//  3. the workbook's own string escape `_xHHHH_` (lowercase x, four hex digits of either case)
//     becomes the UTF-16 code unit it names: a high then a low surrogate join, any other
//     surrogate reads as U+FFFD. Applied once, left to right, so `_x005F_x0000_` reads
//     `_x0000_`; anything not exactly of that form (`_X0000_`, `_x000G_`, `_x00_`) stays.
//
// Returns `raw` itself when it holds none of '&', CR or '_' (one byte search); the same when
// it holds only '_' that start no escape. Otherwise the result lives in `scratch`.
std::string_view decode_text(std::string_view raw, std::string& scratch);

// A raw attribute value holding user text (a sheet or defined name, a table column name, a
// data-validation message): step 1 in the form an XML processor applies to attribute values,
// every raw TAB, CR and LF a space (CR LF one space), then step 2; character references
// (`&#10;`) stay what they name. No step 3: producers write these values without the string
// escape (a line break as `&#10;`), and formulas quote sheet and defined names as written.
std::string_view decode_attr(std::string_view raw, std::string& scratch);

// Steps 1 and 2 without step 3, for element text that is not user text (a formula): what an
// XML reader gives. Text without a raw CR costs what `decode` costs; otherwise the result lives
// in `scratch`.
std::string_view decode_lines(std::string_view raw, std::string& scratch);

// Step 3 alone, over text that is already characters (a binary record's UTF-16 made UTF-8),
// rewriting `text` from byte `from` on in place (escapes only ever shrink).
void unescape_xstring(std::string& text, size_t from = 0);

// Step 1 alone, in place from byte `from` on: CR LF and lone CR as LF (CDATA sections in user
// text).
void normalise_line_ends(std::string& text, size_t from);

// Steps 1 and 2 appended to `out` as UTF-8 (invalid sequences as U+FFFD), without step 3: for a
// caller that assembles one string from several pieces and unescapes it once.
void append_text_lines(std::string& out, std::span<const uint8_t> raw, std::vector<uint8_t>& scratch);

// All three steps, made text (invalid UTF-8 as U+FFFD).
std::string to_user_text(std::span<const uint8_t> raw, std::string& scratch);
std::string to_attr_text(std::span<const uint8_t> raw, std::string& scratch);

}  // namespace tavro::turbo::decode
