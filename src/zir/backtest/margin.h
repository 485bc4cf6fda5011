#pragma once
// The collateral rules of the backtester's book: what a new position ties up
// and what the open positions hold. The per-unit rule is the capital
// library's required_margin_per_unit; these apply it to positions.
//
// Errors: those of required_margin_per_unit (futures_collateral.h), passed
// on unchanged.
#include <cstddef>
#include <vector>

#include "zir/backtest/book.h"
#include "zir/capital/futures_collateral.h"
#include "zir/capital/instrument.h"

namespace zir {

// The run's collateral settings.
struct CollateralTerms {
  double account_margin = 100;
  double short_margin = 200;
  double margin_deposit = 0;
  const FuturesCollateralPolicy* policy = nullptr;  // null: no futures policy

  // Only futures have a basis; anything else is priced without one.
  FuturesCollateralBasis basis_for(const Instrument& instrument) const {
    return policy != nullptr && instrument.is_futures() ? policy->basis_for(instrument.symbol)
                                                        : FuturesCollateralBasis{};
  }
  double per_unit(const Instrument& instrument, bool is_long, double price) const {
    return required_margin_per_unit(instrument, is_long, basis_for(instrument), price, account_margin, short_margin,
                                    margin_deposit);
  }
};

// Collateral of `units` new units at `price`.
double calc_required_margin(const Instrument& instrument, bool is_long, double units, double price,
                            const CollateralTerms& terms);

// The cash a new position ties up: its collateral, less the sale proceeds of
// a stock-like short (they pay for that part).
double equity_margin(const Instrument& instrument, bool is_long, double units, double price,
                     const CollateralTerms& terms);

// Collateral held by the open trades: their margin deposits, a stock-like
// short's less its proceeds at entry. `instruments` is indexed by ticker.
double calc_margin_used(const Book& book, const std::vector<Instrument>& instruments);
// `used` with one more open trade's part added, as calc_margin_used adds it.
double add_margin_used(double used, TradeKey key, const Trade& trade, const std::vector<Instrument>& instruments);

}  // namespace zir
