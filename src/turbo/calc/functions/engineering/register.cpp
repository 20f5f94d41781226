// The family's registry rows, the check for logical arguments, DELTA and GESTEP.
#include "turbo/calc/functions/engineering/detail.hpp"
#include "turbo/calc/functions/engineering/engineering.hpp"

namespace tavro::turbo::calc::functions::engineering {

std::expected<void, CalcError> reject_bool_args(const EvalContext& ctx, std::span<const FuncArg> args) {
    for (const FuncArg& arg : args) {
        TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
        if (v.is_bool()) return std::unexpected(CalcError::Value);
        if (v.is_error()) return std::unexpected(v.as_error());
    }
    return {};
}

namespace {

// The two numbers DELTA and GESTEP compare; the second defaults to 0 when left off the end.
std::expected<std::pair<double, double>, CalcError> two_numbers(const EvalContext& ctx,
                                                                std::span<const FuncArg> args) {
    TAVRO_RETURN_IF_ERROR(reject_bool_args(ctx, args));
    TAVRO_ASSIGN_OR_RETURN(double a, detail::number_arg(ctx, args[0]));
    double b = 0;
    if (args.size() > 1) {
        TAVRO_ASSIGN_OR_RETURN(b, detail::number_arg(ctx, args[1]));
    }
    return std::pair{a, b};
}

}  // namespace

CalcResult delta(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(auto ab, two_numbers(ctx, args));
    return CalcValue::number(ab.first == ab.second ? 1 : 0);
}

CalcResult gestep(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(auto ab, two_numbers(ctx, args));
    return CalcValue::number(ab.first >= ab.second ? 1 : 0);
}

void register_(Registry& reg) {
    static constexpr std::optional<uint32_t> ANY = std::nullopt;
    static constexpr FuncSpec ROWS[] = {
        {"DEC2BIN", 1, 2, dec2bin, false, false},
        {"DEC2OCT", 1, 2, dec2oct, false, false},
        {"DEC2HEX", 1, 2, dec2hex, false, false},
        {"BIN2DEC", 1, 1, bin2dec, false, false},
        {"BIN2OCT", 1, 2, bin2oct, false, false},
        {"BIN2HEX", 1, 2, bin2hex, false, false},
        {"OCT2DEC", 1, 1, oct2dec, false, false},
        {"OCT2BIN", 1, 2, oct2bin, false, false},
        {"OCT2HEX", 1, 2, oct2hex, false, false},
        {"HEX2DEC", 1, 1, hex2dec, false, false},
        {"HEX2BIN", 1, 2, hex2bin, false, false},
        {"HEX2OCT", 1, 2, hex2oct, false, false},
        {"BITAND", 2, 2, bitand_, false, false},
        {"BITOR", 2, 2, bitor_, false, false},
        {"BITXOR", 2, 2, bitxor, false, false},
        {"BITLSHIFT", 2, 2, bitlshift, false, false},
        {"BITRSHIFT", 2, 2, bitrshift, false, false},
        {"DELTA", 1, 2, delta, false, false},
        {"GESTEP", 1, 2, gestep, false, false},
        {"ERF", 1, 2, erf_, false, false},
        {"ERF.PRECISE", 1, 1, erf_precise, false, false},
        {"ERFC", 1, 1, erfc_, false, false},
        {"ERFC.PRECISE", 1, 1, erfc_, false, false},
        {"COMPLEX", 2, 3, complex, false, false},
        {"IMREAL", 1, 1, imreal, false, false},
        {"IMAGINARY", 1, 1, imaginary, false, false},
        {"IMABS", 1, 1, imabs, false, false},
        {"IMARGUMENT", 1, 1, imargument, false, false},
        {"IMCONJUGATE", 1, 1, imconjugate, false, false},
        {"IMSUM", 1, ANY, imsum, false, true},
        {"IMSUB", 2, 2, imsub, false, false},
        {"IMPRODUCT", 1, ANY, improduct, false, true},
        {"IMDIV", 2, 2, imdiv, false, false},
        {"IMPOWER", 2, 2, impower, false, false},
        {"IMSQRT", 1, 1, imsqrt, false, false},
        {"IMEXP", 1, 1, imexp, false, false},
        {"IMLN", 1, 1, imln, false, false},
        {"IMLOG10", 1, 1, imlog10, false, false},
        {"IMLOG2", 1, 1, imlog2, false, false},
        {"IMSIN", 1, 1, imsin, false, false},
        {"IMCOS", 1, 1, imcos, false, false},
        {"IMTAN", 1, 1, imtan, false, false},
        {"IMSINH", 1, 1, imsinh, false, false},
        {"IMCOSH", 1, 1, imcosh, false, false},
        {"IMCOT", 1, 1, imcot, false, false},
        {"IMCSC", 1, 1, imcsc, false, false},
        {"IMCSCH", 1, 1, imcsch, false, false},
        {"IMSEC", 1, 1, imsec, false, false},
        {"IMSECH", 1, 1, imsech, false, false},
        {"CONVERT", 3, 3, convert, false, false},
        {"BESSELJ", 2, 2, besselj, false, false},
        {"BESSELY", 2, 2, bessely, false, false},
        {"BESSELI", 2, 2, besseli, false, false},
        {"BESSELK", 2, 2, besselk, false, false},
    };
    for (const FuncSpec& row : ROWS) reg.insert(row);
}

}  // namespace tavro::turbo::calc::functions::engineering
