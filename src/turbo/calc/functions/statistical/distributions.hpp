#pragma once
// The statistical family's scalar distribution functions: GAMMA and GAMMALN, the continuous
// distributions, the chi-squared, F and t distributions, the inverse distributions and the
// confidence intervals.
//
// Every argument is read as a number, left to right (a blank cell and an omitted argument are
// 0, TRUE 1, text must spell a number, an area fails with #VALUE!); the first failure is the
// result and later arguments are not read. Parameter tests follow; a failed test and a result
// that is not a finite number give #NUM!. A cumulative flag means the distribution function
// when its number is not 0 and the density otherwise.
#include <span>

#include "turbo/calc/functions/args.hpp"
#include "turbo/calc/functions/functions.hpp"
#include "turbo/calc/functions/statistical/statistical.hpp"  // finite_number

namespace tavro::turbo::calc::functions::statistical {

// ---- reading helpers shared by the scalar statistical functions ----

// The numbers of the first out.size() arguments, read left to right.
std::expected<void, CalcError> read_numbers(const EvalContext& ctx, std::span<const FuncArg> args,
                                            std::span<double> out);

// ---- gamma function ----
CalcResult gamma_fn(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult gammaln_fn(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- continuous distributions ----
CalcResult norm_dist(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult norm_s_dist(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult normsdist_legacy(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult phi(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult gauss(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult lognorm_dist(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult lognormdist_legacy(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult expon_dist(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult gamma_dist(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult weibull_dist(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult beta_dist(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult betadist_legacy(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult fisher(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult fisherinv(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- chi-squared, F and t distributions ----
CalcResult chisq_dist(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult chisq_dist_rt(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_dist(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_dist_rt(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult t_dist(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult t_dist_2t(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult t_dist_rt(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult tdist_legacy(const EvalContext& ctx, std::span<const FuncArg> args);

// ---- inverse distributions and confidence intervals ----
CalcResult norm_s_inv_fn(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult norm_inv(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult lognorm_inv(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult gamma_inv(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult beta_inv(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult chisq_inv(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult chisq_inv_rt(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_inv(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult f_inv_rt(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult t_inv(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult t_inv_2t(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult confidence_norm(const EvalContext& ctx, std::span<const FuncArg> args);
CalcResult confidence_t(const EvalContext& ctx, std::span<const FuncArg> args);

}  // namespace tavro::turbo::calc::functions::statistical
