/*
 * Creates trade records from filled signals and answers questions about them from market data.
 * Opening a trade fixes its entry price, cost, margin and loan; the excursion methods later scan
 * the bars it was held and compare their extreme with that entry price. The rest reads single
 * prices, orders trades by entry and copies a trade signal into a Signal record. Array failures
 * while reading prices are rethrown as InterpreterError.
 */
#include "zir/backtest/trade.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace trade_detail {

// The lowest low or highest high of the trade's bars.
double window_extreme(const Trade& trade, const ZirContext& context, std::size_t current_bar, bool lows) {
  // An open trade's exit time still equals its entry time, as set on opening, so its window is
  // bounded by the current bar instead.
  const Array window = trade.is_open
                           ? context.data().get_ticker_range_tensor(trade.ticker_id, lows ? "L" : "H", trade.entry_datetime,
                                                             std::nullopt, current_bar + 1)
                           : context.data().get_ticker_range_tensor(trade.ticker_id, lows ? "L" : "H", trade.entry_datetime,
                                                             trade.exit_datetime);
  std::vector<double> values;
  try {
    values = window.to_f64_vector();
  } catch (ArrayError& error) {
    throw InterpreterError(std::move(error));
  }
  // Starting from the infinities lets the first real price win. With no usable price the infinity
  // is returned, and the comparisons in get_mae and get_mfe then give 0.
  double extreme = lows ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  // fmin and fmax return the other operand when one is NaN, so bars without a price do not spoil
  // the result.
  for (const double value : values) extreme = lows ? std::fmin(extreme, value) : std::fmax(extreme, value);
  return extreme;
}

}  // namespace trade_detail

Trade Trade::open(std::size_t ticker_index, const Instrument& instrument, const TradeSignal& signal,
                  std::uint64_t units, UtcDateTime time, std::optional<ExitReason> exit_reason, double cash,
                  double required_margin, double commission) {
  Trade trade;
  open_in_place(trade, ticker_index, instrument, signal, units, time, exit_reason, cash, required_margin, commission);
  return trade;
}

// Expects a fresh Trade: the entry fill is appended, so fills already in the record would stay
// ahead of it.
void Trade::open_in_place(Trade& trade, std::size_t ticker_index, const Instrument& instrument,
                          const TradeSignal& signal, std::uint64_t units, UtcDateTime time,
                          std::optional<ExitReason> exit_reason, double cash, double required_margin,
                          double commission) {
  const double price = signal.price;
  const double count = static_cast<double>(units);
  trade.ticker_id = ticker_index;
  trade.trade_details.reserve(2);  // the entry and, in the end, the exit
  // The units are not negated for a short; the direction is held in `is_long`.
  trade.trade_details.push_back(TradeFill{time, static_cast<std::int64_t>(units), price, commission});
  trade.commission = commission;
  trade.commission_exclude_exit = commission;
  trade.symbol = instrument.symbol;
  trade.entry_datetime = time;
  // Stands in until the trade is closed; while `is_open` is true it says nothing about an exit.
  trade.exit_datetime = time;
  trade.entry_price = price;
  trade.entered_shares = units;
  trade.shares = units;
  trade.entered_cost = price * count;
  trade.exit_reason = exit_reason;
  trade.is_long = signal.is_long;
  trade.is_open = true;
  trade.score = signal.position_score;
  trade.margin_deposit = required_margin;
  // What the entry costs: a stock-like long pays for its units, everything
  // else posts its margin.
  const double basis = signal.is_long && instrument.stock_like() ? price * count : required_margin;
  // The part of the cost that cash does not cover. A stock-like long of 100 units at 50 with
  // commission 5 and cash 4000 borrows 5 + 5000 - 4000 = 1005; with cash 6000 the sum is negative
  // and the loan is 0.
  trade.margin_loan = std::max(commission + basis - cash, 0.0);
  trade.point_value = instrument.point_value.value_or(1.0);
  trade.tick_size = instrument.tick_size_at(price).value_or(0.0);
}

// A percentage of the entry price, 0 or below when that price is positive. A long from 50 with a
// low of 45 gives -10, and so does a short from 50 with a high of 55.
double Trade::get_mae(const ZirContext& context, std::size_t current_bar) const {
  if (is_long) {
    const double low = trade_detail::window_extreme(*this, context, current_bar, true);
    return low < entry_price ? (low - entry_price) / entry_price * 100 : 0.0;
  }
  const double high = trade_detail::window_extreme(*this, context, current_bar, false);
  return high > entry_price ? (entry_price - high) / entry_price * 100 : 0.0;
}

// The mirror of get_mae, 0 or above for a positive entry price: a long from 50 that reached 60
// gives 20, as does a short from 50 that fell to 40.
double Trade::get_mfe(const ZirContext& context, std::size_t current_bar) const {
  if (is_long) {
    const double high = trade_detail::window_extreme(*this, context, current_bar, false);
    return high > entry_price ? (high - entry_price) / entry_price * 100 : 0.0;
  }
  const double low = trade_detail::window_extreme(*this, context, current_bar, true);
  return low < entry_price ? (entry_price - low) / entry_price * 100 : 0.0;
}

double Trade::get_price(const ZirContext& context, std::size_t bar, std::string_view field) const {
  // Fetched before the field name is checked, so an error thrown by the fetch comes ahead of
  // "Invalid field".
  const Array value = context.data().get_ticker_tensor(ticker_id, field, bar);
  if (field != "O" && field != "H" && field != "L" && field != "C") {
    throw InterpreterError(InterpreterError::TypeError{"Invalid field"});
  }
  try {
    return value.scalar_f64();
  } catch (ArrayError& error) {
    throw InterpreterError(std::move(error));
  }
}

// The sort is stable, so trades entered at the same time keep their order, and each index travels
// with its trade.
void order_by_entry(std::vector<std::pair<std::size_t, Trade>>& trades) {
  std::stable_sort(trades.begin(), trades.end(),
                   [](const auto& a, const auto& b) { return a.second.entry_datetime < b.second.entry_datetime; });
}

Signal Signal::from_trade_signal(std::size_t ticker_index, const Instrument& instrument, const TradeSignal& signal) {
  Signal out;
  out.ticker_id = ticker_index;
  out.signal_datetime = signal.date;
  out.is_long = signal.is_long;
  out.status = signal.status;
  // The margin, point value, reason and lot size are fixed whatever the instrument holds; only the
  // tick size and symbol are taken from it.
  out.margin_deposit = 0;
  out.point_value = 0;
  out.position_score = signal.position_score;
  out.position_size = signal.position_size;
  out.position_size_method = signal.position_size_method;
  out.price = signal.price;
  out.reason = ExitReason::RegularExit;
  out.round_lot_size = 1;
  // The tick size can depend on the price, so it is looked up at the signal's own; 0 means the
  // instrument gave none.
  out.tick_size = instrument.tick_size_at(signal.price).value_or(0.0);
  out.symbol = instrument.symbol;
  out.signal_type = signal.signal_type;
  return out;
}

}  // namespace zir
