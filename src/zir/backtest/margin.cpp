#include "zir/backtest/margin.h"

namespace zir {

double calc_required_margin(const Instrument& instrument, bool is_long, double units, double price,
                            const CollateralTerms& terms) {
  return units * terms.per_unit(instrument, is_long, price);
}

double equity_margin(const Instrument& instrument, bool is_long, double units, double price,
                     const CollateralTerms& terms) {
  double cost = units * terms.per_unit(instrument, is_long, price);
  if (!is_long && instrument.stock_like()) cost -= units * price;
  return cost;
}

double calc_margin_used(const Book& book, const std::vector<Instrument>& instruments) {
  double used = 0;
  for (const TradeKey key : book.open_trades) {
    const Trade& trade = book.trade(key);
    used += trade.margin_deposit;
    if (!trade.is_long && key.ticker < instruments.size() && instruments[key.ticker].stock_like()) {
      used -= trade.entry_price * static_cast<double>(trade.shares);
    }
  }
  return used;
}

}  // namespace zir
