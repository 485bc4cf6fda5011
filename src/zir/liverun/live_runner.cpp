/*
 * Steps a script over per-ticker bar histories, with on_slice as the hub: due corporate actions
 * first, then refusal of stale bars, merging, evaluation, and finally the new directions in
 * positions_. evaluate_portfolio reads bars_ through the columns in columns_, so code that changes
 * bars_ other than by appending at the end must also drop that ticker's columns. The directions it
 * passes to the portfolio limits are those from before the slice, because on_slice updates them
 * only afterwards. Reference series take a parallel path and are cut at the latest evaluated bar.
 */
#include "zir/liverun/live_runner.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "common/log/log.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/library/function_library.h"
#include "zir/interpreter/interpreter.h"
#include "zir/market/in_memory_providers.h"
#include "zir/market/orderings.h"
#include "zir/runs/signal_evaluation.h"

namespace zir {
namespace {

bool bar_time_less(const Bar& bar, UtcDateTime time) { return bar.t < time; }

// How many leading bars of a sorted list lie at or before `time`.
std::size_t count_through(const std::vector<Bar>& bars, UtcDateTime time) {
  // Counts a bar exactly at the given time: with bars at times 1, 2 and 3, time 2 gives 2.
  return static_cast<std::size_t>(
      std::upper_bound(bars.begin(), bars.end(), time, [](UtcDateTime t, const Bar& bar) { return t < bar.t; }) -
      bars.begin());
}

// The series of `bars`, from columns kept in step where they can be; an
// allocation that fails is a conversion error like any other.
SharedTickerData series_in_step(HistoryColumns& columns, const std::vector<Bar>& bars, std::size_t count,
                                BarSize bar_size) {
  try {
    // The check compares only the number of bars, so a change that keeps the length goes unnoticed
    // unless whoever made it dropped the columns.
    if (!columns.in_step(bars.size())) columns.rebuild(bars);
    return columns.series(count, bar_size);
  } catch (ArrayError& error) {
    columns.drop();
    // Rethrown as InterpreterError because that is the type on_slice catches to turn a failed
    // evaluation into holds.
    throw InterpreterError(std::move(error));
  }
}

}  // namespace

LiveRunner::LiveRunner(std::vector<Ticker> tickers, std::optional<std::string> script, BarSize bar_size,
                       ExecutionMode execution_mode)
    : tickers_(std::move(tickers)), script_(std::move(script)), bar_size_(bar_size), execution_mode_(execution_mode) {
  // Scripts run with the built-in functions.
  install_function_library();
  // Having an entry here, even an empty one, is what lets seed_warmup and repair_bars accept a
  // ticker. A ticker listed twice still gets one entry.
  for (const Ticker& ticker : tickers_) {
    bars_.try_emplace(ticker);
    positions_.try_emplace(ticker, 0);
  }
}

LiveRunner::~LiveRunner() = default;
LiveRunner::LiveRunner(LiveRunner&&) noexcept = default;
LiveRunner& LiveRunner::operator=(LiveRunner&&) noexcept = default;

void LiveRunner::set_script(std::optional<std::string> script) {
  script_ = std::move(script);
  // The parsed form belongs to the old text. Clearing both members makes the next evaluation parse
  // the new script.
  prepared_.reset();
  prepared_tried_ = false;
}

void LiveRunner::seed_warmup(const Ticker& ticker, std::vector<Bar> bars) {
  const auto found = bars_.find(ticker);
  if (found == bars_.end()) return;
  found->second = std::move(bars);
  // Needed even when the new history has as many bars as the old, since the count alone would
  // still match.
  columns_[ticker].drop();
}

void LiveRunner::seed_broker_position(const Ticker& ticker, double qty) {
  positions_[ticker] = qty > 0 ? 1 : qty < 0 ? -1 : 0;
}

void LiveRunner::seed_reference_series(const Ticker& ticker, std::vector<Bar> bars) {
  // evaluate_portfolio puts reference series into the same map after the run's own, so one for an
  // own ticker would overwrite its live history.
  if (bars_.contains(ticker)) return;
  // count_through does a binary search on this list, so it must be in time order.
  sort_bars_by_time(bars);
  reference_series_[ticker] = std::move(bars);
  reference_columns_[ticker].drop();
}

void LiveRunner::seed_corporate_actions(std::vector<CorporateAction> actions) {
  sort_canonical_order(actions);
  corporate_actions_ = std::move(actions);
}

const std::vector<Bar>* LiveRunner::bars(const Ticker& ticker) const {
  const auto found = bars_.find(ticker);
  return found == bars_.end() ? nullptr : &found->second;
}

std::optional<UtcDateTime> LiveRunner::last_bar_time(const Ticker& ticker) const {
  const std::vector<Bar>* history = bars(ticker);
  if (history == nullptr || history->empty()) return std::nullopt;
  return history->back().t;
}

std::unordered_map<Ticker, std::vector<Bar>> LiveRunner::analysis_snapshot() const {
  std::unordered_map<Ticker, std::vector<Bar>> snapshot = bars_;
  std::optional<UtcDateTime> latest;
  for (const auto& [ticker, history] : bars_) {
    if (!history.empty() && (!latest || history.back().t > *latest)) latest = history.back().t;
  }
  // Without any held bar there is no cut-off time for the reference series, so they are left out.
  if (!latest) return snapshot;
  for (const auto& [ticker, series] : reference_series_) {
    // Bars after the cut-off are not copied: if the latest held bar is at time 5, a reference with
    // bars at 4, 5 and 6 contributes two.
    const std::size_t count = count_through(series, *latest);
    if (count > 0) snapshot[ticker] = std::vector<Bar>(series.begin(), series.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return snapshot;
}

void LiveRunner::merge_bar(const Ticker& ticker, const Bar& bar) {
  std::vector<Bar>& history = bars_[ticker];
  HistoryColumns& columns = columns_[ticker];
  // Only a strictly later bar can be appended; one at the same time as the last goes to
  // append_or_replace_bar below.
  if (history.empty() || history.back().t < bar.t) {
    // Must be asked before push_back, since the columns are compared with the list's old length.
    const bool was_in_step = columns.in_step(history.size());
    history.push_back(bar);
    if (!was_in_step) {
      columns.drop();
      return;
    }
    try {
      columns.append(bar);
    } catch (const ArrayError&) {
      columns.drop();  // built again from the bars at the next evaluation
    }
    return;
  }
  // Replacing a bar leaves the length unchanged, so the stale columns would still look in step
  // without the drop.
  append_or_replace_bar(history, bar);
  columns.drop();
}

std::size_t LiveRunner::repair_bars(const Ticker& ticker, const std::vector<Bar>& bars) {
  if (!bars_.contains(ticker)) return 0;
  // Once one bar lands inside the history the columns are dropped, and later bars of the loop no
  // longer append to them; the next evaluation rebuilds them once.
  for (const Bar& bar : bars) merge_bar(ticker, bar);
  return bars.size();
}

std::vector<CorporateAction> LiveRunner::collect_due_corporate_actions(const TimeSlice& slice,
                                                                       const LiveSliceMetadata& metadata) const {
  std::vector<CorporateAction> due =
      due_corporate_actions(slice.timestamp, corporate_actions_, metadata.corporate_actions, applied_);
  // This loop only warns; it adds nothing to the due list.
  for (const auto& [ticker, bar] : slice.bars) {
    const bool named = std::any_of(due.begin(), due.end(), [&named_ticker = ticker](const CorporateAction& a) {
      return a.ticker == named_ticker;
    });
    if (named) continue;
    std::optional<Bar> previous;
    if (const std::vector<Bar>* history = bars(ticker)) {
      // Finds the last bar strictly before the new one. With history at days 1, 2 and 3 and a bar
      // for day 3, the comparison is with day 2, not with the bar about to be replaced. At the
      // front of the history there is no previous bar.
      const auto at = std::lower_bound(history->begin(), history->end(), bar.t, bar_time_less);
      if (at != history->begin()) previous = *(at - 1);
    }
    if (infer_split_from_daily_discontinuity(ticker, bar_size_, previous, bar, false)) {
      const std::string text = ticker.to_string();
      quenlor::log::warn(
          "daily price gap resembles a split but no corporate action is scheduled; history, positions and stops are "
          "left unchanged",
          {{"ticker", text}});
    }
  }
  sort_canonical_order(due);
  return due;
}

std::optional<LiveFrontier> LiveRunner::on_slice(const TimeSlice& slice) {
  LiveSliceMetadata metadata = slice.metadata;
  std::vector<CorporateAction> due = collect_due_corporate_actions(slice, metadata);
  if (!due.empty()) {
    // Runs before the slice's bars are merged, so the adjustment touches only bars already held
    // and the new ones go in as delivered.
    apply_corporate_actions_to_bars(bars_, due);
    for (const CorporateAction& action : due) {
      applied_.insert(action.identity_key());
      // An adjustment can change values without changing the number of bars, which in_step cannot
      // detect. Using find avoids creating columns for tickers that have none.
      if (const auto columns = columns_.find(action.ticker); columns != columns_.end()) columns->second.drop();
    }
  }
  metadata.corporate_actions = due;

  LiveFrontier frontier;
  frontier.corporate_actions = std::move(due);
  frontier.working_bars = slice.working_bars;
  frontier.timestamp = slice.timestamp;

  if (slice.bars.empty()) {
    if (!metadata.edge) return std::nullopt;
    std::optional<std::size_t> shortest;
    for (const auto& [ticker, history] : bars_) {
      // Histories of 120 and 95 bars give 95; one ticker still without bars gives 0.
      if (!shortest || history.size() < *shortest) shortest = history.size();
    }
    frontier.evaluated_bar_count = shortest.value_or(0);
    frontier.metadata = std::move(metadata);
    return frontier;
  }

  const bool preview = metadata.source_bar_kind == SourceBarKind::PreClosePreviewBar;
  const bool finalizing =
      metadata.source_bar_kind == SourceBarKind::CanonicalSessionBar && metadata.edge == SessionEdge::CanonicalClose;
  // Tested before any merge. The session is recorded only at the end of the step, and also when
  // the evaluation failed, because that failure is caught. A slice without a session key is not
  // checked for repeats.
  if (finalizing && metadata.session && finalized_.contains(*metadata.session)) return std::nullopt;

  std::vector<Ticker> listed;
  listed.reserve(slice.bars.size());
  for (const auto& [ticker, bar] : slice.bars) listed.push_back(ticker);
  // Fixes the order of warnings, merges and updates, whatever order the slice's map iterates in.
  sort_tickers_by_text(listed);

  // A live bar before the first bar held cannot follow the history the run
  // was seeded with: it is a stale or garbled stamp. Put at the front it would
  // stretch every evaluation back to it and feed its prices to every value
  // the script builds from the start, so it is left out and its instrument
  // holds for this slice.
  std::unordered_set<Ticker> refused;
  for (const Ticker& ticker : listed) {
    const std::vector<Bar>* history = bars(ticker);
    const Bar& bar = slice.bars.at(ticker);
    // A bar exactly at the first held time passes and replaces that bar, and a ticker with no
    // history accepts any time.
    if (history == nullptr || history->empty() || !(bar.t < history->front().t)) continue;
    refused.insert(ticker);
    quenlor::log::warn("live bar before the first bar of its history ignored",
                       {{"ticker", ticker.to_string()},
                        {"bar_time", format_rfc3339_utc(bar.t)},
                        {"first_bar_time", format_rfc3339_utc(history->front().t)}});
  }
  std::unordered_map<Ticker, Bar> previewed;
  if (preview) {
    // Preview bars are set aside here instead of merged, so bars_ is left as it was.
    for (const auto& [ticker, bar] : slice.bars) {
      if (!refused.contains(ticker)) previewed.emplace(ticker, bar);
    }
  } else {
    for (const Ticker& ticker : listed) {
      if (!refused.contains(ticker)) merge_bar(ticker, slice.bars.at(ticker));
    }
  }

  // The empty value has no signals and a count of 0, which makes every update below a hold. It
  // stands when there is no script and is restored after a failure.
  Evaluation evaluation;
  if (script_) {
    // The bars merged above stay merged if this fails, so the next slice evaluates with them
    // included.
    try {
      evaluation = evaluate_portfolio(preview ? &previewed : nullptr, refused);
    } catch (const InterpreterError& error) {
      quenlor::log::warn("live portfolio eval failed: " + error.text());
      evaluation = Evaluation{};
    }
  }

  frontier.updates.reserve(listed.size());
  for (const Ticker& ticker : listed) {
    LiveTickerUpdate update;
    update.ticker = ticker;
    update.bar = slice.bars.at(ticker);
    // A ticker without an entry was refused, is not one of the run's, or belongs to a failed
    // evaluation; its action stays at the default Hold.
    if (const auto found = evaluation.signals.find(ticker); found != evaluation.signals.end()) {
      update.signals = found->second;
      update.action = derive_live_action(found->second);
    }
    // A ticker outside the run gets a flat entry here. The reference writes straight into
    // positions_, so the next slice's limits see the new direction.
    std::int64_t& direction = positions_.try_emplace(ticker, 0).first->second;
    if (!preview) direction = apply_action_to_position(direction, update.action);
    update.position = direction;
    const std::vector<Bar>* history = bars(ticker);
    // For a preview this counts only the bars held, without the previewed one.
    update.bar_count = history == nullptr ? 0 : history->size();
    frontier.updates.push_back(std::move(update));
  }
  if (finalizing && metadata.session) finalized_.insert(*metadata.session);
  frontier.evaluated_bar_count = evaluation.evaluated_bar_count;
  frontier.metadata = std::move(metadata);
  return frontier;
}

// Collects one series per ticker with bars, adds the reference series, runs the script over the
// whole span and reads each ticker's row back from the context. It throws InterpreterError for
// failures it detects, and on_slice must have checked that script_ is set, since it is
// dereferenced here.
LiveRunner::Evaluation LiveRunner::evaluate_portfolio(const std::unordered_map<Ticker, Bar>* preview,
                                                      const std::unordered_set<Ticker>& held) {
  std::unordered_map<Ticker, SharedTickerData> series;
  std::vector<Ticker> evaluated;
  std::optional<UtcDateTime> earliest;
  std::optional<UtcDateTime> latest;
  // Walking tickers_ rather than bars_ leaves out stored tickers that are not the run's, and fixes
  // the order of rows in evaluated.
  for (const Ticker& ticker : tickers_) {
    const auto held = bars_.find(ticker);
    const std::vector<Bar>* history = held == bars_.end() ? nullptr : &held->second;
    SharedTickerData data;
    std::vector<Bar> merged;
    const Bar* previewed = nullptr;
    if (preview != nullptr) {
      if (const auto found = preview->find(ticker); found != preview->end()) previewed = &found->second;
    }
    if (previewed != nullptr) {
      // A preview is evaluated over a copy; the kept columns stay as they are.
      if (history != nullptr) merged = *history;
      append_or_replace_bar(merged, *previewed);
      // From here history points at the merged copy, so the emptiness test and the time span below
      // include the previewed bar.
      history = &merged;
      data = bars_to_ticker_data(merged, bar_size_, AdjustType::Split);
    } else if (history != nullptr && !history->empty()) {
      data = series_in_step(columns_[ticker], *history, history->size(), bar_size_);
    }
    if (history == nullptr || history->empty()) continue;
    series[ticker] = std::move(data);
    evaluated.push_back(ticker);
    // The span covers all histories together: bars at 1 to 10 for one ticker and 3 to 12 for
    // another give 1 to 12.
    if (!earliest || history->front().t < *earliest) earliest = history->front().t;
    if (!latest || history->back().t > *latest) latest = history->back().t;
  }
  // Also protects the dereferences of earliest and latest below, which are set exactly when a
  // ticker was added.
  if (evaluated.empty()) throw InterpreterError::runtime("No accumulated bars for live eval");

  for (const auto& [ticker, reference] : reference_series_) {
    const std::size_t count = count_through(reference, *latest);
    // The columns hold the whole reference series and only the view is cut, so a later cut-off
    // needs a larger count, not a rebuild. Cutting at the latest bar keeps the script from reading
    // reference prices beyond it.
    if (count > 0) series[ticker] = series_in_step(reference_columns_[ticker], reference, count, bar_size_);
  }

  ZirContext context(std::make_shared<MultiTickerInMemoryProvider>(std::move(series)), Device::Cpu);
  context.set_execution_mode(execution_mode_);
  ZirInterpreter interpreter(std::move(context));
  if (!prepared_tried_) {
    // Set before the attempt, so a script that cannot be prepared is not tried again each step;
    // its text is evaluated directly instead until set_script resets the flag.
    prepared_tried_ = true;
    prepared_ = prepare_signal_script(interpreter, *script_);
  }
  Outcome<SignalEvaluation> outcome =
      prepared_ ? eval_signals(interpreter, *prepared_, evaluated, bar_size_, *earliest, *latest)
                : eval_signals(interpreter, *script_, evaluated, bar_size_, *earliest, *latest);
  if (!outcome) throw InterpreterError::runtime("eval_signals failed: " + outcome.error().text());

  // The context was moved into the interpreter, so results have to be read from there.
  const ZirContext& evaluated_context = interpreter.context();
  const std::shared_ptr<const BarColumns> aligned = evaluated_context.data().current_data();
  if (!aligned) throw InterpreterError::runtime("Live eval produced no aligned data");
  Evaluation out;
  // A rank of 0 has no last dimension to ask for, so it counts as no bars.
  out.evaluated_bar_count = aligned->dates.rank() == 0 ? 0 : aligned->dates.shape().last_dim();
  std::unordered_map<Ticker, double> scores;
  for (std::size_t row = 0; row < evaluated.size(); ++row) {
    // Skips without renumbering: row must stay the ticker's index in evaluated, as that is how its
    // signals are found. If the second of three tickers is held, the third is still read at row 2.
    if (held.contains(evaluated[row])) continue;
    RowSignals read = read_live_signals(evaluated_context, *aligned, row);
    scores[evaluated[row]] = read.score;
    out.signals[evaluated[row]] = std::move(read.signals);
  }
  // Runs after all rows are read, because the limits need the signals and scores of the whole
  // portfolio together.
  apply_live_portfolio_limits(out.signals, scores, positions_, LivePortfolioLimits::from_context(evaluated_context));
  return out;
}

}  // namespace zir
