#include "turbo/structural/records.hpp"

#include <stdexcept>

namespace tavro::turbo::structural {

std::string_view to_string(const ChartType& t) {
    using K = ChartType::Kind;
    switch (t.kind) {
        case K::Bar: return "bar";
        case K::Line: return "line";
        case K::Pie: return "pie";
        case K::Scatter: return "scatter";
        case K::Area: return "area";
        case K::Radar: return "radar";
        case K::Bubble: return "bubble";
        case K::Doughnut: return "doughnut";
        case K::Other: return t.other;
    }
    throw std::logic_error("chart type out of range");
}

}  // namespace tavro::turbo::structural
