// The replay start: from the command's arguments to a registered replay
// child whose task has been released.
#include <chrono>

#include "app/live/monitor/chart_refresh.h"
#include "app/live/monitor/grafyn_chart.h"
#include "app/live/monitor/series_cache.h"
#include "app/live/replay/capabilities.h"
#include "app/live/replay/child_task.h"
#include "app/live/replay/dataset_store.h"
#include "app/live/replay/replay_start.h"
#include "app/live/supervisor/replay_loop.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/log/log.h"
#include "zir/instruments/session_resolution.h"
#include "zir/live_state/run_state_store.h"

namespace quenlor::app {

namespace start_command_detail {

// The latest completed session, on the blocking pool (the trading-hours
// request waits on the network).
struct ResolveLatestSession {
  // Held by value, like the two fields below, so the job on the pool thread borrows nothing from
  // the waiting coroutine's frame.
  LatestSessionResolver resolve;
  zir::Ticker ticker;
  // Fixed by the caller before the job is queued, so time spent waiting for a pool thread does not
  // move the instant the session is judged against.
  zir::UtcDateTime now;
  zir::TradingDate operator()() const {
    try {
      // Whatever std::exception the resolver throws, an AppError among them, leaves as an AppError
      // with the prefix below, so the caller can tell this step from the later ones.
      return resolve(ticker, now);
    } catch (const std::exception& e) {
      throw AppError(std::string("failed to resolve latest completed replay session: ") + e.what());
    }
  }
};

// The chart's cached series rebuilt from the runner, then the shown
// symbol's payload emitted.
struct PrepareChildChart {
  // Borrowed: the App must outlive the child task that holds this object.
  App* app;
  std::string run_id;
  std::shared_ptr<GrafynChart> chart;
  // An ordinary function that hands the members to a static coroutine. Its by-value parameters are
  // copied into the coroutine frame, so this object may go away while the work is suspended. The
  // runner is still a reference and must stay alive until the await ends.
  boost::asio::awaitable<void> operator()(const zir::LiveRunner& runner) const {
    return prepare(app, run_id, chart, runner);
  }
  static boost::asio::awaitable<void> prepare(App* app, std::string run_id, std::shared_ptr<GrafynChart> chart,
                                              const zir::LiveRunner& runner) {
    // The refresh has to finish first: the emit works from the cached chart and would otherwise
    // send the series as they stood before.
    co_await refresh_grafyn_series_cache(app->runtime().blocking(), chart, runner);
    emit_cached_active_chart(*app, run_id, *chart);
  }
};

}  // namespace start_command_detail

namespace {

using namespace start_command_detail;
using codec::JsonValue;

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The child gets a chart object of its own, with its symbols in the order of the seed's ticker
// contexts. The parent is read for its chart script alone, so later updates of the child's chart
// leave the parent's untouched.
std::shared_ptr<GrafynChart> replay_child_grafyn(const ReplayChildSessionSeed& seed, const GrafynChart& parent) {
  std::vector<GrafynSymbol> symbols;
  for (const ReplayTickerContext& context : seed.ticker_contexts) symbols.emplace_back(context.ticker, context.label);
  return std::make_shared<GrafynChart>(std::move(symbols), "replay", seed.chart_script, seed.active_symbol,
                                       parent.chart_script(), seed.bar_size, seed.rth_only);
}

// Registration comes near the end, so an exception in the steps before it ends the start without a
// session having been registered here. The returned id is the child's, not the parent's run_id
// passed in.
boost::asio::awaitable<std::string> live_replay_start_from_grafyn(App& app, std::shared_ptr<AppState> state,
                                                                  std::string run_id, LiveReplayStartParams params,
                                                                  LatestSessionResolver latest) {
  // An absent config becomes a JSON null for the collateral and confidence steps, while the probe
  // ticker lookup gets a null pointer instead and so can tell "not given" from a given value.
  const JsonValue config = params.data_source_config.value_or(JsonValue());
  // 1-2. The latest completed session of the probe ticker's market.
  const zir::Ticker probe = replay_session_probe_ticker_from_config(params.data_source_config ? &config : nullptr);
  // An empty resolver means the real trading-hours lookup; a caller that passes its own replaces
  // the network request.
  if (!latest) latest = [](const zir::Ticker& ticker, zir::UtcDateTime now) {
    return zir::fetch_latest_completed_session(ticker, now);
  };
  ResolveLatestSession resolve{latest, probe,
                               std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
  const zir::TradingDate latest_session = co_await app.runtime().blocking().run(std::move(resolve));
  // 3-4. The request and the parent.
  ReplayChildSessionRequest request = build_replay_child_request(run_id, params, latest_session, unix_ms());
  ReplayChildPreparation prepared = co_await prepare_grafyn_replay_child(request);
  // A reference into prepared, which stays in this coroutine's frame to the end, so the collateral
  // written below lands in the seed that the task later copies.
  ReplayChildSessionSeed& seed = prepared.seed;
  // 5-8. Collateral, the bundle store, the loss limit, the confidence setup.
  {
    std::vector<zir::Ticker> tickers;
    for (const ReplayTickerContext& context : seed.ticker_contexts) tickers.push_back(context.ticker);
    // Must be set before the seed is copied into the task; a later write would not reach the
    // child.
    seed.collateral = replay_collateral_value(config, tickers);
  }
  const std::filesystem::path bundle_root = app_replay_root(app) / "bundles";
  // Worked out once and given to both the session record and the task, so the limit shown and the
  // limit applied cannot differ.
  const double max_loss = replay_loss_limit(params.allocated_capital, params.max_loss);
  ConfidenceParams confidence = parse_confidence_setup(config);
  // A missing baseline is no reason to refuse the start. The check stands here because confidence
  // is moved into the task further down.
  if (!confidence.baseline) {
    log::warn("replay child has no confidence baseline in its data-source config; confidence scoring is disabled "
              "for this run",
              {{"parent_run_id", request.parent_run_id}});
  } else {
    log::info("replay child will score confidence against the strategy backtest baseline",
              {{"parent_run_id", request.parent_run_id}});
  }
  // 9. The child's record.
  const std::filesystem::path state_path = zir::LiveRunStateStore::default_path();
  std::shared_ptr<GrafynChart> chart = replay_child_grafyn(seed, *prepared.parent_chart);
  // One object held by the session record, the task's inputs and the spawned task, so a state
  // change made by one is seen by the others.
  auto shared = std::make_shared<SessionShared>();
  shared->run_id = seed.run_id;
  shared->label = seed.label;
  shared->live_state_path = state_path;
  // Set before the task is spawned, so the task cannot observe its own session as unarmed.
  shared->armed.store(true);
  // A bounded channel: the sending end goes to the session record, the receiving end to the task.
  auto [control_tx, control_rx] = async::make_channel<SessionControl>(kReplayControlCapacity);
  auto [start_tx, start_rx] = async::make_one_shot<bool>();
  auto session = std::make_unique<LiveStrategySession>();
  session->run_id = seed.run_id;
  session->workspace = seed.workspace;
  session->project = seed.project;
  session->label = seed.label;
  // The same fixed text fills provider, data provider and account, so the record names no broker
  // account. The provider the replay was requested for travels in task.provider instead.
  session->provider = "replay-local";
  session->data_provider = "replay-local";
  session->account = "replay-local";
  session->script_ref = seed.script_ref;
  session->tickers = seed.tickers;
  session->started_at = zir::format_rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  session->live_state_path = state_path.string();
  session->descriptor = seed.descriptor;
  session->allocated_capital = params.allocated_capital;
  session->max_loss = max_loss;
  session->shared = shared;
  session->chart = chart;
  session->control = std::move(control_tx);
  // 10. The task, waiting for its start signal.
  ReplayChildTaskInputs task;
  task.app = &app;
  // Copied, not moved: the seed's run id is still needed for the chart hooks and for the return
  // value.
  task.seed = seed;
  task.bundle_root = bundle_root;
  task.state_path = state_path;
  task.allocated_capital = params.allocated_capital;
  task.max_loss = max_loss;
  task.confidence = std::move(confidence);
  task.provider = request.provider;
  task.controls = std::move(control_rx);
  task.shared = shared;
  task.chart.chart = session_chart(app, seed.run_id, chart);
  task.chart.refresh_cache_and_emit = PrepareChildChart{&app, seed.run_id, chart};
  task.chart.grafyn = chart;
  task.start = std::move(start_rx);
  task.sources = build_preparation_sources(state);
  task.tws_health = state->tws_health;
  // Spawned before registration because the session record carries the task's handle. The start
  // signal keeps the child from running ahead of its own registration.
  session->task = spawn_session_task(app.runtime(), shared, run_replay_child_task(std::move(task)));
  // 11-12. Registered, then released.
  co_await register_replay_child_session(std::move(session));
  // Sent after the registration has completed, so a running child can be found in the registry. A
  // refused signal becomes an error, and the caller does not get the id of a child that was never
  // released.
  if (!start_tx.send(true)) throw AppError("registered replay child failed to accept its start signal");
  co_return seed.run_id;
}

void install_live_replay_start(CommandRegistry& commands) {
  commands.bind("live_replay_start_from_grafyn",
                AsyncBody([](CommandContext call) -> boost::asio::awaitable<JsonValue> {
                  auto state = call.state<AppState>("state");
                  const auto run_id = call.arg<std::string>("runId");
                  LiveReplayStartParams params;
                  // The try covers the decoding alone: a malformed params argument gets the
                  // command's invalid-arguments text, while errors of the start itself pass
                  // through unchanged.
                  try {
                    params = read_live_replay_start_params(call.arg<JsonValue>("params"));
                  } catch (const codec::CodecError& e) {
                    throw AppError(invalid_args_text("live_replay_start_from_grafyn", "params", e.message()));
                  }
                  JsonValue reply = JsonValue::object();
                  reply["runId"] = co_await live_replay_start_from_grafyn(call.app(), state, run_id, std::move(params));
                  co_return reply;
                }));
}

}  // namespace quenlor::app
