#include "types/field_name.hpp"

namespace tavro::types {

std::string arrow_field_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\0') out += "\xEF\xBF\xBD";
        else out.push_back(c);
    }
    return out;
}

}  // namespace tavro::types
