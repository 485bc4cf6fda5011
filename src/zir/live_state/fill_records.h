#pragma once
// Three records a live or paper run keeps and shows: the orders a frontier
// planned (PlannedLiveOrder), the fills of run-owned orders
// (LiveFillRecord) and the write-ahead record of a stop-loss revision
// (StopRevisionCheckpoint); with what the execution handler hands back from
// ingesting broker executions (BrokerExecutionUpdate, in memory only).
//
// JSON forms (record codec), one for the live runs file and the JSON values
// of events and replies; keys in declared order:
//   PlannedLiveOrder  11 keys, every one written (absent as null); required
//                     "ticker", "action", "current_qty", "target_qty",
//                     "delta_qty", "request"; "deferred" may be missing
//                     (false); an array needs at least its first six values
//                     ("invalid length N, expected struct PlannedLiveOrder
//                     with 11 elements")
//   LiveFillRecord    14 keys; "run_symbol" is left out when absent, every
//                     other key written; required "ticker", "side", "qty",
//                     "price", "order_id", "paper"; an array needs all 14
//   StopRevisionCheckpoint 8 keys, all written; "intent_id" may be missing
//                     (empty), required "source_session", "revision",
//                     "acknowledged"; an array needs all 8
// Readers: unknown keys skipped, a key given twice fails ("duplicate field
// `x`"), a missing required key fails ("missing field `x`"), a value of the
// wrong kind fails ("invalid type: ..., expected struct LiveFillRecord").
// A number that is not finite is written as null.
//
// Errors: readers throw quenlor::codec::CodecError; nothing else fails.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "zir/broker/broker_records.h"
#include "zir/broker/order_request.h"
#include "zir/broker/reconciler_records.h"
#include "zir/instruments/session_types.h"
#include "zir/live_state/intent_records.h"
#include "zir/market/ticker.h"

namespace zir {

// One order a frontier planned for one ticker, with the position
// arithmetic behind it and the intent it realises.
struct PlannedLiveOrder {
  Ticker ticker;
  std::string action;        // the script role in its JSON text ("buy", "scale_out_long")
  double current_qty = 0;    // signed position the planner started from
  double target_qty = 0;     // signed position once filled
  double delta_qty = 0;      // signed size: positive for Buy and Cover
  OrderRequest request;
  std::optional<OrderReason> reason;
  std::optional<std::string> intent_id;
  std::optional<ZirOrderRole> zir_role;
  bool deferred = false;     // planned, but not dispatched at this frontier
  std::optional<LiveOrderIntent> intent;

  QUENLOR_RECORD(PlannedLiveOrder,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(action, "action"),
                 QUENLOR_FIELD(current_qty, "current_qty"),
                 QUENLOR_FIELD(target_qty, "target_qty"),
                 QUENLOR_FIELD(delta_qty, "delta_qty"),
                 QUENLOR_FIELD(request, "request"),
                 QUENLOR_FIELD(reason, "reason").null_when_absent(),
                 QUENLOR_FIELD(intent_id, "intent_id").null_when_absent(),
                 QUENLOR_FIELD(zir_role, "zir_role").null_when_absent(),
                 QUENLOR_FIELD(deferred, "deferred").with_default(),
                 QUENLOR_FIELD(intent, "intent").null_when_absent())
  bool operator==(const PlannedLiveOrder&) const = default;
};

// One fill of a run-owned order, from the broker or the paper venue.
struct LiveFillRecord {
  std::optional<std::string> supersedes_execution_id;  // an earlier fill this one corrects
  std::optional<std::string> execution_id;
  std::optional<BrokerCommission> commission;
  std::optional<double> notional;  // qty x price x point value; absent when the point value is unknown
  Ticker ticker;
  std::optional<std::string> run_symbol;  // the ticker key of the run's order tag; left out of JSON when absent
  BrokerSide side = BrokerSide::Buy;
  double qty = 0;    // as executed
  double price = 0;  // as executed
  std::optional<double> display_qty;    // restated by later corporate actions
  std::optional<double> display_price;  // restated likewise
  std::optional<std::string> time;      // the execution time as text
  std::string order_id;
  bool paper = false;

  static constexpr std::size_t positional_minimum = 14;
  QUENLOR_RECORD(LiveFillRecord,
                 QUENLOR_FIELD(supersedes_execution_id, "supersedes_execution_id").null_when_absent(),
                 QUENLOR_FIELD(execution_id, "execution_id").null_when_absent(),
                 QUENLOR_FIELD(commission, "commission").null_when_absent(),
                 QUENLOR_FIELD(notional, "notional").null_when_absent(),
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(run_symbol, "run_symbol"),
                 QUENLOR_FIELD(side, "side"),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(display_qty, "display_qty").null_when_absent(),
                 QUENLOR_FIELD(display_price, "display_price").null_when_absent(),
                 QUENLOR_FIELD(time, "time").null_when_absent(),
                 QUENLOR_FIELD(order_id, "order_id"),
                 QUENLOR_FIELD(paper, "paper"))
  bool operator==(const LiveFillRecord&) const = default;
};

// The write-ahead record of one revision of a ticker's protective stop:
// stored before the change goes to the broker, acknowledged once confirmed.
struct StopRevisionCheckpoint {
  std::string intent_id;  // stop_revision_intent_id
  std::optional<std::string> broker_order_id;
  std::optional<OrderRole> role;  // StopLoss
  SessionKey source_session;      // the session of the pass that wrote it
  std::uint32_t revision = 1;     // the same within a session, one more in each new one
  std::optional<double> stop_price;        // absent for a cancellation
  std::optional<ProtectiveAction> action;  // absent for a resting stop found in place
  bool acknowledged = false;

  static constexpr std::size_t positional_minimum = 8;
  QUENLOR_RECORD(StopRevisionCheckpoint,
                 QUENLOR_FIELD(intent_id, "intent_id").with_default(),
                 QUENLOR_FIELD(broker_order_id, "broker_order_id").null_when_absent(),
                 QUENLOR_FIELD(role, "role").null_when_absent(),
                 QUENLOR_FIELD(source_session, "source_session"),
                 QUENLOR_FIELD(revision, "revision"),
                 QUENLOR_FIELD(stop_price, "stop_price").null_when_absent(),
                 QUENLOR_FIELD(action, "action").null_when_absent(),
                 QUENLOR_FIELD(acknowledged, "acknowledged"))
  bool operator==(const StopRevisionCheckpoint&) const = default;
};

// The key of a ticker's stop revision in the checkpoint: the ticker key and
// ":sl" ("AAPL:sl").
std::string stop_revision_key(std::string_view ticker_key);

// "stop-revision:" then run id, ticker key, "sl", venue (Nyse, Nasdaq,
// Hkex, UnknownUs), trading date and revision, joined by ":":
// stop-revision:zir-live:AAPL:sl:Nasdaq:2025-01-06:2.
std::string stop_revision_intent_id(std::string_view run_id, std::string_view ticker_key, const SessionKey& session,
                                    std::uint32_t revision);

// What ingesting broker executions gave: the fills reported for the first
// time, the ticker keys that received executions, and notes. In memory only.
struct BrokerExecutionUpdate {
  std::vector<LiveFillRecord> fills;
  std::set<std::string> tickers;
  std::vector<std::string> notes;
  bool operator==(const BrokerExecutionUpdate&) const = default;
};

}  // namespace zir
