#pragma once
// What a paper-live run's handler does with its venue beyond the venue's own
// operations: queueing a run's order, fingerprinting the venue's result and
// handing out evidence about some of its orders.
//
// A run's venue starts as PaperLiveVenue{} (the default fill policy and
// counters at 1, 1 and 0) and, after a restart, as
// PaperLiveVenue::restore(stored checkpoint), or PaperLiveVenue{} again when
// none was stored.
#include <optional>
#include <span>
#include <string>

#include "zir/broker/order_request.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/paper/paper_evidence.h"
#include "zir/paper/paper_venue.h"

namespace zir {

// Queues the request as a new paper order and returns its id,
// "paper:<run id>:<next_order_seq, at least 8 digits>" (next_order_seq then
// goes up by one). Validates the request for the broker first (its texts
// unchanged) and refuses numbers that are not finite. The order starts
// awaiting market data, not ready, working_qty the request's quantity; its
// current limit and stop prices are the request's on the instrument's tick
// at each price. A trailing request's Amount trail goes to the tick (at
// least one tick) and its limit offset to the tick, the tick taken at the
// carried anchor, else the stop, else the limit price. A trailing order
// queued with `carried_anchor` (finite and above 0) keeps it as its anchor
// and starts from the stop derived from it, on the tick; other orders ignore
// it. An OCA group in the request enters the venue's OCA groups. Nothing
// changes when it fails.
std::string queue_paper_order(PaperLiveVenue& venue, const OrderRequest& request, UtcDateTime created_at,
                              std::optional<double> carried_anchor);

// The 64-bit FNV-1a hash of the checkpoint's compact JSON text as 16
// lower-case hexadecimal digits: equal for equal venue states.
std::string paper_result_hash(const PaperLiveVenue& venue);

// Evidence about `order_ids` as of `ready_at`, when the list is not empty
// and every id names an open order of `ticker` that is not an entry and not
// an auction order; otherwise nothing.
std::optional<PaperExecutionEvidence> paper_execution_evidence(const PaperLiveVenue& venue, const Ticker& ticker,
                                                               std::span<const std::string> order_ids,
                                                               UtcDateTime ready_at);

}  // namespace zir
