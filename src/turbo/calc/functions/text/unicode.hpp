#pragma once
// The Unicode data of the case functions: full case mappings and three character properties,
// as sorted tables generated into case_tables.cpp.
#include <cstddef>
#include <string>

namespace tavro::turbo::calc::functions::text::detail {

// A character and the one to three characters it maps to (unused slots 0).
struct CaseMapping {
    char32_t cp;
    char32_t out[3];
};
// An inclusive range of code points.
struct CodeRange {
    char32_t first;
    char32_t last;
};

extern const CaseMapping UPPER_MAP[];
extern const std::size_t UPPER_MAP_SIZE;
extern const CaseMapping LOWER_MAP[];
extern const std::size_t LOWER_MAP_SIZE;
extern const CodeRange ALPHABETIC[];
extern const std::size_t ALPHABETIC_SIZE;
extern const CodeRange CASED[];
extern const std::size_t CASED_SIZE;
extern const CodeRange CASE_IGNORABLE[];
extern const std::size_t CASE_IGNORABLE_SIZE;

// Appends the full upper-case (lower-case) mapping of one character, without context rules.
void append_upper(std::u32string& out, char32_t c);
void append_lower(std::u32string& out, char32_t c);
bool is_alphabetic(char32_t c) noexcept;
bool is_cased(char32_t c) noexcept;
bool is_case_ignorable(char32_t c) noexcept;

}  // namespace tavro::turbo::calc::functions::text::detail
