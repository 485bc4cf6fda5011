/*
 * Scales the per-unit collateral rule to whole positions and sums what open trades hold.
 */
#include "zir/backtest/margin.h"

namespace zir {

double calc_required_margin(const Instrument& instrument, bool is_long, double units, double price,
                            const CollateralTerms& terms) {
  return units * terms.per_unit(instrument, is_long, price);
}

double equity_margin(const Instrument& instrument, bool is_long, double units, double price,
                     const CollateralTerms& terms) {
  double cost = units * terms.per_unit(instrument, is_long, price);
  // At 10 units, price 50 and 100 per unit, 1000 less 500 leaves 500.
  if (!is_long && instrument.stock_like()) cost -= units * price;
  return cost;
}

double add_margin_used(double used, TradeKey key, const Trade& trade, const std::vector<Instrument>& instruments) {
  used += trade.margin_deposit;
  // A ticker beyond instruments keeps its full deposit.
  if (!trade.is_long && key.ticker < instruments.size() && instruments[key.ticker].stock_like()) {
    used -= trade.entry_price * static_cast<double>(trade.shares);
  }
  return used;
}

double calc_margin_used(const Book& book, const std::vector<Instrument>& instruments) {
  double used = 0;
  // Sharing add_margin_used lets worst_and_close_equity build the same sum during its own walk of
  // the book.
  for (const TradeKey key : book.open_trades) used = add_margin_used(used, key, book.trade(key), instruments);
  return used;
}

}  // namespace zir
