#pragma once
// The word of a list closest to a misspelt one, for messages that suggest what was meant.
#include <span>
#include <string_view>

namespace tavro::text {

// The edit distance (insertions, deletions, substitutions, each 1) between two byte strings.
size_t edit_distance(std::string_view a, std::string_view b);

// The candidate at the smallest edit distance from `word` (the first of equals); empty when there
// are no candidates.
std::string_view closest(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace tavro::text
