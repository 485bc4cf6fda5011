/*
 * Builds and runs the schedule of one daily swing session: live bars and provider history go into
 * one accumulator per ticker, and the session's edges turn those into slices for the strategy.
 * resolve_swing_runtime makes the state, ingest_swing_observations feeds it, and
 * run_swing_edge_tick picks at most one due edge, builds its slice, records the edge and hands the
 * slice to the driver. A completed canonical close swaps the whole runtime for the next session's.
 * The session's mutable state sits in the SwingLiveRuntime passed by reference, and nothing here
 * locks it, so calls on one runtime must not overlap.
 */
#include "app/live/supervisor/swing_runtime.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include "app/live/script_runs/live_frontier_driver.h"
#include "app/live/script_runs/live_frontier_event.h"
#include "app/live/supervisor/history_fetch.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "common/async/blocking_pool.h"
#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "zir/instruments/market_calendar.h"
#include "zir/instruments/session_resolution.h"
#include "zir/instruments/ticker_lists.h"

namespace quenlor::app {
namespace swing_runtime_detail {

using std::chrono::seconds;

constexpr std::string_view kCrossVenue =
    "daily swing live does not support cross-exchange/session ticker universes; arm one venue per run";
// Counted on the monotonic clock, so a change of the wall clock neither shortens nor stretches the
// wait.
constexpr auto kCanonicalRetry = seconds(5);

std::string session_text(const zir::SessionKey& key) {
  return std::string(zir::to_string(key.venue)) + " " + zir::to_string(key.trading_date);
}

// Sorting comes first because unique drops only neighbouring duplicates; aggregate_swing_quality
// and build_swing_edge_slice rely on this to list a ticker once even when it was reported missing
// twice.
void sort_tickers(std::vector<zir::Ticker>& tickers) {
  std::sort(tickers.begin(), tickers.end(), TickerOrder{});
  tickers.erase(std::unique(tickers.begin(), tickers.end()), tickers.end());
}

zir::AuctionRealization realization_in_force(const SwingEdgeInputs& in, const SwingLiveRuntime& runtime) {
  return in.armed_realization.value_or(runtime.realization);
}

// The accumulator of a ticker the runtime was resolved with (callers pass
// exactly the runtime's tickers).
template <class Runtime>
auto& accumulator_of(Runtime& runtime, const zir::Ticker& ticker) {
  const auto found = runtime.accumulators.find(ticker);
  if (found == runtime.accumulators.end()) {
    throw AppError("swing runtime is missing accumulator for " + ticker.to_string());
  }
  return found->second;
}

// One request per ticker from its accumulator's `start` to `end`.
template <class Start>
std::vector<zir::DataRequest> per_ticker_requests(const SwingLiveRuntime& runtime,
                                                  const std::vector<zir::Ticker>& tickers, Start start,
                                                  zir::UtcDateTime end, zir::BarSize bar_size, bool use_rth) {
  // Requests keep the order of `tickers`, duplicates included; callers match the fetched results
  // to their tickers by index.
  std::vector<zir::DataRequest> out;
  for (const zir::Ticker& ticker : tickers) {
    out.push_back(zir::split_adjusted_request(ticker, start(accumulator_of(runtime, ticker).resolved()), end, bar_size,
                                              use_rth));
  }
  return out;
}

// A period of zero or less falls back to one minute. A positive one is cut to whole seconds, so
// 1.5 s gives 1 and 500 ms gives 0, which native_subdaily_watermark then treats as 1.
std::uint64_t native_period_seconds(std::chrono::nanoseconds period) {
  if (period <= std::chrono::nanoseconds(0)) return 60;
  return static_cast<std::uint64_t>(std::chrono::floor<seconds>(period).count());
}

}  // namespace swing_runtime_detail

using namespace swing_runtime_detail;

// Orders by kind first, then by the fields of that kind. Once the kinds are equal, the accessor
// that succeeded for `a` also succeeds for `b`, so `b` is dereferenced without a check. The last
// branch takes whatever is left as a Futu security.
bool TickerOrder::operator()(const zir::Ticker& a, const zir::Ticker& b) const {
  if (a.kind() != b.kind()) return a.kind() < b.kind();
  if (const std::string* text = a.plain_text()) return *text < *b.plain_text();
  if (const zir::IbContract* x = a.if_ib_contract()) {
    const zir::IbContract& y = *b.if_ib_contract();
    return std::tie(x->symbol, x->contract_id, x->security_type, x->primary_exchange, x->currency, x->description) <
           std::tie(y.symbol, y.contract_id, y.security_type, y.primary_exchange, y.currency, y.description);
  }
  const zir::FutuSecurity& x = *a.if_futu_security();
  const zir::FutuSecurity& y = *b.if_futu_security();
  return std::tie(x.market, x.code, x.name) < std::tie(y.market, y.code, y.name);
}

// Resolves the session from the first ticker alone and then holds the others to its venue and
// auction realization, so one schedule and one edge clock serve the whole run. A failure of the
// session, schedule, accumulators or edge clock is thrown as AppError; a failed lookup of the next
// session is not.
SwingLiveRuntime resolve_swing_runtime_blocking(const std::vector<zir::Ticker>& tickers,
                                                std::uint64_t auction_safety_margin_secs, zir::UtcDateTime now,
                                                bool merge_partial_minutes,
                                                std::shared_ptr<const zir::MonotonicClock> monotonic) {
  if (tickers.empty()) throw AppError("daily swing live requires at least one ticker");
  const zir::Ticker& anchor = tickers.front();
  const auto unresolved = [&](const std::exception& e) {
    return AppError("failed to resolve swing session for " + anchor.to_string() + ": " + e.what());
  };
  zir::ResolvedExchangeSession resolved;
  try {
    resolved = zir::resolve_live_session(anchor, now);
  } catch (const std::exception& e) {
    throw unresolved(e);
  }
  const zir::AuctionRealization realization = zir::infer_auction_realization(anchor);
  zir::AuctionSchedule schedule;
  try {
    // Checked before the cast, which would turn a larger value into a negative margin. The throw
    // lands in the catch below and comes out with the "failed to resolve swing session" prefix.
    if (auction_safety_margin_secs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw AppError("auction safety margin may only move a venue deadline earlier");
    }
    schedule = zir::auction_schedule_for_session(resolved, realization,
                                                 static_cast<std::int64_t>(auction_safety_margin_secs));
  } catch (const std::exception& e) {
    throw unresolved(e);
  }
  for (const zir::Ticker& ticker : tickers) {
    if (zir::infer_venue_key(ticker) != resolved.session.venue ||
        zir::infer_auction_realization(ticker) != realization) {
      throw AppError(std::string(kCrossVenue));
    }
  }
  SwingAccumulators accumulators;
  std::vector<zir::Ticker> listed;
  for (const zir::Ticker& ticker : tickers) {
    // A repeated ticker shares the accumulator it already has and is listed once, in first-seen
    // order: A, B, A gives two accumulators and the list A, B.
    if (accumulators.contains(ticker)) continue;
    try {
      accumulators.emplace(ticker, zir::SessionDailyAccumulator(resolved));
    } catch (const std::exception& e) {
      throw AppError("failed to initialize swing session for " + ticker.to_string() + ": " + e.what());
    }
    listed.push_back(ticker);
  }
  std::optional<zir::SessionKey> next_session;
  try {
    // Asks again from a moment after this session has completed. If the resolver still answers
    // with the same session, next_session stays empty instead of naming the current one.
    const zir::ResolvedExchangeSession next = zir::resolve_live_session(anchor, resolved.completed_at + seconds(121));
    if (next.session != resolved.session) next_session = next.session;
  } catch (const std::exception&) {
    // Only the next session stays unknown.
  }
  std::string refusal;
  std::optional<zir::SessionEdgeClock> edge_clock = zir::SessionEdgeClock::create(schedule, &refusal);
  if (!edge_clock) throw AppError(std::string(zir::kInvalidSwingSchedulePrefix) + refusal);
  return SwingLiveRuntime{
      .clock = zir::LiveClock::synced(now, std::move(monotonic)),
      .edge_retry_at = std::nullopt,
      .session = resolved.session,
      .venue = resolved.session.venue,
      .realization = realization,
      .next_session = next_session,
      .accumulators = std::move(accumulators),
      .fired_edges = {},
      .auction_safety_margin_secs = auction_safety_margin_secs,
      .schedule = schedule,
      .edge_clock = std::move(*edge_clock),
      .merge_partial_minutes = merge_partial_minutes,
      .last_reported_state = std::nullopt,
      .opening_submitted = false,
      .tickers = std::move(listed),
  };
}

namespace swing_runtime_detail {
struct ResolveJob {
  std::vector<zir::Ticker> tickers;
  std::uint64_t margin = 0;
  zir::UtcDateTime now;
  bool merge = false;
  std::shared_ptr<const zir::MonotonicClock> monotonic;
  SwingLiveRuntime operator()() const { return resolve_swing_runtime_blocking(tickers, margin, now, merge, monotonic); }
};
}  // namespace swing_runtime_detail

boost::asio::awaitable<SwingLiveRuntime> resolve_swing_runtime(async::BlockingPool& pool,
                                                               std::vector<zir::Ticker> tickers,
                                                               std::uint64_t auction_safety_margin_secs,
                                                               zir::UtcDateTime now, bool merge_partial_minutes,
                                                               std::shared_ptr<const zir::MonotonicClock> monotonic) {
  if (tickers.empty()) throw AppError("daily swing live requires at least one ticker");
  ResolveJob job{std::move(tickers), auction_safety_margin_secs, now, merge_partial_minutes, std::move(monotonic)};
  co_return co_await pool.run(std::move(job));
}

// Fills the accumulators with the session's one-minute bars from the open to `watermark` and
// returns the quality at that point. Before the open there is nothing to fetch, so the
// accumulators stay untouched. A ticker whose fetch fails is logged and completed with no bars; an
// accumulator that rejects its bars throws.
boost::asio::awaitable<zir::BarQualityMetadata> bootstrap_swing_runtime(async::BlockingPool& pool,
                                                                        std::vector<zir::Ticker> tickers,
                                                                        std::shared_ptr<const zir::DataProvider> provider,
                                                                        SwingLiveRuntime& runtime,
                                                                        zir::UtcDateTime watermark, bool use_rth) {
  if (watermark < runtime.schedule.session_open) co_return aggregate_swing_quality(runtime, watermark);
  std::vector<zir::DataRequest> requests = per_ticker_requests(
      runtime, tickers, [](const zir::ResolvedExchangeSession& s) { return s.session_open; }, watermark,
      zir::BarSize::Kind::Minute1, use_rth);
  std::optional<std::vector<FetchedBars>> fetched = co_await fetch_bars_together(pool, provider, std::move(requests));
  for (std::size_t i = 0; i < tickers.size(); ++i) {
    const zir::Ticker& ticker = tickers[i];
    std::vector<zir::Bar> bars;
    if (auto* error = std::get_if<std::string>(&(*fetched)[i])) {
      log::warn("swing Minute1 bootstrap failed; edge orders remain ineligible",
                {{"ticker", ticker.to_string()}, {"error", *error}});
    } else {
      bars = std::get<0>(std::move((*fetched)[i]));
    }
    try {
      (void)runtime.accumulators.at(ticker).complete_bootstrap(bars, watermark, watermark);
    } catch (const std::exception& e) {
      throw AppError("failed to merge swing bootstrap for " + ticker.to_string() + ": " + e.what());
    }
  }
  co_return aggregate_swing_quality(runtime, watermark);
}

// Adds each bar of a feed slice to its ticker's accumulator and returns the combined quality; no
// strategy work happens here. A ticker without an accumulator throws, and bars taken earlier in
// the same slice stay ingested.
zir::BarQualityMetadata ingest_swing_observations(SwingLiveRuntime& runtime, const zir::TimeSlice& slice) {
  const zir::UtcDateTime now = runtime.clock.now();
  for (const auto& [ticker, bar] : slice.bars) {
    const auto found = runtime.accumulators.find(ticker);
    if (found == runtime.accumulators.end()) {
      throw AppError("daily swing feed produced unexpected ticker " + ticker.to_string());
    }
    try {
      found->second.ingest_live(zir::LiveBarObservation{std::nullopt, bar, now, runtime.merge_partial_minutes});
    } catch (const std::exception& e) {
      throw AppError("failed to ingest swing bar for " + ticker.to_string() + ": " + e.what());
    }
  }
  return aggregate_swing_quality(runtime, now);
}

// Folds the accumulators' qualities into one, toward the weaker side: missing intervals are
// united, observed_through is the earliest, expected_through the latest. With A observed to 10:05
// and B to 10:03 the result is 10:03; expected 10:05 and 10:06 give 10:06. An empty map would come
// out as CanonicalFinal, but the resolver refuses an empty ticker list.
zir::BarQualityMetadata aggregate_swing_quality(const SwingLiveRuntime& runtime, zir::UtcDateTime at) {
  std::set<zir::UtcDateTime> intervals;
  std::vector<zir::Ticker> missing;
  std::optional<zir::UtcDateTime> observed;
  std::optional<zir::UtcDateTime> expected;
  bool opening_seen = true;
  bool any_backfilling = false;
  bool all_final = true;
  bool all_complete = true;
  for (const auto& [ticker, accumulator] : runtime.accumulators) {
    if (accumulator.state() == zir::DataQualityState::Backfilling) {
      missing.push_back(ticker);
      any_backfilling = true;
      all_final = all_complete = false;
      opening_seen = false;
      continue;
    }
    // Capped at the session's completion, so a call made later does not ask for quality past its
    // end.
    const zir::BarQualityMetadata own = accumulator.quality_through(std::min(at, accumulator.resolved().completed_at));
    intervals.insert(own.missing_intervals.begin(), own.missing_intervals.end());
    if (own.observed_through && (!observed || *own.observed_through < *observed)) observed = own.observed_through;
    if (own.expected_through && (!expected || *own.expected_through > *expected)) expected = own.expected_through;
    opening_seen = opening_seen && own.opening_bar_seen;
    all_final = all_final && own.state == zir::DataQualityState::CanonicalFinal;
    all_complete = all_complete && own.state == zir::DataQualityState::LiveCompleteSoFar;
    const bool complete = own.state == zir::DataQualityState::PreviewEligible ||
                          own.state == zir::DataQualityState::LiveCompleteSoFar ||
                          own.state == zir::DataQualityState::CanonicalFinal;
    if (own.state == zir::DataQualityState::Backfilling) any_backfilling = true;
    if (!(own.opening_bar_seen && own.missing_intervals.empty() && own.missing_tickers.empty() && complete)) {
      missing.push_back(ticker);
    }
  }
  zir::BarQualityMetadata out;
  out.missing_intervals.assign(intervals.begin(), intervals.end());
  sort_tickers(missing);
  out.observed_through = observed;
  out.expected_through = expected;
  out.opening_bar_seen = opening_seen;
  out.is_estimate = false;
  // The order of the tests decides: backfilling outranks gaps, and gaps outrank the whole states.
  // One ticker final and another complete so far, both without gaps, satisfy neither all-tickers
  // flag and end as PreviewEligible.
  if (any_backfilling) {
    out.state = zir::DataQualityState::Backfilling;
  } else if (!missing.empty() || !out.missing_intervals.empty()) {
    out.state = zir::DataQualityState::DataGap;
  } else if (all_final) {
    out.state = zir::DataQualityState::CanonicalFinal;
  } else if (all_complete) {
    out.state = zir::DataQualityState::LiveCompleteSoFar;
  } else {
    out.state = zir::DataQualityState::PreviewEligible;
  }
  out.missing_tickers = std::move(missing);
  return out;
}

// Reports data quality outside the edge slices, as a frontier event with only its run, time and
// metadata set. A failed emit is logged and does not reach the caller.
void emit_swing_status(App& app, std::string_view run_id, const SwingLiveRuntime& runtime,
                       const zir::BarQualityMetadata& quality, std::optional<zir::AuctionRealization> realization) {
  zir::LiveSliceMetadata metadata;
  metadata.quality = quality;
  metadata.session = runtime.session;
  metadata.ack_deadline = schedule_ack_deadline(runtime.schedule);
  metadata.realization = realization;
  metadata.source_bar_kind = zir::SourceBarKind::IntradayObservation;
  ZirLiveFrontierEvent event;
  event.run_id = std::string(run_id);
  event.frontier = zir::format_rfc3339_utc(runtime.clock.now());
  event.metadata = codec::to_json_value(metadata);
  if (const auto error = app.emit(kLiveFrontierEvent, to_json(event))) {
    log::warn("failed to emit swing data-quality status", {{"run_id", run_id}, {"error", *error}});
  }
}

std::vector<zir::DataRequest> swing_edge_slice_requests(const SwingLiveRuntime& runtime,
                                                        const std::vector<zir::Ticker>& tickers, zir::UtcDateTime end,
                                                        bool use_rth) {
  return per_ticker_requests(
      runtime, tickers, [](const zir::ResolvedExchangeSession& s) { return s.canonical_daily_timestamp; }, end,
      zir::BarSize::Kind::Daily, use_rth);
}

// Returns at most one edge per call; others that are due come up on later ticks, once this one is
// recorded. The opening submission is tested first, on its own flag, without going through the
// edge clock.
std::optional<zir::SessionEdgeEvent> pick_due_swing_edge(const SwingLiveRuntime& runtime, zir::UtcDateTime now) {
  if (auto opening = due_opening_auction_submit(runtime.schedule, now, runtime.opening_submitted)) return opening;
  const auto monotonic_now = runtime.clock.monotonic()->now();
  for (const zir::SessionEdgeEvent& due : runtime.edge_clock.due_edges(now, runtime.fired_edges)) {
    // Only the canonical close waits for its retry time, and skipping it leaves other due edges
    // free to go. With a retry at 105 s on the monotonic clock it is passed over at 103 s and
    // taken again at 105 s.
    if (due.edge == zir::SessionEdge::CanonicalClose && runtime.edge_retry_at &&
        *runtime.edge_retry_at > monotonic_now) {
      continue;
    }
    return due;
  }
  return std::nullopt;
}

// Builds the slice for one edge: daily bars for the pre-close decision and the canonical close,
// metadata alone for the other two. Tickers that yield no bar are collected in `failed` and become
// a DataGap at the end, so the caller must read the quality. Nothing is marked as fired here.
boost::asio::awaitable<std::shared_ptr<zir::TimeSlice>> build_swing_edge_slice(const SwingEdgeInputs& in,
                                                                              SwingLiveRuntime& runtime,
                                                                              const zir::SessionEdgeEvent& edge) {
  auto slice = std::make_shared<zir::TimeSlice>();
  const zir::UtcDateTime now = runtime.clock.now();
  slice->timestamp = now;
  zir::LiveSliceMetadata& meta = slice->metadata;
  meta.edge = edge.edge;
  meta.session = runtime.session;
  meta.realization = realization_in_force(in, runtime);
  meta.ack_deadline = edge.deadline ? edge.deadline : schedule_ack_deadline(runtime.schedule);
  std::vector<zir::Ticker> failed;
  switch (edge.edge) {
    case zir::SessionEdge::PreCloseDecision: {
      meta.source_bar_kind = zir::SourceBarKind::PreClosePreviewBar;
      for (const zir::Ticker& ticker : in.tickers) {
        try {
          // Taken at the edge's scheduled instant, not at `now`, so a late tick previews the same
          // instant as a punctual one.
          slice->bars.insert_or_assign(ticker, accumulator_of(runtime, ticker).preview(edge.at).bar);
        } catch (const std::exception& e) {
          log::warn("pre-close preview is ineligible", {{"ticker", ticker.to_string()}, {"error", e.what()}});
          failed.push_back(ticker);
        }
      }
      meta.quality = aggregate_swing_quality(runtime, edge.at);
      meta.quality->is_estimate = true;
      break;
    }
    case zir::SessionEdge::CanonicalClose: {
      meta.source_bar_kind = zir::SourceBarKind::CanonicalSessionBar;
      meta.next_session = runtime.next_session;
      auto requests = swing_edge_slice_requests(runtime, in.tickers, now, in.use_rth);
      std::optional<std::vector<FetchedBars>> fetched =
          co_await fetch_bars_together(*in.pool, in.provider, std::move(requests));
      for (std::size_t i = 0; i < in.tickers.size(); ++i) {
        const zir::Ticker& ticker = in.tickers[i];
        zir::SessionDailyAccumulator& accumulator = runtime.accumulators.at(ticker);
        if (const auto* error = std::get_if<std::string>(&(*fetched)[i])) {
          log::warn("canonical Daily reconciliation failed", {{"ticker", ticker.to_string()}, {"error", *error}});
          failed.push_back(ticker);
          continue;
        }
        const zir::UtcDateTime day = accumulator.resolved().canonical_daily_timestamp;
        const auto& bars = std::get<0>((*fetched)[i]);
        // Matches by a 24-hour window starting at the session's daily timestamp, end excluded, so
        // a bar stamped some hours into the day is found and the next day's is not.
        const auto bar = std::find_if(bars.begin(), bars.end(), [&](const zir::Bar& b) {
          return b.t >= day && b.t < day + std::chrono::hours(24);
        });
        if (bar == bars.end()) {
          // Not published yet: the close is tried again.
          failed.push_back(ticker);
          continue;
        }
        try {
          slice->bars.insert_or_assign(ticker, accumulator.finalize_from_reconciled(*bar, now).bar);
        } catch (const std::exception& e) {
          log::warn("canonical Daily reconciliation failed", {{"ticker", ticker.to_string()}, {"error", e.what()}});
          failed.push_back(ticker);
        }
      }
      // Read only after the loop, so that it reflects the accumulators as finalized above;
      // run_swing_edge_tick needs CanonicalFinal from it before it records the edge.
      meta.quality = aggregate_swing_quality(runtime, runtime.schedule.canonical_close_at);
      break;
    }
    case zir::SessionEdge::AuctionSubmit: {
      meta.source_bar_kind = zir::SourceBarKind::Control;
      // Both auctions share this edge, and only the time tells them apart: with an open at 09:30,
      // an edge at 09:28 is Opening and one at 15:50 is Closing.
      const bool opening = edge.at < runtime.schedule.session_open;
      meta.auction_phase = opening ? zir::AuctionPhase::Opening : zir::AuctionPhase::Closing;
      meta.quality = aggregate_swing_quality(runtime, now);
      // Before the open an accumulator may still be backfilling, which would label the slice
      // Backfilling. Only the state is replaced; the missing tickers and intervals stay as
      // aggregated.
      if (opening) meta.quality->state = zir::DataQualityState::LiveCompleteSoFar;
      break;
    }
    case zir::SessionEdge::OpenReconcile: {
      meta.source_bar_kind = zir::SourceBarKind::Control;
      meta.quality = aggregate_swing_quality(runtime, now);
      break;
    }
  }
  // Overrides whatever state the switch chose. A failed ticker may already be on the missing list,
  // so the list is sorted and deduplicated again.
  if (!failed.empty()) {
    meta.quality->state = zir::DataQualityState::DataGap;
    std::vector<zir::Ticker>& missing = meta.quality->missing_tickers;
    missing.insert(missing.end(), failed.begin(), failed.end());
    sort_tickers(missing);
  }
  const bool daily_bars =
      edge.edge == zir::SessionEdge::PreCloseDecision || edge.edge == zir::SessionEdge::CanonicalClose;
  // The map holds one bar per ticker, so this comparison expects `in.tickers` without duplicates;
  // with three tickers and two bars the slice is a DataGap.
  if (daily_bars && slice->bars.size() < in.tickers.size()) meta.quality->state = zir::DataQualityState::DataGap;
  co_return slice;
}

namespace swing_runtime_detail {

// Resolves a new runtime from the current tickers, margin and clock, and replaces the old one only
// when that gives a different session. The replacement starts with no fired edges and the opening
// submission unset, so the new session's edges can come due. A failed resolution is logged and
// leaves `runtime` as it was.
boost::asio::awaitable<void> roll_to_next_session(const SwingEdgeInputs& in, SwingLiveRuntime& runtime) {
  std::optional<SwingLiveRuntime> next;
  try {
    next.emplace(co_await resolve_swing_runtime(*in.pool, runtime.tickers, runtime.auction_safety_margin_secs,
                                                runtime.clock.now(), runtime.merge_partial_minutes,
                                                runtime.clock.monotonic()));
  } catch (const std::exception& e) {
    log::warn("failed to roll daily swing scheduler to the next session", {{"run_id", in.run_id}, {"error", e.what()}});
    co_return;
  }
  if (next->session == runtime.session) {
    log::warn("canonical close completed but the next exchange session is not yet resolvable",
              {{"run_id", in.run_id}, {"old_session", session_text(runtime.session)}});
    co_return;
  }
  const zir::BarQualityMetadata quality = aggregate_swing_quality(*next, next->clock.now());
  next->last_reported_state = quality.state;
  emit_swing_status(*in.app, in.run_id, *next, quality, realization_in_force(in, *next));
  runtime = std::move(*next);
}

bool needs_bootstrap(const SwingLiveRuntime& runtime) {
  return std::any_of(runtime.accumulators.begin(), runtime.accumulators.end(),
                     [](const auto& entry) { return !entry.second.watermark().has_value(); });
}

}  // namespace swing_runtime_detail

// Handles at most one due edge, in a fixed order: bootstrap if the open needs it, build the slice,
// record the edge, drive the strategy, roll the session. Errors of the bootstrap, the slice and
// the driver come back in `error`. One before the recording leaves the edge due for the next tick;
// a driver error does not.
boost::asio::awaitable<SwingEdgeTick> run_swing_edge_tick(const SwingEdgeInputs& in, SwingLiveRuntime& runtime,
                                                          const SwingSliceDriver& drive) {
  SwingEdgeTick out;
  const zir::UtcDateTime now = runtime.clock.now();
  out.edge = pick_due_swing_edge(runtime, now);
  if (!out.edge) co_return out;
  const zir::SessionEdgeEvent edge = *out.edge;
  if (edge.edge == zir::SessionEdge::OpenReconcile && needs_bootstrap(runtime)) {
    // A native period of zero counts as 60 s: at 09:31:10 the history is taken up to
    // 09:30:59.999999999, leaving out the minute still forming.
    const zir::UtcDateTime watermark = native_subdaily_watermark(now, native_period_seconds(in.native_period));
    try {
      const zir::BarQualityMetadata quality =
          co_await bootstrap_swing_runtime(*in.pool, in.tickers, in.provider, runtime, watermark, in.use_rth);
      if (runtime.last_reported_state != quality.state) {
        runtime.last_reported_state = quality.state;
        emit_swing_status(*in.app, in.run_id, runtime, quality, realization_in_force(in, runtime));
      }
    } catch (const std::exception& e) {
      out.error = e.what();
      co_return out;
    }
  }
  std::shared_ptr<zir::TimeSlice> slice;
  try {
    slice = co_await build_swing_edge_slice(in, runtime, edge);
  } catch (const std::exception& e) {
    out.error = e.what();
    co_return out;
  }
  bool canonical_fired = false;
  if (edge.edge == zir::SessionEdge::AuctionSubmit && slice->metadata.auction_phase == zir::AuctionPhase::Opening) {
    // Kept in its own flag because the closing submission uses the same edge value: putting the
    // opening into fired_edges would mark the closing one as done too.
    runtime.opening_submitted = true;
  } else if (edge.edge == zir::SessionEdge::CanonicalClose) {
    // Only a close with each ticker reconciled counts as fired. Otherwise the edge stays
    // unrecorded and is picked again after the retry time.
    if (slice->metadata.quality->state == zir::DataQualityState::CanonicalFinal) {
      runtime.fired_edges.insert(edge.edge);
      runtime.edge_retry_at.reset();
      canonical_fired = true;
    } else {
      runtime.edge_retry_at = runtime.clock.monotonic()->now() + kCanonicalRetry;
      // The runner takes a session's canonical bars once: a partial set
      // would leave the missing tickers' day out for good, so it waits
      // for the retry that reconciles every ticker.
      co_return out;
    }
  } else {
    runtime.fired_edges.insert(edge.edge);
    runtime.edge_retry_at.reset();
  }
  try {
    // The edge is recorded by now, so a driver that throws or halts is not run a second time for
    // it, and orders it may already have sent are not repeated.
    out.halted = co_await drive(std::move(slice));
  } catch (const std::exception& e) {
    out.error = e.what();
    co_return out;
  }
  if (!out.halted && canonical_fired) co_await roll_to_next_session(in, runtime);
  co_return out;
}

}  // namespace quenlor::app
