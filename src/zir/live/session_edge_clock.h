#pragma once
// SessionEdgeClock: the auction schedule of one session (instruments'
// AuctionSchedule, as auction_schedule_for_session computes it) and the
// answer to "which edges of the session are due now and not yet handled".
//
// A schedule is refused unless its times are consistent
// (validate_auction_schedule, the first failure decides):
//   "auction schedule has invalid or unsafe boundaries"
//       open < close, open <= pre-close <= canonical close, close <=
//       canonical close, submit deadline <= venue cutoff, and every present
//       auction's input and matching windows non-empty;
//   "auction submit edge requires a closing auction input window"
//       an auction submit time without a closing auction;
//   "auction submit edge falls outside the venue input window"
//       a submit time outside [input start, input end).
// The swing runtime reports a refusal as "invalid swing auction schedule: "
// followed by the text. Input cut-offs and no-cancel windows are not
// checked.
//
// due_edges never fails and changes nothing; the owner keeps the set of
// edges it has fired per session. The opening-auction submission is not
// one of the clock's edges. Both clocks are plain values; due_edges may run
// on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/codec/record.h"
#include "zir/instruments/auction_schedule.h"
#include "zir/instruments/session_types.h"
#include "zir/market/market_codecs.h"

namespace zir {

inline constexpr std::string_view kInvalidScheduleBoundaries = "auction schedule has invalid or unsafe boundaries";
inline constexpr std::string_view kSubmitWithoutClosingAuction =
    "auction submit edge requires a closing auction input window";
inline constexpr std::string_view kSubmitOutsideInputWindow = "auction submit edge falls outside the venue input window";
// What the swing runtime puts before a refusal's text.
inline constexpr std::string_view kInvalidSwingSchedulePrefix = "invalid swing auction schedule: ";

// Nothing when the schedule is consistent, else the refusal's text.
std::optional<std::string_view> validate_auction_schedule(const AuctionSchedule& schedule) noexcept;

// One due edge.
struct SessionEdgeEvent {
  SessionKey session;
  SessionEdge edge = SessionEdge::OpenReconcile;
  UtcDateTime at{};                    // when the edge was scheduled
  std::optional<UtcDateTime> deadline;  // by when its action must be done
  bool deadline_passed = false;        // a deadline strictly before the evaluation time

  QUENLOR_RECORD(SessionEdgeEvent,
                 QUENLOR_FIELD(session, "session"),
                 QUENLOR_FIELD(edge, "edge"),
                 QUENLOR_FIELD(at, "at"),
                 QUENLOR_FIELD(deadline, "deadline").null_when_absent(),
                 QUENLOR_FIELD(deadline_passed, "deadline_passed"))
  bool operator==(const SessionEdgeEvent&) const = default;
};

class SessionEdgeClock {
 public:
  // The clock of a consistent schedule, or the refusal's text.
  static std::optional<SessionEdgeClock> create(AuctionSchedule schedule, std::string* refusal = nullptr);

  // The edges scheduled at or before `now` that are not in `fired`, in
  // schedule order (equal times: open reconcile, pre-close decision,
  // canonical close, auction submit).
  std::vector<SessionEdgeEvent> due_edges(UtcDateTime now, const std::unordered_set<SessionEdge>& fired) const;

  const AuctionSchedule& schedule() const noexcept { return schedule_; }

 private:
  explicit SessionEdgeClock(AuctionSchedule schedule) : schedule_(std::move(schedule)) {}
  AuctionSchedule schedule_;
};

}  // namespace zir
