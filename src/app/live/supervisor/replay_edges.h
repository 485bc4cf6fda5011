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
// Errors: AppError "replay has no resolved schedule for session {YYYY-MM-DD}".

#include <map>
#include <optional>
#include <unordered_map>

#include "app/live/supervisor/replay_evidence.h"
#include "zir/live/slice_records.h"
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

// The scheduled session with the smallest trading date after `date` (of
// two venues on that date, the first in map order); none after the last.
std::optional<zir::SessionKey> replay_next_session(const ReplaySessionSchedules& schedules, zir::TradingDate date);

}  // namespace quenlor::app
