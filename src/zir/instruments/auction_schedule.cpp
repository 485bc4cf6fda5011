/*
 * Derives the instants of one session's schedule from its open, close and completion time by fixed
 * offsets. auction_schedule_for_session branches on the venue: Hong Kong gets two auction windows
 * and a submission time, the others a native closing order whose deadline is moved earlier by the
 * safety margin. The result is not checked here; has_safe_boundaries is the separate test to run
 * on it.
 */
#include "zir/instruments/auction_schedule.h"

#include <algorithm>
#include <string>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The instant `margin_seconds` before `instant`, or nothing when no instant
// can hold it.
std::optional<UtcDateTime> earlier_by_seconds(UtcDateTime instant, std::int64_t margin_seconds) {
  // Both steps are checked because signed overflow is undefined: a margin above 9,223,372,036
  // seconds already overflows as nanoseconds, and a smaller one can still push the instant below
  // the lowest count.
  std::int64_t margin_nanoseconds = 0;
  std::int64_t result = 0;
  if (__builtin_mul_overflow(margin_seconds, std::int64_t{1'000'000'000}, &margin_nanoseconds) ||
      __builtin_sub_overflow(instant.time_since_epoch().count(), margin_nanoseconds, &result)) {
    return std::nullopt;
  }
  return UtcDateTime{std::chrono::nanoseconds{result}};
}

// Offsets are relative to base and negative before it. One cut-off fills both the amend and the
// cancel field.
AuctionWindow hk_window(UtcDateTime base, minutes input_start, minutes input_end, minutes matching_start,
                        minutes matching_end, minutes amend_cancel_cutoff, minutes input_cutoff) {
  return AuctionWindow{base + input_start,         base + input_end,           base + matching_start,
                       base + matching_end,        base + amend_cancel_cutoff, base + amend_cancel_cutoff,
                       base + input_cutoff};
}

}  // namespace

bool AuctionSchedule::has_safe_boundaries() const noexcept {
  if (!(session_open < session_close)) return false;
  // Equality passes, which matters because the US pre-close decision may be held exactly at the
  // open. The reconcile and auction submission instants are not tested.
  if (pre_close_decision_at < session_open) return false;
  if (canonical_close_at < pre_close_decision_at || canonical_close_at < session_close) return false;
  if (native_close && native_close->submit_deadline > native_close->cutoff) return false;
  if (opening_auction && !opening_auction->is_valid()) return false;
  if (closing_auction && !closing_auction->is_valid()) return false;
  return true;
}

AuctionSchedule auction_schedule_for_session(const ResolvedExchangeSession& session, AuctionRealization realization,
                                             std::int64_t safety_margin_seconds) {
  // A negative margin would move the deadline later. It is refused for Hong Kong too, although the
  // margin is not used there.
  if (safety_margin_seconds < 0) {
    throw InterpreterError::runtime("auction safety margin may only move a venue deadline earlier");
  }
  const UtcDateTime open = session.session_open;
  const UtcDateTime close = session.session_close;

  AuctionSchedule schedule;
  const VenueKey venue = session.session.venue;
  if (venue == VenueKey::Hkex) {
    schedule.opening_auction = hk_window(open, minutes(-30), minutes(-15), minutes(-10), minutes(-8), minutes(-15),
                                         minutes(-10));
    schedule.closing_auction = hk_window(close, minutes(1), minutes(6), minutes(8), minutes(10), minutes(6), minutes(8));
    // Five seconds after the closing auction starts taking input.
    schedule.auction_submit_at = close + minutes(1) + seconds(5);
    schedule.pre_close_decision_at = close;
    // Thirty seconds after the opening auction's matching period ends.
    schedule.open_reconcile_at = open - minutes(7) - seconds(30);
  } else {
    const UtcDateTime cutoff = close - (venue == VenueKey::Nasdaq ? minutes(5) : minutes(10));
    // For a 16:00 Nasdaq close and a 30-second margin, the cut-off is 15:55:00, the deadline
    // 15:52:30 and the decision 15:51:30.
    const std::optional<UtcDateTime> submit_deadline = earlier_by_seconds(cutoff - minutes(2), safety_margin_seconds);
    if (!submit_deadline) {
      throw InterpreterError::runtime("auction safety margin of " + std::to_string(safety_margin_seconds) +
                                      " seconds is too large");
    }
    schedule.native_close = NativeClose{cutoff, *submit_deadline};
    const std::optional<UtcDateTime> decision = earlier_by_seconds(*submit_deadline, 60);
    // A large margin can put the decision before the open, or before any instant that can be held;
    // both cases fall back to the open. The submit deadline itself is not raised.
    schedule.pre_close_decision_at = decision && *decision > open ? *decision : open;
    schedule.open_reconcile_at = open + seconds(60);
  }
  schedule.session_open = open;
  schedule.session_close = close;
  schedule.canonical_close_at = session.completed_at + minutes(2);
  schedule.session = session.session;
  schedule.venue = venue;
  schedule.realization = realization;
  return schedule;
}

}  // namespace zir
