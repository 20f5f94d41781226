// Part names as OPC compares them, and the package view the checks share.
#include <string>

#include "turbo/decode/decode.hpp"
#include "turbo/validate/validate.hpp"

namespace tavro::turbo::validate {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string part_key(std::string_view name) {
    std::string scratch;
    const std::string_view unescaped = decode::decode(name, scratch);
    std::string out;
    out.reserve(unescaped.size());
    for (size_t i = 0; i < unescaped.size(); ++i) {
        char c = unescaped[i];
        if (c == '%' && i + 2 < unescaped.size()) {
            const int hi = hex_value(unescaped[i + 1]);
            const int lo = hex_value(unescaped[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<char>(hi * 16 + lo);
                i += 2;
            }
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out.push_back(c);
    }
    size_t lead = 0;
    while (lead < out.size() && out[lead] == '/') ++lead;
    return out.substr(lead);
}

void Package::index(const std::vector<zipmin::ZipEntryMeta>& in_order) {
    entry_by_key.clear();
    // In archive order, so that of two names one key denotes, the first is found; by the name a
    // reader looks for, so that an entry named with '\' is found as the part it stands for.
    for (const auto& e : in_order)
        if (const auto it = entries.find(e.name); it != entries.end())
            entry_by_key.try_emplace(part_key(zip::mended_name(e.name)), it->first);
}

const std::string* Package::entry_name(std::string_view name) const {
    // The exact spelling first: it is what nearly every package uses, and it needs no decoding.
    if (const auto it = entries.find(std::string(name)); it != entries.end()) return &it->first;
    const auto it = entry_by_key.find(part_key(name));
    return it == entry_by_key.end() ? nullptr : &it->second;
}

std::vector<structural::SheetMeta> Package::sheets() const {
    if (binary_sheets) return *binary_sheets;
    if (const PartBytes* wb = part(workbook)) return structural::parse_workbook(*wb).first;
    return {};
}

const PartBytes* Package::part(std::string_view name) const {
    const std::string* entry = entry_name(name);
    if (entry == nullptr) return nullptr;
    const auto it = parts.find(*entry);
    return it == parts.end() ? nullptr : &it->second;
}

}  // namespace tavro::turbo::validate
