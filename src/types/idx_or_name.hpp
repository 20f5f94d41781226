#pragma once
// A sheet or a column chosen by 0-based index or by name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavro::types::idx_or_name {

struct IdxOrName {
    // The index is never negative except where a caller reports the negative index it was given.
    std::variant<int64_t, std::string> value;

    static IdxOrName index(int64_t i) { return {i}; }
    static IdxOrName name(std::string n) { return {std::move(n)}; }

    // "at index 7" or `with name "Data"` (the name is not escaped).
    std::string to_string() const;
};

// The 0-based position `which` names among `names`: a negative index counts from the end, a name
// must match exactly (the first of equal names wins). nullopt when it names none of them.
std::optional<size_t> position_in(const std::vector<std::string>& names, const IdxOrName& which);

}  // namespace tavro::types::idx_or_name
