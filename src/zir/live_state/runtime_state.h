#pragma once
// The execution handler's checkpoint (LiveExecutionRuntimeState):
// everything a live or paper run's handler must remember across a restart
// so that a resumed run neither repeats nor forgets an order, a fill, a
// protective order, a paper position or a risk state; with the per-ticker
// records it holds (PendingBracket, CachedProtectiveSpec, PaperPosition,
// PaperFee).
//
// JSON form (record codec), in the live runs file and in JSON values alike:
// the 23 keys of LiveExecutionRuntimeState in declared order, every key
// written (absent "paper_venue", "last_market_time", "risk_gate" as null,
// empty maps {}, empty lists and sets []). Maps are written in ascending
// byte order of their keys and sets in ascending order, so one state always
// gives one text; "paper_positions" is an array of [ticker, position]
// pairs sorted by the ticker's compact JSON text. On read only "reconciler"
// is required; every other key may be missing (empty, or absent); a map key
// or a position's ticker given twice: the later wins; repeated set elements
// collapse. "paper_positions" also reads the older object form when it is
// empty ({}); a non-empty object fails with "legacy paper position objects
// cannot contain non-string ticker keys", and any other value (a string,
// null, an array of anything but [ticker, position] pairs) with "data did
// not match any variant of untagged enum PaperPositionsRepr".
//   PendingBracket        {"parent_order_id","take_profit_order_id","stop_loss_order_id",
//                          "broker_managed_children","activated","initial_qty",
//                          "take_profit_price","stop_loss_price"}; required
//                          "parent_order_id" and "initial_qty"; the flags may
//                          be missing (false); an array needs all 8 values
//   CachedProtectiveSpec  {"ticker","stops"}, both required
//   PaperPosition         {"qty","avg_cost","realized_pnl"}, all required
//   PaperFee              [ticker, commission]
//
// Errors: readers throw quenlor::codec::CodecError; nothing else fails.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/codec/cow_codecs.h"
#include "common/codec/record.h"
#include "zir/accounting/accounting_records.h"
#include "zir/accounting/risk_records.h"
#include "zir/broker/order_request.h"
#include "zir/broker/reconciler_records.h"
#include "zir/live_state/fill_records.h"
#include "zir/live_state/intent_records.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/paper/paper_records.h"
#include "zir/records/records_json.h"
#include "zir/records/stop_records.h"

namespace zir {

// A bracket the broker acknowledged whose children are not yet part of the
// run's resting protection.
struct PendingBracket {
  std::string parent_order_id;
  std::optional<std::string> take_profit_order_id;
  std::optional<std::string> stop_loss_order_id;
  bool broker_managed_children = false;  // the broker manages the children after the entry fills
  bool activated = false;                // the entry filled while the broker manages the children
  double initial_qty = 0;                // the entry's quantity, given to the children
  std::optional<double> take_profit_price;
  std::optional<double> stop_loss_price;

  static constexpr std::size_t positional_minimum = 8;
  QUENLOR_RECORD(PendingBracket,
                 QUENLOR_FIELD(parent_order_id, "parent_order_id"),
                 QUENLOR_FIELD(take_profit_order_id, "take_profit_order_id").null_when_absent(),
                 QUENLOR_FIELD(stop_loss_order_id, "stop_loss_order_id").null_when_absent(),
                 QUENLOR_FIELD(broker_managed_children, "broker_managed_children").with_default(),
                 QUENLOR_FIELD(activated, "activated").with_default(),
                 QUENLOR_FIELD(initial_qty, "initial_qty"),
                 QUENLOR_FIELD(take_profit_price, "take_profit_price").null_when_absent(),
                 QUENLOR_FIELD(stop_loss_price, "stop_loss_price").null_when_absent())
  bool operator==(const PendingBracket&) const = default;
};

// The script's stop settings for one ticker as the last frontier carried them.
struct CachedProtectiveSpec {
  Ticker ticker;
  std::vector<StopSpec> stops;  // in the script's order

  QUENLOR_RECORD(CachedProtectiveSpec, QUENLOR_FIELD(ticker, "ticker"), QUENLOR_FIELD(stops, "stops"))
  bool operator==(const CachedProtectiveSpec&) const = default;
};

// The simulated position of one ticker of a paper run.
struct PaperPosition {
  double qty = 0;  // negative when short
  double avg_cost = 0;
  double realized_pnl = 0;

  QUENLOR_RECORD(PaperPosition,
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(avg_cost, "avg_cost"),
                 QUENLOR_FIELD(realized_pnl, "realized_pnl"))
  bool operator==(const PaperPosition&) const = default;
};

using PaperPositionMap = std::unordered_map<Ticker, PaperPosition>;

// The modelled commission charged for one filled paper order: [ticker, commission].
struct PaperFee {
  Ticker ticker;
  double commission = 0;
  bool operator==(const PaperFee&) const = default;
};

// By paper order id: one entry for every paper order that ever filled,
// each shared between copies of the state until one side changes it.
using PaperFees = quenlor::CowMap<PaperFee>;

struct LiveExecutionRuntimeState {
  std::string oca_nonce;  // empty: the restored handler keeps its own
  std::map<std::string, OrderRequest> pending_wind_down;  // ticker key -> unsettled closing request
  RunAccounting accounting;
  std::map<std::string, LiveCommissionModel> paper_commissions;  // ticker key
  PaperFees paper_fees;                                          // paper order id
  PaperPositionMap paper_positions;
  ProtectiveReconcilerState reconciler;
  std::map<std::string, PendingBracket> pending_brackets;           // ticker key
  std::map<std::string, CachedProtectiveSpec> cached_protectives;   // ticker key
  std::set<std::string> seen_executions;
  std::set<std::string> reported_executions;
  std::map<std::string, LiveOrderIntent> intents;  // intent id
  std::set<EdgeDedupeKey> fired_edge_keys;
  std::map<std::string, StopRevisionCheckpoint> stop_revisions;  // stop_revision_key
  std::map<std::string, double> last_marks;                      // ticker key
  std::vector<LiveFillRecord> pending_fills;                     // not yet handed to a report
  std::map<std::string, std::vector<std::string>> pending_intent_cancellations;  // intent id -> order ids
  std::map<std::string, LiveIntentStatus> pending_cancellation_terminal;         // intent id -> final status
  std::optional<PaperVenueCheckpoint> paper_venue;
  std::optional<UtcDateTime> last_market_time;
  std::set<std::string> applied_corporate_actions;
  LiveReturnLedger return_ledger;
  std::optional<RiskGateRuntime> risk_gate;

  QUENLOR_RECORD(LiveExecutionRuntimeState,
                 QUENLOR_FIELD(oca_nonce, "oca_nonce").with_default(),
                 QUENLOR_FIELD(pending_wind_down, "pending_wind_down").with_default(),
                 QUENLOR_FIELD(accounting, "accounting").with_default(),
                 QUENLOR_FIELD(paper_commissions, "paper_commissions").with_default(),
                 QUENLOR_FIELD(paper_fees, "paper_fees").with_default(),
                 QUENLOR_FIELD(paper_positions, "paper_positions").with_default(),
                 QUENLOR_FIELD(reconciler, "reconciler"),
                 QUENLOR_FIELD(pending_brackets, "pending_brackets").with_default(),
                 QUENLOR_FIELD(cached_protectives, "cached_protectives").with_default(),
                 QUENLOR_FIELD(seen_executions, "seen_executions").with_default(),
                 QUENLOR_FIELD(reported_executions, "reported_executions").with_default(),
                 QUENLOR_FIELD(intents, "intents").with_default(),
                 QUENLOR_FIELD(fired_edge_keys, "fired_edge_keys").with_default(),
                 QUENLOR_FIELD(stop_revisions, "stop_revisions").with_default(),
                 QUENLOR_FIELD(last_marks, "last_marks").with_default(),
                 QUENLOR_FIELD(pending_fills, "pending_fills").with_default(),
                 QUENLOR_FIELD(pending_intent_cancellations, "pending_intent_cancellations").with_default(),
                 QUENLOR_FIELD(pending_cancellation_terminal, "pending_cancellation_terminal").with_default(),
                 QUENLOR_FIELD(paper_venue, "paper_venue").null_when_absent(),
                 QUENLOR_FIELD(last_market_time, "last_market_time").null_when_absent(),
                 QUENLOR_FIELD(applied_corporate_actions, "applied_corporate_actions").with_default(),
                 QUENLOR_FIELD(return_ledger, "return_ledger").with_default(),
                 QUENLOR_FIELD(risk_gate, "risk_gate").null_when_absent())
  bool operator==(const LiveExecutionRuntimeState&) const = default;

  // Whether the checkpoint shows something the run may still owe or own at
  // a broker: an intent that is not final, a pending wind-down, a pending
  // intent cancellation, a pending bracket, or a reconciler ledger whose
  // position is more than 1e-6 away from flat.
  bool has_open_exposure() const noexcept;
};

}  // namespace zir

namespace quenlor::codec {

// [ticker, commission]: exactly two elements.
template <>
struct ValueCodec<zir::PaperFee> {
  template <class W>
  static void write(W& w, const zir::PaperFee& fee) {
    w.begin_array();
    ValueCodec<zir::Ticker>::write(w, fee.ticker);
    w.float64(fee.commission);
    w.end_array();
  }
  static void read(Content& c, zir::PaperFee& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::PaperFee& fee);
};

// Sorted [ticker, position] pairs (see the top of this file).
template <>
struct ValueCodec<zir::PaperPositionMap> {
  template <class W>
  static void write(W& w, const zir::PaperPositionMap& positions) {
    w.begin_array();
    for (const auto* entry : sorted(positions)) {
      w.begin_array();
      ValueCodec<zir::Ticker>::write(w, entry->first);
      ValueCodec<zir::PaperPosition>::write(w, entry->second);
      w.end_array();
    }
    w.end_array();
  }
  static void read(Content& c, zir::PaperPositionMap& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::PaperPositionMap& positions);

  // The entries in the order they are written.
  static std::vector<const zir::PaperPositionMap::value_type*> sorted(const zir::PaperPositionMap& positions);
};

}  // namespace quenlor::codec
