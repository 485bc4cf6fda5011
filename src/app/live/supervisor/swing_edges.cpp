/*
 * Computes the fixed time points a swing session is driven by, from the auction schedule and the
 * caller's clock reading. The functions keep no state, so the caller has to remember that the
 * opening submission was handled and pass that back in.
 */
#include "app/live/supervisor/swing_edges.h"

#include <chrono>
#include <limits>

namespace quenlor::app {

zir::UtcDateTime native_subdaily_watermark(zir::UtcDateTime t, std::uint64_t period_seconds) noexcept {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::int64_t q = period_seconds <= 1 ? 1 : static_cast<std::int64_t>(std::min(period_seconds, kMax));
  const std::int64_t s = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  // Integer division rounds toward zero, so times before 1970 with a remainder go one bar lower:
  // -90 s at 60 s gives -1, then -2, a boundary at -120 s.
  std::int64_t b = s / q;
  if (s % q != 0 && s < 0) --b;
  std::int64_t boundary = 0;
  // Rounding down near the lowest second can leave the 64-bit range; the product is then pinned to
  // the end it overran.
  if (__builtin_mul_overflow(b, q, &boundary)) {
    boundary = b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return zir::UtcDateTime(std::chrono::seconds(boundary)) - std::chrono::nanoseconds(1);
}

std::optional<zir::SessionEdgeEvent> due_opening_auction_submit(const zir::AuctionSchedule& schedule,
                                                                zir::UtcDateTime now, bool already_submitted) {
  if (already_submitted || !schedule.opening_auction) return std::nullopt;
  const zir::UtcDateTime due = schedule.opening_auction->input_start + std::chrono::seconds(5);
  if (now < due) return std::nullopt;
  const zir::UtcDateTime cutoff = schedule.opening_auction->input_end;
  zir::SessionEdgeEvent out;
  out.session = schedule.session;
  out.edge = zir::SessionEdge::AuctionSubmit;
  // The edge is scheduled at the order-entry cutoff, which is also the
  // deadline the late flag reads; it is due from S + 5 s.
  out.at = cutoff;
  out.deadline = cutoff;
  out.deadline_passed = cutoff < now;
  return out;
}

std::optional<zir::UtcDateTime> schedule_ack_deadline(const zir::AuctionSchedule& schedule) noexcept {
  if (schedule.native_close) return schedule.native_close->submit_deadline;
  if (schedule.closing_auction) return schedule.closing_auction->input_end;
  return std::nullopt;
}

}  // namespace quenlor::app
