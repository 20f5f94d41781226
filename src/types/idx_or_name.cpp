#include "types/idx_or_name.hpp"

#include <fmt/format.h>

namespace tavro::types::idx_or_name {

std::string IdxOrName::to_string() const {
    if (const auto* i = std::get_if<int64_t>(&value)) return fmt::format("at index {}", *i);
    return fmt::format("with name \"{}\"", std::get<std::string>(value));
}

std::optional<size_t> position_in(const std::vector<std::string>& names, const IdxOrName& which) {
    if (const auto* i = std::get_if<int64_t>(&which.value)) {
        const auto count = static_cast<int64_t>(names.size());
        // Both bounds are checked before adding, so the extreme int64 values cannot overflow.
        if (*i >= count || *i < -count) return std::nullopt;
        return static_cast<size_t>(*i < 0 ? *i + count : *i);
    }
    const auto& name = std::get<std::string>(which.value);
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) return k;
    return std::nullopt;
}

}  // namespace tavro::types::idx_or_name
