#include "turbo/structural/sst.hpp"

#include <algorithm>
#include <cstring>

#include "text/utf.hpp"
#include "turbo/decode/decode.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::structural {
namespace {


// An element name ends at white space, '/' or '>' (or at the end of the part): `<si` and `<t` must
// not match `<sheetPr`, `<tableParts` or `<rPh`. Any XML white space counts, so an item written
// `<si\n>` is still an item and the indices of all later strings stay right.
inline bool name_ends(Bytes b, size_t at) {
    if (at >= b.size()) return true;
    const uint8_t c = b[at];
    return c == ' ' || c == '/' || c == '>' || c == '\t' || c == '\n' || c == '\r';
}

// The first `needle` (which starts with '<') lying wholly in [from, end); NPOS if none. The
// strings of a table are short and many, so a '<' search beats a substring search's set-up cost
// paid several times per string.
size_t find_lt(Bytes b, size_t from, size_t end, std::string_view needle) {
    end = std::min(end, b.size());
    while (from < end) {
        const void* lt = std::memchr(b.data() + from, '<', end - from);
        if (lt == nullptr) return NPOS;
        const size_t q = static_cast<size_t>(static_cast<const uint8_t*>(lt) - b.data());
        if (needle.size() > end - q) return NPOS;
        if (std::memcmp(b.data() + q, needle.data(), needle.size()) == 0) return q;
        from = q + 1;
    }
    return NPOS;
}

// The next `<NAME` at or after `from` and before `end` whose name ends there; NPOS if none.
size_t next_tag(Bytes b, size_t from, size_t end, std::string_view open) {
    while (from < end) {
        const size_t hit = find_lt(b, from, end, open);
        if (hit == NPOS) return NPOS;
        if (name_ends(b, hit + open.size())) return hit;
        from = hit + open.size();
    }
    return NPOS;
}

class NextTag {
public:
    NextTag(Bytes b, size_t end, std::string_view open) : b_(b), end_(end), open_(open) {}
    size_t at_or_after(size_t cur) {
        if (!done_ || (hit_ != NPOS && hit_ < cur)) {
            hit_ = next_tag(b_, cur, end_, open_);
            done_ = true;
        }
        return hit_;
    }

private:
    Bytes b_;
    size_t end_;
    std::string_view open_;
    size_t hit_ = NPOS;
    bool done_ = false;
};

}  // namespace

StringArena parse_shared_strings(std::span<const uint8_t> part) {
    StringArena arena;
    std::string scratch;
    const size_t n = part.size();
    const size_t sst = find_bytes(part, 0, "<sst");
    size_t pos = sst == NPOS ? 0 : sst;

    for (;;) {
        const size_t si = next_tag(part, pos, n, "<si");
        if (si == NPOS) break;
        const size_t gt = find_byte(part, si + 3, '>');
        if (gt == NPOS) break;
        if (part[gt - 1] == '/') {  // <si/>: an empty string
            arena.offsets.push_back(arena.bytes.size());
            pos = gt + 1;
            continue;
        }
        // Nearly every item is `<si><t>TEXT</t></si>`: recognised whole, it reads as the general
        // walk below reads it.
        if (gt == si + 3 && n - gt > 4 && std::memcmp(part.data() + gt + 1, "<t>", 3) == 0) {
            const size_t q = find_byte(part, gt + 4, '<');
            if (q != NPOS && n - q >= 9 && std::memcmp(part.data() + q, "</t></si>", 9) == 0) {
                const std::string_view raw(reinterpret_cast<const char*>(part.data()) + gt + 4, q - gt - 4);
                text::append_utf8_lossy(arena.bytes, decode::decode(raw, scratch));
                arena.offsets.push_back(arena.bytes.size());
                pos = q + 9;
                continue;
            }
        }
        const size_t close = find_lt(part, gt + 1, n, "</si>");
        const size_t end = close == NPOS ? n : close;

        // Phonetic runs carry the reading of the text before them; their `t` is not part of the
        // string. Both searches remember their last hit and look again only once it is passed,
        // so a long run of one kind of element is not rescanned for every element of the other.
        NextTag t_next(part, end, "<t"), rph_next(part, end, "<rPh");
        size_t cur = gt + 1;
        while (cur < end) {
            const size_t t = t_next.at_or_after(cur);
            const size_t rph = rph_next.at_or_after(cur);
            if (t == NPOS && rph == NPOS) break;
            const bool phonetic = rph < t;  // NPOS is the largest value
            const size_t at = phonetic ? rph : t;
            const size_t tgt = find_byte(part.first(end), at + 1, '>');
            if (tgt == NPOS) break;
            if (part[tgt - 1] == '/') {  // <t/> or <rPh/>: nothing
                cur = tgt + 1;
                continue;
            }
            const size_t tclose = find_lt(part, tgt + 1, end, phonetic ? "</rPh>" : "</t>");
            if (!phonetic) {
                const size_t text_end = tclose == NPOS ? end : tclose;
                const std::string_view raw(reinterpret_cast<const char*>(part.data()) + tgt + 1, text_end - tgt - 1);
                text::append_utf8_lossy(arena.bytes, decode::decode(raw, scratch));
            }
            if (tclose == NPOS) break;
            cur = tclose + (phonetic ? 6 : 4);
        }

        arena.offsets.push_back(arena.bytes.size());
        if (close == NPOS) break;
        pos = close + 5;
    }
    return arena;
}

}  // namespace tavro::turbo::structural
