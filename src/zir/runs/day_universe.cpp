/*
 * Restricts a backtest's signals to the days its plan lists for each ticker.
 * apply_day_universe_mask() sends each ticker through mask_ticker(), which drops entries outside
 * those days, keeps exits, fills in missing scores and rebuilds the ticker's signal map from flat
 * rows. Tickers without any listed day leave the signal list, and their rows leave the context's
 * batch as well when the two lists match.
 */
#include "zir/runs/day_universe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "zir/runs/session_exits.h"

namespace zir {
namespace {

std::string date_text(std::chrono::year_month_day day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

std::string dates_text(const std::set<std::chrono::year_month_day>& days) {
  std::string text = "{";
  for (auto day = days.begin(); day != days.end(); ++day) {
    if (day != days.begin()) text += ", ";
    text += date_text(*day);
  }
  return text + "}";
}

void debug_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

// Every kept signal passes through row_of() and then signal_of(), so a field copied in only one of
// them is lost from the masked signals.
SignalRow row_of(const TradeSignal& signal) {
  SignalRow row;
  row.time = signal.date;
  row.signal_type = static_cast<std::uint8_t>(signal.signal_type);
  row.status = static_cast<std::uint8_t>(signal.status);
  if (signal.from_stop) row.from_stop = static_cast<std::uint8_t>(*signal.from_stop);
  row.is_long = signal.is_long;
  row.price = signal.price;
  row.position_score = signal.position_score;
  row.position_size = signal.position_size;
  row.position_size_method = signal.position_size_method;
  row.shares = signal.shares;
  return row;
}

TradeSignal signal_of(const SignalRow& row) {
  TradeSignal signal;
  signal.date = row.time;
  signal.signal_type = static_cast<SignalType>(row.signal_type);
  signal.status = static_cast<SignalStatus>(row.status);
  if (row.from_stop) signal.from_stop = static_cast<StopType>(*row.from_stop);
  signal.is_long = row.is_long;
  signal.price = row.price;
  signal.position_score = row.position_score;
  signal.position_size = row.position_size;
  signal.position_size_method = row.position_size_method;
  signal.shares = row.shares;
  return signal;
}

bool is_entry(SignalType type) {
  return type == SignalType::Buy || type == SignalType::Short || type == SignalType::ScaleIn;
}
bool is_exit(SignalType type) {
  return type == SignalType::Sell || type == SignalType::Cover || type == SignalType::ScaleOut ||
         type == SignalType::StopSell || type == SignalType::StopCover;
}

// False when the ticker leaves the run.
bool mask_ticker(TickerSignals& set, const DynamicBacktestPlan& plan, bool debug, bool force_direction) {
  const std::size_t count = set.signals.size();
  const auto days = plan.day_sets.find(set.ticker);
  // A ticker missing from the plan and one with an empty day set are treated alike; only the debug
  // line tells them apart.
  if (days == plan.day_sets.end() || days->second.empty()) {
    if (debug) {
      debug_line("dynamic-mask ticker=" + set.ticker.to_string() +
                 (days == plan.day_sets.end() ? " eligible=none" : " eligible=empty") +
                 " raw_signals=" + std::to_string(count) + " kept=0 dropped=" + std::to_string(count));
    }
    set.signals.clear();
    return false;
  }
  const std::set<std::chrono::year_month_day>& eligible = days->second;
  const auto meta_of_ticker = plan.inplay_meta.find(set.ticker);
  const ta::TimeZone zone = ticker_session_zone(set.ticker);

  std::size_t kept_entries = 0;
  std::size_t kept_exits = 0;
  std::size_t dropped_entries = 0;
  std::set<std::chrono::year_month_day> dropped_days;
  std::vector<SignalRow> kept;
  kept.reserve(count);
  for (const auto& [time, original] : set.signals) {
    // Eligibility goes by the calendar date in the ticker's session zone: an instant at 01:00 UTC
    // still belongs to the previous day in New York.
    const std::chrono::year_month_day day = local_date(time, zone);
    // Stays null when the plan has nothing for this ticker and day; direction and score are then
    // left as they are.
    const DynamicInplayMeta* meta = nullptr;
    if (meta_of_ticker != plan.inplay_meta.end()) {
      if (const auto found = meta_of_ticker->second.find(day); found != meta_of_ticker->second.end()) {
        meta = &found->second;
      }
    }
    // Exits stay whatever their day, so that a position entered on an eligible day can still be
    // closed on a later one that is not. Signals that are neither exit nor entry also pass,
    // uncounted.
    if (is_exit(original.signal_type)) {
      ++kept_exits;
    } else if (is_entry(original.signal_type)) {
      bool keep = eligible.contains(day);
      // Under a forced direction a Long day loses its short entries and a Short day its long ones;
      // any other direction value drops neither.
      if (keep && force_direction && meta != nullptr) {
        if (meta->direction == InplayDirection::Long && !original.is_long) keep = false;
        if (meta->direction == InplayDirection::Short && original.is_long) keep = false;
      }
      if (!keep) {
        ++dropped_entries;
        dropped_days.insert(day);
        continue;
      }
      ++kept_entries;
    }
    TradeSignal signal = original;
    // A score within epsilon of zero counts as not set and takes the day's in-play score; a score
    // of 0.5 would stay. This applies to exits too.
    if (meta != nullptr && meta->in_play_score &&
        std::abs(signal.position_score) <= std::numeric_limits<double>::epsilon()) {
      signal.position_score = *meta->in_play_score;
    }
    SignalRow row = row_of(signal);
    // The map's key replaces the signal's own date, and signal_of() copies it back, so key and
    // date agree in the rebuilt map.
    row.time = time;
    kept.push_back(row);
  }

  // Comes after the filter, since it works on the kept rows, and before the debug line, whose
  // final_signals is the size of kept after this call.
  add_session_flat_exits(set.bar_dates, set.close_prices, eligible, zone, kept);
  if (debug) {
    debug_line("dynamic-mask ticker=" + set.ticker.to_string() + " eligible=" + dates_text(eligible) +
               " timezone=" + zone_name(zone) + " force_direction=" + (force_direction ? "true" : "false") +
               " raw_signals=" + std::to_string(count) + " kept_entries=" + std::to_string(kept_entries) +
               " kept_exits=" + std::to_string(kept_exits) + " dropped_entries=" + std::to_string(dropped_entries) +
               " dropped_sessions=" + dates_text(dropped_days) + " final_signals=" + std::to_string(kept.size()));
  }
  SignalMap masked;
  masked.reserve(kept.size());
  for (const SignalRow& row : kept) masked.insert(row.time, signal_of(row));
  set.signals = std::move(masked);
  return true;
}

}  // namespace

void apply_day_universe_mask(ZirContext& context, std::vector<TickerSignals>& signals,
                             const DynamicBacktestPlan& plan) {
  // Only the variable's presence counts, so even an empty value turns the debug lines on.
  const bool debug = std::getenv("ZIR_DEBUG_DYNAMIC_MASK") != nullptr;
  const Value* option = context.get_option("IntradayForceDirection");
  // An absent option, or one that holds something other than a bool, counts as false.
  const bool force_direction = option != nullptr && option->get_if<bool>() != nullptr && *option->get_if<bool>();
  // The backtester reads the batch's bars by position in the signal list:
  // the batch loses the rows of the tickers that leave, or every later
  // ticker would trade on the bars of the one before it.
  const std::optional<std::vector<Ticker>>& batch = context.data().current_tickers();
  // Compared before the loop below moves the signal sets away. Size and order must both match,
  // because the indices gathered in kept_rows are positions in the signal list and name the right
  // batch rows only then.
  const bool rows_follow_signals =
      batch && batch->size() == signals.size() &&
      std::equal(batch->begin(), batch->end(), signals.begin(),
                 [](const Ticker& ticker, const TickerSignals& set) { return ticker == set.ticker; });
  std::vector<TickerSignals> kept;
  std::vector<std::size_t> kept_rows;
  kept.reserve(signals.size());
  kept_rows.reserve(signals.size());
  for (std::size_t i = 0; i < signals.size(); ++i) {
    if (!mask_ticker(signals[i], plan, debug, force_direction)) continue;
    kept.push_back(std::move(signals[i]));
    // The index is the one before any ticker left: if the second of three leaves, kept_rows is 0,
    // 2.
    kept_rows.push_back(i);
  }
  if (rows_follow_signals) context.data().keep_ticker_rows(kept_rows);
  signals = std::move(kept);
}

}  // namespace zir
