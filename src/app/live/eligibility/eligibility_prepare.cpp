/*
 * Decides whether a script and its configuration qualify for Live, and returns the verdict with
 * the evidence behind it. A request is first reduced to one backtest reference, which then serves
 * as the lookup key for both the stored artifact and the cached metrics. The search runs from the
 * artifact to the metrics to a newly run backtest, and stops at the first that answers. Metrics
 * are not returned directly: they are published as an artifact, which is then loaded back. A
 * process-wide lock covers the backtest step, and a request that gets the lock repeats both
 * lookups before running anything.
 */
#include "app/live/eligibility/eligibility_prepare.h"

#include <chrono>

#include "app/charts/run_caches.h"
#include "app/live/eligibility/trusted_artifact.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/script_runs/evidence/evidence.h"
#include "app/script_runs/run_settings.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/state/app_state.h"
#include "common/async/async_mutex.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace eligibility_prepare_detail {

using codec::json_member;
using codec::JsonValue;

// Holding it is the permission to run the revalidation backtest.
async::AsyncMutex& revalidation_guard() {
  // Built on first use and shared by the whole process, so requests from different callers queue
  // on the same lock.
  static async::AsyncMutex guard;
  return guard;
}

// The cast fixes the resolution at nanoseconds, whatever unit the platform's clock ticks in.
zir::UtcDateTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Returns a copy, and turns an absent key into null, so the reply has the same keys whichever
// artifact it came from.
JsonValue camel_or_null(const JsonValue& artifact, std::string_view key) {
  const JsonValue* v = json_member(artifact, key);
  return v != nullptr ? *v : JsonValue(nullptr);
}

// Everything a request computes once.
struct Request {
  // The reduced configuration, not the caller's raw params; the reference, the verdict and the
  // backtest all work from it.
  JsonValue config;
  std::string script;
  EligibilityRef ref;
  std::string cache_key;
  // Replaced from the configuration before the first load.
  std::uint64_t max_age_days = 30;
  std::filesystem::path dir;
  TrustedBaselineKey key;
  bool for_replay = false;
};

// The expectation is rebuilt on every call, so an artifact's age is measured at that moment, even
// after a long wait for the lock. A replay skips the window check, but the age limit is still
// passed on.
std::optional<LoadedArtifact> load(const Request& r) {
  ArtifactExpectation expected;
  expected.reference = r.ref.reference;
  expected.script = r.script;
  expected.identity = r.ref.identity;
  expected.now = utc_now();
  expected.max_age_days = r.max_age_days;
  expected.skip_window_check = r.for_replay;
  return load_trusted_backtest_artifact_from(r.dir, r.key, expected);
}

// The verdict is worked out anew from the artifact's baseline and the request's configuration;
// none is read from the artifact.
JsonValue answer(const Request& r, const LoadedArtifact& loaded) {
  const zir::StrategyBaseline baseline = artifact_baseline(loaded.artifact);
  const LiveEligibility verdict = check_live_eligibility(r.config, baseline);
  return eligibility_evidence(loaded.artifact, loaded.path, verdict);
}

JsonValue build_from_metrics(const Request& r, const JsonValue& metrics) {
  // The label joins the ends of the tested period: start A and end B give "A..B".
  const zir::StrategyBaseline baseline =
      baseline_from_dashboard_metrics(metrics, r.ref.identity.start + ".." + r.ref.identity.end);
  const LiveEligibility verdict = check_live_eligibility(r.config, baseline);
  const std::filesystem::path path = persist_trusted_baseline_artifact_in(r.dir, r.key, r.ref.reference, r.script,
                                                                          baseline, r.ref.identity, utc_now());
  // Reloading puts the new artifact through the same expectations as one found on disk, so the
  // reply shows what a later load would accept. An empty result is an error here, not a miss.
  std::optional<LoadedArtifact> loaded = load(r);
  if (!loaded) throw AppError("published live-eligibility evidence could not be reloaded");
  return eligibility_evidence(loaded->artifact, path, verdict);
}

// Only the metrics of a backtest the application ran itself count; a result
// an agent reported never does.
boost::asio::awaitable<std::optional<JsonValue>> run_cache_lookup(App& app, std::string key) {
  // A missing dataset becomes nullopt, which sends the caller on to its next step.
  std::shared_ptr<const JsonValue> metrics = app_run_caches(app)->evidence_dataset(key);
  if (!metrics) co_return std::nullopt;
  co_return *metrics;
}

boost::asio::awaitable<void> unavailable_backtest(std::string, JsonValue) {
  throw AppError(std::string(kRevalidationUnavailable));
  // Makes the function a coroutine, so the throw surfaces when the result is awaited rather than
  // at the call.
  co_return;
}

// The load of a step that goes on after an unusable artifact.
std::optional<LoadedArtifact> load_or_warn(const Request& r, std::string_view message) {
  // The caller sees nullopt both for no artifact and for an unusable one; only the second is
  // logged.
  try {
    return load(r);
  } catch (const std::exception& e) {
    log::warn(message, {{"backtest_ref", r.ref.reference}, {"error", std::string_view(e.what())}});
    return std::nullopt;
  }
}

}  // namespace eligibility_prepare_detail

using namespace eligibility_prepare_detail;

JsonValue eligibility_evidence(const JsonValue& artifact, const std::filesystem::path& path,
                               const LiveEligibility& verdict) {
  const std::string text = path.string();
  // The path goes into a JSON string, which must be UTF-8, so it is checked before the reply is
  // built.
  if (!codec::is_valid_utf8(text)) throw AppError("the trusted backtest directory is not valid UTF-8");
  JsonValue out = JsonValue::object();
  out["baseline"] = camel_or_null(artifact, "baseline");
  out["backtestRef"] = camel_or_null(artifact, "backtestRef");
  out["confidenceBaselinePath"] = text;
  out["generatedAt"] = camel_or_null(artifact, "generatedAt");
  out["identity"] = camel_or_null(artifact, "identity");
  out["eligible"] = verdict.eligible;
  out["reasons"] = JsonValue::array();
  for (const auto& reason : verdict.reasons) out["reasons"].push_back(reason);
  return out;
}

boost::asio::awaitable<JsonValue> live_eligibility_prepare(App& app, AppState& state, EligibilityPrepareArgs args,
                                                           EligibilitySeams seams) {
  if (!seams.cached_metrics) {
    // The defaults hold references to app and state, so both must outlive this coroutine.
    seams.cached_metrics = [&app](std::string key) { return run_cache_lookup(app, std::move(key)); };
  }
  if (!seams.run_backtest) seams.run_backtest = unavailable_backtest;
  if (!seams.key) seams.key = [&state] { return trusted_baseline_key(state); };

  Request r;
  const JsonValue& cfg = data_source_config(args.params);
  r.config = eligibility_backtest_config(cfg);
  r.script = co_await resolve_live_script(state, args.script_source);
  const std::vector<std::string> tickers = resolve_ticker_symbols_from_ds_cfg(app, r.config);
  if (tickers.empty()) throw AppError("No tickers found for eligibility evidence");
  // Needs the resolved script, the reduced configuration and the tickers, so it comes after all
  // three. A reference "abc" gives the cache key "ds-abc-metrics".
  r.ref = eligibility_backtest_ref(r.script, r.config, tickers);
  r.cache_key = "ds-" + r.ref.reference + "-metrics";
  r.max_age_days = eligibility_max_age_days(r.config);
  r.dir = seams.trusted_dir.value_or(trusted_backtest_root());
  // Fetched before any search; if the key source throws, the request ends here.
  r.key = seams.key();
  r.for_replay = args.for_replay;

  // 1. A fresh artifact.
  try {
    // The try also covers building the answer, so a failure there moves on to the metrics too.
    if (std::optional<LoadedArtifact> found = load(r)) {
      log::info("live eligibility reused persisted backend backtest evidence",
                {{"backtest_ref", r.ref.reference}, {"artifact", found->path.string()}});
      co_return answer(r, *found);
    }
  } catch (const std::exception& e) {
    log::warn("persisted live-eligibility evidence is unusable; revalidating exact backtest",
              {{"backtest_ref", r.ref.reference}, {"error", std::string_view(e.what())}});
  }
  // 2-3. The cached metrics, else a revalidation when allowed.
  if (std::optional<JsonValue> metrics = co_await seams.cached_metrics(std::string(r.cache_key))) {
    co_return build_from_metrics(r, *metrics);
  }
  if (!args.allow_revalidation) {
    throw AppError(
        "No exact backend backtest is cached for this script, universe, timeframe, date range, and initial capital; "
        "run the backtest again before enabling Live");
  }
  // 4-9. One revalidation at a time; a waiter looks again first.
  auto guard = co_await revalidation_guard().lock();
  if (std::optional<LoadedArtifact> found =
          load_or_warn(r, "persisted evidence remained unusable after eligibility revalidation wait")) {
    co_return answer(r, *found);
  }
  if (std::optional<JsonValue> metrics = co_await seams.cached_metrics(std::string(r.cache_key))) {
    log::info("live eligibility reused exact backend metrics after revalidation wait",
              {{"backtest_ref", r.ref.reference}});
    // The metrics are already cached, so the next waiter can find them without waiting for this
    // publication.
    guard.unlock();
    co_return build_from_metrics(r, *metrics);
  }
  log::info("live eligibility cache miss; running one exact backend revalidation backtest",
            {{"backtest_ref", r.ref.reference}});
  JsonValue run_params = JsonValue::object();
  run_params["dataSourceConfig"] = r.config;
  try {
    // Named and moved in: g++ 12 destroys a temporary argument of an
    // awaited call twice.
    std::string script = r.script;
    co_await seams.run_backtest(std::move(script), std::move(run_params));
  } catch (const std::exception& e) {
    // Only the message survives; callers get an AppError whatever type was thrown.
    throw AppError(std::string("Exact backend revalidation failed for this evolved strategy: ") + e.what());
  }
  // Uses the plain load: after the run, an unusable artifact ends the request instead of falling
  // back to the metrics.
  if (std::optional<LoadedArtifact> found = load(r)) co_return answer(r, *found);
  // The run returns no value, so its metrics are picked up from the cache.
  std::optional<JsonValue> metrics = co_await seams.cached_metrics(std::string(r.cache_key));
  guard.unlock();
  if (!metrics) throw AppError("Exact backend revalidation completed but its backtest metrics were not cached");
  co_return build_from_metrics(r, *metrics);
}

void install_live_eligibility_prepare(CommandRegistry& commands, RevalidationBacktest backtest) {
  commands.bind("live_eligibility_prepare",
                AsyncBody([backtest](CommandContext call) -> boost::asio::awaitable<JsonValue> {
                  auto state = call.state<AppState>("appState");
                  EligibilityPrepareArgs args;
                  args.script_source = call.arg<std::string>("scriptSource");
                  args.params = call.arg<JsonValue>("params");
                  args.allow_revalidation = call.optional_arg<bool>("allowRevalidation").value_or(false);
                  args.for_replay = call.optional_arg<bool>("forReplay").value_or(false);
                  EligibilitySeams seams;
                  // With no backtest given, the seam stays empty and the preparation fills in the
                  // one that always throws.
                  if (backtest) {
                    App* app = &call.app();
                    seams.run_backtest = [backtest, app, state](std::string script, JsonValue params) {
                      return backtest(*app, *state, std::move(script), std::move(params));
                    };
                  }
                  co_return co_await live_eligibility_prepare(call.app(), *state, std::move(args), std::move(seams));
                }));
}

}  // namespace quenlor::app
