#pragma once
// Sparkline groups: the small in-cell charts a worksheet keeps in its extension list, in an
// `ext` element with the sparkline URI holding `x14:sparklineGroups`. Read out of one worksheet
// part, and written back by splicing one new extension block into the part, every other byte
// kept. Elements are matched by local name whatever their prefix (the x14 and xm namespaces are
// not ours to resolve), attributes in either quote, and markup is stepped over as XML: comments
// and CDATA sections never hide or fake an element.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/error/error.hpp"

namespace tavro::turbo::features::sparklines {

enum class SparklineKind : uint8_t { Line, Column, Stacked };

// "line", "column", "stacked".
std::string_view to_string(SparklineKind kind);
// The kind of that exact text, absent for any other.
std::optional<SparklineKind> kind_of(std::string_view text);

struct Sparkline {
    std::string source;    // the data range formula (xm:f), entities decoded
    std::string location;  // the cell that draws it (xm:sqref)
    bool operator==(const Sparkline&) const = default;
};

struct SparklineGroup {
    SparklineKind kind = SparklineKind::Line;
    std::vector<Sparkline> sparklines;
    std::optional<std::string> color_series;    // rgb of colorSeries
    std::optional<std::string> color_negative;  // rgb of colorNegative
    bool markers = false, high = false, low = false;
    // How empty cells are drawn. A new group draws them as gaps; a group read without the
    // attribute has the format's default, "zero" (Excel and XlsxWriter leave it out for zero).
    std::string display_empty_as = "gap";
    bool operator==(const SparklineGroup&) const = default;
};

inline constexpr std::string_view SPARKLINE_EXT_URI = "{05C60535-1F16-4fd2-B633-F4F36F0B64E0}";

// Every sparkline group of the part in document order. Never fails: damaged markup gives fewer
// or emptier groups.
std::vector<SparklineGroup> parse_sparklines(Bytes xml);

// The part with its sparkline extensions replaced by one block holding `groups`, always in the
// worksheet's own extension list (the root's child, never the one of a conditional format's rule
// or of any other element): at the place of the first existing one there (every other one is
// removed, wherever it stood), else as that list's last child, else in a new extension list just
// before the root's end tag. Fails with Format "worksheet part
// has no </worksheet>" when the part has no closed root element to put it in, and with
// "worksheet part has an unclosed sparkline extension" when an existing one never ends, or
// "worksheet part ends inside a sparkline extension" when the root's end tag stands in one
// (nothing sound can be cut out of such parts).
error::Result<std::vector<uint8_t>> splice_sparklines(Bytes xml, const std::vector<SparklineGroup>& groups);

// The extension block alone, as splice_sparklines writes it.
std::string render_block(const std::vector<SparklineGroup>& groups);

// The groups of the sheet at `sheet_index`, the position in the workbook's sheet list (tabs in
// workbook order, resolved through the workbook's relationships; without a workbook part the
// part xl/worksheets/sheet{sheet_index + 1}.xml). A position past the list, a chart sheet or a
// missing part gives no groups.
error::Result<std::vector<SparklineGroup>> read_sparklines_file(const std::string& path, size_t sheet_index);
// The same over a package's bytes.
error::Result<std::vector<SparklineGroup>> read_sparklines(Bytes pkg, size_t sheet_index);

}  // namespace tavro::turbo::features::sparklines
