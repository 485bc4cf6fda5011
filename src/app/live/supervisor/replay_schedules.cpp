/*
 * Derives session schedules and timeline edges from a sealed replay bundle, and keeps the cached
 * daily chart in step with forming bars. Source bars are reduced to time bounds per local date,
 * each session picks the bounds of its trading date, and the resulting schedules are the input for
 * the numbered edges. The chart half does not use the schedules: it publishes each charted bar,
 * overlays it on the cached rows under the chart's payload lock, and hands back a copy that is
 * emitted once the lock is released.
 */
#include "app/live/supervisor/replay_schedules.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "app/live/forming_bar/forming_bar.h"
#include "app/live/monitor/chart_refresh.h"
#include "app/live/monitor/grafyn_chart.h"
#include "app/live/replay/session_clock.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "zir/instruments/auction_schedule.h"
#include "zir/instruments/market_calendar.h"

namespace quenlor::app {

namespace replay_schedules_detail {

// The earliest start and the latest bar time of a set of bars.
struct Bounds {
  std::optional<zir::UtcDateTime> start;
  std::optional<zir::UtcDateTime> end;
  // Start and end are tracked independently, so bars may come in any order and the two limits may
  // stem from different bars. Bars 09:35 to 09:40 and 09:30 to 09:35 give 09:30 and 09:40.
  void add(const zir::SourceBarEvent& bar) {
    if (!start || bar.start_time < *start) start = bar.start_time;
    if (!end || *end < bar.bar.t) end = bar.bar.t;
  }
  bool complete() const { return start && end; }
};

// The two sources stay apart so that a daily bar's times cannot widen the bounds read from
// intraday observations.
struct DayBounds {
  Bounds observed;
  Bounds canonical;
};

}  // namespace replay_schedules_detail

namespace rs = replay_schedules_detail;

// Fails on the first session without usable bounds rather than leaving it out, so a returned map
// covers every session of the ticker. With no canonical bars for the ticker the map is empty.
ReplaySessionSchedules replay_daily_session_schedules(const zir::ReplaySealedBundle& bundle,
                                                      const zir::Ticker& ticker) {
  // The sessions, each timed by its first canonical daily bar.
  std::map<zir::SessionKey, zir::UtcDateTime> sessions;
  for (const zir::ReplayCanonicalSessionBar& bar : bundle.canonical_session_bars) {
    if (bar.ticker == ticker) sessions.try_emplace(bar.session, bar.bar.t);
  }
  // The bounds of each local trading date, from the bars that tell them.
  std::map<zir::TradingDate, rs::DayBounds> days;
  for (const zir::SourceBarEvent& bar : bundle.source_bars) {
    if (!(bar.ticker == ticker)) continue;
    // Only unfinished intraday observations and finished canonical bars count as evidence; a
    // finished intraday observation, for example, is dropped.
    const bool observation = !bar.is_complete && bar.source_bar_kind == zir::SourceBarKind::IntradayObservation;
    const bool canonical = bar.is_complete && bar.source_bar_kind == zir::SourceBarKind::CanonicalSessionBar;
    if (!observation && !canonical) continue;
    zir::TradingDate date{};
    // A bar whose local date cannot be resolved is passed over. If that leaves a session without
    // any bounds, the loop below raises the missing evidence error.
    try {
      date = replay_local_trading_date(bar.bar.t, bundle.manifest.timezone);
    } catch (const AppError&) {
      continue;
    }
    rs::DayBounds& day = days[date];
    (observation ? day.observed : day.canonical).add(bar);
  }

  const zir::AuctionRealization realization = zir::infer_auction_realization(ticker);
  ReplaySessionSchedules schedules;
  for (const auto& [key, canonical_time] : sessions) {
    const std::string date_text = zir::to_string(key.trading_date);
    const auto found = days.find(key.trading_date);
    // A named empty value, because day is a reference and bounds later points into it; both must
    // stay valid until the end of this iteration.
    const rs::DayBounds none;
    const rs::DayBounds& day = found == days.end() ? none : found->second;
    const rs::Bounds* bounds = nullptr;
    if (day.observed.complete()) {
      bounds = &day.observed;
    } else if (day.canonical.complete()) {
      kReplaySupervisorLog.warn("replay schedule using canonical daily-bar bounds because sub-daily observations are missing",
                                {{"ticker", ticker.to_string()}, {"session", date_text}});
      bounds = &day.canonical;
    } else {
      throw AppError("replay bundle has no session timing evidence for session " + date_text);
    }
    const zir::UtcDateTime start = *bounds->start;
    const zir::UtcDateTime end = *bounds->end;
    // The comparison is strict: a lone bar whose start equals its time, say 09:30 and 09:30,
    // leaves an empty window and is refused.
    if (!(start < end)) throw AppError("replay session " + date_text + " resolved non-positive schedule bounds");
    zir::ResolvedExchangeSession spec;
    // One unbroken segment: a pause between observations inside the day is not represented.
    spec.segments = {zir::TradingSegment{start, end}};
    spec.session = key;
    spec.session_open = start;
    spec.session_close = end;
    // A Hkex session closing at 16:00 is complete at 16:10.
    spec.completed_at = key.venue == zir::VenueKey::Hkex ? end + std::chrono::seconds(600) : end;
    spec.canonical_daily_timestamp = canonical_time;
    try {
      schedules.emplace(key, zir::auction_schedule_for_session(spec, realization, 0));
    } catch (const std::exception& e) {
      // Rethrown as AppError so that callers meet one error type, with the text kept.
      throw AppError(e.what());
    }
  }
  return schedules;
}

std::vector<zir::ReplayScheduledSessionEdge> replay_scheduled_session_edges(const ReplaySessionSchedules& schedules) {
  // Pointers into the caller's map avoid copying the schedules; they are used only within this
  // call.
  std::vector<const zir::AuctionSchedule*> ordered;
  for (const auto& [key, schedule] : schedules) ordered.push_back(&schedule);
  // Sessions of different venues can share a trading date; the stable sort leaves those in the
  // map's iteration order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const zir::AuctionSchedule* a, const zir::AuctionSchedule* b) {
    return a->session.trading_date < b->session.trading_date;
  });
  std::vector<zir::ReplayScheduledSessionEdge> edges;
  std::uint64_t ordinal = 0;
  // Ordinals run on across sessions: a first schedule with an auction submit takes 0 to 3, and a
  // second without one takes 4 to 6.
  const auto push = [&](const zir::AuctionSchedule& s, zir::UtcDateTime at, zir::SessionEdge edge) {
    edges.push_back(zir::ReplayScheduledSessionEdge{ordinal++, at, s.session, edge});
  };
  for (const zir::AuctionSchedule* s : ordered) {
    push(*s, s->open_reconcile_at, zir::SessionEdge::OpenReconcile);
    push(*s, s->pre_close_decision_at, zir::SessionEdge::PreCloseDecision);
    push(*s, s->canonical_close_at, zir::SessionEdge::CanonicalClose);
    if (s->auction_submit_at) push(*s, *s->auction_submit_at, zir::SessionEdge::AuctionSubmit);
  }
  return edges;
}

std::optional<std::pair<std::string, codec::JsonValue>> update_replay_forming_daily_chart_cache(
    std::string_view session_id, GrafynChart& chart, const ReplayFormingDailyBars& forming,
    std::string_view time_zone) {
  (void)replay_local_trading_date(zir::UtcDateTime{}, time_zone);  // the zone must be known
  // Read once before the lock, so every bar of this update is compared with the same shown symbol.
  const std::string active = chart.active_symbol();
  std::lock_guard held(chart.payload_mutex);
  std::optional<std::pair<std::string, codec::JsonValue>> out;
  for (const auto& [ticker, bar] : forming) {
    const auto symbol = std::find_if(chart.symbols.begin(), chart.symbols.end(),
                                     [&](const GrafynSymbol& s) { return s.first == ticker; });
    if (symbol == chart.symbols.end()) continue;
    const std::string& label = symbol->second;
    // The cached rows are keyed without dashes: 2024-03-05 becomes 20240305.
    std::string key = zir::to_string(replay_local_trading_date(bar.t, time_zone));
    key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
    const FormingDailyBar daily{std::move(key), bar.o, bar.h, bar.l, bar.c, bar.v};
    // Publishing comes before the cache lookup, so a symbol whose payload is not cached yet still
    // has its forming bar stored.
    publish_forming_bar(session_id, label, daily);
    const auto cached = chart.payload_cache.find(label);
    if (cached == chart.payload_cache.end()) continue;
    codec::JsonValue& payload = cached->second;
    // The object test must come first, since indexing a non-object JSON value by key throws the
    // library's own error. Bars handled before this throw stay published and overlaid.
    if (!payload.is_object() || !payload.contains("data") || !payload["data"].is_array()) {
      throw AppError("Grafyn payload has no data array");
    }
    // The overlay has to be the left operand: with the label test first, short-circuiting would
    // leave the cached rows of symbols not on view out of date.
    if (overlay_into_rows(payload["data"].get_ref<codec::JsonValue::array_t&>(), daily) && label == active) {
      // Copies the payload, so the caller can use it after payload_mutex is released.
      out.emplace(label, payload);
    }
  }
  return out;
}

// The lock is taken and released inside the update call, so the event is built and sent without
// this function holding it. Unchanged rows of the shown symbol mean no event.
void emit_replay_forming_daily_chart(App& app, std::string_view session_id, GrafynChart& chart,
                                     const ReplayFormingDailyBars& forming, std::string_view time_zone) {
  auto updated = update_replay_forming_daily_chart_cache(session_id, chart, forming, time_zone);
  if (!updated) return;
  (void)app.emit(kGrafynSeriesEvent,
                 grafyn_series_payload(session_id, updated->first, chart, false, std::move(updated->second)));
}

}  // namespace quenlor::app
