#pragma once
// The session edges of a replay of a daily chart: the slice the strategy
// sees at each scheduled edge of a session, which auction settles there,
// and the scheduled session after a trading date.
//
//   edge                bars                                auction   kind                    quality
//   pre_close_decision  the session's observed bars,        -         pre_close_preview_bar   estimate, live_complete_so_far,
//                       timed by its canonical bars                                           through the edge, expected at the close
//   auction_submit      none                                closing   control                 -
//   canonical_close     the session's canonical bars        -         canonical_session_bar   final, canonical_final, through the
//                                                                                             canonical close (next_session set)
//   open_reconcile      none                                opening   control                 -
// Every slice carries the session, its realization and acknowledgement
// deadline; the bundle symbols without a bar are its missing tickers. The
// working close-auction orders settle at the canonical close (whose
// metadata names no auction), the open-auction orders at the open
// reconciliation.
//
// Playing an edge (play_replay_session_edge), in order: the slice built; at
// a canonical close every chart symbol's forming bar cleared; the working
// paper orders of the edge's auction settled bundle symbol by bundle
// symbol (each settlement stored in the run's record and announced as a
// book change); the slice driven (a risk-gate halt pauses the replay); at a
// canonical close the chart's series refreshed and shown; then the loop
// moves past the edge and synchronises the execution interest at the edge
// time. Nothing done is undone by a later failure.
//
// Errors: AppError "replay has no resolved schedule for session {YYYY-MM-DD}";
// the host's own.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "app/live/supervisor/replay_evidence.h"
#include "zir/live/slice_records.h"
#include "zir/live_state/fill_records.h"
#include "zir/replay/bundle_store.h"

namespace quenlor::app {

// The latest incomplete source bar of each ticker in each session.
using ReplayObservedSessionBars = std::map<zir::SessionKey, std::unordered_map<zir::Ticker, zir::Bar>>;

struct ReplayEdgeSlice {
  zir::TimeSlice slice;
  std::optional<zir::AuctionPhase> settle;  // the auction whose working orders settle before the slice
};

ReplayEdgeSlice build_replay_edge_slice(const zir::ReplayScheduledSessionEdge& edge,
                                        const ReplaySessionSchedules& schedules,
                                        const ReplayObservedSessionBars& observed,
                                        const zir::ReplaySealedBundle& bundle);

// What playing an edge asks of the replay child loop that plays it.
class ReplayEdgeHost {
 public:
  virtual ~ReplayEdgeHost() = default;
  virtual bool has_working_auction_order(const zir::Ticker& ticker, zir::AuctionPhase phase) = 0;
  // The fills of the ticker's auction window settled.
  virtual boost::asio::awaitable<zir::BrokerExecutionUpdate> finalize_auction(zir::Ticker ticker,
                                                                              zir::AuctionPhase phase) = 0;
  // The executor's runtime state stored in the run's record with the update.
  virtual boost::asio::awaitable<void> record_runtime(zir::BrokerExecutionUpdate update) = 0;
  virtual void book_updated() = 0;
  // The slice through the strategy; a risk-gate halt pauses the replay.
  virtual boost::asio::awaitable<void> drive(std::shared_ptr<zir::TimeSlice> slice) = 0;
  virtual void clear_forming_bars() = 0;
  virtual boost::asio::awaitable<void> refresh_chart() = 0;
  // The cursor past the edge, then the execution interest at `at`.
  virtual boost::asio::awaitable<void> advance_and_sync(zir::UtcDateTime at) = 0;
};

// `bundle` is read before the interest is synchronised, which may replace it.
boost::asio::awaitable<void> play_replay_session_edge(ReplayEdgeHost& host, zir::ReplayScheduledSessionEdge edge,
                                                      const ReplaySessionSchedules& schedules,
                                                      const ReplayObservedSessionBars& observed,
                                                      const zir::ReplaySealedBundle& bundle);

// The scheduled session with the smallest trading date after `date` (of
// two venues on that date, the first in map order); none after the last.
std::optional<zir::SessionKey> replay_next_session(const ReplaySessionSchedules& schedules, zir::TradingDate date);

}  // namespace quenlor::app
