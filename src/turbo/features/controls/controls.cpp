#include "turbo/features/controls/controls.hpp"

#include <algorithm>

#include "turbo/zipmin/zipmin.hpp"

namespace tavro::turbo::features::controls {

error::Result<std::vector<std::string>> control_part_names(Bytes pkg) {
    TAVRO_ASSIGN_OR_RETURN(auto listing, zipmin::list_parts(pkg));
    std::vector<std::string> out;
    for (auto& e : listing.entries)
        if (zipmin::part_has_prefix(e.name, "xl/ctrlProps/") || zipmin::part_has_prefix(e.name, "xl/activeX/") ||
            zipmin::part_has_prefix(e.name, "xl/embeddings/"))
            out.push_back(std::move(e.name));
    std::stable_sort(out.begin(), out.end());
    return out;
}

}  // namespace tavro::turbo::features::controls
