#pragma once
// The plain time rules of a daily swing session: the watermark up to which
// a feed's native sub-daily history is complete, and when the opening
// auction's orders are due.

#include <cstdint>
#include <optional>

#include "zir/instruments/auction_schedule.h"
#include "zir/live/session_edge_clock.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

// One nanosecond before the start of the native bar that `t` lies in:
// t's whole seconds rounded down to a multiple of the period (0 and 1 count
// as 1), minus 1 ns. 10:07:23.4 with 60 s gives 10:06:59.999999999.
zir::UtcDateTime native_subdaily_watermark(zir::UtcDateTime t, std::uint64_t period_seconds) noexcept;

// The opening auction's order submission, from 5 s after its input window
// opens and until it has been handled (`already_submitted`): scheduled and
// due by the order-entry cutoff.
std::optional<zir::SessionEdgeEvent> due_opening_auction_submit(const zir::AuctionSchedule& schedule,
                                                                zir::UtcDateTime now, bool already_submitted);

// The deadline by which a session's closing orders must be acknowledged:
// the native close's submit deadline, else the closing auction's input end.
std::optional<zir::UtcDateTime> schedule_ack_deadline(const zir::AuctionSchedule& schedule) noexcept;

}  // namespace quenlor::app
