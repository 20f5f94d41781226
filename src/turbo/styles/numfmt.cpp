/*
 * Finds the code for a number-format id and judges from the code's letters whether it shows dates.
 * num_fmt_code looks in the part's own codes first, then in the built-in table, and is_date_format
 * strips the parts of a code that must not count before it looks for date letters. Neither
 * function keeps state, and both accept any id or code.
 */
#include "turbo/styles/numfmt.hpp"

#include "text/utf.hpp"

namespace tavro::turbo::styles {

// The position is the id, so the empty entries must stay: removing one would still compile, as the
// array fills up at its end, but would shift the later ids.
const std::array<std::string_view, 50> BUILTIN_NUM_FMTS = {
    "General",
    "0",
    "0.00",
    "#,##0",
    "#,##0.00",
    R"("$"#,##0_);("$"#,##0))",
    R"("$"#,##0_);[Red]("$"#,##0))",
    R"("$"#,##0.00_);("$"#,##0.00))",
    R"("$"#,##0.00_);[Red]("$"#,##0.00))",
    "0%",
    "0.00%",
    "0.00E+00",
    "# ?/?",
    "# ?" "?/??",  // split so no trigraph sequence is written
    "mm-dd-yy",
    "d-mmm-yy",
    "d-mmm",
    "mmm-yy",
    "h:mm AM/PM",
    "h:mm:ss AM/PM",
    "h:mm",
    "h:mm:ss",
    "m/d/yy h:mm",
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},  // 23 to 36: locale-dependent
    "#,##0_);(#,##0)",
    "#,##0_);[Red](#,##0)",
    "#,##0.00_);(#,##0.00)",
    "#,##0.00_);[Red](#,##0.00)",
    R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))",
    R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))",
    R"(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))",
    // One section, unlike 41 to 43: kept as the reader has always reported it.
    R"(_("$"* #,##0.00_)_("$"* \(#,##0.00\)_("$"* "-"??_)_(@_))",
    "mm:ss",
    "[h]:mm:ss",
    "mmss.0",
    "##0.0E+0",
    "@",
};

std::string num_fmt_code(const std::map<uint16_t, std::string>& custom, uint16_t id) {
    if (auto it = custom.find(id); it != custom.end()) return it->second;
    // Id 14 gives mm-dd-yy, while 30 (an empty entry) and 164 (past the table) both end as General
    // unless the part defines them.
    if (id < BUILTIN_NUM_FMTS.size() && !BUILTIN_NUM_FMTS[id].empty()) return std::string(BUILTIN_NUM_FMTS[id]);
    return "General";
}

namespace {

bool is_date_letter(char c) {
    switch (c) {
        case 'D': case 'H': case 'M': case 'S': case 'Y':
        case 'd': case 'h': case 'm': case 's': case 'y':
            return true;
        default:
            return false;
    }
}

// The comparison is exact, so [Red] or a locale bracket does not pass and its letters cannot make
// a number look like a date.
bool is_elapsed_bracket(std::string_view content) {
    return content == "h" || content == "m" || content == "s" || content == "hh" || content == "mm" ||
           content == "ss";
}

}  // namespace

bool is_date_format(std::string_view code) {
    // When there is no ';', find returns npos and substr takes the whole code.
    const std::string_view section = code.substr(0, code.find(';'));
    std::string cleaned;
    cleaned.reserve(section.size());
    for (size_t i = 0; i < section.size();) {
        const char c = section[i];
        if (c == '"') {
            const size_t close = section.find('"', i + 1);
            if (close == std::string_view::npos) break;  // an unterminated quote hides the rest
            i = close + 1;
        } else if (c == '[') {
            const size_t close = section.find(']', i + 1);
            const size_t end = close == std::string_view::npos ? section.size() : close;
            // The brackets are kept along with the letters: [h]:mm stays as it is, while [Red]0.00
            // shrinks to 0.00 and is no date. An unclosed bracket runs to the end of the section
            // and is judged by the same rule.
            if (is_elapsed_bracket(section.substr(i + 1, end - i - 1)))
                cleaned.append(section.substr(i, end - i + (close == std::string_view::npos ? 0 : 1)));
            i = close == std::string_view::npos ? section.size() : close + 1;
        } else {
            cleaned.push_back(c);
            ++i;
        }
    }
    const std::string text = text::utf8_lossy(cleaned);
    if (text.empty()) return false;
    // The first character has no predecessor to escape it, so it is tested alone and the loop can
    // read i - 1 from 1 on.
    if (is_date_letter(text[0])) return true;
    for (size_t i = 1; i < text.size(); ++i)
        if (is_date_letter(text[i]) && text[i - 1] != '_' && text[i - 1] != '\\') return true;
    return false;
}

}  // namespace tavro::turbo::styles
