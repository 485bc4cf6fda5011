/*
 * Builds everything a new chart session needs, then enters it in the live session registry in one
 * locked step. The chart, shared state, worker and control channel are made before any lock is
 * taken, so the locked part only has to choose between keeping an armed record and swapping in the
 * new one. The record keeps the channel's sending half and the task gets the receiving half, while
 * both hold the same chart and shared state.
 */
#include "app/live/monitor/open_monitor.h"

#include <chrono>

#include "app/live/monitor/monitor_task.h"
#include "app/live/supervisor/session_registry.h"
#include "app/live/supervisor/session_worker.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

JsonValue reply_of(const std::string& session_id, const std::string& active, const std::vector<std::string>& labels) {
  JsonValue reply = JsonValue::object();
  reply["sessionId"] = session_id;
  reply["activeSymbol"] = active;
  JsonValue symbols = JsonValue::array();
  for (const std::string& label : labels) symbols.push_back(label);
  reply["symbols"] = std::move(symbols);
  return reply;
}

// The field is a pointer to member, so one rule serves both workspace and project. Only the test
// trims: "  " falls back to the previous record's value, or to an empty string without one, while
// " beta " is returned with its spaces.
std::string kept_or(const std::string& given, const LiveStrategySession* previous, std::string LiveStrategySession::*field) {
  if (!codec::trim_unicode_white_space(given).empty()) return given;
  return previous ? previous->*field : std::string();
}

}  // namespace

boost::asio::awaitable<JsonValue> open_grafyn_monitor(App& app, std::string session_id, GrafynOpenArgs args) {
  auto chart = std::make_shared<GrafynChart>(args.symbols, args.provider, args.strategy_script, args.active_symbol,
                                             args.chart_script, args.bar_size, args.use_rth);
  const std::vector<std::string> labels = chart->labels();
  auto shared = std::make_shared<SessionShared>();
  shared->run_id = session_id;
  shared->label = session_id;
  // The idle handle is taken now because the worker pointer itself is moved into the task's inputs
  // further down.
  auto worker = SessionWorker::start();
  shared->worker_idle = worker->idle();
  auto [control_tx, control_rx] = async::make_channel<SessionControl>(kSessionControlCapacity);

  // Held across the armed check and the swap below. Code that needs both locks must take this one
  // before the registry's, or two coroutines could wait on each other forever.
  auto guard = co_await arm_guard().lock();
  auto& registry = live_sessions();
  std::unique_ptr<LiveStrategySession> replaced;
  {
    auto held = co_await registry.lock.write();
    const auto existing = registry.sessions.find(session_id);
    // A plain pointer into the registry, good only while the write lock is held and the old record
    // lives; its last use is in kept_or, before that record is moved out.
    const LiveStrategySession* previous = existing != registry.sessions.end() ? existing->second.get() : nullptr;
    // Done before the task starts, so the task begins with the symbol already restored. A symbol
    // the new chart lacks leaves the chart's own choice in place.
    if (previous && previous->chart) {
      const std::string shown = previous->chart->active_symbol();
      if (chart->symbol_of(shown) != nullptr) chart->set_active_symbol(shown);
    }
    // Returning here drops the chart, worker and channel made above, and no task has been started
    // for them. A record without a chart is answered with an empty symbol and an empty list.
    if (previous && previous->shared->armed.load()) {
      log::info("open_grafyn_session: armed session exists; not replacing", {{"session_id", session_id}});
      const std::string active = previous->chart ? previous->chart->active_symbol() : std::string();
      const std::vector<std::string> kept = previous->chart ? previous->chart->labels() : std::vector<std::string>{};
      co_return reply_of(session_id, active, kept);
    }

    GrafynMonitorInputs inputs;
    inputs.app = &app;
    inputs.session_id = session_id;
    inputs.chart = chart;
    inputs.shared = shared;
    inputs.worker = std::move(worker);
    inputs.runtime_data_provider = args.runtime_data_provider;
    inputs.history_data_provider = args.history_data_provider;
    inputs.provider = args.provider;
    inputs.history_provider = args.history_provider;
    // Only the history tickers are moved out of args; the provider, script and symbols are copied
    // because they are read again below.
    inputs.history_tickers = std::move(args.tickers);
    inputs.history_start = args.history_start;
    inputs.history_end = args.history_end;
    inputs.use_rth = args.use_rth;
    inputs.descriptor.session_kind = LiveSessionKind::Monitor;
    inputs.controls = std::move(control_rx);

    auto session = std::make_unique<LiveStrategySession>();
    session->run_id = session_id;
    session->workspace = kept_or(args.workspace, previous, &LiveStrategySession::workspace);
    session->project = kept_or(args.project, previous, &LiveStrategySession::project);
    session->label = session_id;
    session->provider = args.provider;
    session->data_provider = args.provider;
    session->script_ref = args.strategy_script;
    session->started_at =
        zir::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    for (const auto& [ticker, label] : args.symbols) session->tickers.push_back(ticker.to_string());
    session->descriptor.session_kind = LiveSessionKind::Monitor;
    session->shared = shared;
    session->control = std::move(control_tx);
    session->chart = chart;
    session->execution_mode = zir::ExecutionMode::PaperLive;
    // Started under the lock: the task reaches the registry only after the
    // record is in.
    session->task = spawn_session_task(app.runtime(), shared, run_grafyn_monitor_task(std::move(inputs)));

    // The old entry must be erased first: emplace leaves an existing key as it is, so the new
    // record would be lost.
    if (existing != registry.sessions.end()) {
      replaced = std::move(existing->second);
      registry.sessions.erase(existing);
    }
    registry.sessions.emplace(session_id, std::move(session));
    if (replaced) {
      SessionControl stop = StopControl{};
      (void)replaced->control.try_send(stop);
      replaced.reset();  // sends it again and stops the task
    }
  }
  JsonValue reply = reply_of(session_id, args.active_symbol, labels);
  guard.unlock();
  co_return reply;
}

}  // namespace quenlor::app
