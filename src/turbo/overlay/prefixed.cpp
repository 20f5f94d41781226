#include "turbo/overlay/prefixed.hpp"

namespace tavro::turbo::overlay {

void append_prefixed(std::string& out, std::string_view xml, std::string_view prefix) {
    if (prefix.empty()) {
        out += xml;
        return;
    }
    size_t pos = 0;
    while (pos < xml.size()) {
        const size_t lt = xml.find('<', pos);
        if (lt == std::string_view::npos) break;
        const size_t name = lt + 1 + (lt + 1 < xml.size() && xml[lt + 1] == '/' ? 1 : 0);
        out.append(xml.substr(pos, name - pos));
        out += prefix;
        out += ':';
        pos = name;
    }
    out.append(xml.substr(pos));
}

}  // namespace tavro::turbo::overlay
