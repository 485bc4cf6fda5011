/*
 * Rounds unit counts down to whole lots and runs the shared sizing template over a SizingAccount;
 * that template calls back into whole_lots.
 */
#include "zir/backtest/sizing.h"

#include <cmath>

#include "zir/backtest/sizing_units.h"

namespace zir {

double whole_lots(double units, const Instrument& instrument) {
  units = std::floor(units);
  // Lot sizes below 2 skip the division, zero included; with lots of 100, 250 units become 200,
  // but -250 become -300.
  if (instrument.lot_size >= 2) {
    const double lot = static_cast<double>(instrument.lot_size);
    units = std::floor(units / lot) * lot;
  }
  return units;
}

double calc_trade_shares(std::size_t ticker_index, const Instrument& instrument, const TradeSignal& signal,
                         const SizingRules& rules, const SizingAccount& account) {
  return sizing_detail::trade_units(ticker_index, instrument, signal, rules, account);
}

}  // namespace zir
