#pragma once
// The auction schedule of one resolved session: the venue's closing-order
// deadline or auction windows, and the four instants at which the session's
// edges fire (pre-close decision, auction submission, canonical close, open
// reconciliation). Fixed rules per venue, never read from the service.
//
//   US venues (nyse, nasdaq, unknown_us):
//     cutoff            close - 5 min (nasdaq) or close - 10 min
//     submit deadline   cutoff - 2 min - safety margin
//     pre-close         the later of open and submit deadline - 60 s
//     open reconcile    open + 60 s; no auction windows
//   hkex (the margin is not used):
//     opening auction   input open-30m..open-15m, matching open-10m..open-8m,
//                       amend and cancel cut-offs open-15m, input cut-off open-10m
//     closing auction   input close+1m..close+6m, matching close+8m..close+10m,
//                       amend and cancel cut-offs close+6m, input cut-off close+8m
//     auction submit    close + 1 min 5 s; pre-close at the close
//     open reconcile    open - 7 min 30 s
//   every venue: canonical close = completed_at + 2 min.
// The realization is stored as given and changes no instant.
//
// Errors: InterpreterError (Runtime): "auction safety margin may only move a
// venue deadline earlier" for a negative margin, "auction safety margin of
// {n} seconds is too large" for one whose deadline no instant can hold. No
// other check is made here: the session clock validates the boundaries
// (AuctionSchedule::has_safe_boundaries states its rule).

#include <cstdint>
#include <optional>

#include "zir/instruments/session_resolution.h"
#include "zir/instruments/session_types.h"
#include "zir/market/utc_time.h"

namespace zir {

// An auction's periods; valid when input_start < input_end and
// matching_start < matching_end.
struct AuctionWindow {
  UtcDateTime input_start;
  UtcDateTime input_end;
  UtcDateTime matching_start;
  UtcDateTime matching_end;
  UtcDateTime amend_cutoff;
  UtcDateTime cancel_cutoff;
  UtcDateTime input_cutoff;

  bool is_valid() const noexcept { return input_start < input_end && matching_start < matching_end; }
  bool operator==(const AuctionWindow&) const = default;
};

// The deadline of a native closing order: submit_deadline <= cutoff.
struct NativeClose {
  UtcDateTime cutoff;
  UtcDateTime submit_deadline;

  bool operator==(const NativeClose&) const = default;
};

struct AuctionSchedule {
  std::optional<NativeClose> native_close;       // US venues
  std::optional<AuctionWindow> opening_auction;  // hkex
  std::optional<AuctionWindow> closing_auction;  // hkex
  std::optional<UtcDateTime> auction_submit_at;  // hkex
  UtcDateTime session_open;
  UtcDateTime session_close;
  UtcDateTime pre_close_decision_at;
  UtcDateTime canonical_close_at;
  UtcDateTime open_reconcile_at;
  SessionKey session;
  VenueKey venue = VenueKey::UnknownUs;
  AuctionRealization realization = AuctionRealization::Disabled;

  // What the session clock accepts: open < close, open <= pre-close <=
  // canonical close, close <= canonical close, submit deadline <= cutoff,
  // every present window valid.
  bool has_safe_boundaries() const noexcept;

  bool operator==(const AuctionSchedule&) const = default;
};

AuctionSchedule auction_schedule_for_session(const ResolvedExchangeSession& session, AuctionRealization realization,
                                             std::int64_t safety_margin_seconds);

}  // namespace zir
