#pragma once
// Readers of a sheet's drawing part: the anchors that place charts and pictures on the sheet.
// Two independent passes over the same bytes list the anchors that hold a chart reference and
// those that hold an embedded picture, each with the relationship id the drawing's own
// relationships part resolves. Positions come back exactly as the drawing writes them: 0-based
// cells and integer EMU offsets and extents, not converted.
//
// Like every structural reader these never fail: an anchor without the expected reference is
// left out, an unreadable number takes its default. Elements are matched by local name, so any
// namespace prefix is accepted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "turbo/structural/records.hpp"
#include "turbo/structural/xml.hpp"

namespace tavro::turbo::structural {

// Every anchor holding a chart reference, in document order: (the chart's relationship id, where
// it sits). The id is the raw `r:id` attribute, not unescaped.
std::vector<std::pair<std::string, ChartAnchor>> parse_drawing_chart_anchors(Bytes part);

// Every anchor holding an embedded picture, in document order: (the picture's relationship id,
// where it sits). When an anchor groups several pictures, the last embedded one names it; a
// picture that is only linked (no `r:embed`) gives nothing.
std::vector<std::pair<std::string, ReadImageAnchor>> parse_drawing_image_anchors(Bytes part);

// The (column, row) cell of one `from`/`to` marker of a chart anchor; absent unless both numbers
// read (decimal, optional leading '+', no white space, 32 bits).
std::optional<std::pair<uint32_t, uint32_t>> parse_anchor_cell(Bytes marker, std::vector<uint8_t>& scratch);

// One marker of a picture anchor: each of the four numbers falls back to 0 on its own.
ImageMarker parse_image_marker(Bytes marker, std::vector<uint8_t>& scratch);

// ---- tag walking shared with the chart reader ----

// A start tag found by a scan: the offset of its '<' and its local name (the part of the tag
// name after the first ':'). Names longer than a few hundred bytes come back empty: no element
// this layer looks for has one, and capping the walk keeps a run of '<' inside one endless name
// from being re-read for every '<'.
struct StartTag {
    size_t lt = 0;
    std::string_view local;
};

// The next start tag at or after `from`; closing tags, comments, declarations and processing
// instructions are skipped. Absent when none is left.
std::optional<StartTag> next_start_tag(Bytes part, size_t from);

// Where the element whose start tag begins at `lt` (local name `local`) ends within `region`
// (one past its last byte): a self-closing start tag is the element; otherwise the '>' after
// the first closing tag of that name ends it. A missing '>' or closing tag extends the element
// to the region's end. `tag_end` receives one past the start tag's '>' (the region's end when
// there is none).
size_t element_end(Bytes region, size_t lt, std::string_view local, size_t* tag_end = nullptr);

}  // namespace tavro::turbo::structural
