#include "types/idx_or_name.hpp"

#include <fmt/format.h>

namespace tavro::types::idx_or_name {

std::string IdxOrName::to_string() const {
    if (const auto* i = std::get_if<int64_t>(&value)) return fmt::format("at index {}", *i);
    return fmt::format("with name \"{}\"", std::get<std::string>(value));
}

}  // namespace tavro::types::idx_or_name
