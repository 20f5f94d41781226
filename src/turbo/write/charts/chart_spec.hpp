#pragma once
// The chart descriptor of the write model: one plot of one kind with its series, a title, a
// legend and a placement. Reference texts ("Sheet1!$B$2:$B$10") are kept as given.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "turbo/write/charts/anchor.hpp"

namespace tavro::turbo::write::charts {

// The kinds, by their stored number. Bar and column differ only in bar direction.
enum class ChartType : uint8_t {
    Bar = 0,
    Bar3d,
    Column,
    Column3d,
    Line,
    Line3d,
    Area,
    Area3d,
    Pie,
    Pie3d,
    Doughnut,
    Scatter,
    Bubble,
    Radar,
    Stock,
    Surface,
    Surface3d,
};

enum class Grouping : uint8_t { Clustered = 0, Standard, Stacked, PercentStacked };

struct Series {
    std::optional<std::string> title_ref;      // series name from a cell
    std::optional<std::string> title_literal;  // used only without title_ref
    std::optional<std::string> categories_ref;
    std::optional<std::string> values_ref;
    std::optional<std::string> x_values_ref;        // scatter, bubble
    std::optional<std::string> y_values_ref;        // scatter, bubble
    std::optional<std::string> bubble_sizes_ref;    // bubble
    std::optional<std::string> colour;              // RGB hex of the solid fill
    std::optional<std::string> marker_symbol;       // absent: no marker
    std::optional<uint8_t> marker_size;
    bool smooth = false;
    bool operator==(const Series&) const = default;
};

struct Chart {
    std::vector<Series> series;  // in plot order
    std::optional<std::string> title;
    std::optional<std::string> legend_position;  // absent: right
    Anchor anchor;
    std::optional<uint8_t> style;
    Grouping grouping = Grouping::Clustered;
    ChartType kind = ChartType::Bar;
    bool operator==(const Chart&) const = default;
};

// A chart sheet: a name and the charts it shows.
struct ChartsheetSpec {
    std::string name;
    std::vector<Chart> charts;
    bool operator==(const ChartsheetSpec&) const = default;
};

}  // namespace tavro::turbo::write::charts
