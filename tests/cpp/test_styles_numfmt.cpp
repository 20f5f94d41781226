// Number-format codes of cell formats and the date rule.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "turbo/styles/numfmt.hpp"

namespace {

using namespace tavro::turbo::styles;

TEST(StylesNumFmt, BuiltinCodesAndCustomOverride) {
    const std::map<uint16_t, std::string> none;
    EXPECT_EQ(num_fmt_code(none, 0), "General");
    EXPECT_EQ(num_fmt_code(none, 14), "mm-dd-yy");
    EXPECT_EQ(num_fmt_code(none, 13), "# ?" "?/??");
    EXPECT_EQ(num_fmt_code(none, 44), R"(_("$"* #,##0.00_)_("$"* \(#,##0.00\)_("$"* "-"??_)_(@_))");
    EXPECT_EQ(num_fmt_code(none, 49), "@");
    for (uint16_t id : {23, 30, 36, 50, 164, 65535}) EXPECT_EQ(num_fmt_code(none, id), "General") << id;

    const std::map<uint16_t, std::string> custom{{14, "0.00"}, {164, "yyyy-mm-dd"}};
    EXPECT_EQ(num_fmt_code(custom, 14), "0.00");  // a custom code replaces the built-in one
    EXPECT_FALSE(is_date_format(num_fmt_code(custom, 14)));
    EXPECT_EQ(num_fmt_code(custom, 164), "yyyy-mm-dd");
    EXPECT_EQ(num_fmt_code(custom, 165), "General");
}

TEST(StylesNumFmt, BuiltinDateIds) {
    const std::map<uint16_t, std::string> none;
    for (uint16_t id = 0; id < 60; ++id) {
        const bool want = (id >= 14 && id <= 22) || (id >= 45 && id <= 47);
        EXPECT_EQ(is_date_format(num_fmt_code(none, id)), want) << id;
    }
}

TEST(StylesNumFmt, DateRule) {
    struct Case {
        const char* code;
        bool date;
    };
    const Case cases[] = {
        {"yyyy-mm-dd;@", true},        // first section only
        {"@;yyyy", false},
        {"[h]:mm:ss", true},
        {"[HH]:mm", true},             // the bracket is dropped, the mm counts
        {"[HH]", false},
        {"[hhh]0", false},
        {"[Red]0.00", false},
        {"[$-409]#,##0", false},
        {"[>=100]0", false},
        {"\"Days\"0", false},          // quoted text is dropped
        {"\"Days", false},             // an unterminated quote drops the rest
        {"0.0\\d", false},             // an escaped d
        {"_d0", false},                // a padding d
        {"d_0", true},                 // the first byte counts whatever follows
        {"\"x\"", false},
        {"", false},
        {";;;", false},
        {"Fixed", true},               // letters inside words count
        {"General", false},
        {"0.00E+00", false},
        {"[mm]", true},
        {"[h", true},                  // an unterminated elapsed bracket stays
        {"[Red", false},               // any other unterminated bracket runs to the end
        {"\xff" "d", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_date_format(c.code), c.date) << c.code;
}

}  // namespace
