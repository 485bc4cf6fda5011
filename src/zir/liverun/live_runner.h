#pragma once
// LiveRunner: one formula script run bar by bar over live or replayed
// market data. Per instrument it keeps the bar history the script sees, the
// direction of the position the script's signals have taken, the reference
// series the script may read through cross-symbol functions, and the
// corporate-action schedule. Each TimeSlice a synchroniser delivers goes to
// on_slice, which applies due corporate actions, merges the slice's bars
// into the histories, evaluates the script over every instrument's whole
// history at once (the portfolio signal evaluation), turns the last bar's
// signals into one live action per instrument, applies the portfolio limits
// and returns a LiveFrontier for the execution handler and the views. The
// runner places no orders.
//
// Slices:
//   no bars (a control slice): a frontier without updates only when the
//       metadata names an edge (evaluated_bar_count the shortest history),
//       otherwise none;
//   "pre_close_preview_bar": evaluated over a copy of the histories with the
//       bars merged; histories and positions stay as they were;
//   "canonical_session_bar" at the "canonical_close" edge: evaluated once
//       per session it names; a repeat gives no frontier and merges nothing;
//   anything else: merged (a bar at a held time replaces it) and evaluated.
// Instruments of a slice that are not the run's are stored, counted and
// reported "hold", never evaluated. A slice's bar that lies before the first
// bar of its instrument's history (a stale or garbled stamp) is not merged,
// nor previewed: it is logged as the warning "live bar before the first bar
// of its history ignored" and its instrument reports "hold" without signals
// for that slice (repair_bars merges whatever it is given).
//
// Histories only grow and stay in time order. Their column form is kept
// between steps and appended to (history_columns.h), and the parsed script
// is kept while the script stays the same; the evaluation context, the
// in-memory provider and the signals are made afresh each step, so results
// are those of evaluating the whole history anew.
//
// Evaluation runs on the thread that calls on_slice, which blocks while the
// signal evaluation spreads its instruments over the shared worker pool: call
// it from the run's own thread, never from a worker of that pool. The
// runner has no locks; its owner calls one operation at a time.
//
// Errors: on_slice never fails for an evaluation: a failure ("No accumulated
// bars for live eval", "eval_signals failed: {script error}", "Live eval
// produced no aligned data", a conversion error) is logged as the warning
// "live portfolio eval failed: {error text}" and the frontier reports every
// instrument "hold" with evaluated_bar_count 0. A daily price gap that looks
// like a split without a scheduled action is logged as the warning "daily
// price gap resembles a split but no corporate action is scheduled;
// history, positions and stops are left unchanged".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zir/history/corporate_action.h"
#include "zir/live/bar_consolidator.h"
#include "zir/live/slice_records.h"
#include "zir/liverun/history_columns.h"
#include "zir/liverun/live_signals.h"
#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker.h"

namespace zir {

struct SignalScript;

// The outcome of one slice for one instrument.
struct LiveTickerUpdate {
  LiveAction action = LiveAction::Hold;
  std::optional<LiveSignals> signals;  // absent when the instrument was not evaluated
  Ticker ticker;
  Bar bar;                    // the instrument's bar in the slice
  std::int64_t position = 0;  // the direction after the action (unchanged by a preview)
  std::size_t bar_count = 0;  // bars now held for the instrument
  bool operator==(const LiveTickerUpdate&) const = default;
};

// The outcome of one slice.
struct LiveFrontier {
  std::vector<LiveTickerUpdate> updates;  // one per instrument of the slice, by display text
  LiveSliceMetadata metadata;             // the slice's, corporate_actions replaced by the due ones
  std::vector<CorporateAction> corporate_actions;  // applied with this slice, canonical order
  std::unordered_map<Ticker, Bar> working_bars;
  std::size_t evaluated_bar_count = 0;  // bars of the aligned evaluation; 0 without one
  UtcDateTime timestamp{};
  bool operator==(const LiveFrontier&) const = default;
};

class LiveRunner {
 public:
  // Every instrument starts with an empty history and a flat position.
  LiveRunner(std::vector<Ticker> tickers, std::optional<std::string> script, BarSize bar_size,
             ExecutionMode execution_mode);
  ~LiveRunner();
  LiveRunner(LiveRunner&&) noexcept;
  LiveRunner& operator=(LiveRunner&&) noexcept;

  // --- Seeding and settings (take effect at the next step) ---
  void set_script(std::optional<std::string> script);
  void set_execution_mode(ExecutionMode mode) noexcept { execution_mode_ = mode; }
  // Replaces the history of one of the run's instruments with `bars` as
  // they are (in time order, one bar per time); others are dropped.
  void seed_warmup(const Ticker& ticker, std::vector<Bar> bars);
  // The direction of a held quantity: 1 above 0, -1 below, else 0 (NaN
  // too); any instrument.
  void seed_broker_position(const Ticker& ticker, double qty);
  // Sorted by time; ignored for the run's own instruments.
  void seed_reference_series(const Ticker& ticker, std::vector<Bar> bars);
  // Sorted by effective time, then identity key.
  void seed_corporate_actions(std::vector<CorporateAction> actions);

  // --- Questions ---
  const std::vector<Ticker>& tickers() const noexcept { return tickers_; }
  const std::optional<std::string>& script() const noexcept { return script_; }
  BarSize bar_size() const noexcept { return bar_size_; }
  ExecutionMode execution_mode() const noexcept { return execution_mode_; }
  // The bar period (bar_consolidator.h: minutes 60 x max(n, 1), hours 3600
  // x max(n, 1), a day, a week, a month of 30 days).
  std::int64_t bar_period_seconds() const noexcept { return zir::bar_period_seconds(bar_size_); }
  // The history of an instrument; null without one.
  const std::vector<Bar>* bars(const Ticker& ticker) const;
  std::optional<UtcDateTime> last_bar_time(const Ticker& ticker) const;
  const std::unordered_map<Ticker, std::int64_t>& positions() const noexcept { return positions_; }
  const std::vector<CorporateAction>& corporate_actions() const noexcept { return corporate_actions_; }
  const std::unordered_set<std::string>& applied_corporate_actions() const noexcept { return applied_; }
  const std::set<SessionKey>& finalized_sessions() const noexcept { return finalized_; }
  // Every history, with each reference series up to the latest bar of the
  // run's own instruments (no reference series without bars).
  std::unordered_map<Ticker, std::vector<Bar>> analysis_snapshot() const;

  // Merges each bar in order into the instrument's history; the number
  // merged, 0 for an instrument without a history.
  std::size_t repair_bars(const Ticker& ticker, const std::vector<Bar>& bars);

  // The corporate actions due at the slice (the metadata's, then the
  // schedule's, not yet applied), in canonical order; warns of split-like
  // gaps of instruments no due action names.
  std::vector<CorporateAction> collect_due_corporate_actions(const TimeSlice& slice,
                                                             const LiveSliceMetadata& metadata) const;

  // One step (see the top of this file).
  std::optional<LiveFrontier> on_slice(const TimeSlice& slice);

 private:
  struct Evaluation {
    std::unordered_map<Ticker, LiveSignals> signals;
    std::size_t evaluated_bar_count = 0;
  };

  // Merges one bar, keeping the history's columns in step where it appends.
  void merge_bar(const Ticker& ticker, const Bar& bar);
  // Every evaluated instrument's series; with `preview` the bars of the
  // preview slice merged into copies. The instruments `held` are evaluated
  // but get no signals, so they take no room under the portfolio limits.
  Evaluation evaluate_portfolio(const std::unordered_map<Ticker, Bar>* preview, const std::unordered_set<Ticker>& held);
  const SignalScript* prepared_script();

  std::vector<Ticker> tickers_;
  std::vector<CorporateAction> corporate_actions_;
  std::optional<std::string> script_;
  std::unordered_map<Ticker, std::vector<Bar>> bars_;
  std::unordered_map<Ticker, HistoryColumns> columns_;
  std::unordered_map<Ticker, std::vector<Bar>> reference_series_;
  std::unordered_map<Ticker, HistoryColumns> reference_columns_;
  std::unordered_map<Ticker, std::int64_t> positions_;
  std::set<SessionKey> finalized_;
  std::unordered_set<std::string> applied_;
  BarSize bar_size_;
  ExecutionMode execution_mode_;
  std::shared_ptr<const SignalScript> prepared_;  // of script_, when it parses
  bool prepared_tried_ = false;
};

}  // namespace zir
