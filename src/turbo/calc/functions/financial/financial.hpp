#pragma once
// The financial functions: annuities and interest conversions, the rate solver with the cash-flow
// functions, depreciation, day-count bases with coupon dates, bonds and discount securities, and
// odd-period bonds.
//
// Every member returns a Number or an error. Arguments are read left to right and the first
// failed reading is the result; an argument left empty reads as 0 (a default applies only past
// the end of the list); a non-finite result is #NUM!. No member walks more than a fixed number
// of steps, whatever its arguments.
#include <span>

#include "turbo/calc/functions/args.hpp"
#include "turbo/calc/functions/functions.hpp"

namespace tavro::turbo::calc::functions::financial {

#define TAVRO_FIN_FN(name) CalcResult name(const EvalContext& ctx, std::span<const FuncArg> args);
TAVRO_FIN_FN(pv_fn)
TAVRO_FIN_FN(fv_fn)
TAVRO_FIN_FN(pmt_fn)
TAVRO_FIN_FN(ipmt_fn)
TAVRO_FIN_FN(ppmt_fn)
TAVRO_FIN_FN(nper_fn)
TAVRO_FIN_FN(rate_fn)
TAVRO_FIN_FN(cumipmt_fn)
TAVRO_FIN_FN(cumprinc_fn)
TAVRO_FIN_FN(fvschedule_fn)
TAVRO_FIN_FN(npv_fn)
TAVRO_FIN_FN(irr_fn)
TAVRO_FIN_FN(mirr_fn)
TAVRO_FIN_FN(xnpv_fn)
TAVRO_FIN_FN(xirr_fn)
TAVRO_FIN_FN(rri_fn)
TAVRO_FIN_FN(pduration_fn)
TAVRO_FIN_FN(ispmt_fn)
TAVRO_FIN_FN(sln_fn)
TAVRO_FIN_FN(syd_fn)
TAVRO_FIN_FN(db_fn)
TAVRO_FIN_FN(ddb_fn)
TAVRO_FIN_FN(vdb_fn)
TAVRO_FIN_FN(effect_fn)
TAVRO_FIN_FN(nominal_fn)
TAVRO_FIN_FN(dollarde_fn)
TAVRO_FIN_FN(dollarfr_fn)
TAVRO_FIN_FN(disc_fn)
TAVRO_FIN_FN(intrate_fn)
TAVRO_FIN_FN(received_fn)
TAVRO_FIN_FN(pricedisc_fn)
TAVRO_FIN_FN(yielddisc_fn)
TAVRO_FIN_FN(tbillprice_fn)
TAVRO_FIN_FN(tbillyield_fn)
TAVRO_FIN_FN(t_bill_eq_fn)
TAVRO_FIN_FN(coupdays_fn)
TAVRO_FIN_FN(coupdaybs_fn)
TAVRO_FIN_FN(coupdaysnc_fn)
TAVRO_FIN_FN(coupnum_fn)
TAVRO_FIN_FN(coupncd_fn)
TAVRO_FIN_FN(couppcd_fn)
TAVRO_FIN_FN(accrint_fn)
TAVRO_FIN_FN(accrintm_fn)
TAVRO_FIN_FN(duration_fn)
TAVRO_FIN_FN(mduration_fn)
TAVRO_FIN_FN(price_fn)
TAVRO_FIN_FN(yield_fn)
TAVRO_FIN_FN(amorlinc_fn)
TAVRO_FIN_FN(pricemat_fn)
TAVRO_FIN_FN(yieldmat_fn)
TAVRO_FIN_FN(oddfprice_fn)
TAVRO_FIN_FN(oddfyield_fn)
TAVRO_FIN_FN(oddlprice_fn)
TAVRO_FIN_FN(oddlyield_fn)
#undef TAVRO_FIN_FN

}  // namespace tavro::turbo::calc::functions::financial
