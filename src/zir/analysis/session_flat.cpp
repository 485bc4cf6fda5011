/*
 * Walks one ticker's bars in time order and writes a synthetic exit for a position left open at
 * the end of an allowed local day. The walk carries the open entry and the last bar seen; when the
 * local date changes, and once more after the final bar, it passes both to force_flat_session,
 * which decides whether an exit is due and stores it. The zone and date helpers supply the day
 * comparison, and trimming is a separate step over the same kind of map. Bars must be in ascending
 * order, because a day is taken to end where the next bar's date differs.
 */
#include "zir/analysis/session_flat.h"

#include <cmath>
#include <limits>
#include <utility>

#include <date/tz.h>

namespace zir::session_signals {
namespace {

// Rebuilds the map by inserting the survivors in iteration order, which preserves their relative
// order. The signals are moved out, so the old map is not usable until the final assignment
// replaces it.
void keep_from(SignalMap& map, UtcDateTime cutoff) {
  SignalMap kept;
  for (auto& [time, signal] : map) {
    if (time >= cutoff) kept.insert_or_assign(time, std::move(signal));
  }
  map = std::move(kept);
}

}  // namespace

ta::TimeZone session_timezone(std::optional<std::string_view> contract_zone) {
  return ta::TimeZone::resolve(contract_zone);
}

std::chrono::year_month_day local_date_in(UtcDateTime time, const ta::TimeZone& zone) {
  std::int64_t days = 0;
  if (zone.zone() == nullptr) {
    days = std::chrono::floor<std::chrono::days>(time).time_since_epoch().count();
  } else {
    // The shift to local time comes before the cut to days: 02:00 UTC on 2 March in a zone five
    // hours behind is 21:00 on 1 March, so the result is 1 March. Flooring also puts times before
    // 1970 on the right day.
    const date::local_seconds local = zone.zone()->to_local(std::chrono::floor<std::chrono::seconds>(time));
    days = date::floor<date::days>(local).time_since_epoch().count();
  }
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{days}}};
}

bool entry_is_long(const TradeSignal& entry) noexcept {
  if (entry.signal_type == SignalType::Buy) return true;
  if (entry.signal_type == SignalType::Short) return false;
  return entry.is_long;
}

void synthesize_session_flat_exits(const TickerBars& bars, const LocalDateSet& allowed_dates,
                                   const ta::TimeZone& zone, SignalMap& signals) {
  std::optional<TradeSignal> open_entry;
  std::chrono::year_month_day opened_on{};
  std::optional<SessionBar> last_bar;
  double last_close = std::numeric_limits<double>::quiet_NaN();

  for (std::size_t i = 0; i < bars.times.size(); ++i) {
    const UtcDateTime time = bars.times[i];
    const std::chrono::year_month_day local_date = local_date_in(time, zone);
    // A bar without a close of its own is exited at the last known price
    // rather than at NaN, which would void the exit.
    if (i < bars.closes.size() && !std::isnan(bars.closes[i])) last_close = bars.closes[i];

    // This has to run before last_bar is overwritten, while it still names the finished day's
    // final bar. The entry is dropped afterwards even if no exit was stored, so it cannot leak
    // into the next day.
    if (last_bar && last_bar->local_date != local_date) {
      force_flat_session(allowed_dates, open_entry, last_bar, signals);
      open_entry.reset();
    }
    // Bars on dates that are not allowed are recorded too, so the end of an allowed day is noticed
    // at the very next bar.
    last_bar = SessionBar{local_date, time, last_close};

    if (!allowed_dates.contains(local_date)) continue;
    const TradeSignal* signal = signals.find(time);
    if (signal != nullptr && is_closing_exit_signal(signal->signal_type)) {
      open_entry.reset();
    } else if (signal != nullptr && is_entry_signal(signal->signal_type)) {
      // The position keeps the side it was opened with: adding to a short
      // position is still short, whatever the added signal's code.
      const bool is_long = (open_entry && signal->signal_type == SignalType::ScaleIn) ? open_entry->is_long
                                                                                      : entry_is_long(*signal);
      // Keeps a copy, so later insertions into the map cannot affect it. After a ScaleIn the exit
      // takes its score and size from that latest signal, but the side stays: Short followed by a
      // ScaleIn marked long still ends in a Cover.
      open_entry = *signal;
      open_entry->is_long = is_long;
      opened_on = local_date;
    } else if (signal == nullptr || signal->signal_type == SignalType::Rotational) {
      if (open_entry && opened_on != local_date) open_entry.reset();
    }
    // A ScaleOut leaves the rest of the position open.
  }
  // No later bar reveals the end of the last day, so it is closed here. Without bars last_bar is
  // empty and nothing is stored.
  force_flat_session(allowed_dates, open_entry, last_bar, signals);
}

void force_flat_session(const LocalDateSet& allowed_dates, const std::optional<TradeSignal>& open_entry,
                        const std::optional<SessionBar>& last_bar, SignalMap& signals) {
  if (!open_entry || !last_bar) return;
  if (!allowed_dates.contains(last_bar->local_date)) return;
  if (const TradeSignal* existing = signals.find(last_bar->time);
      existing != nullptr && is_closing_exit_signal(existing->signal_type))
    return;
  const bool is_long = entry_is_long(*open_entry);
  TradeSignal exit;
  exit.date = last_bar->time;
  exit.signal_type = is_long ? SignalType::Sell : SignalType::Cover;
  exit.status = SignalStatus::Pending;
  exit.from_stop = std::nullopt;
  exit.is_long = is_long;
  exit.price = last_bar->close;
  exit.position_score = open_entry->position_score;
  exit.position_size = open_entry->position_size;
  exit.position_size_method = open_entry->position_size_method;
  exit.shares = 0;
  // A new exit goes to the end of the map, behind signals of later bars, so map order need not
  // follow time afterwards.
  signals.insert_or_assign(last_bar->time, std::move(exit));
}

void trim_ticker_signals_before(TickerSignals& ticker_signals, UtcDateTime cutoff) {
  keep_from(ticker_signals.signals, cutoff);
  keep_from(ticker_signals.same_bar_exits, cutoff);
}

}  // namespace zir::session_signals
