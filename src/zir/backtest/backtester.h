#pragma once
// Backtester: the portfolio simulator of one formula backtest.
//
// The model and its rules are kept apart. The model is the state of the
// run, grouped by what it describes: the settings read from the script's
// options, the tickers' signal sets and instrument facts, the per-bar
// candidate tables and prices built before the first bar, the book of
// trades, the account, and the per-bar series. The rules are separate pieces
// the settings choose: sizing (sizing.h), the commission model
// (commission.h), the collateral rule (margin.h over the capital library's
// required_margin_per_unit), the stop exit rules (stop_rules.h).
//
// Life of a run: construct from the context's options -> set_ticker_signals
// -> pre_process (checks the settings and instruments, fixes the date axis,
// builds the candidate tables and price arrays; may run again, rebuilding
// what it derives) -> one step per bar, in increasing order -> finishing.
// run_bars drives the bar steps: a step that fails is recorded and the
// series are carried over its bar, so one bad bar never ends the run.
//
// Errors: operations throw InterpreterError with the texts at each
// declaration; construction throws only the shared whole-number reader's
// error for a fractional or negative count option.
//
// Threads: a backtester is used by one thread at a time; as a script object
// it sits behind its SharedObject's lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zir/backtest/backtest_settings.h"
#include "zir/backtest/book.h"
#include "zir/backtest/commission.h"
#include "zir/backtest/corporate_actions.h"
#include "zir/backtest/margin.h"
#include "zir/backtest/sizing.h"
#include "zir/backtest/statistics_table.h"
#include "zir/backtest/ticker_signals.h"
#include "zir/capital/futures_collateral.h"
#include "zir/capital/instrument.h"
#include "zir/value/zir_object.h"

namespace zir {

class ZirContext;

// One entry candidate of a bar: ranked by the magnitude of its score.
struct EntryCandidate {
  std::size_t ticker = 0;
  double score = 0;
  bool is_long = true;
};

// The ticker indices of each bar's signals, by bar time (in bar order) and
// by bar index. A bar's full list is its other signals, then its ranked
// entry candidates, then its exits.
struct SignalTables {
  using ByTime = OrderedMap<UtcDateTime, std::vector<std::size_t>, BarTimeHash>;
  ByTime all_signals;
  ByTime ranked_signals;
  ByTime exits_signals;
  std::vector<std::vector<std::size_t>> all_signals_by_bar;
  std::vector<std::vector<std::size_t>> ranked_signals_by_bar;
  std::vector<std::vector<std::size_t>> exits_signals_by_bar;
};

// Every ticker's bars on the run's date axis (one entry per bar; a ticker
// without a bar there has NaN prices and mask 0).
struct BarData {
  std::shared_ptr<const std::vector<UtcDateTime>> dates_cache = std::make_shared<const std::vector<UtcDateTime>>();
  std::vector<std::vector<double>> price_open;
  std::vector<std::vector<double>> price_high;
  std::vector<std::vector<double>> price_low;
  std::vector<std::vector<double>> price_close;
  std::vector<std::vector<std::uint8_t>> mask_cache;  // 1 where the ticker has a bar
  // Per bar: (ticker index, action) to apply at that bar.
  std::vector<std::vector<std::pair<std::size_t, CorporateAction>>> corporate_actions_by_bar;

  const std::vector<UtcDateTime>& dates() const noexcept { return *dates_cache; }
};

struct Account {
  double initial_equity = 100000;
  double cash = 100000;
  double collateral = 0;  // cash set aside as deposits of open positions
  double equity = 100000;
  double margin_loan = 0;  // borrowed on margin
  std::optional<std::chrono::sys_days> last_interest_date;
  // The daily loss rule: the session day it tracks, the equity it started
  // with, whether entries are halted for the rest of it, and the zone in
  // which days are cut.
  std::optional<std::int64_t> daily_loss_session_key;
  double daily_loss_session_equity = 100000;
  bool daily_loss_halted = false;
  std::optional<std::string> daily_loss_tz;
};

// One start value, then one value per processed bar (bar b at position b+1);
// the per-ticker lists have one value per bar and no start value.
struct Series {
  std::vector<double> cash_array;
  std::vector<double> collateral_array;
  std::vector<double> borrowing_array;  // margin loan plus accrued margin interest
  std::vector<double> equity_array;
  std::vector<double> equity_worst_array;  // the bar's worst intrabar equity
  std::vector<std::vector<double>> per_ticker_equity;
  std::vector<std::vector<double>> per_ticker_market_value;
  std::vector<double> scratch_per_ticker_equity;
};

// Where a script's iteration over signals, open positions and closed trades
// stands: the position of the item given last (the "first" methods set the
// largest value, so that the next step wraps to 0).
struct ScriptCursors {
  std::uint64_t current_signal_idx = 0;
  std::uint64_t current_open_trade_idx = 0;
  std::uint64_t current_closed_trade_idx = 0;
};

// A candidate turned away for a reason the user should see.
struct SkippedFill {
  std::size_t ticker = 0;
  UtcDateTime bar_time{};
  std::string reason;
  bool operator==(const SkippedFill&) const = default;
};

// A bar whose step failed; the run went on with its series carried over.
struct FailedBar {
  std::size_t bar = 0;
  std::string error;
  bool operator==(const FailedBar&) const = default;
};

class Backtester final : public ZirObject {
 public:
  // Reads the settings from the context's options; everything else starts
  // empty, the account at the initial equity. `reference` answers instrument
  // facts (the default one when null).
  explicit Backtester(const ZirContext& context, std::shared_ptr<const InstrumentReference> reference = nullptr);

  // --- The model ------------------------------------------------------------
  BacktestSettings settings;
  FuturesCollateralPolicy futures_collateral;  // set by pre_process
  std::vector<TickerSignals> ticker_signals;    // a ticker's position is its index
  std::vector<Instrument> instruments;          // one per ticker
  SignalTables tables;
  BarData bars;
  Book book;
  Account account;
  Series series;
  ScriptCursors cursors;
  std::vector<std::pair<Capture, Capture>> opportunity_capture;  // per level: (long, short)
  Stats stats = Stats::create(0);
  Stats long_stats = Stats::create(1);
  Stats short_stats = Stats::create(2);
  std::vector<AppliedCorporateAction> applied_corporate_actions;
  std::vector<SkippedFill> skipped_fills;
  std::vector<FailedBar> failed_bars;

  // --- Set-up -----------------------------------------------------------------
  // Takes over the signal sets (the previous ones are dropped), resolves
  // their instruments and gives every ticker an empty last-exit entry.
  void set_ticker_signals(std::vector<TickerSignals> signals);

  // Before the first bar (see above), in this order: the settings checks
  // (BacktestSettings::validate); "CapitalCurrency", which must be a String
  // holding a three-letter code ("CapitalCurrency must be an ISO currency
  // code"), trimmed and upper-cased; the instruments' currencies, compared
  // upper-cased ("Currency unknown for {ticker}; use a currency-qualified
  // instrument" when a capital currency is set, "Mixed-currency backtests
  // require historical FX and are unsupported; run separate currency
  // books"); the futures collateral policy of the options, whose snapshots
  // must be in the run's currency ("Margin and strategy capital currencies
  // differ"); per ticker: "Leveraged rotation requires a consistent open or
  // close execution phase across entries and exits", "PositionSizeMultiplier
  // is supported only for stocks and ETFs", "Point value not specified for
  // futures contract: {ticker}", "Invalid point value for futures contract
  // {ticker}: {value}"; the date axis (the context's dates, strictly
  // increasing); the candidate tables; the prices and masks; the corporate
  // actions, with splits inferred from daily price gaps when the option
  // "InferSplitsFromPriceGaps" is true on unadjusted daily bars. Errors of
  // the context pass through. A failure leaves what the steps before it
  // wrote.
  void pre_process(const ZirContext& context);

  // --- Driving bars -------------------------------------------------------------
  using BarStep = std::function<void(ZirContext&, std::size_t bar)>;
  // Runs `step` for every bar of the context's current bars, in order. A
  // step that throws InterpreterError is recorded in failed_bars and its bar
  // carried over (carry_series_forward); other bars go on. Throws Runtime
  // "No current ticker selected" without bars, and the date conversion's
  // error.
  void run_bars(ZirContext& context, const BarStep& step);

  // Gives a failed bar its values: every series short of the bar gets the
  // current value (equity and cash: the last finite one) or repeats its last.
  void carry_series_forward(std::size_t bar);

  // Bars are processed once each, in increasing order, whoever hands them in
  // (the run driver or a script's custom backtest): throws Runtime "Bars must
  // be processed in increasing order: bar {bar} does not come after bar
  // {last}" otherwise.
  void enter_bar(std::size_t bar);
  std::optional<std::size_t> last_bar_entered() const noexcept { return last_bar_entered_; }

  // The whole units a fill of `count` trades, or nothing: a count not above
  // 0 is an ordinary skip; one that is not finite or above 2^53 (beyond
  // exact whole numbers) is recorded in skipped_fills with its reason.
  std::optional<std::uint64_t> accept_units(std::size_t ticker, UtcDateTime bar_time, double count);

  // --- Rules, as this run's settings choose them -----------------------------
  CollateralTerms collateral_terms() const;
  // The model of settings.commission_mode, built on first use and again by
  // pre_process; throws the commission rule's errors for a mode it has no
  // model for.
  const CommissionModel& commission_model() const;
  double calc_trade_shares(std::size_t ticker, const TradeSignal& signal) const;
  double calc_commission(std::size_t ticker, double units, double price) const;
  double calc_required_margin(std::size_t ticker, bool is_long, double units, double price) const;
  double equity_margin(std::size_t ticker, bool is_long, double units, double price) const;
  double calc_margin_used() const;

  // --- Script object ------------------------------------------------------------
  std::string debug_string() const override;
  Value get_property(const std::string& property) override;
  void set_property(ZirContext& context, const std::string& property, Value value) override;
  Value call_method(ZirContext& context, const std::string& method, std::vector<Value> arguments) override;
  // "*Backtester": the fixed key under which the run's backtester is filed.
  std::string name() const override { return "*Backtester"; }

 private:
  std::shared_ptr<const InstrumentReference> reference_;
  mutable std::shared_ptr<const CommissionModel> commission_;
  std::optional<std::size_t> last_bar_entered_;
};

// Ticker indices of the candidates in rank order: largest score magnitude
// first, ties in their given order. With separate ranking, long and short
// candidates are ranked apart and taken alternately, best long first; when
// one side runs out the other follows. NaN scores rank after all others.
std::vector<std::size_t> rank_signal_candidates(const std::vector<EntryCandidate>& candidates,
                                                bool separate_long_short_rank);

// The run's backtester in the context's object table, with its lock held
// for as long as this lives.
class LockedBacktester {
 public:
  // Throws TypeError "Backtester object is not found" and "Expected
  // *Backtester object".
  explicit LockedBacktester(ZirContext& context);
  Backtester& operator*() const noexcept { return *backtester_; }
  Backtester* operator->() const noexcept { return backtester_; }

 private:
  ObjectHandle handle_;
  std::optional<SharedObject::Guard> guard_;
  Backtester* backtester_ = nullptr;
};

}  // namespace zir
