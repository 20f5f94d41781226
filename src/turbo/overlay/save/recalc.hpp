#pragma once
// The cached results of formulas after an edit. The worksheets as they stand after the edits are
// read into a model workbook and every formula is evaluated with our formula engine; a formula
// whose result differs from its cached value gets the new value (its `v` element and `t`
// attribute rewritten), one the engine cannot evaluate (a name it does not know, a function
// whose references are only known when it runs, a cycle) loses its cached value, so no reader
// sees a stale result. Parts whose formulas all keep their values are left byte for byte.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "turbo/error/error.hpp"
#include "turbo/structural/sst.hpp"

namespace tavro::turbo::overlay {

struct RecalcSheet {
    std::string name;      // as the workbook lists it
    std::string path;      // its part
    std::string_view xml;  // its current bytes (empty when it has none)
    bool edited = false;   // its cells or structure changed
};

// The parts whose cached values changed, by part path, with their new bytes.
error::Result<std::vector<std::pair<std::string, std::string>>> refresh_cached_values(
    const std::vector<RecalcSheet>& sheets, const structural::StringArena& shared_strings, std::string_view workbook_xml);

}  // namespace tavro::turbo::overlay
