// The financial family's registry rows and its argument readers.
#include <cmath>

#include "base/result.hpp"
#include "turbo/calc/coerce/coerce.hpp"
#include "turbo/calc/functions/financial/detail.hpp"

namespace tavro::turbo::calc::functions::financial {

namespace {

constexpr std::optional<uint32_t> ANY = std::nullopt;

// Name, minimum and maximum argument counts, implementation, volatile, arrays taken whole.
// Only the list-taking members take arrays whole; every other argument is intersected.
constexpr FuncSpec ROWS[] = {
    {"PV", 3, 5, &pv_fn, false, false},
    {"FV", 3, 5, &fv_fn, false, false},
    {"PMT", 3, 5, &pmt_fn, false, false},
    {"IPMT", 4, 6, &ipmt_fn, false, false},
    {"PPMT", 4, 6, &ppmt_fn, false, false},
    {"NPER", 3, 5, &nper_fn, false, false},
    {"RATE", 3, 6, &rate_fn, false, false},
    {"CUMIPMT", 6, 6, &cumipmt_fn, false, false},
    {"CUMPRINC", 6, 6, &cumprinc_fn, false, false},
    {"FVSCHEDULE", 2, 2, &fvschedule_fn, false, true},
    {"NPV", 2, ANY, &npv_fn, false, true},
    {"IRR", 1, 2, &irr_fn, false, true},
    {"MIRR", 3, 3, &mirr_fn, false, true},
    {"XNPV", 3, 3, &xnpv_fn, false, true},
    {"XIRR", 2, 3, &xirr_fn, false, true},
    {"RRI", 3, 3, &rri_fn, false, false},
    {"PDURATION", 3, 3, &pduration_fn, false, false},
    {"ISPMT", 4, 4, &ispmt_fn, false, false},
    {"SLN", 3, 3, &sln_fn, false, false},
    {"SYD", 4, 4, &syd_fn, false, false},
    {"DB", 4, 5, &db_fn, false, false},
    {"DDB", 4, 5, &ddb_fn, false, false},
    {"VDB", 5, 7, &vdb_fn, false, false},
    {"EFFECT", 2, 2, &effect_fn, false, false},
    {"NOMINAL", 2, 2, &nominal_fn, false, false},
    {"DOLLARDE", 2, 2, &dollarde_fn, false, false},
    {"DOLLARFR", 2, 2, &dollarfr_fn, false, false},
    {"DISC", 4, 5, &disc_fn, false, false},
    {"INTRATE", 4, 5, &intrate_fn, false, false},
    {"RECEIVED", 4, 5, &received_fn, false, false},
    {"PRICEDISC", 4, 5, &pricedisc_fn, false, false},
    {"YIELDDISC", 4, 5, &yielddisc_fn, false, false},
    {"TBILLPRICE", 3, 3, &tbillprice_fn, false, false},
    {"TBILLYIELD", 3, 3, &tbillyield_fn, false, false},
    {"TBILLEQ", 3, 3, &t_bill_eq_fn, false, false},
    {"COUPDAYS", 3, 4, &coupdays_fn, false, false},
    {"COUPDAYBS", 3, 4, &coupdaybs_fn, false, false},
    {"COUPDAYSNC", 3, 4, &coupdaysnc_fn, false, false},
    {"COUPNUM", 3, 4, &coupnum_fn, false, false},
    {"COUPNCD", 3, 4, &coupncd_fn, false, false},
    {"COUPPCD", 3, 4, &couppcd_fn, false, false},
    {"ACCRINT", 6, 8, &accrint_fn, false, false},
    {"ACCRINTM", 4, 5, &accrintm_fn, false, false},
    {"DURATION", 5, 6, &duration_fn, false, false},
    {"MDURATION", 5, 6, &mduration_fn, false, false},
    {"PRICE", 6, 7, &price_fn, false, false},
    {"YIELD", 6, 7, &yield_fn, false, false},
    {"AMORLINC", 6, 7, &amorlinc_fn, false, false},
    {"PRICEMAT", 5, 6, &pricemat_fn, false, false},
    {"YIELDMAT", 5, 6, &yieldmat_fn, false, false},
    {"ODDFPRICE", 8, 9, &oddfprice_fn, false, false},
    {"ODDFYIELD", 8, 9, &oddfyield_fn, false, false},
    {"ODDLPRICE", 7, 8, &oddlprice_fn, false, false},
    {"ODDLYIELD", 7, 8, &oddlyield_fn, false, false},
};

}  // namespace

void register_(Registry& reg) {
    for (const FuncSpec& row : ROWS)
        if (row.func != nullptr) reg.insert(row);
}

Num arg_num(const EvalContext& ctx, const FuncArg& arg) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
    return coerce::coerce_number(v, ctx.date1904);
}

Num arg_num_typed(const EvalContext& ctx, const FuncArg& arg) {
    TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
    if (v.is_bool()) return fail(CalcError::Value);
    return coerce::coerce_number(v, ctx.date1904);
}

std::expected<std::vector<double>, CalcError> collect_values(const EvalContext& ctx, std::span<const FuncArg> args) {
    std::vector<double> out;
    for (const FuncArg& arg : args) {
        TAVRO_ASSIGN_OR_RETURN(CalcValue v, arg.value(ctx));
        if (v.is_array()) {
            for (const CalcValue& e : v.as_array().cells()) {
                if (e.is_number()) out.push_back(e.as_number());
                else if (e.is_error()) return fail(e.as_error());
            }
            continue;
        }
        TAVRO_ASSIGN_OR_RETURN(double x, coerce::coerce_number(v, ctx.date1904));
        out.push_back(x);
    }
    return out;
}

Num opt_num(const EvalContext& ctx, std::span<const FuncArg> args, std::size_t i, double dflt) {
    if (i >= args.size()) return dflt;
    return arg_num(ctx, args[i]);
}

std::expected<int, CalcError> type_flag(double t) {
    const double w = std::trunc(t);
    if (w != 0 && w != 1) return fail(CalcError::Num);
    return static_cast<int>(w);
}

std::expected<int, CalcError> frequency_of(double f) {
    const double w = std::trunc(f);
    if (w != 1 && w != 2 && w != 4) return fail(CalcError::Num);
    return static_cast<int>(w);
}

std::expected<int, CalcError> basis_of(double b) {
    const double w = std::trunc(b);
    if (!(w >= 0 && w <= 4)) return fail(CalcError::Num);
    return static_cast<int>(w);
}

}  // namespace tavro::turbo::calc::functions::financial
