#pragma once
// The record of one live or paper run (LiveRunState) as the live runs file
// keeps it: identity and settings, lifecycle status (LiveRunStatus), the
// last frontier and its risk decision, the broker orders it placed, the
// positions it manages, the last account snapshot, one audit entry per
// recorded frontier (LiveRunAuditEntry), its fills, the corporate actions
// already applied to them and its execution handler's checkpoint. Only the
// live runs store (run_state_store.h) creates and changes records.
//
// JSON form (record codec): the file form (indented, inside the file's
// object keyed by run id) and the value form (JSON values of replies) carry
// the same keys in the same order:
//   LiveRunState       23 keys in declared order, every key written (absent
//                      optional values as null). Required: "run_id",
//                      "status", "execution_mode", "allow_live",
//                      "reconciliation_policy", "allocated_capital",
//                      "started_at", "updated_at", "placed_order_ids",
//                      "managed_positions", "audit". May be missing:
//                      "honor_script_trade_timing" and
//                      "allow_estimated_same_day_moc" (false),
//                      "auction_realization" ("disabled"), "trades" ([]),
//                      "applied_corporate_actions" ([]); the rest is
//                      optional (missing or null).
//   LiveRunStatus      "Starting", "Running", "Submitted", "Halted", "Completed", "Interrupted"
//   LiveRunAuditEntry  13 keys; "broker_query_error" is left out when absent
//                      and "order_errors" when empty; required "ts",
//                      "risk_decision", "planned_orders",
//                      "submitted_order_ids", "flatten_actions"; may be
//                      missing: "confidence_scores" ([]), "metadata" (every
//                      part absent, "standard" bars)
// Timestamps are RFC 3339 in UTC with "Z" and 0, 3, 6 or 9 fraction digits,
// read with any offset. Floats always carry a fraction or an exponent
// (1000.0); a non-finite optional float is written as null, and the store
// refuses to write a non-finite required one. Readers: keys in any order,
// unknown keys skipped, a key given twice or a missing required key fails,
// null refused where the value is not optional, enumerations exact.
//
// Errors: readers throw quenlor::codec::CodecError; nothing else fails.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "zir/accounting/risk_records.h"
#include "zir/broker/broker_records.h"
#include "zir/broker/order_request.h"
#include "zir/instruments/session_types.h"
#include "zir/live/slice_records.h"
#include "zir/live_state/execution_settings.h"
#include "zir/live_state/fill_records.h"
#include "zir/live_state/runtime_state.h"
#include "zir/market/bar_size.h"
#include "zir/market/market_codecs.h"
#include "zir/market/utc_time.h"

namespace zir {

enum class LiveRunStatus : std::uint8_t { Starting, Running, Submitted, Halted, Completed, Interrupted };

constexpr auto enum_table(LiveRunStatus) {
  using S = LiveRunStatus;
  return quenlor::codec::enumeration<S>("LiveRunStatus", {{S::Starting, "Starting", "Starting"},
                                                           {S::Running, "Running", "Running"},
                                                           {S::Submitted, "Submitted", "Submitted"},
                                                           {S::Halted, "Halted", "Halted"},
                                                           {S::Completed, "Completed", "Completed"},
                                                           {S::Interrupted, "Interrupted", "Interrupted"}});
}

std::string_view to_string(LiveRunStatus status) noexcept;
// Halted and Completed: a run in either is never resumed.
bool is_terminal_run_status(LiveRunStatus status) noexcept;

// What one recorded frontier did.
struct LiveRunAuditEntry {
  std::optional<std::string> broker_query_error;  // left out of JSON when absent
  UtcDateTime ts{};                               // when the entry was recorded
  std::optional<std::string> frontier;            // the frontier's time, RFC 3339 with +00:00
  RiskDecision risk_decision;
  std::optional<TrustScore> trust_score;
  std::vector<TrustScore> confidence_scores;
  std::vector<PlannedLiveOrder> planned_orders;
  std::vector<std::string> submitted_order_ids;
  std::vector<std::string> order_errors;  // left out of JSON when empty
  std::vector<std::string> flatten_actions;
  LiveSliceMetadata metadata;
  std::optional<double> strategy_pnl;     // absent when the accounting failed
  std::optional<double> strategy_equity;  // allocated capital + strategy_pnl

  QUENLOR_RECORD(LiveRunAuditEntry,
                 QUENLOR_FIELD(broker_query_error, "broker_query_error"),
                 QUENLOR_FIELD(ts, "ts"),
                 QUENLOR_FIELD(frontier, "frontier").null_when_absent(),
                 QUENLOR_FIELD(risk_decision, "risk_decision"),
                 QUENLOR_FIELD(trust_score, "trust_score").null_when_absent(),
                 QUENLOR_FIELD(confidence_scores, "confidence_scores").with_default(),
                 QUENLOR_FIELD(planned_orders, "planned_orders"),
                 QUENLOR_FIELD(submitted_order_ids, "submitted_order_ids"),
                 QUENLOR_FIELD(order_errors, "order_errors").omitted_when_empty(),
                 QUENLOR_FIELD(flatten_actions, "flatten_actions"),
                 QUENLOR_FIELD(metadata, "metadata").with_default(),
                 QUENLOR_FIELD(strategy_pnl, "strategy_pnl").null_when_absent(),
                 QUENLOR_FIELD(strategy_equity, "strategy_equity").null_when_absent())
  bool operator==(const LiveRunAuditEntry&) const = default;
};

struct LiveRunState {
  std::string run_id;
  LiveRunStatus status = LiveRunStatus::Starting;
  std::optional<std::string> account;
  ExecutionMode execution_mode = ExecutionMode::PaperLive;
  bool allow_live = false;
  ReconciliationPolicy reconciliation_policy = ReconciliationPolicy::NetToTarget;
  double allocated_capital = 0;
  std::optional<std::string> capital_currency;
  std::optional<BarSize> bar_size;
  bool honor_script_trade_timing = false;
  bool allow_estimated_same_day_moc = false;
  AuctionRealization auction_realization = AuctionRealization::Disabled;
  UtcDateTime started_at{};
  UtcDateTime updated_at{};
  std::optional<std::string> last_frontier;  // RFC 3339 with +00:00, as the frontier driver wrote it
  std::optional<RiskDecision> last_risk_decision;
  std::vector<std::string> placed_order_ids;  // in order of first submission, no repeats
  std::vector<BrokerPosition> managed_positions;
  std::optional<BrokerAccountSnapshot> latest_snapshot;
  std::vector<LiveRunAuditEntry> audit;  // oldest first
  std::vector<LiveFillRecord> trades;    // oldest first
  std::set<std::string> applied_corporate_actions;  // identity keys
  std::optional<LiveExecutionRuntimeState> execution_runtime;

  QUENLOR_RECORD(LiveRunState,
                 QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(status, "status"),
                 QUENLOR_FIELD(account, "account").null_when_absent(),
                 QUENLOR_FIELD(execution_mode, "execution_mode"),
                 QUENLOR_FIELD(allow_live, "allow_live"),
                 QUENLOR_FIELD(reconciliation_policy, "reconciliation_policy"),
                 QUENLOR_FIELD(allocated_capital, "allocated_capital"),
                 QUENLOR_FIELD(capital_currency, "capital_currency").null_when_absent(),
                 QUENLOR_FIELD(bar_size, "bar_size").null_when_absent(),
                 QUENLOR_FIELD(honor_script_trade_timing, "honor_script_trade_timing").with_default(),
                 QUENLOR_FIELD(allow_estimated_same_day_moc, "allow_estimated_same_day_moc").with_default(),
                 QUENLOR_FIELD(auction_realization, "auction_realization").with_default(),
                 QUENLOR_FIELD(started_at, "started_at"),
                 QUENLOR_FIELD(updated_at, "updated_at"),
                 QUENLOR_FIELD(last_frontier, "last_frontier").null_when_absent(),
                 QUENLOR_FIELD(last_risk_decision, "last_risk_decision").null_when_absent(),
                 QUENLOR_FIELD(placed_order_ids, "placed_order_ids"),
                 QUENLOR_FIELD(managed_positions, "managed_positions"),
                 QUENLOR_FIELD(latest_snapshot, "latest_snapshot").null_when_absent(),
                 QUENLOR_FIELD(audit, "audit"),
                 QUENLOR_FIELD(trades, "trades").with_default(),
                 QUENLOR_FIELD(applied_corporate_actions, "applied_corporate_actions").with_default(),
                 QUENLOR_FIELD(execution_runtime, "execution_runtime").null_when_absent())
  bool operator==(const LiveRunState&) const = default;

  // A new record: status Starting, started and updated `now`, the settings
  // of `config`, the account of the settings or else of the snapshot, the
  // snapshot with the positions it manages (managed_positions_for_policy),
  // every list empty, no checkpoint.
  static LiveRunState start(const LiveExecutionConfig& config, std::optional<BrokerAccountSnapshot> snapshot,
                            UtcDateTime now);

  // A Live run whose checkpoint shows open exposure
  // (LiveExecutionRuntimeState::has_open_exposure), whatever its status (a
  // halted run still winding down counts): it may still own positions or
  // orders at the broker.
  bool holds_live_exposure() const noexcept;
};

// The records of the live runs file, by run id in byte order.
using LiveRunMap = std::map<std::string, LiveRunState>;

// Copies, in their order, of the positions whose run tag belongs to the run
// (order_ref_matches_run) and of the adopted ones, the latter unless the
// policy is IgnoreAndIsolate.
std::vector<BrokerPosition> managed_positions_for_policy(std::span<const BrokerPosition> positions,
                                                         std::string_view run_id, ReconciliationPolicy policy);

}  // namespace zir
