#pragma once
// Request ids of the TWS bridge, from two process-wide atomic counters that
// start where the clock puts them, so that two processes on one bridge (or a
// process and the one before it) do not take each other's replies:
//   - live ids (subscriptions, order commands, execution queries, margin
//     previews): 50,000 plus an offset below 800,000,000, one id per taker;
//   - historical ids (bars, Time & Sales, probes): blocks of consecutive ids
//     from 900,000,000 upward.
// The two ranges never meet.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zir {

// The first live id a counter value of 0 gives, and the span of live ids:
// every live id lies in [kFirstLiveReqId, kFirstLiveReqId + kLiveReqIdSpan).
inline constexpr std::int32_t kFirstLiveReqId = 50'000;
inline constexpr std::int64_t kLiveReqIdSpan = 800'000'000;

// One live request id: the process-wide counter's value before an atomic
// increment, as 50,000 plus that value modulo 800,000,000. The counter
// starts at the clock's milliseconds since 1970 modulo 800,000,000.
std::int32_t next_live_req_id();

// The same over a given counter.
std::int32_t next_live_req_id(std::atomic<std::int64_t>& counter);

// The first of max(count, 1) consecutive ids; the caller uses it and the ids
// after it. Ids are 900,000,000 plus the counter modulo 1,000,000,000, so
// they stay below 2^31. Concurrent callers never get overlapping blocks.
std::int32_t next_hist_req_ids(std::size_t count);

// The same over a given counter (the process-wide one is initialised from
// the clock on first use).
std::int32_t next_hist_req_ids(std::atomic<std::int64_t>& counter, std::size_t count);

}  // namespace zir
