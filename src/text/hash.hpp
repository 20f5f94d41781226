#pragma once
// Hash maps keyed by text a file controls: relationship ids, entry and sheet names, the string
// dictionaries of the sheet scan. The hash mixes in a seed drawn at random once per process, so
// a crafted file cannot make a map degrade by making its keys collide on purpose. Nothing may
// depend on the iteration order of these maps (it changes from run to run): where an order is
// visible, keep the document order beside the map.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

namespace tavro::text {

// Transparent: maps keyed by std::string are searched with a std::string_view, no string built.
struct SeededHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
};

// For maps that are built once and looked up a few times.
template <class V>
using StringMap = std::unordered_map<std::string, V, SeededHash, std::equal_to<>>;

// For maps on a hot path (one lookup per cell): open addressing, no node per entry.
template <class V>
using FlatStringMap = boost::unordered_flat_map<std::string, V, SeededHash, std::equal_to<>>;

}  // namespace tavro::text
