#pragma once
// Records of the style table: fonts, fills, borders, alignment, protection, cell formats,
// named styles and differential formats.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "turbo/structural/a1.hpp"

namespace tavro::turbo::styles {

// A colour of the style and metadata readers. The payload is `value` for rgb (ARGB, alpha in the
// top byte) and indexed, `value` and `tint` for theme, nothing for none and auto.
struct Color {
    enum class Kind : uint8_t { None = 0, Auto = 1, Rgb = 2, Indexed = 3, Theme = 4 };
    Kind kind = Kind::None;
    uint32_t value = 0;
    float tint = 0.0f;
    bool operator==(const Color&) const = default;
};

struct BorderSide {
    std::optional<std::string> style;  // line style as written; absent when missing or empty
    Color color;                       // kind none when the side has no colour
    bool operator==(const BorderSide&) const = default;
};

struct Border {
    BorderSide left, right, top, bottom, diagonal;
    bool diagonal_up = false;
    bool diagonal_down = false;
    bool outline = true;  // the border element's own default
    bool operator==(const Border&) const = default;
};

struct Alignment {
    std::optional<std::string> horizontal;
    std::optional<std::string> vertical;
    uint16_t text_rotation = 0;
    std::optional<bool> wrap_text;
    std::optional<bool> shrink_to_fit;
    uint8_t indent = 0;
    int16_t relative_indent = 0;
    std::optional<bool> justify_last_line;
    uint8_t reading_order = 0;
    bool operator==(const Alignment&) const = default;
};

struct Font {
    std::string name = "Calibri";
    float size = 11.0f;
    bool bold = false;
    bool italic = false;
    std::optional<std::string> underline;
    Color color{Color::Kind::Rgb, 0, 0.0f};
    bool operator==(const Font&) const = default;
};

// Defaults are a fill without a pattern.
struct Fill {
    std::string pattern = "none";  // pattern type, "none", or "gradient"
    Color fg{Color::Kind::Rgb, 0, 0.0f};
    Color bg{Color::Kind::Rgb, 0, 0.0f};
    bool operator==(const Fill&) const = default;
};

// One cell format (cellXfs record).
struct Xf {
    uint16_t num_fmt_id = 0;
    uint16_t font_id = 0;
    uint16_t fill_id = 0;
    uint16_t border_id = 0;
    uint16_t xf_id = 0;
    Alignment alignment;
    bool locked = true;
    bool hidden = false;
    bool operator==(const Xf&) const = default;
};

struct NamedStyleRec {
    std::string name;
    uint16_t xf_id = 0;
    std::optional<uint16_t> builtin_id;
    bool hidden = false;
    bool operator==(const NamedStyleRec&) const = default;
};

struct DxfFont {
    std::optional<std::string> name;
    std::optional<float> size;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<std::string> underline;
    std::optional<Color> color;
    bool operator==(const DxfFont&) const = default;
};

// A differential format of conditional formats and table styles.
struct Dxf {
    std::optional<DxfFont> font;
    std::optional<Fill> fill;
    std::optional<Border> border;
    std::optional<std::string> num_fmt;
    std::optional<Alignment> alignment;
    std::optional<std::pair<bool, bool>> protection;  // (locked, hidden)
    bool operator==(const Dxf&) const = default;
};

// The fully resolved style of one cell-format index. Every member is an independent copy.
struct Resolved {
    std::string num_fmt;
    bool is_date = false;
    Font font;
    Fill fill;
    uint16_t border_id = 0;
    Border border;
    Alignment alignment;
    bool locked = true;
    bool hidden = false;
    std::optional<std::string> name;  // the named style's name
    bool operator==(const Resolved&) const = default;
};

// The workbook's style table. Once built it is never changed; fonts, fills, borders, cell_xfs
// and named_styles are never empty, and is_date / num_fmt_codes run parallel to cell_xfs.
struct StyleTable {
    std::map<uint16_t, std::string> num_fmts;
    std::vector<Font> fonts;
    std::vector<Fill> fills;
    std::vector<Border> borders;
    std::vector<Xf> cell_xfs;
    std::vector<NamedStyleRec> named_styles;
    std::vector<Dxf> dxfs;
    std::vector<bool> is_date;
    std::vector<std::string> num_fmt_codes;
    bool operator==(const StyleTable&) const = default;

    // The style of cell-format `index`. Never fails: an index beyond the cell formats takes the
    // first cell format's records with "General" (not that format's code), and a font, fill or
    // border id beyond its list takes entry 0, so a damaged styles part still resolves.
    Resolved resolve(uint32_t index) const;
};

}  // namespace tavro::turbo::styles
