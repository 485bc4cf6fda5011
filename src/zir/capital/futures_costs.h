#pragma once
// Futures trading costs for a backtest: before a script runs on a universe
// that holds futures, settle the commission per contract it is charged,
// from the caller's explicit figure, the script's own commission settings,
// or the broker's current commission estimates carried by the margin
// previews. A settled commission is appended to the script as
//
//   // Resolved futures commission: per contract per order side
//   SetOption("CommissionMode", 3);
//   SetOption("CommissionAmount", <c>);
//
// (mode 3 charges per unit traded, so per contract on each order side), and
// the trading-cost summary says where the figure came from.
//
// JSON form of the summary (record codec): "source" first; the other keys
// only when a commission is settled, in declared order.
//
// Errors: prepare and with_commission throw InterpreterError (Runtime) with
// the texts in futures_costs.cpp; a script that does not parse throws the
// strategy doctor's own ZirError.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "zir/capital/futures_collateral.h"
#include "zir/capital/instrument.h"

namespace zir::futures_costs {

struct CommissionEstimateEntry {
  std::string ticker;  // display text
  FuturesCommissionEstimate estimate;

  QUENLOR_RECORD(CommissionEstimateEntry, QUENLOR_FIELD(ticker, "ticker"), QUENLOR_FIELD(estimate, "estimate"))
  bool operator==(const CommissionEstimateEntry&) const = default;
};

struct TradingCosts {
  // "explicit_per_contract" or "broker_estimate" when settled; else
  // "explicit_bps", "script_or_default", "unresolved_contract" or
  // "explicit_script".
  std::string source;
  std::optional<std::int64_t> commission_mode;  // 3
  std::optional<double> commission_per_contract;
  std::optional<std::string> unit;
  std::optional<std::string> selection;
  std::optional<std::vector<CommissionEstimateEntry>> estimates;
  std::optional<bool> zero_commission;
  std::optional<std::string> slippage;
  std::optional<std::string> assumption;

  QUENLOR_RECORD(TradingCosts,
                 QUENLOR_FIELD(source, "source"),
                 QUENLOR_FIELD(commission_mode, "commission_mode"),
                 QUENLOR_FIELD(commission_per_contract, "commission_per_contract"),
                 QUENLOR_FIELD(unit, "unit"),
                 QUENLOR_FIELD(selection, "selection"),
                 QUENLOR_FIELD(estimates, "estimates"),
                 QUENLOR_FIELD(zero_commission, "zero_commission"),
                 QUENLOR_FIELD(slippage, "slippage"),
                 QUENLOR_FIELD(assumption, "assumption"))
  bool operator==(const TradingCosts&) const = default;
};

struct FuturesCostPlan {
  std::optional<double> commission_per_contract;  // absent: the script's own (or default) costs
  std::string script;                             // the script to run
  TradingCosts trading_costs;
  bool operator==(const FuturesCostPlan&) const = default;
};

// Settles the costs of running `script` on `universe` (tickers in order).
// `commission_per_contract` is the caller's explicit figure;
// `bps_costs` says the validation settings give commission_bps or
// slippage_bps. Only the policy's snapshots are read. `reference` answers
// point values (the default reference when null).
FuturesCostPlan prepare(std::string_view script, std::span<const Ticker> universe,
                        const FuturesCollateralPolicy& policy, std::optional<double> commission_per_contract,
                        bool bps_costs, std::shared_ptr<const InstrumentReference> reference = nullptr);

// The plan with commission `c` settled from `source`.
FuturesCostPlan with_commission(std::string_view script, std::string source,
                                std::vector<CommissionEstimateEntry> estimates, double c);

}  // namespace zir::futures_costs
