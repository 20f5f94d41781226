#include "turbo/write/build/style_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "text/quote.hpp"
#include "turbo/write/style_engine/engine.hpp"

namespace tavro::turbo::write::build {

namespace se = style_engine;

namespace {

constexpr std::array<std::string_view, 14> BORDER_STYLES = {
    "none",   "thin",         "medium",     "dashed",        "dotted",           "thick",       "double",
    "hair",   "mediumDashed", "dashDot",    "mediumDashDot", "dashDotDot",       "mediumDashDotDot", "slantDashDot"};
constexpr std::array<std::string_view, 19> PATTERNS = {
    "none",           "solid",          "mediumGray",   "darkGray",       "lightGray",       "darkHorizontal",
    "darkVertical",   "darkDown",       "darkUp",       "darkGrid",       "darkTrellis",     "lightHorizontal",
    "lightVertical",  "lightDown",      "lightUp",      "lightGrid",      "lightTrellis",    "gray125",
    "gray0625"};
constexpr std::array<std::string_view, 8> HORIZONTAL = {"general", "left",    "center",           "right",
                                                        "fill",    "justify", "centerContinuous", "distributed"};
constexpr std::array<std::string_view, 5> VERTICAL = {"top", "center", "bottom", "justify", "distributed"};
constexpr std::array<std::string_view, 5> UNDERLINES = {"single", "double", "singleAccounting", "doubleAccounting",
                                                        "none"};
constexpr std::array<std::string_view, 3> VERT_ALIGN = {"superscript", "subscript", "baseline"};
constexpr std::array<std::string_view, 3> SCHEMES = {"major", "minor", "none"};

constexpr double MIN_FONT_SIZE = 1.0, MAX_FONT_SIZE = 409.0;
constexpr size_t MAX_FONT_NAME = 31;
constexpr int32_t MAX_INDENT = 250;

template <size_t N>
std::string listed(const std::array<std::string_view, N>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += text::debug_quoted(n);
    }
    return out;
}

// "'key' is "x"; allowed: ..." for a text outside its list; empty for an absent or listed one.
template <size_t N>
std::string name_fault(std::string_view key, const std::optional<std::string>& v,
                       const std::array<std::string_view, N>& names) {
    if (!v || std::find(names.begin(), names.end(), *v) != names.end()) return {};
    return fmt::format("'{}' is {}; allowed: {}", key, text::debug_quoted(*v), listed(names));
}

std::string number_text(double x) { return fmt::format("{}", x); }

}  // namespace

std::string color_fault(const se::ColorSpec& c) {
    if (const auto* t = std::get_if<se::ColorSpec::Theme>(&c.form))
        if (!(t->tint >= -1.0 && t->tint <= 1.0))
            return fmt::format("'tint' is {}; allowed: -1.0 to 1.0", number_text(t->tint));
    if (const auto* i = std::get_if<se::ColorSpec::Indexed>(&c.form))
        if (i->index > 64) return fmt::format("'indexed' is {}; allowed: 0 to 64", i->index);
    return {};
}

std::string font_fault(const se::FontDesc& f) {
    if (f.size && !(*f.size >= MIN_FONT_SIZE && *f.size <= MAX_FONT_SIZE))
        return fmt::format("'size' is {}; allowed: {} to {} points", number_text(*f.size), MIN_FONT_SIZE, MAX_FONT_SIZE);
    if (f.name) {
        // Counted in characters, as Excel counts them: UTF-8 continuation bytes are not.
        const auto chars = static_cast<size_t>(
            std::count_if(f.name->begin(), f.name->end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
        if (chars == 0 || chars > MAX_FONT_NAME)
            return fmt::format("'name' has {} characters; allowed: 1 to {}", chars, MAX_FONT_NAME);
    }
    if (auto why = name_fault("underline", f.underline, UNDERLINES); !why.empty()) return why;
    if (auto why = name_fault("vert_align", f.vert_align, VERT_ALIGN); !why.empty()) return why;
    if (auto why = name_fault("scheme", f.scheme, SCHEMES); !why.empty()) return why;
    if (f.family && (*f.family < 0 || *f.family > 14)) return fmt::format("'family' is {}; allowed: 0 to 14", *f.family);
    if (f.charset && (*f.charset < 0 || *f.charset > 255))
        return fmt::format("'charset' is {}; allowed: 0 to 255", *f.charset);
    if (f.color) return color_fault(*f.color);
    return {};
}

std::string fill_fault(const se::FillDesc& f) {
    if (const auto* p = std::get_if<se::PatternFill>(&f.form)) {
        if (auto why = name_fault("pattern_type", p->pattern_type, PATTERNS); !why.empty()) return why;
        for (const auto* c : {&p->fg_color, &p->bg_color})
            if (*c)
                if (auto why = color_fault(**c); !why.empty()) return why;
        return {};
    }
    const auto& g = std::get<se::GradientFill>(f.form);
    if (const auto* linear = std::get_if<se::LinearGradient>(&g.shape); linear && !std::isfinite(linear->degree))
        return fmt::format("'degree' is {}; allowed: a finite number", number_text(linear->degree));
    if (const auto* path = std::get_if<se::PathGradient>(&g.shape))
        for (const double x : {path->left, path->right, path->top, path->bottom})
            if (!(x >= 0.0 && x <= 1.0))
                return fmt::format("a path side is {}; allowed: 0.0 to 1.0 ('left', 'right', 'top', 'bottom')",
                                   number_text(x));
    for (const auto& stop : g.stops) {
        if (!(stop.position >= 0.0 && stop.position <= 1.0))
            return fmt::format("a stop's 'position' is {}; allowed: 0.0 to 1.0", number_text(stop.position));
        if (auto why = color_fault(stop.color); !why.empty()) return why;
    }
    return {};
}

std::string side_fault(const se::SideDesc& s) {
    if (auto why = name_fault("style", s.style, BORDER_STYLES); !why.empty()) return why;
    return s.color ? color_fault(*s.color) : std::string();
}

std::string border_fault(const se::BorderDesc& b) {
    static constexpr std::array<std::string_view, 5> NAMES = {"left", "right", "top", "bottom", "diagonal"};
    const std::optional<se::SideDesc>* sides[] = {&b.left, &b.right, &b.top, &b.bottom, &b.diagonal};
    for (size_t i = 0; i < NAMES.size(); ++i)
        if (*sides[i])
            if (auto why = side_fault(**sides[i]); !why.empty()) return fmt::format("{}: {}", NAMES[i], why);
    return {};
}

std::string alignment_fault(const se::AlignDesc& a) {
    if (auto why = name_fault("horizontal", a.horizontal, HORIZONTAL); !why.empty()) return why;
    if (auto why = name_fault("vertical", a.vertical, VERTICAL); !why.empty()) return why;
    if (!((a.text_rotation >= 0 && a.text_rotation <= 180) || a.text_rotation == 255))
        return fmt::format("'text_rotation' is {}; allowed: 0 to 180 degrees, or 255 (stacked text)", a.text_rotation);
    if (a.indent < 0 || a.indent > MAX_INDENT) return fmt::format("'indent' is {}; allowed: 0 to {}", a.indent, MAX_INDENT);
    if (a.relative_indent < -MAX_INDENT || a.relative_indent > MAX_INDENT)
        return fmt::format("'relative_indent' is {}; allowed: {} to {}", a.relative_indent, -MAX_INDENT, MAX_INDENT);
    if (a.reading_order < 0 || a.reading_order > 2)
        return fmt::format("'reading_order' is {}; allowed: 0 (context), 1 (left to right), 2 (right to left)",
                           a.reading_order);
    return {};
}

std::string num_fmt_fault(const std::string& code) {
    const size_t chars = se::num_fmt_chars(code);
    if (chars > se::MAX_NUM_FMT_CHARS)
        return fmt::format("'num_fmt' has {} characters; allowed: at most {}", chars, se::MAX_NUM_FMT_CHARS);
    return {};
}

}  // namespace tavro::turbo::write::build
