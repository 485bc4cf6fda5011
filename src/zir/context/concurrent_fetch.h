#pragma once
// Fetching several requests from a data provider at once, on a small pool of
// plain threads bounded per call.
//
// Why not the oneTBB pool: provider calls block on I/O, and a TBB worker
// blocked on I/O is a worker the indicator kernels (which run rows of a
// batch on that pool) do not get. The calling thread takes part in the work
// and at most `max_in_flight - 1` extra threads are started for the call and
// joined before it returns, so no thread outlives the fetch and nothing is
// left running when the caller moves on. If a thread cannot be started the
// remaining threads (at least the caller) do the work.
//
// Every fetch runs to its end; none is abandoned because another failed.
// Under a SerialScope (common/parallel/parallel.h) the calling thread makes
// every fetch itself, one after another: it is one of many items that keep
// the threads busy already (the combinations of an optimisation, whose reads
// are answered from the bars the run read once).
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "zir/error/interpreter_error.h"
#include "zir/market/data_provider.h"

namespace zir {

// The result of one fetch: the series, or the error the provider raised (any
// other exception becomes a runtime error with its text; a provider that
// returns no series fails with "Data provider returned no data for {ticker}").
// Running out of memory is no fetch's error: std::bad_alloc is thrown on,
// by fetch_concurrently once every fetch has ended, so that the program ends
// with its out-of-memory status and message.
struct FetchOutcome {
  SharedTickerData data;
  std::optional<InterpreterError> error;
};

inline constexpr std::size_t kDefaultMaxConcurrentFetches = 8;

// One outcome per request, in request order whatever order they finish in.
// A bound of 0 counts as 1.
std::vector<FetchOutcome> fetch_concurrently(const DataProvider& provider, std::span<const DataRequest> requests,
                                             std::size_t max_in_flight);

// One fetch on the calling thread, errors captured as above.
FetchOutcome fetch_one(const DataProvider& provider, const DataRequest& request);

}  // namespace zir
