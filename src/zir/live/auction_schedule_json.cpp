/*
 * Copies a schedule member by member into the record that is encoded as JSON. No time is computed
 * or checked here, and optional values that are absent stay absent.
 */
#include "zir/live/auction_schedule_json.h"

namespace zir {

namespace {

// The braces fill the record by position, and its members share one type, so two swapped times
// would still compile.
std::optional<AuctionWindowJson> window_json(const std::optional<AuctionWindow>& w) {
  if (!w) return std::nullopt;
  return AuctionWindowJson{w->input_start,  w->input_end,     w->matching_start, w->matching_end,
                           w->amend_cutoff, w->cancel_cutoff, w->input_cutoff};
}

}  // namespace

AuctionScheduleJson auction_schedule_json(const AuctionSchedule& s) {
  AuctionScheduleJson out;
  out.session = s.session;
  out.venue = s.venue;
  out.realization = s.realization;
  out.session_open = s.session_open;
  out.session_close = s.session_close;
  // One optional feeds two members: without it both stay absent.
  if (s.native_close) {
    out.venue_close_cutoff = s.native_close->cutoff;
    out.close_submit_deadline = s.native_close->submit_deadline;
  }
  out.opening_auction = window_json(s.opening_auction);
  out.closing_auction = window_json(s.closing_auction);
  out.auction_submit_at = s.auction_submit_at;
  out.pre_close_decision_at = s.pre_close_decision_at;
  out.canonical_close_at = s.canonical_close_at;
  out.open_reconcile_at = s.open_reconcile_at;
  return out;
}

}  // namespace zir
