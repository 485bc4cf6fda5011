/*
 * Turns a scheduled session edge of a replay into the slice the strategy sees and plays it on a
 * host. build_replay_edge_slice only reads its inputs: it picks the bars for the edge, lists the
 * symbols without one, fills in the metadata and names the auction to settle.
 * play_replay_session_edge then carries that out through ReplayEdgeHost in a fixed order, with
 * settlements ahead of the slice so that the strategy acts on a book that already holds them.
 */
#include "app/live/supervisor/replay_edges.h"

#include "app/live/supervisor/swing_edges.h"
#include "app/shell/app_error.h"

namespace quenlor::app {

// Scans every schedule without relying on their order by date. The strict comparisons skip the
// date itself and keep the first key on a tie: for the 3rd, with sessions on the 3rd, 5th, 5th and
// 8th, the first key of the 5th is returned.
std::optional<zir::SessionKey> replay_next_session(const ReplaySessionSchedules& schedules, zir::TradingDate date) {
  std::optional<zir::SessionKey> next;
  for (const auto& [key, schedule] : schedules) {
    if (key.trading_date > date && (!next || key.trading_date < next->trading_date)) next = key;
  }
  return next;
}

ReplayEdgeSlice build_replay_edge_slice(const zir::ReplayScheduledSessionEdge& edge,
                                        const ReplaySessionSchedules& schedules,
                                        const ReplayObservedSessionBars& observed,
                                        const zir::ReplaySealedBundle& bundle) {
  const auto found = schedules.find(edge.session);
  // Deadlines and closing times come from the schedule, so an edge without one cannot be built.
  if (found == schedules.end()) {
    throw AppError("replay has no resolved schedule for session " + zir::to_string(edge.session.trading_date));
  }
  const zir::AuctionSchedule& schedule = found->second;

  ReplayEdgeSlice out;
  zir::TimeSlice& slice = out.slice;
  slice.timestamp = edge.at;
  switch (edge.edge) {
    case zir::SessionEdge::CanonicalClose:
      for (const zir::ReplayCanonicalSessionBar& bar : bundle.canonical_session_bars) {
        if (bar.session == edge.session) slice.bars.insert_or_assign(bar.ticker, bar.bar);
      }
      break;
    case zir::SessionEdge::PreCloseDecision:
      // A session nobody has observed yet is no error: the slice stays without bars and every
      // bundle symbol ends up in missing.
      if (const auto session = observed.find(edge.session); session != observed.end()) {
        for (const auto& [ticker, observation] : session->second) {
          zir::Bar bar = observation;
          // The decision bar stands for the session's daily bar: it takes
          // the time the canonical bar of the session will have.
          for (const zir::ReplayCanonicalSessionBar& canonical : bundle.canonical_session_bars) {
            if (canonical.ticker == ticker && canonical.session == edge.session) {
              // Only the time is replaced; prices stay those observed so far, so the final ones do
              // not leak into the decision. Without a canonical bar the observed time is kept.
              bar.t = canonical.bar.t;
              break;
            }
          }
          slice.bars.insert_or_assign(ticker, bar);
        }
      }
      break;
    case zir::SessionEdge::AuctionSubmit:
    case zir::SessionEdge::OpenReconcile: break;
  }
  // Kept in manifest order. The list is used only by the two edges that carry bars, where it moves
  // into the quality record.
  std::vector<zir::Ticker> missing;
  for (const zir::Ticker& symbol : bundle.manifest.symbols) {
    if (!slice.bars.contains(symbol)) missing.push_back(symbol);
  }

  zir::LiveSliceMetadata& meta = slice.metadata;
  meta.edge = edge.edge;
  meta.session = edge.session;
  meta.realization = schedule.realization;
  meta.ack_deadline = schedule_ack_deadline(schedule);
  // One bar is enough, so this can be true while missing still names other symbols.
  const bool seen = !slice.bars.empty();
  switch (edge.edge) {
    case zir::SessionEdge::PreCloseDecision:
      meta.source_bar_kind = zir::SourceBarKind::PreClosePreviewBar;
      meta.quality = zir::BarQualityMetadata{edge.at,       schedule.session_close, {}, std::move(missing), seen, true,
                                             zir::DataQualityState::LiveCompleteSoFar};
      break;
    case zir::SessionEdge::AuctionSubmit:
      meta.auction_phase = zir::AuctionPhase::Closing;
      meta.source_bar_kind = zir::SourceBarKind::Control;
      break;
    case zir::SessionEdge::CanonicalClose:
      meta.next_session = replay_next_session(schedules, edge.session.trading_date);
      meta.source_bar_kind = zir::SourceBarKind::CanonicalSessionBar;
      meta.quality = zir::BarQualityMetadata{schedule.canonical_close_at, schedule.canonical_close_at, {},
                                             std::move(missing), seen, false, zir::DataQualityState::CanonicalFinal};
      // The slice's metadata leaves the auction phase unset here, so this field alone tells
      // play_replay_session_edge to settle the closing auction.
      out.settle = zir::AuctionPhase::Closing;
      break;
    case zir::SessionEdge::OpenReconcile:
      meta.auction_phase = zir::AuctionPhase::Opening;
      meta.source_bar_kind = zir::SourceBarKind::Control;
      out.settle = zir::AuctionPhase::Opening;
      break;
  }
  return out;
}

boost::asio::awaitable<void> play_replay_session_edge(ReplayEdgeHost& host, zir::ReplayScheduledSessionEdge edge,
                                                      const ReplaySessionSchedules& schedules,
                                                      const ReplayObservedSessionBars& observed,
                                                      const zir::ReplaySealedBundle& bundle) {
  // Built before the host is touched, so a missing schedule throws with nothing cleared or
  // settled.
  ReplayEdgeSlice built = build_replay_edge_slice(edge, schedules, observed, bundle);
  const bool close = edge.edge == zir::SessionEdge::CanonicalClose;
  if (close) host.clear_forming_bars();
  if (built.settle) {
    // A working auction order leaves the book at its settlement, filled or
    // not: each settled symbol is a change of the book.
    for (const zir::Ticker& symbol : bundle.manifest.symbols) {
      if (!host.has_working_auction_order(symbol, *built.settle)) continue;
      zir::BrokerExecutionUpdate update = co_await host.finalize_auction(symbol, *built.settle);
      // The symbol is added even if the update does not name it, so an order that left unfilled
      // still shows as a change.
      update.tickers.insert(symbol.to_string());
      co_await host.record_runtime(std::move(update));
      // Announced only after the record is stored, so whoever reacts finds the settlement there.
      host.book_updated();
    }
  }
  co_await host.drive(std::make_shared<zir::TimeSlice>(std::move(built.slice)));
  if (close) co_await host.refresh_chart();
  // Comes last because it may replace the bundle, which the steps above still read.
  co_await host.advance_and_sync(edge.at);
}

}  // namespace quenlor::app
