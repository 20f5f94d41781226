#include "turbo/calc/python_api/listing.hpp"

#include "turbo/calc/catalog/catalog.hpp"

namespace tavro::turbo::calc::python_api {

std::vector<ListedFunction> listing_table() {
    std::vector<ListedFunction> out;
    for (const functions::FuncSpec& row : catalog::function_table())
        if (!row.category.empty()) out.push_back({row.name, row.category});
    return out;
}

std::vector<ListedFunction> listed_functions(const functions::Registry& registry) {
    std::vector<ListedFunction> out;
    for (const ListedFunction& f : listing_table())
        if (const functions::FuncSpec* spec = registry.get(f.name)) out.push_back({spec->name, f.category});
    return out;
}

}  // namespace tavro::turbo::calc::python_api
