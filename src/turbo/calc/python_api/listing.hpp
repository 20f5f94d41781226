#pragma once
// The worksheet functions as list_functions() reports them: the rows of the function table that
// carry a category, in table order (the categories in consecutive runs), and the part of them
// a registry actually holds.
#include <string_view>
#include <vector>

#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::python_api {

struct ListedFunction {
    std::string_view name;
    std::string_view category;
};

// The function table's listed rows, in table order.
std::vector<ListedFunction> listing_table();

// The listed rows whose name the registry knows (any case), in table order, each with the
// registry row's own name. A name the registry lacks is left out.
std::vector<ListedFunction> listed_functions(const functions::Registry& registry);

}  // namespace tavro::turbo::calc::python_api
