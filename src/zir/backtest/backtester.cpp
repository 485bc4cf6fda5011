/*
 * Runs a portfolio simulation bar by bar and keeps its memory, records and script copies
 * consistent around that loop. Signal sets are stored and resolved to instruments by ticker index,
 * then the loop alternates between full steps for bars with entries or exits and single passes
 * over the quiet stretches between them. A step that throws an interpreter error is logged,
 * recorded and given carried-over series values, so the series keep one slot per bar. Sizing,
 * commission and margin calls are forwarded to shared rules with this run's settings. Script-side
 * copies of statistics and signals write themselves back through a locked handle to the same
 * backtester.
 */
#include "zir/backtest/backtester.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/float_text.h"
#include "common/log/log.h"
#include "zir/backtest/sizing_units.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/ticker_data.h"
#include "zir/value/value_text.h"

namespace zir {
namespace backtester_detail {

// The account of a backtester as sizing sees it.
class BacktesterAccount final : public SizingAccount {
 public:
  explicit BacktesterAccount(const Backtester& backtester) : bt_(backtester) {}
  double equity() const override { return bt_.account.equity; }
  double base_equity() const override {
    // With the option on, sizing uses the newest entry of equity_array, which is the previous
    // bar's value until the current bar records its own. For example, if bar 0 ended at 101000 and
    // live equity has since moved to 99000, entries on bar 1 are still sized from 101000. On the
    // first bar the entry found is the start value.
    if (!bt_.settings.use_prev_bar_equity_for_pos_sizing) return bt_.account.equity;
    const SeriesValues& equity = bt_.series.equity_array;
    return equity.empty() ? bt_.account.initial_equity : equity.back();
  }
  double cash() const override { return bt_.account.cash; }
  double margin_used() const override { return bt_.calc_margin_used(); }
  double units_held(std::size_t ticker) const override { return bt_.book.units_held(ticker); }

 private:
  // Held by reference, so this view must not outlive the backtester; calc_trade_shares makes one
  // as a temporary for a single sizing call.
  const Backtester& bt_;
};

// A statistics table of the type: every statistic at 0, or (`entries`
// false) none yet.
Stats starting_table(std::uint8_t type_id, bool entries) {
  if (entries) return Stats::create(type_id);
  Stats table;
  table.type_id = type_id;
  return table;
}

// Pads a per-ticker list to `count` values with its last value (0 when empty).
void extend_with_last(PerTickerSeries::Row& list, std::size_t count) {
  while (list.size() < count) list.push_back(list.empty() ? 0.0 : list.back());
}

}  // namespace backtester_detail

Backtester::Backtester(const ZirContext& context, std::shared_ptr<const InstrumentReference> reference,
                       BacktestOutputs run_outputs, BacktesterRoom* room)
    : outputs(run_outputs),
      settings(BacktestSettings::from_context(context)),
      stats(backtester_detail::starting_table(0, run_outputs.side_tables)),
      long_stats(backtester_detail::starting_table(1, run_outputs.side_tables)),
      short_stats(backtester_detail::starting_table(2, run_outputs.side_tables)),
      reference_(reference ? std::move(reference) : default_instrument_reference()) {
  // The room comes before the start values below, so that the assigns write into the memory taken
  // over instead of asking for new memory.
  if (room != nullptr) take_room(*room);
  const double initial = settings.initial_equity;
  account.initial_equity = initial;
  account.cash = initial;
  account.equity = initial;
  account.daily_loss_session_equity = initial;
  // The single start value shifts each list by one: bar b sits at position b + 1, and
  // carry_series_forward counts on that when it expects bar + 2 entries. Collateral and borrowing
  // start at 0 because nothing is held yet.
  series.cash_array.assign(1, initial);
  series.collateral_array.assign(1, 0.0);
  series.borrowing_array.assign(1, 0.0);
  series.equity_array.assign(1, initial);
  series.equity_worst_array.assign(1, initial);
}

namespace backtester_detail {

// The account's series lists, in the order of BacktesterRoom::series.
std::array<SeriesValues*, 5> series_lists(Series& series) {
  // Both take_room and leave_room pair these with the room's lists by index, so a change of order
  // here must be matched in BacktesterRoom::series.
  return {&series.cash_array, &series.collateral_array, &series.borrowing_array, &series.equity_array,
          &series.equity_worst_array};
}

}  // namespace backtester_detail

void Backtester::take_room(BacktesterRoom& room) {
  // The series lists keep their values, in the room's memory.
  const std::array<SeriesValues*, 5> series_lists = backtester_detail::series_lists(series);
  for (std::size_t k = 0; k < series_lists.size(); ++k) {
    // The current values are copied into the room's buffer, the swap makes that buffer the series'
    // own, and the reset drops the old buffer from the room. The values survive while the memory
    // changes hands.
    room.series[k].assign(series_lists[k]->begin(), series_lists[k]->end());
    series_lists[k]->swap(room.series[k]);
    room.series[k] = {};
  }
  SignalTables::Lists* const lists[] = {&tables.all_signals_by_bar, &tables.ranked_signals_by_bar,
                                        &tables.exits_signals_by_bar, &exit_signal_positions_};
  for (std::size_t k = 0; k < std::size(lists); ++k) {
    *lists[k] = std::move(room.lists[k]);
    // Cleared on arrival as well, so that no entry of an earlier run can be read as a candidate of
    // this one.
    lists[k]->clear();
  }
  ranked_candidates_ = std::move(room.ranked_candidates);
  ranked_candidates_.clear();
  // This replaces the whole book, including its last-exit entries. That is why the room has to be
  // taken before set_ticker_signals, which sizes those entries for the run's tickers.
  book = std::move(room.book);
  book.clear_keeping_memory();
  spare_fills_ = std::move(room.fills);
  scratch_held_ = std::move(room.held);
  scratch_open_values_ = std::move(room.open_values);
  scratch_close_values_ = std::move(room.close_values);
  scratch_picks_ = std::move(room.picks);
  scratch_ordered_picks_ = std::move(room.ordered_picks);
  for (std::size_t k = 0; k < std::size(spare_prices_); ++k) spare_prices_[k] = std::move(room.prices[k]);
  spare_flags_ = std::move(room.flags);
  // (Each is cleared where it is used; they start empty all the same.)
  scratch_held_.clear();
  scratch_open_values_.clear();
  scratch_close_values_.clear();
  scratch_picks_.clear();
  scratch_ordered_picks_.clear();
}

// Hands reusable buffers back to the room and leaves this backtester emptied. Lists are cleared
// first and then judged by capacity, since it is the memory held, not the number of items, that
// would burden the next run. A list over its limit stays here and is freed with the backtester.
void Backtester::leave_room(BacktesterRoom& room) {
  // Within bounds: a run of many bars or trades gives its memory back.
  constexpr std::size_t kKeptItems = std::size_t{1} << 16;
  constexpr std::size_t kKeptFills = 4096;
  constexpr std::size_t kFillsRoom = 2;  // an entry and an exit
  constexpr std::size_t kKeptValues = std::size_t{1} << 20;
  const std::array<SeriesValues*, 5> series_lists = backtester_detail::series_lists(series);
  for (std::size_t k = 0; k < series_lists.size(); ++k) {
    series_lists[k]->clear();
    // The limit is 2^20, or 1048576 values per series; a longer list is not passed on and the next
    // run allocates afresh.
    if (series_lists[k]->capacity() <= kKeptValues) room.series[k] = std::move(*series_lists[k]);
  }
  SignalTables::Lists* const lists[] = {&tables.all_signals_by_bar, &tables.ranked_signals_by_bar,
                                        &tables.exits_signals_by_bar, &exit_signal_positions_};
  auto keep = [&](auto& into, auto& from) {
    from.clear();
    // The limit for these lists is 2^16, or 65536. The source has just been cleared, so what moves
    // is an empty list with its memory.
    if (from.capacity() <= kKeptItems) into = std::move(from);
  };
  for (std::size_t k = 0; k < std::size(lists); ++k) keep(room.lists[k], *lists[k]);
  keep(room.ranked_candidates, ranked_candidates_);
  keep(room.held, scratch_held_);
  keep(room.open_values, scratch_open_values_);
  keep(room.close_values, scratch_close_values_);
  keep(room.picks, scratch_picks_);
  keep(room.ordered_picks, scratch_ordered_picks_);
  BarRows<double>* const prices[] = {&bars.price_open, &bars.price_high, &bars.price_low, &bars.price_close};
  for (std::size_t k = 0; k < std::size(prices); ++k) {
    prices[k]->reset(0);
    room.prices[k] = std::move(*prices[k]);
  }
  bars.mask_cache.reset(0);
  room.flags = std::move(bars.mask_cache);
  room.fills = std::move(spare_fills_);
  // Fill lists are collected before the book is cleared further down, because clearing it gives up
  // the trades that own them.
  for (auto& [ticker, trades] : book.trades) {
    for (Trade& trade : trades) {
      // The break leaves one ticker's trades only, but once the room holds 4096 lists the same
      // test stops every later ticker at its first trade.
      if (room.fills.size() >= kKeptFills) break;
      std::vector<TradeFill>& fills = trade.trade_details;
      // Lists are kept when their room is exactly two fills, so every spare one is the same size.
      // One that grew through scale-ins is skipped rather than carried along with its larger
      // memory.
      if (fills.capacity() != kFillsRoom) continue;
      fills.clear();
      room.fills.push_back(std::move(fills));
    }
  }
  constexpr std::size_t kKeptTrades = 1024;
  book.clear_keeping_memory();
  if (book.spare_trades_capacity() <= kKeptTrades) room.book = std::move(book);
}

// Everything here is indexed by the ticker's position in the list, so the signal sets, instruments
// and last-exit entries have to be replaced together. The instruments are resolved from the member
// after the move, since the argument no longer holds the sets.
void Backtester::set_ticker_signals(std::vector<TickerSignals> signals) {
  ticker_signals = std::move(signals);
  instruments.clear();
  instruments.reserve(ticker_signals.size());
  for (const TickerSignals& set : ticker_signals) instruments.push_back(Instrument::resolve(set.ticker, reference_));
  book.last_exit_bar_by_ticker.assign(ticker_signals.size(), std::nullopt);
  any_futures_ = std::any_of(instruments.begin(), instruments.end(),
                             [](const Instrument& instrument) { return instrument.is_futures(); });
}

void Backtester::backtest(ZirContext& context) {
  pre_process(context);
  backtest_pre_processed(context);
}

template <class Step>
void Backtester::run_step(ZirContext& context, std::size_t bar, const Step& step) {
  // Only InterpreterError is turned into a failed bar. Any other exception, such as the logic
  // error for a key the book does not hold, passes through and ends the run.
  try {
    step(context, bar);
  } catch (const InterpreterError& error) {
    record_failed_step(bar, error.text());
  }
}

void Backtester::record_failed_step(std::size_t bar, std::string text) {
  // The log entry reads the text before the next line moves it into failed_bars, so the two must
  // stay in this order.
  quenlor::log::warn("Backtest trade signal failed", {{"bar", bar}, {"error", text}});
  failed_bars.push_back({bar, std::move(text)});
  carry_series_forward(bar);
}

void Backtester::backtest_pre_processed(ZirContext& context) {
  backtest_pre_processed_to_close(context);
  finish_closed_run(context);
}

// Each round finds the next bar with an entry or exit and tries to cover the bars before it in one
// pass. With the next event at bar 4, a pass from bar 0 that moves 4 bars is followed at once by
// the full step of bar 4, and the loop resumes at bar 5. If the pass stops after 2 bars, the loop
// looks again from bar 2.
void Backtester::backtest_pre_processed_to_close(ZirContext& context) {
  // The bars between events in one pass each, the others one step each.
  const auto step = [this](ZirContext& ctx, std::size_t bar) { process_trade_signal(ctx, bar); };
  // A bar with an entry or an exit always takes the full step.
  const std::size_t bar_count = context_dates(context)->size();
  // The first bar from `bar` on with an entry or an exit (bar_count: none).
  // A full step may rebuild the tables of the bars after it, a stretch
  // leaves them as they are.
  auto next_event = [&](std::size_t bar) {
    const SignalTables::Lists& exits = tables.exits_signals_by_bar;
    const SignalTables::Lists& entries = tables.ranked_signals_by_bar;
    // When both tables cover the same number of bars, one combined scan finds the nearest event.
    // Otherwise each is scanned by itself, and a table with nothing left answers bar_count so that
    // the other decides the minimum.
    if (exits.bars() == entries.bars()) {
      const std::size_t next = exits.next_not_empty_in_either(entries, bar);
      return next >= exits.bars() ? bar_count : next;
    }
    auto next_of = [&](const SignalTables::Lists& lists) {
      const std::size_t next = lists.next_not_empty(bar);
      return next >= lists.bars() ? bar_count : next;
    };
    return std::min(next_of(tables.exits_signals_by_bar), next_of(tables.ranked_signals_by_bar));
  };
  const bool stretches = settings_allow_stretches();
  for (std::size_t bar = 0; bar < bar_count;) {
    const std::size_t event = next_event(bar);
    if (stretches && event > bar) {
      // A result of 0 means the first bar needs the full step and nothing was changed. Control
      // then falls through to run_step below, so every round advances by at least one bar and the
      // loop ends.
      if (const std::size_t moved = move_with_prices(context, bar, std::min(event, bar_count))) {
        bar += moved;
        // The bar reached is already known to hold an event, so it is stepped straight away
        // without another search.
        if (bar == event && bar < bar_count) run_step(context, bar++, step);
        continue;
      }
    }
    run_step(context, bar++, step);
  }
  // Open trades are closed here but the statistics are not made yet, which lets a caller work on
  // several closed runs before finish_closed_run.
  close_run(context);
}

const std::shared_ptr<const std::vector<UtcDateTime>>& Backtester::context_dates(const ZirContext& context) {
  const std::shared_ptr<const BarColumns>& data = context.data().current_data();
  if (!data) throw InterpreterError::runtime("No current ticker selected");
  return context_dates_.of(data->dates, context.data().dates_memo());
}

void Backtester::run_bars(ZirContext& context, const BarStep& step) {
  const std::size_t bar_count = context_dates(context)->size();
  for (std::size_t bar = 0; bar < bar_count; ++bar) run_step(context, bar, step);
}

// Fills the failed bar's slot in each series that the step had not reached, and leaves slots
// already written alone. For bar 3, the account lists should hold 5 values (the start value and
// bars 0 to 3) and the per-ticker lists 4. The account lists gain at most one value per call, so
// this relies on every earlier bar having been recorded or carried.
void Backtester::carry_series_forward(std::size_t bar) {
  const std::size_t n = bar + 2;
  auto last_or_initial = [&](const SeriesValues& list) { return list.empty() ? account.initial_equity : list.back(); };
  if (series.equity_array.size() < n) {
    // A NaN or infinite equity is replaced by the last recorded value, so that a broken bar does
    // not spread through the curve and the figures read from it.
    series.equity_array.push_back(std::isfinite(account.equity) ? account.equity
                                                                : last_or_initial(series.equity_array));
  }
  const bool account_series = outputs.account_series;
  if (account_series && series.collateral_array.size() < n) series.collateral_array.push_back(account.collateral);
  const std::size_t tickers = outputs.ticker_series ? ticker_signals.size() : 0;
  if (series.per_ticker_market_value.size() < tickers) series.per_ticker_market_value.resize(tickers);
  if (series.per_ticker_equity.size() < tickers) series.per_ticker_equity.resize(tickers);
  for (std::size_t t = 0; t < tickers; ++t) {
    // Unlike the account lists, these are padded in a loop, so a ticker whose list is still empty
    // receives a 0 for every bar up to this one.
    backtester_detail::extend_with_last(series.per_ticker_market_value[t], bar + 1);
    backtester_detail::extend_with_last(series.per_ticker_equity[t], bar + 1);
  }
  if (account_series && series.borrowing_array.size() < n) {
    double borrowing = account.margin_loan;
    for (const TradeKey key : book.open_trades) borrowing += book.trade(key).accrued_margin_interest;
    series.borrowing_array.push_back(borrowing);
  }
  if (account_series && series.cash_array.size() < n) {
    series.cash_array.push_back(std::isfinite(account.cash) ? account.cash : last_or_initial(series.cash_array));
  }
  // A step may fail after it has recorded its worst equity, and that value then stands. Without
  // one, the previous bar's worst is repeated.
  if (series.equity_worst_array.size() < n)
    series.equity_worst_array.push_back(last_or_initial(series.equity_worst_array));
}

// Reads last_bar_entered_ without a check, so it may be called only once a bar has been entered;
// enter_bar tests that first.
void Backtester::refuse_bar_out_of_order(std::size_t bar) const {
  throw InterpreterError::runtime("Bars must be processed in increasing order: bar " + std::to_string(bar) +
                                  " does not come after bar " + std::to_string(*last_bar_entered_));
}

std::optional<std::uint64_t> Backtester::accept_unusual_units(std::size_t ticker, UtcDateTime bar_time,
                                                               double count) {
  // Whole numbers are exact in a double only up to 2^53.
  constexpr double kExactLimit = 9007199254740992.0;
  // Plain digits up to 1e16, exponent notation beyond.
  auto text = [](double x) { return std::fabs(x) < 1e16 ? plain_float_text(x) : quenlor::float_text(x); };
  auto skip = [&](std::string reason) -> std::optional<std::uint64_t> {
    // An index beyond the instruments is reported as its number, so the report itself cannot fail
    // on a bad ticker.
    const std::string symbol = ticker < instruments.size() ? instruments[ticker].symbol : std::to_string(ticker);
    quenlor::log::warn("Backtest fill skipped",
                       {{"ticker", symbol}, {"time", format_rfc3339_utc(bar_time)}, {"reason", reason}});
    skipped_fills.push_back({ticker, bar_time, std::move(reason)});
    return std::nullopt;
  };
  // Tested before the sign, because NaN also fails count > 0 and would otherwise be dropped
  // without a record. Negative infinity is reported here for the same reason.
  if (!std::isfinite(count)) return skip("unit count " + text(count) + " is not finite");
  if (!(count > 0)) return std::nullopt;
  if (count > kExactLimit) return skip("unit count " + text(count) + " is above 2^53, beyond exact whole numbers");
  // The range is settled by now, so the cast cannot overflow; it drops any fraction, so 2.7
  // becomes 2.
  return static_cast<std::uint64_t>(count);
}

CollateralTerms Backtester::collateral_terms() const {
  // The terms carry a pointer to this backtester's own futures policy, so they are meant for
  // immediate use and must not be kept beyond its life.
  return CollateralTerms{settings.account_margin, settings.short_margin, settings.margin_deposit, &futures_collateral};
}

// Built lazily inside a const method, which is why commission_ is mutable. If the mode has no
// model the call throws and commission_ stays empty, so the next call tries again.
const CommissionModel& Backtester::commission_model() const {
  if (!commission_) commission_ = make_commission_model(settings.commission_mode, settings.commission_amount);
  return *commission_;
}

double Backtester::calc_trade_shares(std::size_t ticker, const TradeSignal& signal) const {
  // A count of shares for anything but futures (whose unit cost is asked
  // for first, and may fail) is the count itself, in whole lots: every entry
  // candidate is sized, so that case is worked out here, as the sizing rules
  // work it out, without setting them up (once the commission model, which
  // setting them up would build, stands).
  const Instrument& instrument = instruments.at(ticker);
  // The first candidate of a run may find no commission model yet and goes the long way, which
  // builds it; later share-count signals then take this shortcut. A signal for 50 shares with a
  // multiplier of 1.5 asks whole_lots for 75.
  if (signal.position_size_method == kSpsShares && !instrument.is_futures() && commission_) {
    return whole_lots(signal.position_size * settings.position_size_multiplier, instrument);
  }
  const SizingRules rules{settings.position_size_multiplier, collateral_terms(), &commission_model()};
  // (The account's answers read directly: it is final.)
  return sizing_detail::trade_units(ticker, instrument, signal, rules, backtester_detail::BacktesterAccount(*this));
}

double Backtester::calc_commission(std::size_t ticker, double units, double price) const {
  return commission_model().fill_commission(instruments.at(ticker), units, price);
}

double Backtester::calc_required_margin(std::size_t ticker, bool is_long, double units, double price) const {
  // The zir:: prefix is needed here and in the neighbouring methods: inside the class the plain
  // name finds the member, which hides the free function of the same name.
  return zir::calc_required_margin(instruments.at(ticker), is_long, units, price, collateral_terms());
}

double Backtester::equity_margin(std::size_t ticker, bool is_long, double units, double price) const {
  return zir::equity_margin(instruments.at(ticker), is_long, units, price, collateral_terms());
}

// The outer optional says whether a MarginUsedMemo is alive, the inner one whether a value is
// known. With no memo the book is walked on each call, so changes show at once. With one, the
// first call stores the sum and later calls reuse it, so code that changes the book meanwhile must
// update or reset the memo.
double Backtester::calc_margin_used() const {
  if (!margin_used_memo_) return zir::calc_margin_used(book, instruments);
  if (!*margin_used_memo_) *margin_used_memo_ = zir::calc_margin_used(book, instruments);
  return **margin_used_memo_;
}

Stats& Backtester::stats_of_type(std::uint8_t type_id) {
  switch (type_id) {
    case 0: return stats;
    case 1: return long_stats;
    case 2: return short_stats;
    default: throw InterpreterError(InterpreterError::TypeError{"Invalid stats type"});
  }
}

std::string Backtester::debug_string() const {
  std::string out =
      "Backtester { tickers: " + std::to_string(ticker_signals.size()) +
      ", bars: " + std::to_string(bars.dates().size()) + ", mode: " + std::string(to_string(settings.mode)) +
      ", open_trades: " + std::to_string(book.open_trades.size()) +
      ", closed_trades: " + std::to_string(book.closed_trades.size()) + ", cash: " + plain_float_text(account.cash) +
      ", equity: " + plain_float_text(account.equity) + " }";
  return out;
}

// The handle is stored before locking and declared before the guard, so on destruction the lock is
// released first and the object is let go afterwards.
LockedBacktester::LockedBacktester(ZirContext& context) {
  handle_ = context.variables().get_object("*Backtester");
  if (!handle_) throw InterpreterError(InterpreterError::TypeError{"Backtester object is not found"});
  guard_.emplace(handle_->lock());
  backtester_ = (**guard_).as_any_mut<Backtester>();
  if (backtester_ == nullptr) {
    // The lock is given up before the error is built, and backtester_ is null here, so no usable
    // object leaves this path.
    guard_.reset();
    throw InterpreterError(InterpreterError::TypeError{"Expected *Backtester object"});
  }
}

// Writes one named statistic from a script's copy into the table that the copy's type_id selects.
// The backtester is locked and the type checked before the name is looked up, so a missing
// backtester or a type above 2 throws even for a name the copy does not hold.
void Stats::sync_entry_to_backtester(ZirContext& context, std::string_view name) const {
  LockedBacktester backtester(context);
  Stats& target = backtester->stats_of_type(type_id);
  const auto entry = values.find(std::string(name));
  if (entry == values.end()) return;  // a custom metric stays on the copy
  target.set_value(entry->first, entry->second);
}

// Finds the original by ticker index and signal time and overwrites five fields in place, under
// the lock for the whole call. Those two keys are not written back, so a copy whose time was
// changed either reaches another signal or throws. The per-bar candidate tables are not rebuilt
// here.
void Signal::sync_to_backtester(ZirContext& context) const {
  LockedBacktester backtester(context);
  if (ticker_id >= backtester->ticker_signals.size()) throw InterpreterError::runtime("Ticker signals not found");
  TradeSignal* signal = backtester->ticker_signals[ticker_id].signals.find(signal_datetime);
  if (signal == nullptr) throw InterpreterError::runtime("Trade signal not found");
  signal->price = price;
  signal->position_score = position_score;
  signal->position_size = position_size;
  signal->position_size_method = position_size_method;
  signal->status = status;
}

}  // namespace zir
