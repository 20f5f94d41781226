#include "turbo/structural/drawings.hpp"

#include <cstring>

#include "text/number.hpp"
#include "text/utf.hpp"

namespace tavro::turbo::structural {
namespace {

// Longer tag names are never among those this layer matches; see StartTag.
constexpr size_t MAX_NAME = 512;

// A '<' ends a name too: no name holds one, and a run of '<' then costs each byte once.
inline bool ends_name(uint8_t c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>' || c == '<';
}

std::string raw_text(Bytes raw) { return text::utf8_lossy(as_text(raw)); }

// The start tag at `lt`: up to and including its first '>', or to the end of `b`.
Bytes start_tag(Bytes b, size_t lt) {
    const size_t gt = find_byte(b, lt, '>');
    return gt == NPOS ? b.subspan(lt) : b.subspan(lt, gt + 1 - lt);
}

// The start tag of the first element named `local` in `region`, if any.
std::optional<Bytes> first_start_tag(Bytes region, std::string_view local) {
    const auto lt = find_open_local(region, 0, local);
    if (!lt) return std::nullopt;
    return start_tag(region, *lt);
}

std::optional<uint32_t> read_u32(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return text::parse_int<uint32_t>(*s, text::Plus::Accept);
}

std::optional<int64_t> read_i64(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return text::parse_int<int64_t>(*s, text::Plus::Accept);
}

int64_t attr_or_zero(const std::optional<Bytes>& tag, std::string_view name) {
    if (!tag) return 0;
    return elem_attr_i64(*tag, name).value_or(0);
}

enum class AnchorKind : uint32_t { TwoCell = 0, OneCell = 1, Absolute = 2 };

std::optional<AnchorKind> anchor_kind(std::string_view local) {
    if (local == "twoCellAnchor") return AnchorKind::TwoCell;
    if (local == "oneCellAnchor") return AnchorKind::OneCell;
    if (local == "absoluteAnchor") return AnchorKind::Absolute;
    return std::nullopt;
}

// Calls `each(kind, extent, start_tag)` for every anchor of the part in document order. Anchors
// are not looked for inside an anchor; any other element is entered, so anchors wrapped in
// alternate-content blocks are found.
template <class F>
void for_each_anchor(Bytes part, F&& each) {
    size_t i = 0;
    while (auto tag = next_start_tag(part, i)) {
        const auto kind = anchor_kind(tag->local);
        if (!kind) {
            i = tag->lt + 1;
            continue;
        }
        size_t tag_end = 0;
        const size_t end = element_end(part, tag->lt, tag->local, &tag_end);
        each(*kind, part.subspan(tag->lt, end - tag->lt), part.subspan(tag->lt, tag_end - tag->lt));
        i = end;
    }
}

}  // namespace

std::optional<StartTag> next_start_tag(Bytes part, size_t from) {
    const size_t n = part.size();
    size_t i = from;
    while (i < n) {
        const size_t a = find_byte(part, i, '<');
        if (a == NPOS || a + 1 >= n) return std::nullopt;
        i = a + 1;
        const uint8_t c = part[a + 1];
        if (c == '/' || c == '!' || c == '?' || ends_name(c)) continue;
        size_t t = a + 1;
        const size_t limit = std::min(n, a + 1 + MAX_NAME);
        while (t < limit && !ends_name(part[t])) ++t;
        if (t == limit && limit < n) return StartTag{a, {}};  // too long to be one of ours
        const std::string_view name(reinterpret_cast<const char*>(part.data()) + a + 1, t - a - 1);
        const size_t colon = name.find(':');
        return StartTag{a, colon == std::string_view::npos ? name : name.substr(colon + 1)};
    }
    return std::nullopt;
}

size_t element_end(Bytes region, size_t lt, std::string_view local, size_t* tag_end) {
    const size_t n = region.size();
    const size_t gt = find_byte(region, lt, '>');
    if (tag_end) *tag_end = gt == NPOS ? n : gt + 1;
    if (gt == NPOS) return n;
    if (gt > lt && region[gt - 1] == '/') return gt + 1;
    const auto close = find_close_local(region, gt + 1, local);
    if (!close) return n;
    const size_t close_gt = find_byte(region, *close, '>');
    return close_gt == NPOS ? n : close_gt + 1;
}

std::optional<std::pair<uint32_t, uint32_t>> parse_anchor_cell(Bytes marker, std::vector<uint8_t>& scratch) {
    const auto col = read_u32(first_elem_text(marker, "col", scratch));
    if (!col) return std::nullopt;
    const auto row = read_u32(first_elem_text(marker, "row", scratch));
    if (!row) return std::nullopt;
    return std::pair{*col, *row};
}

ImageMarker parse_image_marker(Bytes marker, std::vector<uint8_t>& scratch) {
    ImageMarker m;
    m.col = read_u32(first_elem_text(marker, "col", scratch)).value_or(0);
    m.row = read_u32(first_elem_text(marker, "row", scratch)).value_or(0);
    m.col_off = read_i64(first_elem_text(marker, "colOff", scratch)).value_or(0);
    m.row_off = read_i64(first_elem_text(marker, "rowOff", scratch)).value_or(0);
    return m;
}

std::vector<std::pair<std::string, ChartAnchor>> parse_drawing_chart_anchors(Bytes part) {
    std::vector<std::pair<std::string, ChartAnchor>> out;
    std::vector<uint8_t> scratch;
    for_each_anchor(part, [&](AnchorKind kind, Bytes extent, Bytes) {
        // Only the first chart reference of an anchor is looked at.
        const auto chart = first_start_tag(extent, "chart");
        if (!chart) return;
        const auto rid = find_attr(*chart, "r:id");
        if (!rid) return;
        ChartAnchor a;
        a.kind = static_cast<uint32_t>(kind);
        if (kind != AnchorKind::Absolute) {
            const auto from = child_elem_region(extent, "from");
            a.from = (from ? parse_anchor_cell(*from, scratch) : std::nullopt).value_or(std::pair<uint32_t, uint32_t>{});
            if (kind == AnchorKind::TwoCell) {
                const auto to = child_elem_region(extent, "to");
                a.to = (to ? parse_anchor_cell(*to, scratch) : std::nullopt).value_or(a.from);
            }
        }
        out.emplace_back(raw_text(*rid), a);
    });
    return out;
}

std::vector<std::pair<std::string, ReadImageAnchor>> parse_drawing_image_anchors(Bytes part) {
    std::vector<std::pair<std::string, ReadImageAnchor>> out;
    std::vector<uint8_t> scratch;
    for_each_anchor(part, [&](AnchorKind kind, Bytes extent, Bytes anchor_tag) {
        // The last embedded picture of the anchor names it (a group shows several).
        std::optional<Bytes> id;
        size_t i = 0;
        while (auto lt = find_open_local(extent, i, "blip")) {
            const Bytes tag = start_tag(extent, *lt);
            if (auto embed = find_attr(tag, "r:embed")) id = embed;
            i = *lt + tag.size();
        }
        if (!id) return;
        auto marker = [&](std::string_view local) -> std::optional<ImageMarker> {
            const auto region = child_elem_region(extent, local);
            if (!region) return std::nullopt;
            return parse_image_marker(*region, scratch);
        };
        const auto ext = first_start_tag(extent, "ext");
        ReadImageAnchor anchor;
        switch (kind) {
            case AnchorKind::Absolute: {
                const auto pos = first_start_tag(extent, "pos");
                anchor = AbsoluteImageAnchor{attr_or_zero(pos, "x"), attr_or_zero(pos, "y"), attr_or_zero(ext, "cx"),
                                             attr_or_zero(ext, "cy")};
                break;
            }
            case AnchorKind::OneCell:
                anchor = OneCellImageAnchor{marker("from").value_or(ImageMarker{}), attr_or_zero(ext, "cx"),
                                            attr_or_zero(ext, "cy")};
                break;
            case AnchorKind::TwoCell: {
                TwoCellImageAnchor a;
                a.from = marker("from").value_or(ImageMarker{});
                a.to = marker("to").value_or(a.from);
                if (auto edit_as = find_attr(anchor_tag, "editAs")) a.edit_as = raw_text(*edit_as);
                anchor = std::move(a);
                break;
            }
        }
        out.emplace_back(raw_text(*id), std::move(anchor));
    });
    return out;
}

}  // namespace tavro::turbo::structural
