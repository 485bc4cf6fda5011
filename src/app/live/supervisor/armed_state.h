#pragma once
// ArmedState: what a session trades with once it is armed (a started
// trading session from its first slice, a chart monitor after its arm):
// the execution handler and everything the slice driver, the controls and
// the wind-down read beside it. The handler is touched only on the
// session's worker thread (session_worker.h), one call at a time; the rest
// is fixed once the state is built.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/live/supervisor/capital_denomination.h"
#include "zir/accounting/confidence.h"
#include "zir/broker/order_request.h"
#include "zir/instruments/auction_schedule.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/market/data_provider.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker.h"

namespace quenlor::app {

struct ArmedState {
  std::unique_ptr<zir::LiveExecutionHandler> handler;
  std::shared_ptr<zir::DataProvider> execution_provider;
  std::string provider;  // the execution provider's name
  std::optional<std::string> account;
  CapitalDenomination capital_denomination;
  // Data ticker -> execution ticker, only where the two differ.
  std::unordered_map<zir::Ticker, zir::Ticker> ticker_map;
  std::optional<zir::ConfidenceValidator> confidence;
  double warn_below = 0.6;
  std::filesystem::path state_path;  // the live-run file
  std::optional<double> limit_price_offset_bps;
  bool allow_live_orders = false;
  zir::ExecutionMode execution_mode = zir::ExecutionMode::PaperLive;
  bool outside_rth = false;
  zir::BrokerOrderType order_type = zir::BrokerOrderType::Market;
  std::optional<zir::BrokerOrderType> exit_order_type;
  zir::ReconciliationPolicy reconciliation_policy = zir::ReconciliationPolicy::NetToTarget;
  // Daily swing sessions: how same-day closing orders are carried out and
  // the session's auction schedule when the state was built.
  zir::AuctionRealization auction_realization = zir::AuctionRealization::Disabled;
  std::optional<zir::AuctionSchedule> schedule;
  // The run's claim on its live-run record (zir::LiveRunClaim), taken by the
  // arm before it writes the record: the loop keeps it from its acceptance
  // until its worker's last call; an arm that is undone lets it go.
  std::shared_ptr<void> run_claim;

  // Orders go to the broker: Live with live orders allowed.
  bool live_with_orders() const noexcept {
    return execution_mode == zir::ExecutionMode::Live && allow_live_orders;
  }
};

}  // namespace quenlor::app
