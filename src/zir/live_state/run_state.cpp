/*
 * Builds the opening record of a run from its settings and an optional account snapshot, and
 * answers questions about a run's status text, its end and its live exposure. The record keeps the
 * whole snapshot, while its managed positions are the subset that the policy filter lets through.
 */
#include "zir/live_state/run_state.h"

#include <utility>

#include "zir/broker/order_tag.h"

namespace zir {

std::string_view to_string(LiveRunStatus status) noexcept {
  constexpr auto kTable = enum_table(LiveRunStatus{});
  for (const auto& entry : kTable.entries) {
    if (entry.value == status) return entry.wire;
  }
  // A value outside the table gives "?" instead of an error.
  return "?";
}

bool is_terminal_run_status(LiveRunStatus status) noexcept {
  return status == LiveRunStatus::Halted || status == LiveRunStatus::Completed;
}

std::vector<BrokerPosition> managed_positions_for_policy(std::span<const BrokerPosition> positions,
                                                         std::string_view run_id, ReconciliationPolicy policy) {
  std::vector<BrokerPosition> out;
  for (const BrokerPosition& position : positions) {
    const bool tagged = order_ref_matches_run(position.run_id, run_id);
    // The policy matters only for untagged positions: under IgnoreAndIsolate an adopted one is
    // dropped, while one tagged with this run stays.
    const bool adopted = position.adopted && policy != ReconciliationPolicy::IgnoreAndIsolate;
    if (tagged || adopted) out.push_back(position);
  }
  return out;
}

LiveRunState LiveRunState::start(const LiveExecutionConfig& config, std::optional<BrokerAccountSnapshot> snapshot,
                                 UtcDateTime now) {
  LiveRunState run;
  run.run_id = config.run_id;
  run.status = LiveRunStatus::Starting;
  run.account = config.account;
  // The configured account wins; the snapshot's only fills a gap.
  if (!run.account && snapshot) run.account = snapshot->account;
  run.execution_mode = config.execution_mode;
  run.allow_live = config.allow_live;
  run.reconciliation_policy = config.reconciliation_policy;
  run.allocated_capital = config.allocated_capital;
  run.capital_currency = config.capital_currency;
  run.bar_size = config.bar_size;
  run.honor_script_trade_timing = config.honor_script_trade_timing;
  run.allow_estimated_same_day_moc = config.allow_estimated_same_day_moc;
  run.auction_realization = config.auction_realization;
  run.started_at = now;
  run.updated_at = now;
  if (snapshot) {
    run.managed_positions = managed_positions_for_policy(snapshot->positions, run.run_id, run.reconciliation_policy);
  }
  // Moved last, since the account and positions above are read from it.
  run.latest_snapshot = std::move(snapshot);
  return run;
}

bool LiveRunState::holds_live_exposure() const noexcept {
  // Without a runtime the answer is false, and the test guards the dereference.
  return execution_mode == ExecutionMode::Live && execution_runtime &&
         execution_runtime->has_open_exposure();
}

}  // namespace zir
