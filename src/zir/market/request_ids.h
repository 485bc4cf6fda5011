#pragma once
// Request ids of historical-data requests to the TWS bridge: blocks of
// consecutive ids from one process-wide atomic counter, which starts where
// the clock puts it (milliseconds since 1970 modulo 1,000,000,000) so that a
// new process does not reuse the ids of the one before.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zir {

// The first of max(count, 1) consecutive ids; the caller uses it and the ids
// after it. Ids are 900,000,000 plus the counter modulo 1,000,000,000, so
// they stay below 2^31. Concurrent callers never get overlapping blocks.
std::int32_t next_hist_req_ids(std::size_t count);

// The same over a given counter (the process-wide one is initialised from
// the clock on first use).
std::int32_t next_hist_req_ids(std::atomic<std::int64_t>& counter, std::size_t count);

}  // namespace zir
