/*
 * Checks that an error prints as a prefix for its kind followed by its payload, and that the
 * assign-or-return macro passes a failure up through nested calls unchanged.
 */
#include <gtest/gtest.h>

#include "turbo/error/error.hpp"

using tavro::turbo::error::TurboError;

TEST(TurboError, DisplayIsPrefixPlusPayload) {
    struct Case { TurboError err; const char* text; };
    const Case cases[] = {
        {TurboError::Io("No such file or directory"), "io error: No such file or directory"},
        {TurboError::Inflate("bad data"), "inflate error: bad data"},
        {TurboError::Format("sheet index 3 out of range (2 sheets)"),
         "format error: sheet index 3 out of range (2 sheets)"},
        {TurboError::MissingPart("xl/workbook.xml"), "missing part: xl/workbook.xml"},
        {TurboError::Arrow("offset overflow"), "arrow error: offset overflow"},
        {TurboError::Refused("insert_rows on Sheet1"), "refused: insert_rows on Sheet1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.err.to_string(), c.text);
    // Pins the number of this kind, so reordering the kinds or adding one before it is noticed.
    EXPECT_EQ(static_cast<int>(TurboError::Kind::Refused), 5);
}

namespace {
tavro::turbo::error::Result<int> half(int x) {
    if (x % 2) return tavro::turbo::error::fail(TurboError::Format("odd"));
    return x / 2;
}
tavro::turbo::error::Result<int> quarter(int x) {
    TAVRO_ASSIGN_OR_RETURN(int h, half(x));
    TAVRO_ASSIGN_OR_RETURN(int q, half(h));
    return q;
}
}  // namespace

TEST(TurboError, TryPropagatesFirstFailure) {
    EXPECT_EQ(quarter(8).value(), 2);
    // The first step succeeds, 6 to 3, and the second fails because 3 is odd, so the error leaves
    // through the second macro.
    auto r = quarter(6);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "format error: odd");
}
