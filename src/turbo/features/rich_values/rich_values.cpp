#include "turbo/features/rich_values/rich_values.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::features::rich_values {

error::Result<std::vector<std::string>> rich_data_part_names(Bytes pkg) {
    TAVRO_ASSIGN_OR_RETURN(auto listing, zipmin::list_parts(pkg));
    constexpr std::string_view METADATA = "xl/metadata.xml";
    std::vector<std::string> out;
    std::optional<std::string> metadata;  // listed after the rich data parts, as stored
    for (auto& e : listing.entries) {
        if (zipmin::same_part_name(e.name, METADATA))
            metadata = std::move(e.name);
        else if (zipmin::part_has_prefix(e.name, "xl/richData/"))
            out.push_back(std::move(e.name));
    }
    if (metadata) out.push_back(std::move(*metadata));
    std::stable_sort(out.begin(), out.end());
    return out;
}

}  // namespace tavro::turbo::features::rich_values
