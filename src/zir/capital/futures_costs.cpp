/*
 * Settles what a futures backtest pays per contract and returns the script to run together with a
 * record of where the figure came from. prepare works through the sources in order: the caller's
 * figure, then the cases that leave the costs alone, then the doctor's findings on the script's
 * own settings, and last the broker estimates in the policy's snapshots. A settled figure goes
 * through with_commission, which appends the option calls to a copy of the script. The other
 * successful outcomes go through unchanged, which copies the script as it stands and fills in just
 * the source.
 */
#include "zir/capital/futures_costs.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "common/float_text.h"
#include "zir/doctor/doctor.h"
#include "zir/error/interpreter_error.h"

namespace zir::futures_costs {
namespace futures_costs_detail {

constexpr const char* kFuturesOnly =
    "Per-contract futures commission requires a futures-only universe; use explicit script or basis-point costs for "
    "mixed portfolios";
constexpr double kCommissionBound = 1e100;  // keeps the written number short

// Leaves commission_per_contract and the optional summary fields absent, which is how a caller can
// tell that no commission was settled.
FuturesCostPlan unchanged(std::string_view script, std::string source) {
  FuturesCostPlan plan;
  plan.script = std::string(script);
  plan.trading_costs.source = std::move(source);
  return plan;
}

bool is_futures(const Ticker& ticker) { return instrument_kind(ticker) == InstrumentKind::Futures; }

}  // namespace futures_costs_detail

namespace fcd = futures_costs_detail;

FuturesCostPlan with_commission(std::string_view script, std::string source,
                                std::vector<CommissionEstimateEntry> estimates, double c) {
  // prepare tests only the caller's figure, so a broker estimate that is infinite or too large is
  // stopped here.
  if (!std::isfinite(c) || c < 0 || c >= fcd::kCommissionBound)
    throw InterpreterError::runtime("commission_per_contract must be finite and nonnegative");
  if (c == 0) c = 0.0;  // -0 is written as 0
  FuturesCostPlan plan;
  plan.commission_per_contract = c;
  plan.script = std::string(script);
  // The leading newline keeps the appended text off the script's last line, which may lack a line
  // end or finish in a // comment.
  plan.script += "\n// Resolved futures commission: per contract per order side\n";
  plan.script += "SetOption(\"CommissionMode\", 3);\n";
  plan.script += "SetOption(\"CommissionAmount\", ";
  quenlor::append_plain_float_text(plan.script, c);
  plan.script += ");\n";
  TradingCosts& costs = plan.trading_costs;
  costs.source = std::move(source);
  // Mode and amount repeat what was just written into the script; change them together, or the
  // summary would describe a different charge from the one the script sets.
  costs.commission_mode = 3;
  costs.commission_per_contract = c;
  costs.unit = "contract currency per contract per order side";
  costs.selection = "uniform maximum of valid BUY/SELL estimates when sourced from broker";
  costs.estimates = std::move(estimates);
  costs.zero_commission = c == 0;
  costs.slippage = "not modeled by this per-contract commission assumption";
  costs.assumption =
      "Current estimated commission when broker-sourced; not a historical execution bill or a guarantee of "
      "fees/slippage.";
  return plan;
}

FuturesCostPlan prepare(std::string_view script, std::span<const Ticker> universe,
                        const FuturesCollateralPolicy& policy, std::optional<double> commission_per_contract,
                        bool bps_costs, std::shared_ptr<const InstrumentReference> reference) {
  // all_of holds for an empty range, hence the separate test: an explicit commission on an empty
  // universe is refused.
  const bool futures_only = !universe.empty() && std::all_of(universe.begin(), universe.end(), fcd::is_futures);
  if (commission_per_contract) {
    if (!futures_only) throw InterpreterError::runtime(fcd::kFuturesOnly);
    const double c = *commission_per_contract;
    // with_commission tests this again, but doing it here reports a bad figure ahead of a conflict
    // with the basis-point costs.
    if (!std::isfinite(c) || c < 0 || c >= fcd::kCommissionBound)
      throw InterpreterError::runtime("commission_per_contract must be finite and nonnegative");
    if (bps_costs) {
      throw InterpreterError::runtime(
          "commission_per_contract cannot be combined with validation commission_bps/slippage_bps; select one cost "
          "model");
    }
    return with_commission(script, "explicit_per_contract", {}, c);
  }

  std::vector<Ticker> futures;
  for (const Ticker& ticker : universe) {
    if (fcd::is_futures(ticker)) futures.push_back(ticker);
  }
  if (futures.empty() || bps_costs) return fcd::unchanged(script, bps_costs ? "explicit_bps" : "script_or_default");
  if (!reference) reference = default_instrument_reference();
  // One contract without a point value leaves the whole universe unsettled, and the script is then
  // not parsed at all.
  for (const Ticker& ticker : futures) {
    if (!reference->point_value(ticker)) return fcd::unchanged(script, "unresolved_contract");
  }

  doctor::DoctorOptions options;
  options.check_missing_backtest_config = true;
  doctor::DoctorResult result = doctor::run_doctor(script, "Futures costs", options);
  if (ZirError* error = std::get_if<ZirError>(&result)) throw std::move(*error);
  const doctor::DoctorReport& report = std::get<doctor::DoctorReport>(result);
  bool missing = false;
  for (const doctor::DoctorFinding& finding : report.findings) {
    if (finding.rule == "config.commission.incomplete") {
      throw InterpreterError::runtime(
          "Incomplete futures commission configuration: set both CommissionMode and CommissionAmount, or supply "
          "commission_per_contract");
    }
    // Only noted, not acted on, so that an incomplete finding further down the list still throws.
    if (finding.rule == "config.commission.missing") missing = true;
  }
  if (!missing) return fcd::unchanged(script, "explicit_script");

  // The broker's estimates must cover every contract of a futures-only universe.
  if (!futures_only) throw InterpreterError::runtime(fcd::kFuturesOnly);
  std::vector<CommissionEstimateEntry> estimates;
  double c = 0;
  for (const Ticker& ticker : futures) {
    const std::string symbol = ticker.to_string();
    const auto snapshot = policy.snapshots.find(symbol);
    if (snapshot == policy.snapshots.end() || !snapshot->second.commission_estimate) {
      throw InterpreterError::runtime(
          "Futures trading costs are unspecified for " + symbol +
          ", and no usable broker commission estimate is available. Supply commission_per_contract in the contract "
          "currency (per contract per order side), or explicit SetOption(\"CommissionMode\", "
          "...)/SetOption(\"CommissionAmount\", ...). Use an explicit zero only for an intentional cost-free "
          "diagnostic run.");
    }
    const FuturesCommissionEstimate& estimate = *snapshot->second.commission_estimate;
    // One rate is charged for all contracts on both sides, so the highest estimate is taken: 2.10
    // long and 2.25 short on one contract with 0.85 on another settle at 2.25.
    c = std::fmax(c, std::fmax(estimate.long_per_contract, estimate.short_per_contract));
    estimates.push_back({symbol, estimate});
  }
  return with_commission(script, "broker_estimate", std::move(estimates), c);
}

}  // namespace zir::futures_costs
