#include "turbo/meta/records.hpp"

#include <stdexcept>

namespace tavro::turbo::meta {

std::string_view to_string(ActivePane p) {
    switch (p) {
        case ActivePane::BottomRight: return "bottomRight";
        case ActivePane::TopRight: return "topRight";
        case ActivePane::BottomLeft: return "bottomLeft";
        case ActivePane::TopLeft: return "topLeft";
    }
    throw std::logic_error("active pane out of range");
}

std::string_view to_string(PaneState s) {
    switch (s) {
        case PaneState::Split: return "split";
        case PaneState::Frozen: return "frozen";
        case PaneState::FrozenSplit: return "frozenSplit";
    }
    throw std::logic_error("pane state out of range");
}

}  // namespace tavro::turbo::meta
