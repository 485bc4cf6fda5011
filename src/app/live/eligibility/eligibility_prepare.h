#pragma once
// live_eligibility_prepare {scriptSource, params, allowRevalidation?,
// forReplay?}: whether the exact backtest of this script and configuration
// qualifies for Live, and the evidence a Live start then demands. Reply:
//   {"baseline","backtestRef","confidenceBaselinePath","generatedAt",
//    "identity","eligible","reasons"}
// (a key null where the artifact holds it under its snake_case alias). An
// ineligible verdict is a reply, not a failure.
//
// The evidence is searched cheapest first: a fresh trusted artifact (INFO
// "live eligibility reused persisted backend backtest evidence"); the exact
// backtest's metrics in the strategy dashboard cache ("ds-REF-metrics"),
// from which an artifact is published; with allowRevalidation, one exact
// backtest through the formula tool server. Revalidations run one at a
// time in the process, and a request that waited looks for what the one
// before it published before running anything. Texts:
//   "No tickers found for eligibility evidence"
//   "No exact backend backtest is cached for this script, universe, timeframe, date range, and initial capital; run the backtest again before enabling Live"
//   "Exact backend revalidation failed for this evolved strategy: E"
//   "Exact backend revalidation completed but its backtest metrics were not cached"
//   "published live-eligibility evidence could not be reloaded"
//   "the trusted backtest directory is not valid UTF-8"
// and those of the configuration, script, tickers, age, metrics, artifact
// and key ("trusted baseline key unavailable: E").
//
// This header brings in Boost.Asio.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/live/eligibility/eligibility_rules.h"
#include "app/live/eligibility/provenance.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppState;

inline constexpr std::string_view kRevalidationUnavailable = "exact revalidation backtest is not available in this build";

struct EligibilityPrepareArgs {
  std::string script_source;
  codec::JsonValue params;
  bool allow_revalidation = false;
  bool for_replay = false;
};

// What the preparation reaches outside itself; empty members take the
// application's own (the evidence datasets of the application's run caches,
// the trusted folder, the signed-in user's key; a revalidation that is not
// available).
struct EligibilitySeams {
  std::function<boost::asio::awaitable<std::optional<codec::JsonValue>>(std::string key)> cached_metrics;
  // Runs one exact backtest; its failure's text is the run's error.
  std::function<boost::asio::awaitable<void>(std::string script, codec::JsonValue params)> run_backtest;
  std::optional<std::filesystem::path> trusted_dir;
  TrustedBaselineKeySource key;
};

// The application's exact backtest of a script and its parameters (the
// formula tool server's, mcp_backtest.h); it stores the metrics and
// artifacts the preparation then finds.
using RevalidationBacktest =
    std::function<boost::asio::awaitable<void>(App&, AppState&, std::string script, codec::JsonValue params)>;

codec::JsonValue eligibility_evidence(const codec::JsonValue& artifact, const std::filesystem::path& path,
                                      const LiveEligibility& verdict);

boost::asio::awaitable<codec::JsonValue> live_eligibility_prepare(App& app, AppState& state,
                                                                  EligibilityPrepareArgs args,
                                                                  EligibilitySeams seams);
// The same with no seams: a plain function rather than a default argument, as
// g++ 12 destroys an aggregate default argument built inside a co_await
// expression twice.
inline boost::asio::awaitable<codec::JsonValue> live_eligibility_prepare(App& app, AppState& state,
                                                                         EligibilityPrepareArgs args) {
  return live_eligibility_prepare(app, state, std::move(args), EligibilitySeams{});
}

// Without a backtest, a revalidation fails with kRevalidationUnavailable.
void install_live_eligibility_prepare(CommandRegistry& commands, RevalidationBacktest backtest = {});

}  // namespace quenlor::app
