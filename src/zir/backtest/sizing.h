#pragma once
// Position sizing: how many units (shares, options, futures contracts) an
// entry, scale-in or scale-out trades.
//
//   method                    units before multiplier and rounding
//   0 spsNoChange             0
//   1 spsValue                size / unit cost
//   2 spsPercentOfEquity      base equity x |size| / 100 / unit cost
//   3 spsPercentOfPosition    units held x size / 100 (scale-ins and scale-outs only)
//   4 spsShares               size
//
// The unit cost is the signal's price, or for a futures contract the
// collateral of one contract. Methods 1, 2 and 4 are multiplied by the
// run's position-size multiplier; every result is rounded down, then down to
// whole board lots. A stock-like entry (Buy, Short, Rotational) sized by
// percent of equity is then cut to the most whole lots the account can pay
// for: collateral plus commission (less a short's proceeds) within the
// equity not already held as margin, and within the cash on hand for a long
// in a cash account (AccountMargin 100).
//
// The result is a whole number as a double; it may be 0, negative or (from
// outlandish inputs) not finite, which the caller turns away.
//
// Errors: Runtime "Invalid position size method" (above 4),
// "spsPercentOfPosition can only be used with scale in/out signals", and the
// errors of the collateral and commission rules, passed on unchanged.
#include <cstddef>

#include "zir/backtest/commission.h"
#include "zir/backtest/margin.h"
#include "zir/backtest/signal_records.h"
#include "zir/capital/instrument.h"

namespace zir {

// What sizing reads of the account; the backtester answers from its state.
class SizingAccount {
 public:
  virtual ~SizingAccount() = default;
  virtual double equity() const = 0;
  // The equity percent-of-equity sizing starts from (the current equity, or
  // the previous bar's when the run asks for it).
  virtual double base_equity() const = 0;
  virtual double cash() const = 0;
  virtual double margin_used() const = 0;
  virtual double units_held(std::size_t ticker_index) const = 0;
};

struct SizingRules {
  double position_size_multiplier = 1;
  CollateralTerms collateral;
  const CommissionModel* commission = nullptr;
};

double calc_trade_shares(std::size_t ticker_index, const Instrument& instrument, const TradeSignal& signal,
                         const SizingRules& rules, const SizingAccount& account);

// A unit count rounded down, then down to the instrument's whole board lots.
double whole_lots(double units, const Instrument& instrument);

}  // namespace zir
