#pragma once
// Unicode text as the rest of the system meets it: UTF-8 that may be ill-formed (XML parts,
// shared strings, header cells of hostile files) and UTF-16 (compound-file directory names).
// Decoding never fails: each ill-formed piece becomes U+FFFD, so a damaged file still yields
// text, and well-formed input passes through byte for byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavro::text {

inline constexpr char32_t REPLACEMENT = U'\uFFFD';

// True when `s` is well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no sequence cut off at the end.
bool is_utf8(std::string_view s) noexcept;

// Decodes the scalar value starting at s[pos] and moves `pos` past it. An ill-formed
// sequence decodes as U+FFFD and `pos` moves past its maximal subpart only (the longest
// prefix that could still have begun a valid sequence, at least one byte), so the next
// call resynchronises on the following byte. Requires pos < s.size().
char32_t next_scalar(std::string_view s, std::size_t& pos) noexcept;

// The UTF-8 form of `c` in `out`, returning its length (1 to 4); a surrogate or a value above
// U+10FFFF gives U+FFFD. For buffers other than std::string.
std::size_t encode_utf8(char32_t c, char (&out)[4]) noexcept;

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// Appends `s` with every maximal ill-formed subpart replaced by one U+FFFD (the practice
// of the Unicode standard, which Python's "replace" error handler follows too). Well-formed
// stretches are copied in one piece.
void append_utf8_lossy(std::string& out, std::string_view s);
std::string utf8_lossy(std::string_view s);

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_lossy(std::span<const char16_t> units);
// Little-endian UTF-16 bytes to UTF-8; an odd trailing byte becomes one U+FFFD rather than
// vanishing silently.
std::string utf16le_lossy(std::span<const uint8_t> bytes);

}  // namespace tavro::text
