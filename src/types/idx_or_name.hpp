#pragma once
// A sheet or a column chosen by 0-based index or by name.
#include <cstdint>
#include <string>
#include <variant>

namespace tavro::types::idx_or_name {

struct IdxOrName {
    // The index is never negative except where a caller reports the negative index it was given.
    std::variant<int64_t, std::string> value;

    static IdxOrName index(int64_t i) { return {i}; }
    static IdxOrName name(std::string n) { return {std::move(n)}; }

    // "at index 7" or `with name "Data"` (the name is not escaped).
    std::string to_string() const;
};

}  // namespace tavro::types::idx_or_name
