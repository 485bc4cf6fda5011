#pragma once
// The records of positions and signals that the backtester keeps and hands
// to scripts.
//
// Trade: one position in one ticker from entry to exit. The backtester keeps
// every trade of a run in its book (book.h), changes the open ones bar by bar
// and closes each at most once; statistics, stored series and trade tables
// read them afterwards. Scripts get copies.
//
// Signal: the script-visible copy of one TradeSignal of the backtester. A
// script may change its price, score, size, sizing method and status and
// write them back with sync_to_backtester.
//
// JSON and diagnostic forms come from the record codec (field names as keys
// in declared order; times as RFC 3339 text; enumerations as their names).
//
// Errors: the operations taking a context throw InterpreterError with the
// texts at each declaration; construction never fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/codec/record.h"
#include "zir/backtest/signal_records.h"
#include "zir/capital/instrument.h"
#include "zir/market/market_codecs.h"
#include "zir/records/records_json.h"

namespace zir {

class ZirContext;

// A metric a script added to a trade: its value and the decimals to show.
struct CustomMetric {
  double value = 0;
  std::int32_t decimals = 2;

  QUENLOR_RECORD(CustomMetric, QUENLOR_FIELD(value, "value"), QUENLOR_FIELD(decimals, "decimals"))
  bool operator==(const CustomMetric&) const = default;
};

// One fill of a trade: entries, scale-ins and scale-outs, the exit.
struct TradeFill {
  UtcDateTime time{};
  std::int64_t units = 0;  // positive adds to the position, negative takes from it
  double price = 0;
  double commission = 0;

  QUENLOR_RECORD(TradeFill,
                 QUENLOR_FIELD(time, "time"),
                 QUENLOR_FIELD(units, "units"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(commission, "commission"))
  bool operator==(const TradeFill&) const = default;
};

struct Trade {
  // What every bar reads of an open trade (its bar count, side, units, loan
  // and interest) comes first, so that it shares one or two cache lines.
  std::size_t ticker_id = 0;  // index of the ticker in the backtester's list
  bool is_long = true;
  bool is_open = true;
  std::uint64_t shares = 0;  // units held now
  std::uint64_t bars_in_trade = 0;
  double margin_loan = 0;  // money borrowed to open it
  double accrued_margin_interest = 0;
  double entry_price = 0;
  std::unordered_map<std::string, CustomMetric> custom_metrics;
  std::vector<TradeFill> trade_details;  // in time order
  double commission = 0;               // all charged so far, the exit's included
  double commission_exclude_exit = 0;  // without the final exit's
  std::string symbol;
  UtcDateTime entry_datetime{};
  double entry_fx_rate = 1;
  double realized_pnl = 0;  // realised by partial scale-outs
  std::uint64_t entered_shares = 0;
  double entered_cost = 0;
  UtcDateTime exit_datetime{};  // the entry time until the trade closes
  double exit_fx_rate = 1;
  double exit_price = 0;
  std::optional<ExitReason> exit_reason;
  double margin_deposit = 0;  // collateral posted
  double margin_interest_paid = 0;
  double short_borrow_paid = 0;
  double point_value = 1;  // currency value of one price point per unit
  double round_lot_size = 0;
  double score = 0;
  double tick_size = 0;

  // A new open trade of `units` at the signal's price, entered at `time`.
  // The margin loan is what the entry costs beyond `cash` (the balance at
  // entry, short-sale proceeds of a stock-like instrument included): the
  // commission plus the price of the units for a stock-like long, plus the
  // required margin for anything else, less `cash`, at least 0. The point
  // value is the instrument's (1 when it has none), the tick size its tick
  // at the entry price (0 when it has none).
  static Trade open(std::size_t ticker_index, const Instrument& instrument, const TradeSignal& signal,
                    std::uint64_t units, UtcDateTime time, std::optional<ExitReason> exit_reason, double cash,
                    double required_margin, double commission);
  // open() made in place: `trade`, a trade as default-constructed, becomes
  // that trade.
  static void open_in_place(Trade& trade, std::size_t ticker_index, const Instrument& instrument,
                            const TradeSignal& signal, std::uint64_t units, UtcDateTime time,
                            std::optional<ExitReason> exit_reason, double cash, double required_margin,
                            double commission);

  // The largest move against (MAE, at most 0) and with (MFE, at least 0) the
  // trade over its bars, in percent of the entry price: from the first bar
  // at or after the entry to the last bar at or before the exit, or to
  // `current_bar` (included) while the trade is open. Lows and highs of
  // ticker `ticker_id` of the context's bars; the context's range errors pass
  // through.
  double get_mae(const ZirContext& context, std::size_t current_bar) const;
  double get_mfe(const ZirContext& context, std::size_t current_bar) const;

  // The ticker's "O", "H", "L" or "C" at a bar; any other field text is the
  // TypeError "Invalid field" (after the context's own checks).
  double get_price(const ZirContext& context, std::size_t bar, std::string_view field) const;

  QUENLOR_RECORD(Trade,
                 QUENLOR_FIELD(ticker_id, "ticker_id"),
                 QUENLOR_FIELD(custom_metrics, "custom_metrics"),
                 QUENLOR_FIELD(trade_details, "trade_details"),
                 QUENLOR_FIELD(commission, "commission"),
                 QUENLOR_FIELD(commission_exclude_exit, "commission_exclude_exit"),
                 QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(bars_in_trade, "bars_in_trade"),
                 QUENLOR_FIELD(entry_datetime, "entry_datetime"),
                 QUENLOR_FIELD(entry_fx_rate, "entry_fx_rate"),
                 QUENLOR_FIELD(entry_price, "entry_price"),
                 QUENLOR_FIELD(realized_pnl, "realized_pnl"),
                 QUENLOR_FIELD(entered_shares, "entered_shares"),
                 QUENLOR_FIELD(entered_cost, "entered_cost"),
                 QUENLOR_FIELD(exit_datetime, "exit_datetime"),
                 QUENLOR_FIELD(exit_fx_rate, "exit_fx_rate"),
                 QUENLOR_FIELD(exit_price, "exit_price"),
                 QUENLOR_FIELD(exit_reason, "exit_reason"),
                 QUENLOR_FIELD(is_long, "is_long"),
                 QUENLOR_FIELD(is_open, "is_open"),
                 QUENLOR_FIELD(margin_deposit, "margin_deposit"),
                 QUENLOR_FIELD(margin_loan, "margin_loan"),
                 QUENLOR_FIELD(accrued_margin_interest, "accrued_margin_interest"),
                 QUENLOR_FIELD(margin_interest_paid, "margin_interest_paid"),
                 QUENLOR_FIELD(short_borrow_paid, "short_borrow_paid"),
                 QUENLOR_FIELD(point_value, "point_value"),
                 QUENLOR_FIELD(round_lot_size, "round_lot_size"),
                 QUENLOR_FIELD(score, "score"),
                 QUENLOR_FIELD(shares, "shares"),
                 QUENLOR_FIELD(tick_size, "tick_size"))
  bool operator==(const Trade&) const = default;
};

// Trades of a trade table: (ticker index, trade), sorted stably by entry
// time, so trades entered together keep the order they were gathered in.
void order_by_entry(std::vector<std::pair<std::size_t, Trade>>& trades);

struct Signal {
  std::size_t ticker_id = 0;
  UtcDateTime signal_datetime{};  // the key of the signal in its ticker's map
  bool is_long = true;
  SignalStatus status = SignalStatus::Pending;
  double margin_deposit = 0;
  double point_value = 0;
  double position_score = 0;
  double position_size = 0;
  std::uint8_t position_size_method = 0;
  double price = 0;
  ExitReason reason = ExitReason::RegularExit;
  std::uint64_t round_lot_size = 1;
  double tick_size = 0;
  std::string symbol;
  SignalType signal_type = SignalType::Buy;

  // The script's copy of a backtester signal of ticker `ticker_index`.
  static Signal from_trade_signal(std::size_t ticker_index, const Instrument& instrument, const TradeSignal& signal);

  // Writes price, score, size, sizing method and status back into the
  // backtester's signal at (ticker_id, signal_datetime), through the
  // "*Backtester" object of the context. Throws TypeError "Backtester object
  // is not found", TypeError "Expected *Backtester object", Runtime "Ticker
  // signals not found", Runtime "Trade signal not found"; nothing is written
  // then.
  void sync_to_backtester(ZirContext& context) const;

  QUENLOR_RECORD(Signal,
                 QUENLOR_FIELD(ticker_id, "ticker_id"),
                 QUENLOR_FIELD(signal_datetime, "signal_datetime"),
                 QUENLOR_FIELD(is_long, "is_long"),
                 QUENLOR_FIELD(status, "status"),
                 QUENLOR_FIELD(margin_deposit, "margin_deposit"),
                 QUENLOR_FIELD(point_value, "point_value"),
                 QUENLOR_FIELD(position_score, "position_score"),
                 QUENLOR_FIELD(position_size, "position_size"),
                 QUENLOR_FIELD(position_size_method, "position_size_method"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(reason, "reason"),
                 QUENLOR_FIELD(round_lot_size, "round_lot_size"),
                 QUENLOR_FIELD(tick_size, "tick_size"),
                 QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(signal_type, "signal_type"))
  bool operator==(const Signal&) const = default;
};

}  // namespace zir
