#pragma once
// The JSON forms of the timed-order records, on the record codec: the
// layout of futu-timed-orders.json.
//
//   PersistedTimedOrder   {"pending_id","session_edge","fire_at_utc_ms",
//                         "retry_after_utc_ms" (0 when absent),
//                         "awaiting_reconciliation" (false),
//                         "reconcile_after_utc_ms" (0),"order","bracket"}
//   PersistedTimedBracket {"run_key","take_profit","stop_loss"}
//   PersistedOrderSpec    {"trd_env","acc_id","trd_market","trd_side",
//                         "order_type","code","qty", then the twelve
//                         optional order fields}
//   TimedSessionEdge      "Open", "Close" (exactly)
//
// Every key is written, an absent optional value as null; null reads as
// absent for the optional keys and "bracket", and fails for every other.
// Reading rules as bracket/bracket_codecs.h: object form only, unknown keys
// skipped, repeated keys refused, integers only from JSON integers.
#include "common/codec/record.h"
#include "futulink/bracket/bracket_codecs.h"
#include "futulink/timed/timed_records.h"

namespace futulink {

constexpr auto enum_table(TimedSessionEdge) {
  return quenlor::codec::enumeration<TimedSessionEdge>(
      "TimedSessionEdge", {{TimedSessionEdge::Open, "Open", "Open"}, {TimedSessionEdge::Close, "Close", "Close"}});
}

QUENLOR_RECORD_OF(PersistedOrderSpec, QUENLOR_FLATTEN(header), FUTULINK_ORDER_SPEC_FIELDS)

QUENLOR_RECORD_OF(PersistedTimedBracket, QUENLOR_FIELD(run_key, "run_key"),
                  QUENLOR_FIELD(take_profit, "take_profit").null_when_absent(),
                  QUENLOR_FIELD(stop_loss, "stop_loss").null_when_absent())

QUENLOR_RECORD_OF(PersistedTimedOrder, QUENLOR_FIELD(pending_id, "pending_id"),
                  QUENLOR_FIELD(session_edge, "session_edge"), QUENLOR_FIELD(fire_at_utc_ms, "fire_at_utc_ms"),
                  QUENLOR_FIELD(retry_after_utc_ms, "retry_after_utc_ms").with_default(),
                  QUENLOR_FIELD(awaiting_reconciliation, "awaiting_reconciliation").with_default(),
                  QUENLOR_FIELD(reconcile_after_utc_ms, "reconcile_after_utc_ms").with_default(),
                  QUENLOR_FIELD(order, "order"), QUENLOR_FIELD(bracket, "bracket").null_when_absent())

}  // namespace futulink
