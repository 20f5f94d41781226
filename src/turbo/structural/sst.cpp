#include "turbo/structural/sst.hpp"

#include <algorithm>
#include <cstring>

#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::structural {
StringArena parse_shared_strings(std::span<const uint8_t> part) {
    StringArena arena;
    std::string scratch;
    std::vector<uint8_t> text_scratch;
    const size_t n = part.size();
    const Prefixes prefixes = Prefixes::from_root(part);
    // Whether `<t>` and `</si>` written without a prefix are ours: then the common item shape
    // below can be recognised by its bytes alone.
    const bool plain = prefixes.prefix_is({}, Ns::Main);
    size_t pos = 0;

    while (const auto si = find_element(part, pos, prefixes, Ns::Main, "si")) {
        if (!si->closed) break;
        if (si->kind == MarkupKind::Empty) {  // <si/>: an empty string
            arena.offsets.push_back(arena.bytes.size());
            pos = si->end;
            continue;
        }
        // Nearly every item is `<si><t>TEXT</t></si>`: recognised whole, it reads as the general
        // walk below reads it.
        const size_t gt = si->end;  // just past the start tag's '>'
        if (plain && si->attrs.empty() && si->qname.size() == 2 && n - gt > 3 &&
            std::memcmp(part.data() + gt, "<t>", 3) == 0) {
            const size_t q = find_byte(part, gt + 3, '<');
            if (q != NPOS && n - q >= 9 && std::memcmp(part.data() + q, "</t></si>", 9) == 0) {
                const std::string_view raw(reinterpret_cast<const char*>(part.data()) + gt + 3, q - gt - 3);
                text::append_utf8_lossy(arena.bytes, decode::decode_text(raw, scratch));
                arena.offsets.push_back(arena.bytes.size());
                pos = q + 9;
                continue;
            }
        }
        // Any other spelling: the text of its `t` elements (CDATA included, comments left out),
        // phonetic runs skipped with their readings.
        const Content body = element_content(part, *si);
        arena.bytes.append(concat_t_texts(body.bytes, prefixes, text_scratch));
        arena.offsets.push_back(arena.bytes.size());
        if (!body.closed) break;
        pos = body.end;
    }
    return arena;
}

}  // namespace tavro::turbo::structural
