#pragma once
// The Live gate: what every path that can place orders through a Live run
// passes before it reaches a broker, a live session start and a one-shot
// live run alike (no side door). Its steps, in order, each refusing with
// its own text:
//   prove           the account (validate_execution_account), then for
//                   Live the application's own artifact of this exact
//                   backtest and the eligibility rules (prove_live_eligibility)
//   lock_target     the process's arm guard, then one account per
//                   connector and ticker exclusivity against the armed,
//                   active sessions (check_provider_account_compatibility,
//                   check_ticker_universe_exclusivity)
//   (the bridge: the caller resolves its provider here, under the guard)
//   check_buying_power  with live orders: the allocation against the
//                   account snapshot's buying power and the other Live
//                   allocations (validate_allocation_against_buying_power)
// The arm guard is held from lock_target until release() (or the gate
// goes): the caller registers its run before it lets go, so that no other
// start slips between its checks and its registration.
//
//   LiveGate gate = LiveGate::prove(state, request);
//   co_await gate.lock_target();
//   ...resolve the provider, read the snapshot...
//   if (live_orders) co_await gate.check_buying_power(snapshot, denomination, capital);
//   ...register the run...
//   gate.release();
//
// Errors: AppError with the texts of the checks named. This header brings
// in Boost.Asio.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/supervisor/capital_denomination.h"
#include "common/async/async_mutex.h"
#include "common/codec/json_value_codec.h"
#include "zir/accounting/confidence.h"
#include "zir/broker/broker_records.h"
#include "zir/market/market_enums.h"

namespace quenlor::app {

struct AppState;

struct LiveGateRequest {
  std::string run_id;
  std::string provider;  // the execution provider
  std::optional<std::string> account;
  zir::ExecutionMode execution_mode = zir::ExecutionMode::PaperLive;
  codec::JsonValue cfg;  // the data-source configuration
  std::string script;
  std::vector<std::string> symbols;
};

class LiveGate {
 public:
  // The account and, for Live, the evidence and the rules.
  static LiveGate prove(AppState& state, LiveGateRequest request);

  // Live: the baseline the evidence proved (it replaces any the request
  // brought); none otherwise.
  const std::optional<zir::StrategyBaseline>& baseline() const noexcept { return baseline_; }
  const LiveGateRequest& request() const noexcept { return request_; }

  boost::asio::awaitable<void> lock_target();
  boost::asio::awaitable<void> check_buying_power(zir::BrokerAccountSnapshot snapshot,
                                                  CapitalDenomination denomination, double allocated_capital);
  void release() noexcept { guard_.unlock(); }

 private:
  LiveGate() = default;
  LiveGateRequest request_;
  std::optional<zir::StrategyBaseline> baseline_;
  async::AsyncMutex::Guard guard_;
};

}  // namespace quenlor::app
