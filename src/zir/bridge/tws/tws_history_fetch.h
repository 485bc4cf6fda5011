#pragma once
// The correlated bar fetch: one historical-bars command per chunk of a
// plan, at most a given number outstanding, the replies gathered by request
// id from "ibtws:hist:{id}" and "ibtws:error" until every chunk is
// answered, failed, or nothing has moved for the reply wait. Runs on the
// calling thread with sockets of its own, under the provider's pacing (each
// outstanding chunk holds a PacingGrant, given back on every way out).
//
// Also here: the merge of fetched bars with the cached prefix, and the
// wording of socket failures of the historical paths.
//
// Errors: InterpreterError:
//   TransientData / Runtime  "{stage} failed: {e}" (historical_transport_error)
//   Runtime                  "TWS command rejected by sidecar"
//   Runtime                  the reply readers' texts (tws_replies.h)
//   Runtime                  "TWS historical fetch for {label} received more than {n} bars"
//   HistoricalCancelled      the cancellation flag, once nothing is
//                            outstanding or 30 s after it was first seen
//   the first broker error of a chunk (a later runtime error replaces a
//   transient one), after every chunk has ended

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_link.h"
#include "zir/bridge/tws/tws_pacing.h"
#include "zir/bridge/tws/tws_replies.h"
#include "zir/bridge/zmq_socket.h"
#include "zir/history/shared_cache_files.h"

namespace zir {

struct HistFetchOutcome {
  std::uint64_t total = 0;    // chunk requests of the fetch
  std::uint64_t stalled = 0;  // neither answered nor failed when it ended
  std::uint64_t failed = 0;   // ended by a broker error (0 in a result: such a fetch throws)
  std::chrono::milliseconds timeout{0};

  std::uint64_t wait_secs() const noexcept { return static_cast<std::uint64_t>(timeout.count() / 1000); }
};

struct HistFetchJob {
  TwsEndpoint endpoint;
  std::vector<std::int32_t> req_ids;  // one per chunk, in plan order
  std::vector<TwsCommand> commands;   // same order
  std::shared_ptr<std::atomic<bool>> cancel;  // may be null
  std::chrono::milliseconds reply_wait{15000};
  std::string label;                  // the ticker's text, for messages
  std::size_t max_inflight = 1;       // at least 1
  std::string pacing_key;             // the contract unique id
  std::shared_ptr<SharedHistPacing> pacing;
  std::shared_ptr<BridgeActivity> activity;
};

struct HistFetchResult {
  std::vector<OHLCVItem> bars;  // in arrival order, unsorted, may overlap
  HistFetchOutcome outcome;
};

// The most bars one fetch keeps.
inline constexpr std::size_t kMaxFetchedBars = 10'000'000;

HistFetchResult fetch_historical_correlated(const HistFetchJob& job);

// "{stage} failed: {e}": TransientData Timeout for EAGAIN; Connection for
// ECONNREFUSED, EINTR, EHOSTUNREACH, ENOTCONN, ENETDOWN; Runtime otherwise.
InterpreterError historical_transport_error(std::string_view stage, bridge::ZmqStatus status);

// The bars of a complete fetch merged with the cached prefix: fetched bars
// dated outside [start, end] dropped, one bar per whole second (the first
// of a second in arrival order; a cached bar over a fetched one), ascending.
// Throws parse_tws_date's error for the first bad date.
std::vector<CachedBar> merge_fetched_bars(std::span<const CachedBar> prefix, const std::vector<OHLCVItem>& fetched,
                                          UtcDateTime start, UtcDateTime end);

}  // namespace zir
