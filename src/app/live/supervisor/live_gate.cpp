/*
 * Binds one request to the checks it must pass, so the later steps read the same run id, provider,
 * account and symbols that the first step accepted. prove runs synchronously and builds the gate,
 * whose constructor is private; lock_target and check_buying_power are coroutines that work from
 * the stored request. The arm guard lives in the gate object, which therefore has to outlast the
 * caller's registration.
 */
#include "app/live/supervisor/live_gate.h"

#include "app/live/allocation/allocation.h"
#include "app/live/eligibility/provenance.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/state/app_state.h"

namespace quenlor::app {

LiveGate LiveGate::prove(AppState& state, LiveGateRequest request) {
  LiveGate gate;
  validate_execution_account(request.provider, request.execution_mode, request.account);
  if (request.execution_mode == zir::ExecutionMode::Live) {
    const TrustedBaselineKeySource key = [&state] { return trusted_baseline_key(state); };
    gate.baseline_ = prove_live_eligibility(key, request.cfg, request.script, request.symbols);
  }
  // Moved in after both checks have read it; a refusal throws before this point, so the caller
  // gets no gate.
  gate.request_ = std::move(request);
  return gate;
}

boost::asio::awaitable<void> LiveGate::lock_target() {
  // Kept in a member, so the lock outlives this coroutine. If a check below throws, it stays held
  // until release() or the gate's destruction.
  guard_ = co_await arm_guard().lock();
  // Named and moved in: g++ 12 destroys a temporary argument of an awaited
  // call twice.
  {
    // Copies, because the second check and check_buying_power read request_ again.
    std::string run_id = request_.run_id;
    std::string provider = request_.provider;
    std::optional<std::string> account = request_.account;
    co_await check_provider_account_compatibility(std::move(run_id), std::move(provider), std::move(account));
  }
  std::string run_id = request_.run_id;
  std::string provider = request_.provider;
  std::optional<std::string> account = request_.account;
  std::vector<std::string> symbols = request_.symbols;
  co_await check_ticker_universe_exclusivity(std::move(run_id), std::move(provider), std::move(account),
                                             std::move(symbols));
}

boost::asio::awaitable<void> LiveGate::check_buying_power(zir::BrokerAccountSnapshot snapshot,
                                                          CapitalDenomination denomination, double allocated_capital) {
  std::string run_id = request_.run_id;
  std::string provider = request_.provider;
  std::optional<std::string> account = request_.account;
  co_await validate_allocation_against_buying_power(std::move(run_id), std::move(provider), std::move(snapshot),
                                                    std::move(denomination), std::move(account), allocated_capital);
}

}  // namespace quenlor::app
