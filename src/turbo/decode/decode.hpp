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
