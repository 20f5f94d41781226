#pragma once
// The values of a style description checked against what the styles part may hold: sizes and
// indents within their ranges, names of border styles, fill patterns, alignments, underlines and
// font schemes from their lists, a font name Excel accepts. Each check gives the first fault as
// "'key' is <value>; allowed: <what>" (empty when there is none), for the caller to name the dict.
#include <string>

#include "turbo/write/style_engine/desc.hpp"

namespace tavro::turbo::write::build {

std::string font_fault(const style_engine::FontDesc& f);
std::string fill_fault(const style_engine::FillDesc& f);
std::string side_fault(const style_engine::SideDesc& s);
std::string border_fault(const style_engine::BorderDesc& b);
std::string alignment_fault(const style_engine::AlignDesc& a);
std::string color_fault(const style_engine::ColorSpec& c);
// A number-format code: at most 255 characters.
std::string num_fmt_fault(const std::string& code);

}  // namespace tavro::turbo::write::build
