/*
 * Declares two plain records, one nested in the other, whose members are tied to JSON keys by the
 * record macros, and the function that fills them from an AuctionSchedule. Callers build the
 * record first and encode it afterwards, so the schedule type itself needs no knowledge of the
 * JSON keys.
 */
#pragma once
// The JSON form of an auction schedule, as the developer programs print it:
//   {"session","venue","realization","session_open","session_close",
//    "venue_close_cutoff","close_submit_deadline","opening_auction",
//    "closing_auction","auction_submit_at","pre_close_decision_at",
//    "canonical_close_at","open_reconcile_at"}
// an auction window as {"input_start","input_end","matching_start",
// "matching_end","amend_cutoff","cancel_cutoff","input_cutoff"}; absent
// values are null.

#include <optional>

#include "common/codec/record.h"
#include "zir/instruments/auction_schedule.h"
#include "zir/market/market_codecs.h"

namespace zir {

// Member order matters: window_json fills this struct by position, so a reordering here must be
// matched there.
struct AuctionWindowJson {
  UtcDateTime input_start{};
  UtcDateTime input_end{};
  UtcDateTime matching_start{};
  UtcDateTime matching_end{};
  UtcDateTime amend_cutoff{};
  UtcDateTime cancel_cutoff{};
  UtcDateTime input_cutoff{};
  QUENLOR_RECORD(AuctionWindowJson,
                 QUENLOR_FIELD(input_start, "input_start"),
                 QUENLOR_FIELD(input_end, "input_end"),
                 QUENLOR_FIELD(matching_start, "matching_start"),
                 QUENLOR_FIELD(matching_end, "matching_end"),
                 QUENLOR_FIELD(amend_cutoff, "amend_cutoff"),
                 QUENLOR_FIELD(cancel_cutoff, "cancel_cutoff"),
                 QUENLOR_FIELD(input_cutoff, "input_cutoff"))
};

struct AuctionScheduleJson {
  SessionKey session;
  // This default and the next only give a fresh record a definite value; auction_schedule_json
  // overwrites both.
  VenueKey venue = VenueKey::Nyse;
  AuctionRealization realization = AuctionRealization::NativeMoc;
  UtcDateTime session_open{};
  UtcDateTime session_close{};
  // This and the deadline below come from the same native close, so a filled record has both or
  // neither.
  std::optional<UtcDateTime> venue_close_cutoff;
  std::optional<UtcDateTime> close_submit_deadline;
  // A window is absent as a whole: its own members are not optional, so one that is present
  // carries all seven times.
  std::optional<AuctionWindowJson> opening_auction;
  std::optional<AuctionWindowJson> closing_auction;
  std::optional<UtcDateTime> auction_submit_at;
  // Not optional: a record left unfilled would hold the epoch here, not null.
  UtcDateTime pre_close_decision_at{};
  UtcDateTime canonical_close_at{};
  UtcDateTime open_reconcile_at{};
  // The five optional members are the ones marked null_when_absent, so a new optional member needs
  // the mark too if its absence is to read as null.
  QUENLOR_RECORD(AuctionScheduleJson,
                 QUENLOR_FIELD(session, "session"),
                 QUENLOR_FIELD(venue, "venue"),
                 QUENLOR_FIELD(realization, "realization"),
                 QUENLOR_FIELD(session_open, "session_open"),
                 QUENLOR_FIELD(session_close, "session_close"),
                 QUENLOR_FIELD(venue_close_cutoff, "venue_close_cutoff").null_when_absent(),
                 QUENLOR_FIELD(close_submit_deadline, "close_submit_deadline").null_when_absent(),
                 QUENLOR_FIELD(opening_auction, "opening_auction").null_when_absent(),
                 QUENLOR_FIELD(closing_auction, "closing_auction").null_when_absent(),
                 QUENLOR_FIELD(auction_submit_at, "auction_submit_at").null_when_absent(),
                 QUENLOR_FIELD(pre_close_decision_at, "pre_close_decision_at"),
                 QUENLOR_FIELD(canonical_close_at, "canonical_close_at"),
                 QUENLOR_FIELD(open_reconcile_at, "open_reconcile_at"))
};

AuctionScheduleJson auction_schedule_json(const AuctionSchedule& schedule);

}  // namespace zir
