#pragma once
// Number text of the styles part's gradients.
#include <string>

namespace tavro::turbo::write::style_engine {

// An integral value of magnitude at most 2^53 as a plain integer (90, -45, and 0 for -0.0);
// anything else as the general number text (0.5).
void push_f64_trim(std::string& out, double v);

}  // namespace tavro::turbo::write::style_engine
