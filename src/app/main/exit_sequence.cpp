/*
 * Takes the application down stage by stage, logging the failures it catches and going on.
 * run_exit_sequence blocks its thread on the runtime until each stage is over; app_exit_cleanup is
 * the long middle stage, a coroutine that ends the live sessions first and the bridge processes
 * after them. Steps that belong to other areas come from the list in the shared services, from
 * which run_participants picks those of one phase. The stages write to the log, so the log flush
 * comes last.
 */
#include "app/main/exit_sequence.h"

#include <signal.h>

#include <cstdio>
#include <exception>
#include <system_error>

#include "app/logs/sidecar_log.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "common/log/log.h"
#include "common/process/process.h"

namespace quenlor::app {
namespace exit_detail {

// Participants of one phase run in list order, each awaited before the next starts. The catch sits
// inside the loop, so one that throws does not stop those after it.
boost::asio::awaitable<void> run_participants(App& app, ExitPhase phase) {
  for (const ExitParticipant& participant : app.services().exit_participants) {
    if (participant.phase != phase || !participant.run) continue;
    std::string failure;
    try {
      co_await participant.run(app);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    if (!failure.empty()) log::error("exit step " + participant.name + " failed: " + failure);
  }
}

// Puts a wait status into words: a child that ended with code 0 gives "exit status 0", one ended
// by SIGKILL gives "signal 9".
std::string describe_status(int status) {
  if (process::exited_normally(status)) return "exit status " + std::to_string(process::exit_code_of(status));
  return "signal " + std::to_string(process::terminating_signal(status));
}

// One bridge's slots: the child killed, the socket closed while the
// process slot is held (process slot first, socket slot second).
boost::asio::awaitable<void> stop_bridge(App& app, AppState& state, AsyncLocked<std::optional<process::Child>>& child_slot,
                                         AsyncLocked<std::optional<zir::bridge::Socket>>& socket_slot, bool tws) {
  auto child = co_await child_slot.lock();
  if (!child->has_value()) co_return;
  // The child is moved out and the slot emptied before the kill, so whoever locks the slot next
  // finds no process, whatever the kill's outcome.
  process::Child running = std::move(**child);
  child->reset();
  if (tws) {
    const std::uint64_t epoch = state.tws_health.snapshot().epoch;
    state.tws_health.stop(epoch);
    if (app.services().clear_tws_bridge_metadata) {
      try {
        app.services().clear_tws_bridge_metadata(app);
      } catch (const std::exception& e) {
        log::warn(std::string("Failed to clear the TWS bridge metadata: ") + e.what());
      }
    }
  }
  if (const auto failure = kill_bridge_child(running)) {
    log::error(std::string(tws ? "Failed to kill TWS child process: " : "Failed to kill Futu child process: ") +
               *failure);
  }
  auto socket = co_await socket_slot.lock();
  if (socket->has_value()) (*socket)->close();
  socket->reset();
}

}  // namespace exit_detail

std::optional<std::string> kill_bridge_child(process::Child& child) {
  try {
    // Asking first means a child that has already ended is reported with its status and no signal
    // is sent to its group.
    if (const auto status = child.try_wait()) {
      return "the process had already exited (" + exit_detail::describe_status(*status) + ")";
    }
    child.kill_group(SIGKILL);
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  // Reaped in the background (common/process/reaper.h) once it is dropped.
  return std::nullopt;
}

// The state and the options are taken by value because they are used after suspensions, when the
// caller's own may be gone. The app is a plain reference and must outlive the await.
boost::asio::awaitable<void> app_exit_cleanup(App& app, std::shared_ptr<AppState> state, ExitOptions options) {
  using namespace exit_detail;
  const AppServices& services = app.services();

  if (services.live_sessions.remove_all) {
    std::size_t removed = 0;
    try {
      removed = co_await services.live_sessions.remove_all(app);
    } catch (const std::exception& e) {
      log::error(std::string("exit step live sessions failed: ") + e.what());
    }
    if (removed > 0) log::warn("Shutting down live strategy sessions on app exit", {{"count", removed}});
  }
  co_await run_participants(app, ExitPhase::live_sessions);
  co_await run_participants(app, ExitPhase::realtime_streams);
  co_await run_participants(app, ExitPhase::evolution_sessions);

  if (services.live_sessions.still_running) {
    std::vector<LiveSessionAtExit> running;
    try {
      running = co_await services.live_sessions.still_running(app);
    } catch (const std::exception& e) {
      log::error(std::string("exit step live sessions failed: ") + e.what());
    }
    // The sends go one at a time, so their waits add up: three full channels at the default 2000
    // ms take about 6 s if each send keeps to its limit.
    for (const LiveSessionAtExit& session : running) {
      if (!session.send_shutdown) continue;
      LiveSessionAtExit::Delivery delivery = LiveSessionAtExit::Delivery::ended;
      try {
        delivery = co_await session.send_shutdown(options.control_limit);
      } catch (...) {
        delivery = LiveSessionAtExit::Delivery::ended;
      }
      if (delivery == LiveSessionAtExit::Delivery::timed_out) {
        log::warn("live session " + session.run_id + " did not take the shutdown control");
      }
    }
  }
  co_await run_participants(app, ExitPhase::live_shutdown);

  // Without a state there are no slots to empty, yet the bridges' participants below still run.
  if (state) {
    co_await stop_bridge(app, *state, state->tws_child, state->tws_cmd_socket, true);
    co_await stop_bridge(app, *state, state->futu_child, state->futu_cmd_socket, false);
    auto recall = co_await state->recall_memory.lock();
    recall->reset();
  }
  co_await run_participants(app, ExitPhase::bridges);
}

bool run_exit_sequence(App& app, const ExitOptions& options) {
  log::info("App is exiting");
  AppRuntime& runtime = app.runtime();
  runtime.block_on(exit_detail::run_participants(app, ExitPhase::timed_jobs));
  runtime.block_on(app_exit_cleanup(app, app.try_state<AppState>(), options));
  if (app.services().delete_zir_watchlist_cache) {
    try {
      app.services().delete_zir_watchlist_cache(app);
    } catch (const std::exception& e) {
      log::warn(std::string("Failed to delete ZIR watchlist cache: ") + e.what());
    }
  }
  runtime.block_on(exit_detail::run_participants(app, ExitPhase::after_cleanup));
  // Comes after the last participants so that their messages are flushed too; a failure is told on
  // standard error because the log is what failed.
  const bool flushed = flush_logs(options.flush_timeout);
  if (!flushed) std::fputs("App log shutdown flush timed out or a writer disconnected\n", stderr);
  return flushed;
}

}  // namespace quenlor::app
