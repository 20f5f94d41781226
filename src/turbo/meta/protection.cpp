#include "turbo/meta/protection.hpp"

#include "turbo/meta/attrs.hpp"
#include "turbo/structural/xml_tags.hpp"

namespace tavro::turbo::meta {

std::optional<SheetProtectionMeta> scan_protection(Bytes trailer, const structural::Prefixes& px) {
    const auto tag = structural::first_main(trailer, px, "sheetProtection");
    if (!tag || !tag->closed) return std::nullopt;

    SheetProtectionMeta p;  // every flag at its absent-attribute default
    auto flag = [&](std::string_view name, bool& field) {
        if (auto v = attr_flag(*tag, name)) field = *v;
    };
    flag("sheet", p.sheet);
    flag("objects", p.objects);
    flag("scenarios", p.scenarios);
    flag("formatCells", p.format_cells);
    flag("formatColumns", p.format_columns);
    flag("formatRows", p.format_rows);
    flag("insertColumns", p.insert_columns);
    flag("insertRows", p.insert_rows);
    flag("insertHyperlinks", p.insert_hyperlinks);
    flag("deleteColumns", p.delete_columns);
    flag("deleteRows", p.delete_rows);
    flag("selectLockedCells", p.select_locked_cells);
    flag("selectUnlockedCells", p.select_unlocked_cells);
    flag("sort", p.sort);
    flag("autoFilter", p.auto_filter);
    flag("pivotTables", p.pivot_tables);
    p.password = attr_owned(*tag, "password");
    p.algorithm_name = attr_owned(*tag, "algorithmName");
    p.hash_value = attr_owned(*tag, "hashValue");
    p.salt_value = attr_owned(*tag, "saltValue");
    p.spin_count = attr_u32(*tag, "spinCount");
    return p;
}

}  // namespace tavro::turbo::meta
