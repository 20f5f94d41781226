// The math family's registry rows: one static table in the family's fixed order. A row whose
// implementation is not built yet carries none and is not inserted, so its name stays unknown.
#include "turbo/calc/functions/math/math.hpp"

namespace tavro::turbo::calc::functions::math {

namespace {

constexpr std::optional<uint32_t> ANY = std::nullopt;

// Name, minimum and maximum argument counts, implementation, volatile, arrays taken whole.
// Criteria functions take arrays whole so that an array of criteria gives an array of answers;
// AGGREGATE takes them whole so that a computed array can be aggregated (its array form).
constexpr FuncSpec ROWS[] = {
    {"SUM", 0, ANY, &sum, false, true},
    {"PRODUCT", 1, ANY, &product, false, true},
    {"AVERAGE", 1, ANY, &average, false, true},
    {"COUNT", 1, ANY, &count, false, true},
    {"COUNTA", 1, ANY, &counta, false, true},
    {"MIN", 1, ANY, &min, false, true},
    {"MAX", 1, ANY, &max, false, true},
    {"ABS", 1, 1, nullptr, false, false},
    {"INT", 1, 1, nullptr, false, false},
    {"MOD", 2, 2, nullptr, false, false},
    {"POWER", 2, 2, nullptr, false, false},
    {"SQRT", 1, 1, nullptr, false, false},
    {"SQRTPI", 1, 1, nullptr, false, false},
    {"ROUND", 2, 2, nullptr, false, false},
    {"ROUNDUP", 2, 2, nullptr, false, false},
    {"ROUNDDOWN", 2, 2, nullptr, false, false},
    {"SUMIF", 2, 3, &sumif, false, true},
    {"SUMIFS", 3, ANY, &sumifs, false, true},
    {"COUNTIF", 2, 2, &countif, false, true},
    {"COUNTIFS", 2, ANY, &countifs, false, true},
    {"AVERAGEIF", 2, 3, &averageif, false, true},
    {"AVERAGEIFS", 3, ANY, &averageifs, false, true},
    {"PI", 0, 0, nullptr, false, false},
    {"EXP", 1, 1, nullptr, false, false},
    {"LN", 1, 1, nullptr, false, false},
    {"LOG", 1, 2, nullptr, false, false},
    {"LOG10", 1, 1, nullptr, false, false},
    {"SIN", 1, 1, nullptr, false, false},
    {"COS", 1, 1, nullptr, false, false},
    {"TAN", 1, 1, nullptr, false, false},
    {"CSC", 1, 1, nullptr, false, false},
    {"SEC", 1, 1, nullptr, false, false},
    {"COT", 1, 1, nullptr, false, false},
    {"ASIN", 1, 1, nullptr, false, false},
    {"ACOS", 1, 1, nullptr, false, false},
    {"ATAN", 1, 1, nullptr, false, false},
    {"ATAN2", 2, 2, nullptr, false, false},
    {"ACOT", 1, 1, nullptr, false, false},
    {"SINH", 1, 1, nullptr, false, false},
    {"COSH", 1, 1, nullptr, false, false},
    {"TANH", 1, 1, nullptr, false, false},
    {"CSCH", 1, 1, nullptr, false, false},
    {"SECH", 1, 1, nullptr, false, false},
    {"COTH", 1, 1, nullptr, false, false},
    {"ASINH", 1, 1, nullptr, false, false},
    {"ACOSH", 1, 1, nullptr, false, false},
    {"ATANH", 1, 1, nullptr, false, false},
    {"ACOTH", 1, 1, nullptr, false, false},
    {"DEGREES", 1, 1, nullptr, false, false},
    {"RADIANS", 1, 1, nullptr, false, false},
    {"CEILING", 2, 2, nullptr, false, false},
    {"CEILING.MATH", 1, 3, nullptr, false, false},
    {"CEILING.PRECISE", 1, 2, nullptr, false, false},
    {"FLOOR", 2, 2, nullptr, false, false},
    {"FLOOR.MATH", 1, 3, nullptr, false, false},
    {"FLOOR.PRECISE", 1, 2, nullptr, false, false},
    {"MROUND", 2, 2, nullptr, false, false},
    {"TRUNC", 1, 2, nullptr, false, false},
    {"EVEN", 1, 1, nullptr, false, false},
    {"ODD", 1, 1, nullptr, false, false},
    {"SIGN", 1, 1, nullptr, false, false},
    {"QUOTIENT", 2, 2, nullptr, false, false},
    {"ISO.CEILING", 1, 2, nullptr, false, false},
    {"FACT", 1, 1, nullptr, false, false},
    {"FACTDOUBLE", 1, 1, nullptr, false, false},
    {"COMBIN", 2, 2, nullptr, false, false},
    {"COMBINA", 2, 2, nullptr, false, false},
    {"PERMUT", 2, 2, nullptr, false, false},
    {"PERMUTATIONA", 2, 2, nullptr, false, false},
    {"MULTINOMIAL", 1, 255, nullptr, false, true},
    {"GCD", 1, 255, nullptr, false, true},
    {"LCM", 1, 255, nullptr, false, true},
    {"SUMPRODUCT", 1, 255, &sumproduct, false, true},
    {"SUMSQ", 1, 255, &sumsq, false, true},
    {"SUMX2MY2", 2, 2, &sumx2my2, false, true},
    {"SUMX2PY2", 2, 2, &sumx2py2, false, true},
    {"SUMXMY2", 2, 2, &sumxmy2, false, true},
    {"SERIESSUM", 4, 4, nullptr, false, true},
    {"RAND", 0, 0, nullptr, true, false},
    {"RANDBETWEEN", 2, 2, nullptr, true, false},
    {"ROMAN", 1, 2, nullptr, false, false},
    {"ARABIC", 1, 1, nullptr, false, false},
    {"BASE", 2, 3, nullptr, false, false},
    {"DECIMAL", 2, 2, nullptr, false, false},
    {"SUBTOTAL", 2, 255, &subtotal, false, false},
    {"AGGREGATE", 3, 255, &aggregate, false, true},
    {"MMULT", 2, 2, &mmult, false, true},
    {"MINVERSE", 1, 1, &minverse, false, true},
    {"MDETERM", 1, 1, &mdeterm, false, true},
    {"TRANSPOSE", 1, 1, &transpose, false, true},
    {"MUNIT", 1, 1, &munit, false, true},
};
static_assert(std::size(ROWS) == 91);

}  // namespace

void register_(Registry& reg) {
    for (const FuncSpec& row : ROWS)
        if (row.func) reg.insert(row);
}

}  // namespace tavro::turbo::calc::functions::math
