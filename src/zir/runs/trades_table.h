#pragma once
// The trade list of a finished portfolio backtest: one row per closed trade
// of the "*Backtester" in the interpreter's context, earliest entry first.
// Trades entered at the same time keep a fixed order: by ticker index (the
// order of the run's tickers), then in the order the ticker's trades were
// opened, so the same run always gives the same rows.
//
// A row's JSON form has exactly these keys in this order: "Symbol", "Trade"
// ("Long"/"Short"), "Date", "Ex. date" (RFC 3339 with "+00:00"), "Price",
// "Ex. Price", "%chg", "Profit", "%Profit", "Shares", "%MAE", "%MFE",
// "#bars", "Leverage", "Open". Numbers as computed; NaN and infinities null.
//
// "Open" marks, when the option "__keep_open_positions" is true, the trades
// that end at the last bar (positions the run would have kept open).
//
// Errors are values: "Backtester object not found", "Expected *Backtester
// object", "Point value not specified for futures contract", "Invalid ticker
// type", and the excursion's errors, each converted without a location; no
// partial list. The backtester's lock is held throughout: never call this
// while holding it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/outcome.h"
#include "zir/market/utc_time.h"

namespace zir {

struct TradeRow {
  std::string symbol;
  bool is_long = true;
  UtcDateTime entry_time{};
  UtcDateTime exit_time{};
  double entry_price = 0;
  double exit_price = 0;
  double change_percent = 0;  // the price change in the trade's favour
  double profit = 0;
  double profit_percent = 0;
  std::uint64_t shares = 0;
  double mae_percent = 0;
  double mfe_percent = 0;
  std::uint64_t bars = 0;
  double leverage = 1;
  bool open = false;
};

Outcome<std::vector<TradeRow>> get_trades_table_rows(ZirInterpreter& interpreter);
// The same for a caller that holds the bar times of the context's current
// data already (context.data().get_dates()), which the excursions read.
Outcome<std::vector<TradeRow>> get_trades_table_rows(ZirInterpreter& interpreter,
                                                     const std::vector<UtcDateTime>& bar_dates);

// The rows as one JSON array, or that array appended to `out`.
std::string trade_rows_json(std::span<const TradeRow> rows);
void append_trade_rows_json(std::string& out, std::span<const TradeRow> rows);

}  // namespace zir
