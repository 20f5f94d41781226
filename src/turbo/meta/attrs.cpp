#include "turbo/meta/attrs.hpp"

#include <cstring>
#include <vector>

#include "turbo/decode/decode.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::meta {

namespace {

using structural::find_attr;

bool starts_with_at(Bytes hay, size_t at, std::string_view s) {
    return at <= hay.size() && s.size() <= hay.size() - at && std::memcmp(hay.data() + at, s.data(), s.size()) == 0;
}

std::string decoded_text(Bytes raw) {
    std::vector<uint8_t> scratch;
    return decode::to_text(raw, scratch);
}

}  // namespace

std::optional<std::string> attr_owned(Bytes tag, std::string_view name) {
    std::vector<uint8_t> scratch;
    return structural::attr_text(tag, name, scratch);
}

std::optional<std::string> attr_owned(const structural::Markup& tag, std::string_view name) {
    std::vector<uint8_t> scratch;
    return structural::tag_text(tag, name, scratch);
}

std::optional<std::string> text_child(Bytes region, std::string_view name) {
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name) + ">";
    const size_t at = find_bytes(region, 0, open);
    if (at == NPOS) return std::nullopt;
    const size_t after = at + open.size();
    if (after < region.size()) {
        const uint8_t b = region[after];
        if (b != ' ' && b != '/' && b != '>') return std::nullopt;
    }
    const size_t gt = find_byte(region, at, '>');
    if (gt == NPOS) return std::nullopt;
    if (region[gt - 1] == '/') return std::string();
    const size_t end = find_bytes(region, gt + 1, close);
    if (end == NPOS) return std::nullopt;
    return decoded_text(region.subspan(gt + 1, end - gt - 1));
}

std::optional<std::string> local_elem_text(Bytes part, std::string_view local) {
    const std::string p_open = "<" + std::string(local);
    const std::string p_colon = ":" + std::string(local);
    const std::string p_close = "</" + std::string(local);
    size_t s = 0;
    bool unprefixed_exhausted = false;  // once "<name" is missing from S on, it stays missing
    while (s <= part.size()) {
        size_t cand = NPOS;
        size_t name_end = NPOS;
        if (!unprefixed_exhausted) {
            const size_t i = find_bytes(part, s, p_open);
            if (i != NPOS) {
                cand = i;
                name_end = i + p_open.size();
            } else {
                unprefixed_exhausted = true;
            }
        }
        if (cand == NPOS) {
            const size_t j = find_bytes(part, s, p_colon);
            if (j == NPOS) return std::nullopt;
            size_t k = j;
            while (k > s && part[k] != '<') --k;
            if (part[k] != '<') return std::nullopt;
            cand = k;
            if (starts_with_at(part, cand + 1, local)) {
                name_end = cand + 1 + local.size();
            } else {
                const size_t c = find_byte(part, cand + 1, ':');
                if (c != NPOS && starts_with_at(part, c + 1, local)) {
                    name_end = c + 1 + local.size();
                } else {
                    s = cand + 1;
                    continue;
                }
            }
        }
        if (name_end < part.size()) {
            const uint8_t b = part[name_end];
            if (b != ' ' && b != '/' && b != '>') {
                s = cand + 1;
                continue;
            }
        }
        const size_t gt = find_byte(part, cand + 1, '>');
        if (gt == NPOS) return std::nullopt;
        if (part[gt - 1] == '/') return std::string();
        size_t end = find_bytes(part, gt + 1, p_close);
        if (end == NPOS) {
            size_t o = find_bytes(part, gt + 1, p_colon);
            while (o != NPOS) {
                if (part[o - 1] == '/') {
                    if (o >= 2 && part[o - 2] == '<') {
                        end = o - 2;
                        break;
                    }
                } else {
                    size_t l = o;
                    while (l > gt + 1 && part[l - 1] != '<') --l;
                    if (l > gt + 1 && part[l - 1] == '<' && part[l] == '/') {
                        end = l - 1;
                        break;
                    }
                }
                o = find_bytes(part, o + 1, p_colon);
            }
            if (end == NPOS) {
                s = cand + 1;
                continue;
            }
        }
        return decoded_text(part.subspan(gt + 1, end - gt - 1));
    }
    return std::nullopt;
}

}  // namespace tavro::turbo::meta
