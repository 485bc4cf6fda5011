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
// what it derives) -> process_trade_signal for every bar, in increasing
// order -> post_process (closes what is open, measures opportunity capture)
// -> save_backtest_logs (the series for the script). backtest() does the
// middle three in one call. run_bars drives the bar steps: a step that fails
// is logged, recorded and the series are carried over its bar, so one bad
// bar never ends the run.
//
// One bar, in the regular modes (process_trade_signal reads as this list):
// interest and corporate actions; bars in trade; the daily-loss session;
// exits filled at the open; the maintenance check; worst-case equity and
// ruin; equity at the close and the daily-loss test; ranked entries (those
// filled at the open first); the maintenance check again; exits at the close;
// finalisation. Rotational mode replaces everything after interest and
// corporate actions (rotational.cpp). Where the pieces live:
//   bar_processing.cpp  the bar's steps, entries, scale-ins and scale-outs,
//                       closing a trade, prices, the script cursors
//   money_rules.cpp     equity, maintenance margin, ruin, the daily loss limit
//   rotational.cpp      the rotational bar
//   signal_tables.cpp   the per-bar candidate tables and their rebuild after
//                       the engine forced tickers flat
//   finalisation.cpp    bar records, close-out, stored series, excursions
//   statistics.cpp      the statistics tables of post-processing
//   script_objects.cpp  the members scripts call
//   opportunity_capture.h  how much of the large moves the trades caught
//
// Errors: operations throw InterpreterError with the texts at each
// declaration; construction throws only the shared whole-number reader's
// error for a fractional or negative count option. The first error ends a
// bar and keeps what the bar changed before it (closed trades stay closed,
// cash stays booked). A key the book does not hold is an internal fault
// (std::logic_error), never made by the steps here.
//
// Threads: a backtester is used by one thread at a time; as a script object
// it sits behind its SharedObject's lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zir/backtest/backtest_settings.h"
#include "zir/backtest/bar_rows.h"
#include "zir/backtest/book.h"
#include "zir/backtest/commission.h"
#include "zir/backtest/corporate_actions.h"
#include "zir/backtest/last_valid_closes.h"
#include "zir/backtest/margin.h"
#include "zir/backtest/per_bar_runs.h"
#include "zir/backtest/per_ticker_series.h"
#include "zir/backtest/series_values.h"
#include "zir/backtest/sizing.h"
#include "zir/backtest/statistics_table.h"
#include "zir/backtest/ticker_signals.h"
#include "zir/backtest/trade.h"
#include "zir/capital/futures_collateral.h"
#include "zir/capital/instrument.h"
#include "zir/market/ticker_data.h"
#include "zir/records/stop_records.h"
#include "zir/value/zir_object.h"

namespace zir {

class ZirContext;

// One entry candidate of a bar: ranked by the magnitude of its score.
struct EntryCandidate {
  std::size_t ticker = 0;
  double score = 0;
  bool is_long = true;
};

// The ticker indices of each bar's signals, by bar index and by bar time.
// A bar's full list is its other signals, then its ranked entry candidates,
// then its exits.
//
// The lists are kept by bar index only. By bar time, a table holds an entry
// for exactly the bars whose list is not empty, in bar order (a rebuild
// drops the later bars and adds them again in order), so the maps by time
// are read off the lists rather than kept as copies of them.
struct SignalTables {
  using ByTime = OrderedMap<UtcDateTime, std::vector<std::size_t>, BarTimeHash>;
  // A bar's list is at(bar) (at_or_none(bar) beyond the bars there are).
  using Lists = PerBarRuns<std::size_t>;
  Lists all_signals_by_bar;
  Lists ranked_signals_by_bar;
  Lists exits_signals_by_bar;
  // The bar times of the lists' bars.
  std::shared_ptr<const std::vector<UtcDateTime>> bar_times = std::make_shared<const std::vector<UtcDateTime>>();

  ByTime all_signals() const { return by_time(all_signals_by_bar); }
  ByTime ranked_signals() const { return by_time(ranked_signals_by_bar); }
  ByTime exits_signals() const { return by_time(exits_signals_by_bar); }
  // The full list of the bar at `time`; empty when that bar has none.
  std::span<const std::size_t> all_signals_at(UtcDateTime time) const;

 private:
  ByTime by_time(const Lists& lists) const;
};

// Every ticker's bars on the run's date axis (one entry per bar; a ticker
// without a bar there has NaN prices and mask 0).
struct BarData {
  std::shared_ptr<const std::vector<UtcDateTime>> dates_cache = std::make_shared<const std::vector<UtcDateTime>>();
  BarRows<double> price_open;
  BarRows<double> price_high;
  BarRows<double> price_low;
  BarRows<double> price_close;
  BarRows<std::uint8_t> mask_cache;  // 1 where the ticker has a bar
  // Per ticker and bar: the latest bar at or before it with data and a
  // usable close. pre_process covers every ticker; a price lookup for a
  // ticker it does not cover walks back through the bars instead.
  LastValidCloses last_valid_closes;
  // Per bar: (ticker index, action) to apply at that bar; no lists at all
  // when the run has none (a bar beyond the lists has none).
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
  SeriesValues cash_array;
  SeriesValues collateral_array;
  SeriesValues borrowing_array;  // margin loan plus accrued margin interest
  SeriesValues equity_array;
  SeriesValues equity_worst_array;  // the bar's worst intrabar equity
  PerTickerSeries per_ticker_equity;
  PerTickerSeries per_ticker_market_value;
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

// The price fields a bar offers.
enum class PriceField : std::uint8_t { Open, High, Low, Close };

// What a run works out besides the account's series, its trades and the
// statistics of all trades: what its caller goes on to read. A run whose
// result is only that table (a combination of an optimisation) leaves the
// rest out; nothing it keeps depends on them.
struct BacktestOutputs {
  bool ticker_series = true;  // each ticker's equity and market value per bar (the stored series)
  bool side_tables = true;    // the statistics of the long and of the short trades
  // The all-trades statistics as a table (stats); false: as the run's result
  // row alone (row_statistics), for a caller that reads nothing else of them.
  bool statistics_table = true;
  // The account's cash, collateral and borrowing per bar (stored with the
  // series); false: those lists keep their start value alone. Equity and
  // the worst intrabar equity per bar are kept either way.
  bool account_series = true;
  // Every bar's list of all its signals (tables.all_signals_by_bar), which
  // only a script's signal cursor reads; false: that table stays empty
  // (the entry and exit tables the bars step through are kept either way).
  bool signal_lists = true;
};

// Memory a finished run leaves for the next run on the same thread (defined
// below).
struct BacktesterRoom;

// Opportunity legs shared by backtests (see Backtester::shared_legs).
// `lent`: the legs found are handed out without a count, for backtests that
// all end before the store does. `ahead`, when given, takes work that must
// not throw and does it on another thread before the store goes: the first
// backtest to need legs not kept yet then keeps them unmade and hands their
// making to it, and every backtest that needs them waits for them only if
// it comes to them first (without it, the first makes them on the spot,
// while the others that need the same at once make them as well).
class SharedOpportunityLegs;
using LegsAheadRunner = std::function<void(std::function<void()>)>;
std::shared_ptr<SharedOpportunityLegs> make_shared_opportunity_legs(bool lent = false, LegsAheadRunner ahead = {});

namespace statistics_detail {
struct SeriesFigures;
}

class Backtester final : public ZirObject {
 public:
  // Reads the settings from the context's options; everything else starts
  // empty, the account at the initial equity, the statistics tables with
  // every statistic at 0. `reference` answers instrument facts (the default
  // one when null). A run that leaves the side tables out (`outputs`) starts
  // its tables without entries: such a run's tables are read only once
  // post-processing has worked out the all-trades one. With a `room`, the
  // backtester takes its memory first (take_room).
  explicit Backtester(const ZirContext& context, std::shared_ptr<const InstrumentReference> reference = nullptr,
                      BacktestOutputs outputs = {}, BacktesterRoom* room = nullptr);

  // --- The model ------------------------------------------------------------
  BacktestOutputs outputs;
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
  // A run without outputs.statistics_table: the all-trades statistics that
  // stats would hold, by name in byte order, set by post_process (stats
  // stays empty).
  StatisticsRow row_statistics;
  std::vector<AppliedCorporateAction> applied_corporate_actions;
  std::vector<SkippedFill> skipped_fills;
  std::vector<FailedBar> failed_bars;

  // Opportunity legs kept for other backtests over the same closes (the
  // combinations of an optimisation read the same bars): a run with one set
  // works its legs out at once and offers them to it, and a run whose
  // tickers' closes, data flags and levels are those of legs it holds takes
  // them instead of working them out. Threads may share one.
  std::shared_ptr<SharedOpportunityLegs> shared_legs;

  // --- Set-up -----------------------------------------------------------------
  // A fresh backtester, before set_ticker_signals, takes the memory a run
  // before it left in `room` (the series lists, which keep their values,
  // candidate tables, trades' fill lists, the bar steps' scratch):
  // everything there is written before it is read, so the run gives what it
  // would without it. leave_room gives the memory back,
  // emptied and within bounds, once the run's results have been read: the
  // backtester's trades, tables and fills are gone then, and it is only to
  // be destroyed.
  void take_room(BacktesterRoom& room);
  void leave_room(BacktesterRoom& room);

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
  void enter_bar(std::size_t bar) {
    if (last_bar_entered_ && bar <= *last_bar_entered_) [[unlikely]] refuse_bar_out_of_order(bar);
    last_bar_entered_ = bar;
  }
  std::optional<std::size_t> last_bar_entered() const noexcept { return last_bar_entered_; }

  // The whole units a fill of `count` trades, or nothing: a count not above
  // 0 is an ordinary skip; one that is not finite or above 2^53 (beyond
  // exact whole numbers) is recorded in skipped_fills with its reason and
  // logged ("Backtest fill skipped").
  // Every entry candidate asks this: the usual count is taken here, inline,
  // the rest out of line.
  std::optional<std::uint64_t> accept_units(std::size_t ticker, UtcDateTime bar_time, double count) {
    // Whole numbers are exact in a double only up to 2^53.
    if (count > 0 && count <= 9007199254740992.0) [[likely]] return static_cast<std::uint64_t>(count);
    return accept_unusual_units(ticker, bar_time, count);
  }

  // --- The run --------------------------------------------------------------------
  // pre_process, process_trade_signal for every bar of the context's bars
  // (through run_bars: a failed bar is logged as "Backtest trade signal
  // failed" and carried over), then post_process. Errors: those of
  // pre_process, run_bars and post_process.
  void backtest(ZirContext& context);
  // The same after a pre_process whose inputs have not changed since (the
  // tables and prices it built are the ones backtest would build again).
  void backtest_pre_processed(ZirContext& context);
  // The same up to the run's close alone (close_run, below): the run is
  // then finished by finish_closed_run.
  void backtest_pre_processed_to_close(ZirContext& context);

  // Moves the whole portfolio through one bar (see the list above) and sets
  // the context's current backtest bar to it. Throws the bar-order error of
  // enter_bar, Runtime "Invalid bar number for interest accrual" for a bar
  // beyond the date axis, and the errors of the operations it calls.
  void process_trade_signal(ZirContext& context, std::size_t bar);

  // --- Trades ------------------------------------------------------------------------
  // Closes an open trade at `price` on the bar of `time`: the exit fill with
  // its commission, the proceeds into cash, the deposit out of collateral,
  // the loan repaid and the accrued interest paid; the trade moves to the
  // closed trades and its ticker's last exit bar is recorded. The reason is
  // `reason`, else the one the stop type gives (none: RegularExit). A price
  // that is not finite and above 0, or a bar without data, takes the last
  // valid close. A trade that is not open is left alone. Throws Runtime
  // "Exit date not found" for a time off the date axis, "Invalid ticker type"
  // for an instrument neither stock-like nor futures, "Point value not
  // specified for futures contract: {ticker}", the price lookup's and the
  // commission's errors; the trade is unchanged then.
  void close_open_trade_for_signal(TradeKey key, std::optional<StopType> stop, UtcDateTime time,
                                   std::optional<ExitReason> reason, double price);

  // The ticker's price at a bar; "O", "H", "L" or "C", any other text is the
  // TypeError "Invalid field".
  double price_at(std::size_t ticker, std::size_t bar, PriceField field) const {
    const BarRows<double>& prices = field == PriceField::Open   ? bars.price_open
                                   : field == PriceField::High ? bars.price_high
                                   : field == PriceField::Low  ? bars.price_low
                                                               : bars.price_close;
    return prices.at(ticker).at(bar);
  }
  double price_at(std::size_t ticker, std::size_t bar, std::string_view field) const;
  // price_at when the ticker has data at the bar and the price is finite and
  // above 0; else the close of the latest such bar at or before it. Throws
  // Runtime "No valid price available for {ticker} at or before bar {bar}".
  double price_at_or_last_valid_close(std::size_t ticker, std::size_t bar, PriceField field) const;
  double price_at_or_last_valid_close(std::size_t ticker, std::size_t bar, std::string_view field) const;

  // --- Money rules (money_rules.cpp) ------------------------------------------------
  // Equity: cash + collateral + the open trades' market values, each at the
  // bar's close, or (at_worst) a long at its low and a short at its high;
  // a missing or unusable price takes the last valid close. Throws Runtime
  // "Point value not specified for futures contract", "Invalid ticker type"
  // and the price lookup's error.
  double calc_equity(std::size_t bar, bool at_worst) const;
  // One open trade's part of the equity at the bar's price of `field` (the
  // last valid close where that price is missing); throws for a futures
  // contract without a point value or an unknown instrument type.
  double equity_term(const Trade& trade, std::size_t ticker, std::size_t bar, PriceField field) const;
  // The price a trade is valued at for maintenance: its low (long) or high
  // (short), or the close when any open trade not entered at the open was
  // entered on this bar. Price lookup errors.
  double maintenance_price(TradeKey key, std::size_t bar, UtcDateTime bar_time) const;
  // Equity with every open trade at its maintenance price (a futures
  // contract without point value counts 1, anything else as stock-like).
  double margin_equity(std::size_t bar, UtcDateTime bar_time) const;
  // When the stock positions' maintenance requirement exceeds the margin
  // equity: records the margin equity as the bar's worst, closes every open
  // trade at its maintenance price (all priced before any closes) with
  // MarginCall, resets the closed tickers' signals, and returns true.
  bool enforce_maintenance_margin(std::size_t bar, UtcDateTime bar_time);
  // Folds a worst-case value into the bar's slot of equity_worst_array (the
  // smaller wins; NaN yields the other), appending the slot when missing.
  void record_worst_equity(std::size_t bar, double value);
  // Whether a worst-case equity ruins the account: at or below 0 with a
  // margin loan or an open short or futures position (NaN never ruins).
  bool is_ruined(double worst_equity) const;
  // Closes every trade at the bar's low (long) or high (short), the last
  // valid one when the bar's is unusable, without commission or proceeds,
  // zeroes the account and writes the bar's records as 0. Throws
  // InvalidFunctionArguments "ProcessTradeSignal": "Invalid bar number"
  // beyond the date axis, and the price lookup's error; nothing changes then.
  void handle_account_ruin(std::size_t bar);
  // Closes every open trade at the bar's close with DailyLossLimit (all
  // priced first) and resets the closed tickers' signals.
  void flatten_for_daily_loss_limit(std::size_t bar, UtcDateTime bar_time);

  // --- Signal tables (signal_tables.cpp) -------------------------------------------
  // Regenerates the ticker's signals from the bar after `bar` and rebuilds
  // every later bar's candidate tables from all tickers' signals. Nothing
  // happens after the last bar, nor in Rotational mode (its signals have no
  // generator; the rotation reads every bar's scores afresh). The signal
  // set's regeneration error is thrown before any table changes.
  void reset_ticker_signals_after_engine_exit(std::size_t ticker, std::size_t bar);

  // --- Finishing (finalisation.cpp) -------------------------------------------------
  // Records the bar: equity at the close, cash, collateral, borrowing and
  // each ticker's market value and equity contribution. Throws the equity's
  // and the price lookup's errors before anything is recorded.
  void finalize_bar_state(std::size_t bar);
  // Closes every open trade at the last bar's close (RegularExit), writes the
  // flat account over the last bar's records, measures opportunity capture
  // and replaces stats, long_stats and short_stats with fresh tables (custom
  // metrics added before are gone; without outputs.side_tables the long and
  // short tables are left as they are). Throws Runtime "No current ticker
  // selected", "No dates available", the closing errors (trades closed before
  // stay closed) and calc_stats' errors.
  void post_process(ZirContext& context);
  // post_process in its two steps: close_run closes what is open and sets
  // the flat account over the last bar's records, finish_closed_run
  // measures opportunity capture and makes the tables (or the row).
  void close_run(ZirContext& context);
  void finish_closed_run(ZirContext& context);
  // The equity series' figures of closed runs (close_run) for rows alone
  // (without outputs.statistics_table) over the same bars, at most four,
  // worked out side by side, for each run to finish with (the figures are
  // the ones it would work out alone). A run whose series the side-by-side
  // walks do not take works out its own when it finishes. Returns how many
  // runs were given their figures. Throws only std::bad_alloc.
  static std::size_t work_out_series_side_by_side(std::span<Backtester* const> runs,
                                                  std::span<ZirContext* const> contexts);
  // The series for the script, under "~~~Positions", "~~~Trades" (tickers x
  // bars, i64), "~~~Equity", "~~~Cash", "~~~Collateral", "~~~Borrowing"
  // (without their start values), "~~~MarketValue:{ticker}" and, for tickers
  // that traded, "~~~{ticker}". The per-ticker names are written first, so
  // that a ticker named like a reserved series never hides it. Throws Runtime
  // "No current ticker selected" and the date conversion's error.
  void save_backtest_logs(ZirContext& context) const;
  // The trade's largest move against it (at most 0) and with it (at least
  // 0), in percent of its entry price, over the bars from its entry to its
  // exit that have data. Throws Runtime "No current ticker selected", "Entry
  // date not found", "Exit date not found".
  std::pair<double, double> trade_mae_mfe(const ZirContext& context, std::size_t ticker, const Trade& trade) const;
  // The same over the context's bar times read once (the trades table reads
  // them once for all its rows): "Entry date not found", "Exit date not
  // found".
  std::pair<double, double> trade_mae_mfe(const std::vector<UtcDateTime>& dates, std::size_t ticker,
                                          const Trade& trade) const;

  // --- Statistics (statistics.cpp) ---------------------------------------------------
  // One statistics table: 0 all trades, 1 long trades, 2 short trades (any
  // other value counts as 0 for the trade filter). Reads the backtester and
  // the context's dates, changes neither. Throws Runtime "No current ticker
  // selected", "Point value not specified for futures contract: {ticker}",
  // "Invalid ticker type", "Entry date not found", "Exit date not found",
  // "No dates available", and the date conversion's error. The first failing
  // trade in exit-time order decides the message.
  Stats calc_stats(const ZirContext& context, std::uint8_t stats_type) const;
  // The K-ratio of equity_array: the slope of log equity per bar over the
  // slope's standard error; 0 under 3 values or without a spread.
  double calc_k_ratio() const;
  // The annualised Sharpe ratio of the trades' percent price moves (risk-free
  // 5 % a year, 252 trading days); NaN under 2 usable trades or without a
  // spread.
  double calc_sharpe_ratio_of_trades(const std::vector<TradeKey>& trades) const;
  // (annualised mean daily return, annualised volatility), both in percent,
  // of an equity curve read as one value per trading day; nothing under 3
  // values, 2 usable returns or without a spread.
  static std::optional<std::pair<double, double>> equity_curve_annualized_return_stats(std::span<const double> equity);
  // A copy of a table: 1 long_stats, 2 short_stats, anything else stats.
  Stats get_performance_stats(std::uint8_t stats_type) const;

  // --- Opportunity capture ----------------------------------------------------------
  // Replaces opportunity_capture with the run's capture per level (long,
  // short), from the closed trades and the close prices. Never fails.
  void calc_opportunity_capture();
  // Which sides the run trades: (long, short), from the entry signals and
  // the closed trades.
  std::pair<bool, bool> opportunity_sides() const;

  // --- Script cursors ------------------------------------------------------------------
  // The next signal of the bar (in the bar's full list), the next closed
  // trade, the next open position: copies, or nothing past the end (no
  // error reaches the script). The cursors wrap from their largest value.
  std::optional<Signal> get_next_signal(const ZirContext& context, std::size_t bar);
  std::optional<Trade> get_next_trade();
  std::optional<Trade> get_next_open_position();

  // The table of a statistics type: 0 all trades, 1 long, 2 short. Throws
  // TypeError "Invalid stats type" above 2.
  Stats& stats_of_type(std::uint8_t type_id);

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

  // --- Script object (script_objects.cpp; members listed in script_objects.h) ---
  std::string debug_string() const override;
  Value get_property(const std::string& property) override;
  void set_property(ZirContext& context, const std::string& property, Value value) override;
  Value call_method(ZirContext& context, const std::string& method, std::vector<Value> arguments) override;
  // "*Backtester": the fixed key under which the run's backtester is filed.
  std::string name() const override { return "*Backtester"; }

 private:
  // --- The steps of one regular bar, in order (bar_processing.cpp) -----------------
  void accrue_interest(std::size_t bar);
  // Whether accrue_interest has anything to do (its own first check, asked
  // inline by the bar, which most runs pass over).
  bool interest_may_accrue() const {
    return settings.margin_rate != 0 || settings.short_borrow_rate != 0 || settings.interest_rate != 0 ||
           account.cash == std::numeric_limits<double>::infinity();
  }
  void apply_corporate_actions(std::size_t bar);
  void process_standard_bar(std::size_t bar);
  void count_bars_in_trade(std::size_t bar);
  void update_daily_loss_session(UtcDateTime bar_time);
  void exit_signals_at_open(std::size_t bar, UtcDateTime bar_time);
  void check_daily_loss_limit(std::size_t bar, UtcDateTime bar_time, double worst_equity);
  // False when a margin call after an entry at the open ended the bar.
  // `known`: the bar's equity values, whose margin in use serves while the
  // book stands.
  struct WorstAndClose;
  bool take_ranked_entries(std::size_t bar, UtcDateTime bar_time, const WorstAndClose& known);
  void exit_signals_at_close(std::size_t bar, UtcDateTime bar_time);
  // The bars from `first` (before `end`, at most the next bar with an entry
  // or an exit) on which the book only moves with the prices, as the full
  // step would take them: no rate accrues, no rule but ruin can act (no daily
  // loss limit, no maintenance margin, not the rotational mode: the caller
  // asks settings_allow_stretches once for all its stretches, the settings
  // standing while the bars run), no corporate action is due, every open
  // trade is a stock-like position with usable prices and the account is not
  // ruined. Their records, the same values summed in the same order as the
  // full step's, in one pass over the bars; the number of bars taken (0 when
  // `first` needs the full step, with nothing changed).
  std::size_t move_with_prices(ZirContext& context, std::size_t first, std::size_t end);
  bool settings_allow_stretches() const;
  // One bar through `step` (a BarStep, or any callable of the same shape,
  // which the run's own loop calls without the indirection), a failure
  // logged, recorded and carried over.
  template <class Step>
  void run_step(ZirContext& context, std::size_t bar, const Step& step);
  void record_failed_step(std::size_t bar, std::string text);
  // What move_with_prices reads of each open trade, in book order.
  struct HeldPosition {
    const double* worst_prices;  // lows of a long, highs of a short
    const double* close_prices;
    const std::uint8_t* flags;
    std::size_t bars;  // the rows' common length
    double shares;
    double margin_loan;
    double accrued_interest;
    bool is_long;
    TradeKey key;
  };
  std::vector<HeldPosition> scratch_held_;

  // Entries. What a candidate trades: its units, their collateral and
  // commission; nothing when the units or the money say no.
  struct EntryOrder {
    std::size_t ticker = 0;
    TradeSignal signal;
    std::uint64_t units = 0;
    double required_margin = 0;
    double commission = 0;
  };
  std::optional<EntryOrder> size_entry(std::size_t ticker, const TradeSignal& signal, UtcDateTime bar_time);
  bool reentry_delayed(std::size_t ticker, std::size_t bar) const;
  // Both side limits, checked for every new trade whatever its side.
  bool position_limits_allow_new_trade() const;
  void scale_in(const EntryOrder& order, UtcDateTime bar_time);
  void open_new_trade(const EntryOrder& order, UtcDateTime bar_time);
  // Cash and collateral of an entry of `units` (new trade or scale-in).
  void pay_for_entry(const Instrument& instrument, bool is_long, double units, double price,
                     double required_margin, double commission);
  void scale_out(std::size_t ticker, const TradeSignal& signal, std::size_t bar, UtcDateTime bar_time);

  // --- Shared by the steps -----------------------------------------------------------------
  UtcDateTime bar_time_of(std::size_t bar) const;  // InvalidFunctionArguments past the axis
  bool has_data(std::size_t ticker, std::size_t bar) const noexcept {
    return ticker < bars.mask_cache.size() && bar < bars.mask_cache[ticker].size() &&
           bars.mask_cache[ticker][bar] != 0;
  }
  void close_trade_at_bar(TradeKey key, std::size_t bar, UtcDateTime time, std::optional<StopType> stop,
                          std::optional<ExitReason> reason, double price);
  // Closes the trades at the prices (in that order) with an engine reason
  // and resets each closed ticker's signals once, in order of first closing.
  void force_close(const std::vector<std::pair<TradeKey, double>>& closes, std::size_t bar, UtcDateTime bar_time,
                   ExitReason reason);
  void reset_tickers_after_engine_exit(const std::vector<std::size_t>& tickers, std::size_t bar);
  // Whether an open trade not entered at the open was entered on this bar.
  bool entered_at_close_on(UtcDateTime bar_time) const;
  // Equity at the bar's worst prices and at its close, with the close's
  // first error (the worst value's are thrown).
  // With them, when every open trade is a stock-like position with usable
  // prices at the bar, the trades' values at the close in book order
  // (scratch_close_values_): finalize_bar_state takes each over while no
  // trade that stays open has been scaled since. The margin in use serves
  // the entries while the book stands.
  struct WorstAndClose {
    double worst = 0;
    double close = 0;
    std::exception_ptr close_failure;
    bool values_known = false;
    std::uint64_t book_changes = 0;
    std::uint64_t open_trade_edits = 0;
    double margin_used = 0;  // as calc_margin_used gives it
  };
  WorstAndClose worst_and_close_equity(std::size_t bar) const;
  double maintenance_price(TradeKey key, std::size_t bar, bool entered_at_close) const;
  double margin_equity(std::size_t bar, bool entered_at_close) const;
  std::optional<double> point_value_of(std::size_t ticker) const;

  // --- Rotational bar (rotational.cpp) ----------------------------------------------------
  void process_rotational_bar(ZirContext& context, std::size_t bar);

  // --- Tables (signal_tables.cpp) ------------------------------------------------------------
  // Rebuilds the candidate tables of bars first_bar .. N-1 from every
  // ticker's current signals; earlier bars keep theirs.
  void build_signal_tables(std::size_t first_bar);

  // Opportunity capture's legs (opportunity_capture.cpp). They read only
  // the closes and data flags, which the bars leave alone unless a corporate
  // action adjusts them: pre_process queues them on the compute pool when
  // none is due, the bars run meanwhile, and calc_opportunity_capture takes
  // them if they are of its levels and tickers (working them out itself if no
  // pool thread has started on them). Whatever changes the prices
  // (pre_process, a corporate action) drops them first, waiting for work
  // under way to end. A copy or move of a backtester starts without them.
  class LegsAhead {
   public:
    struct Work;
    LegsAhead();
    ~LegsAhead();
    LegsAhead(const LegsAhead& other);
    LegsAhead& operator=(const LegsAhead& other);
    LegsAhead(LegsAhead&& other) noexcept;
    LegsAhead& operator=(LegsAhead&& other) noexcept;
    // Stops the work from starting, or waits for it to end; then forgets it.
    void drop() noexcept;
    std::shared_ptr<Work> work;
  };
  void start_opportunity_legs();
  LegsAhead legs_ahead_;
  friend class SharedOpportunityLegs;

  // Every closed trade with its own figures for the statistics tables
  // (statistics.cpp): post-processing works them out once for its three
  // tables. calc_stats without them works out its own trades' figures.
  struct ClosedTradeFigures;
  std::shared_ptr<const ClosedTradeFigures> closed_trade_figures(
      const ZirContext& context, std::shared_ptr<const std::vector<UtcDateTime>> dates) const;
  Stats calc_stats(const ZirContext& context, std::uint8_t stats_type, const ClosedTradeFigures* shared) const;
  // The values of a table, in the order a table is set from them; a table
  // (calc_stats) or a result row (calc_row_statistics) is made of them.
  struct TableEntries;
  TableEntries table_entries(const ZirContext& context, std::uint8_t stats_type,
                             const ClosedTradeFigures* shared) const;
  // The all-trades table's entries by name in byte order, as the table
  // would hold them.
  StatisticsRow calc_row_statistics(const ZirContext& context, const ClosedTradeFigures* shared) const;


  // The bar times of the context's current bars (run_bars, pre_process and
  // post_process read them; they do not change during a run).
  // Valid until the next call (UtcDatesMemo::of).
  const std::shared_ptr<const std::vector<UtcDateTime>>& context_dates(const ZirContext& context);
  UtcDatesMemo context_dates_;
  // The series figures work_out_series_side_by_side left for the run's
  // finish (null: the run works out its own).
  std::shared_ptr<const statistics_detail::SeriesFigures> given_series_;

  std::shared_ptr<const InstrumentReference> reference_;
  // accept_units for a count that is not finite, not above 0 or above 2^53.
  std::optional<std::uint64_t> accept_unusual_units(std::size_t ticker, UtcDateTime bar_time, double count);
  mutable std::shared_ptr<const CommissionModel> commission_;
  std::optional<std::size_t> last_bar_entered_;
  [[noreturn, gnu::cold, gnu::noinline]] void refuse_bar_out_of_order(std::size_t bar) const;
  // While an entry step walks its candidates, the book changes only by the
  // step's own entries: the collateral held is worked out once, carried on
  // past each new trade (the last in the book, so its part comes last in the
  // sum too) and worked out again after anything else.
  class MarginUsedMemo {
   public:
    explicit MarginUsedMemo(const Backtester& backtester) : bt_(backtester) { bt_.margin_used_memo_.emplace(); }
    // Starting from the value the bar's equity walk found, while the book is
    // the one it walked.
    MarginUsedMemo(const Backtester& backtester, const WorstAndClose& known) : MarginUsedMemo(backtester) {
      if (known.book_changes == bt_.book_changes_) *bt_.margin_used_memo_ = known.margin_used;
    }
    ~MarginUsedMemo() { bt_.margin_used_memo_.reset(); }
    MarginUsedMemo(const MarginUsedMemo&) = delete;
    MarginUsedMemo& operator=(const MarginUsedMemo&) = delete;
    void book_changed() { bt_.margin_used_memo_->reset(); }
    // After open_new_trade, whose trade is the book's last open one.
    void trade_opened() {
      std::optional<double>& used = *bt_.margin_used_memo_;
      if (!used || bt_.book.open_trades.empty()) return book_changed();
      const TradeKey key = bt_.book.open_trades.at_position(bt_.book.open_trades.size() - 1);
      used = add_margin_used(*used, key, bt_.book.trade(key), bt_.instruments);
    }

   private:
    const Backtester& bt_;
  };
  mutable std::optional<std::optional<double>> margin_used_memo_;  // outer: memo on; inner: the value

  bool any_futures_ = false;  // the daily-loss session rolls at 17:00 for futures runs
  // An open trade's part of its ticker's bar records, gathered by every bar.
  // With the trade it is of and the interest it has accrued, so that a
  // later walk of the same bar can take it over.
  struct OpenValue {
    std::size_t ticker = 0;
    std::size_t trade = 0;
    double equity = 0;
    double market = 0;
    double accrued = 0;
  };
  std::vector<OpenValue> scratch_open_values_;
  mutable std::vector<OpenValue> scratch_close_values_;
  // Counts the bar steps' changes to the book (trades opened, scaled,
  // closed), so that values worked out earlier in a bar can tell they are
  // still those of the book.
  std::uint64_t book_changes_ = 0;
  // Counts the bar steps' changes to trades that stay open (scaled in or
  // out): a trade's value worked out earlier in a bar is still its value
  // while this stands, whatever trades were opened or closed beside it.
  std::uint64_t open_trade_edits_ = 0;
  // finalize_bar_state with the close values the bar found before, taken
  // when the book and the account are as they were then.
  void finalize_bar_state(std::size_t bar, const WorstAndClose* known);
  // The bar's row of each ticker's series from the open trades' values.
  void record_ticker_values(const std::vector<OpenValue>& values);
  // One bar's per-ticker records before they are stored (0 between bars).
  std::vector<double> scratch_bar_market_;
  std::vector<double> scratch_bar_equity_;
  std::vector<std::size_t> scratch_bar_tickers_;  // the tickers of the open trades, once each
  std::vector<std::uint64_t> scratch_bar_listed_;  // those tickers as bits
  // A bar's entry candidates with their signals, in the order they are taken.
  struct RankedPick {
    std::size_t ticker = 0;
    const TradeSignal* signal = nullptr;
    bool at_open = false;
    bool has_data = false;
  };
  std::vector<RankedPick> scratch_picks_;
  std::vector<RankedPick> scratch_ordered_picks_;
  // Per bar, beside tables.ranked_signals_by_bar: what the entry step needs
  // of each candidate that stays fixed while the bars run, worked out with
  // the table so that a bar reads it from one short list instead of from
  // every candidate's signal set and data flags, spread over memory. The
  // entry phase is the signal set's entry-at-open flag for the candidate's
  // side as it was when the table was built (the flags are set with the
  // signals, before pre-processing). The signal's position in its ticker's
  // map is a hint only: the entry step takes the entry there when it still
  // has the bar's time, and looks the signal up otherwise; the signal itself
  // is always read in place, since a script may change it between bars. A
  // bar's list is used only while its tickers are those of the table.
  // Every field is set where a candidate is written (the table is laid out
  // without being cleared first).
  struct RankedCandidate {
    std::size_t ticker;
    std::size_t position;
    bool at_open;   // the candidate's side fills at the open
    bool has_data;  // the ticker has a bar there
  };
  PerBarRuns<RankedCandidate> ranked_candidates_;
  // Notes each candidate's data flag of bars first_bar .. N-1, from the
  // data flags in place.
  void note_candidates_with_data(std::size_t first_bar);
  // The same beside tables.exits_signals_by_bar, for exits in the ticker's
  // signal map (a same-bar exit has none). Read through exit_signal_at.
  PerBarRuns<std::size_t> exit_signal_positions_;
  // Empty fill lists with room for an entry and an exit, taken by new trades
  // before they ask for memory of their own (see take_room).
  std::vector<std::vector<TradeFill>> spare_fills_;
  // Rows without bars whose memory pre_process lays the prices out in
  // (see take_room): open, high, low, close, then the data flags.
  BarRows<double> spare_prices_[4];
  BarRows<std::uint8_t> spare_flags_;
  friend struct BacktesterRoom;
  // The noted positions of the bar's exits (`exits`, its list), or none when
  // they are not those of its list.
  std::span<const std::size_t> exit_positions_of(std::size_t bar, std::span<const std::size_t> exits) const;
  // The signal of the i-th exit of the bar in its ticker's signal map: at the
  // noted position (`positions`, exit_positions_of the bar) while the entry
  // there has the bar's time, else looked up.
  const TradeSignal* exit_signal_at(std::span<const std::size_t> positions, std::size_t i, const TickerSignals& set,
                                    UtcDateTime bar_time) const;
};

struct BacktesterRoom {
  std::vector<std::vector<TradeFill>> fills;
  SignalTables::Lists lists[4];  // the tables' lists by bar, then the exits' signal positions
  PerBarRuns<Backtester::RankedCandidate> ranked_candidates;
  std::vector<Backtester::HeldPosition> held;
  std::vector<Backtester::OpenValue> open_values;
  std::vector<Backtester::OpenValue> close_values;
  std::vector<Backtester::RankedPick> picks;
  std::vector<Backtester::RankedPick> ordered_picks;
  BarRows<double> prices[4];
  BarRows<std::uint8_t> flags;
  SeriesValues series[5];         // cash, collateral, borrowing, equity, worst equity
  Book book;                      // without trades (Book::clear_keeping_memory)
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
