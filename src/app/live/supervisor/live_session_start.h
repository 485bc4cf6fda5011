#pragma once
// live_session_start: a strategy script and a live configuration turned
// into a running paper-live or live trading session, registered under its
// run id ({"run_id"} on success, the refusal's text otherwise).
//
// Everything before the run record is written leaves nothing behind. The
// record is written under the run's LiveRunClaim, which the session keeps
// until its worker has made its last call ("live run RUN is in use by
// another process" refuses the start before any write). A start that
// reuses the run id of a session of this process takes that session out
// under the arm guard and waits for its task, its Interrupted mark
// included, before it writes, so the old session's end never lands on the
// resumed record. A failure after the record (warm-up conversion,
// subscription) releases the subscriptions made so far and marks the run
// completed; no status is emitted for it. The runner is given its split
// schedule and the series its script reads through Foreign() before its
// warm-up (runner_seeding.h; neither can fail the start). A Daily session is a daily swing
// session (swing_runtime.h): its feeds deliver native sub-daily bars, its
// warm-up holds the days before the one being formed, its runtime is
// bootstrapped from minute history before the loop starts (a bootstrap
// failure rolls the start back with its text), and it logs "daily swing
// live bootstrap resolved" (run_id, venue, realization, quality).
//
// Texts of its own, in the order of the steps that give them:
//   "No tickers found (provide tickers[] or watchlistId)"
//   "strategy is not live-eligible: {provenance failure | reasons joined by "; "}"  (Live)
//   "PaperLive and Live require a backtest baseline for confidence scoring"
//   "could not map every {data provider} data ticker to the {provider} execution provider"
//   "Provider '{data provider}' does not implement the live data feed"
//   "execution provider '{provider}' does not match the {Venue} venue served by '{data provider}'; select a broker that trades this venue so session deadlines stay safe"
//   "swing live subscribe failed for {ticker}: {error}"          (rolled back)
//   "swing runtime is missing accumulator for {ticker}"          (rolled back)
//   "Provider '{provider}' does not implement broker account/order commands"
//   "account snapshot failed: {error}" (a broker call past its limit: "timed out after N seconds")
//   validate_allocation_against_buying_power's texts (Live)
// and those of the checks it calls, as they are. The broker-call limit is
// "brokerTimeoutSeconds" of the configuration (default 30).
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"

namespace zir {
class DataProvider;
}

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppState;

// Where a start gets its broker providers (the application state's shared
// TWS and Futu providers; tests put others in their place).
using LiveProviderResolver = std::function<boost::asio::awaitable<std::shared_ptr<zir::DataProvider>>(
    AppState&, std::string provider, codec::JsonValue settings, std::optional<std::string> trade_account)>;

boost::asio::awaitable<codec::JsonValue> live_session_start(App& app, AppState& state, std::string script_source,
                                                            codec::JsonValue params,
                                                            LiveProviderResolver resolver = {});

// "live_session_start" {scriptSource, params}.
void install_live_session_start(CommandRegistry& commands);

}  // namespace quenlor::app
