#pragma once
// The worksheet functions as list_functions() reports them: a fixed table of names with their
// category, in category runs, and the part of it the registry actually holds.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::python_api {

struct ListedFunction {
    std::string_view name;
    std::string_view category;
};

inline constexpr std::size_t LISTED_COUNT = 488;
extern const std::array<ListedFunction, LISTED_COUNT> LISTED_FUNCTIONS;

// The table's rows whose name the registry knows (any case), in table order, each with the
// registry row's own name. A name the registry lacks is left out.
std::vector<ListedFunction> listed_functions(const functions::Registry& registry);

}  // namespace tavro::turbo::calc::python_api
