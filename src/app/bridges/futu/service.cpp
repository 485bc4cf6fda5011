/*
 * Starts and stops the Futu bridge process and keeps the shared state in step with it. A start
 * picks ports, records them, spawns futulink with a watcher on its output, waits for the ports,
 * then connects the command socket and the data provider. The child slot says whether a bridge is
 * running, and its lock serialises start against stop. Locks on the other fields are mostly taken
 * briefly, one at a time. The commands registered at the end are the way in for callers.
 */
#include "app/bridges/futu/service.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/bridges/bridge_launch.h"
#include "app/bridges/futu/account.h"
#include "app/bridges/futu/watcher.h"
#include "app/bridges/launch_token.h"
#include "app/bridges/sidecar.h"
#include "app/bridges/sidecar_program.h"
#include "app/commands/binder.h"
#include "app/live/supervisor/broker_query.h"
#include "app/logs/sidecar_log.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/sidecar_ports.h"
#include "app/shell/state/app_state.h"
#include "app/status/status_events.h"
#include "common/log/log.h"
#include "zir/bridge/futu/futu_data_provider.h"

namespace quenlor::app {
namespace futu_service_detail {

using zir::bridge::Socket;
using zir::bridge::SocketKind;
using zir::bridge::ZmqStatus;

// What a start hands on when a blocking step is done.
struct Prepared {
  std::filesystem::path log_path;
};
struct Spawned {
  SpawnedSidecar sidecar;
};

}  // namespace futu_service_detail

using namespace futu_service_detail;

// Both time-outs are set before connecting, so no send or receive on the returned socket can wait
// without end. ZeroMQ connects TCP in the background, so success here does not show that futulink
// is listening. A failure at any step returns its text, and the half-made socket goes with the
// scope.
Result<Socket, std::string> open_futu_command_socket(std::uint16_t cmd_port) {
  ZmqStatus status;
  Socket socket = Socket::open(SocketKind::Request, status);
  if (!status.ok()) return status.text();
  if (status = socket.set_receive_timeout(kFutuCommandWait); !status.ok()) return status.text();
  if (status = socket.set_send_timeout(kFutuCommandWait); !status.ok()) return status.text();
  if (status = socket.connect("tcp://localhost:" + std::to_string(cmd_port)); !status.ok()) return status.text();
  return socket;
}

// The caller must already hold the lock of the slot it passes in; only the port's lock is taken
// here. Since that nests the port's lock inside the socket's, code holding futu_cmd_port must not
// wait for futu_cmd_socket, or the two could deadlock.
boost::asio::awaitable<void> replace_futu_command_socket(AppState& state, std::optional<Socket>& slot) {
  std::optional<std::uint16_t> port;
  {
    auto held = co_await state.futu_cmd_port.lock();
    port = *held;
  }
  // The old socket is dropped first, whatever follows. Without a recorded port, or if opening
  // fails, the slot stays empty and a later account request answers "Futu service not connected".
  slot.reset();
  if (!port) co_return;
  auto fresh = open_futu_command_socket(*port);
  if (!fresh) {
    // Only a warning, so that the caller can still report the failure that made the replacement
    // necessary.
    log::warn("Futu command socket could not be replaced: " + fresh.error());
    co_return;
  }
  slot = std::move(fresh).value();
}

boost::asio::awaitable<void> start_futu_service(App& app, std::shared_ptr<AppState> state, std::string host,
                                                std::uint16_t opend_port) {
  // Held until this coroutine ends, including the wait for the ports. A second start therefore
  // waits and then finds the child, and a stop or is_futu_connected waits too instead of seeing a
  // half-started bridge.
  auto child_slot = co_await state->futu_child.lock();
  if (child_slot->has_value()) throw AppError("Futu service is already running");
  // A port picker supplied by the services takes the place of the default one.
  const auto& picker = app.services().free_local_port;
  auto ports = picker ? pick_distinct_bridge_ports(picker) : pick_distinct_bridge_ports();
  if (!ports) throw AppError(ports.error());
  const std::uint16_t pub = ports->pub;
  const std::uint16_t cmd = ports->cmd;
  {
    auto held = co_await state->futu_host.lock();
    *held = host;
  }
  {
    auto held = co_await state->futu_opend_port.lock();
    *held = opend_port;
  }
  {
    auto held = co_await state->futu_pub_port.lock();
    *held = pub;
  }
  {
    auto held = co_await state->futu_cmd_port.lock();
    *held = cmd;
  }

  // The log folder and the program touch the disk, the spawn forks: they
  // run on the blocking pool, each failing with its own text.
  std::string failure;
  Prepared prepared;
  // Named: a lambda made inside the co_await would be relocated bitwise
  // into the pool's task by this compiler, leaving its strings pointing
  // into the coroutine's frame.
  auto prepare = [] {
    cleanup_old_logs({"futu_opend"}, kLogRetention);
    Prepared out;
    out.log_path = app_log_path("futu_opend");
    prune_sliding_log_file(out.log_path, kLogRetention);
    return out;
  };
  try {
    prepared = co_await app.runtime().blocking().run(std::move(prepare));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Thrown after the handler from the saved text, so pool errors reach the caller as AppError.
  if (!failure.empty()) throw AppError(failure);
  const std::filesystem::path log_path = prepared.log_path;
  {
    auto held = co_await state->futu_log_path.lock();
    *held = log_path.string();
  }

  // The same token goes to the process through the launch and to the data provider further down,
  // so both sides hold the same value.
  std::string token = make_launch_token();
  SidecarLaunch launch;
  launch.args = {"--host",       host,
                 "--opend-port", std::to_string(opend_port),
                 "--pub-port",   std::to_string(pub),
                 "--cmd-port",   std::to_string(cmd)};
  launch.launch_token = token;
  Spawned spawned;
  // Mutable because the task fills in the program on its own moved copy of the launch.
  auto spawn = [launch = std::move(launch)]() mutable {
    launch.program = resolve_sidecar_program("futulink", "QUENLOR_FUTULINK_PROGRAM");
    Spawned out;
    out.sidecar = spawn_sidecar(launch);
    return out;
  };
  try {
    spawned = co_await app.runtime().blocking().run(std::move(spawn));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw AppError(failure);
  SpawnedSidecar& sidecar = spawned.sidecar;
  // Read before the child is moved into the slot; the watcher is given this pid to go with its
  // events.
  const int pid = sidecar.child.id();
  *child_slot = std::move(sidecar.child);
  // The start itself goes no further than "connecting"; "connected" follows from a successful
  // account request.
  emit_status(app, "futu", "connecting");

  SidecarEvents events = std::move(sidecar.events);
  // A watcher still waiting when the runtime stops is let go then.
  app.runtime().at_stop([stream = std::weak_ptr(events.stream())] {
    if (auto held = stream.lock()) SidecarEvents(held).release_waiters();
  });
  app.runtime().spawn("futu bridge output watcher",
                      futu_bridge_output_watcher(app, state, std::move(events), log_path, pid));

  auto listening = [pub, cmd] { return wait_until_listening(pub, cmd, kBridgeListenWait); };
  // Running out of time is only a warning: ZeroMQ keeps retrying the connection, so a bridge that
  // opens its ports late can still be reached.
  if (!co_await app.runtime().blocking().run(std::move(listening))) {
    log::warn("futulink did not open its ports within " + std::to_string(kBridgeListenWait.count()) + " ms");
  }
  auto socket = open_futu_command_socket(cmd);
  if (!socket) {
    log::error("Failed to connect to cmd socket: " + socket.error());
    throw AppError(socket.error());
  }
  {
    auto held = co_await state->futu_cmd_socket.lock();
    // A socket left from an earlier run points at that run's port, so it is closed before the new
    // one takes its place.
    if (held->has_value()) (*held)->close();
    *held = std::move(socket).value();
  }

  std::shared_ptr<zir::FutuDataProvider> provider;
  {
    auto held = co_await state->futu_provider.lock();
    // The shared pointer is copied out, so the slot's lock is free while the provider connects.
    provider = *held;
  }
  // Having no provider is not an error; the bridge then runs with the command socket alone.
  if (provider) {
    try {
      provider->with_connection("127.0.0.1", pub, cmd, token);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  std::fill(token.begin(), token.end(), '\0');
  if (!failure.empty()) {
    log::error("Futu data provider error: " + failure);
    throw AppError(failure);
  }
}

boost::asio::awaitable<void> stop_futu_service(App& app, std::shared_ptr<AppState> state) {
  // Checked before anything is touched, so a refusal leaves the bridge running as it was. With
  // sessions a and b armed, the text reads "while 2 armed live session(s) depend on it (a, b)".
  const std::vector<std::string> armed = co_await armed_sessions_for_provider("futu");
  if (!armed.empty()) {
    std::string ids;
    for (const std::string& id : armed) ids += (ids.empty() ? "" : ", ") + id;
    throw AppError("cannot stop the Futu OpenD bridge while " + std::to_string(armed.size()) +
                   " armed live session(s) depend on it (" + ids + "); disarm them first");
  }
  std::optional<process::Child> child;
  {
    auto held = co_await state->futu_child.lock();
    // Moving out of an optional leaves it engaged, so the reset is what marks the service as not
    // running. The child is taken out under the lock and stopped after it is released.
    child = std::move(*held);
    held->reset();
  }
  if (!child) throw AppError("No Futu service is running");
  std::string failure;
  try {
    stop_sidecar(std::move(*child));
  } catch (const std::system_error& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw AppError(failure);
  // The bridge's streams go with it; the watcher's take-down finds none left.
  if (app.services().cancel_realtime_subscriptions) app.services().cancel_realtime_subscriptions(app, "futu");
  {
    // Waits for a command still in its send and acknowledgement exchange, which holds this lock,
    // so the socket is not closed while in use.
    auto held = co_await state->futu_cmd_socket.lock();
    if (held->has_value()) (*held)->close();
    held->reset();
  }
  emit_status(app, "futu", "disconnected");
}

boost::asio::awaitable<std::string> read_futu_log(App& app, std::shared_ptr<AppState> state) {
  co_return co_await read_bridge_log(app, state->futu_log_path);
}

// Judges by recorded state and probes no port: a child must be present and both ports recorded,
// non-zero and different. Stopping leaves the port numbers in place, so it is the emptied child
// slot that turns the answer to false. The three fields are read under separate locks, one after
// another, not as one snapshot.
boost::asio::awaitable<bool> is_futu_connected(std::shared_ptr<AppState> state) {
  bool running = false;
  {
    auto held = co_await state->futu_child.lock();
    running = held->has_value();
  }
  std::optional<std::uint16_t> pub;
  {
    auto held = co_await state->futu_pub_port.lock();
    pub = *held;
  }
  std::optional<std::uint16_t> cmd;
  {
    auto held = co_await state->futu_cmd_port.lock();
    cmd = *held;
  }
  co_return running&& pub&& cmd&&* pub != 0 && *cmd != 0 && *pub != *cmd;
}

// Binds the command names to the coroutines. Each handler takes the state as a shared pointer and
// moves it into the call, so the state lives until that call ends. The names and the "opendPort"
// key are what callers use, so renaming one here breaks them.
void install_futu_bridge(AppServices&, CommandRegistry& commands) {
  bind_async(
      commands, "start_futu_service",
      [](CommandContext& call, std::shared_ptr<AppState> state, std::string host,
         std::uint16_t opend_port) -> boost::asio::awaitable<void> {
        co_await start_futu_service(call.app(), std::move(state), std::move(host), opend_port);
      },
      managed<AppState>("state"), arg<std::string>("host"), arg<std::uint16_t>("opendPort"));
  bind_async(
      commands, "stop_futu_service",
      [](CommandContext& call, std::shared_ptr<AppState> state) -> boost::asio::awaitable<void> {
        co_await stop_futu_service(call.app(), std::move(state));
      },
      managed<AppState>("state"));
  bind_async(
      commands, "read_futu_log",
      [](CommandContext& call, std::shared_ptr<AppState> state) -> boost::asio::awaitable<std::string> {
        co_return co_await read_futu_log(call.app(), std::move(state));
      },
      managed<AppState>("state"));
  bind_async(
      commands, "is_futu_connected",
      [](CommandContext&, std::shared_ptr<AppState> state) -> boost::asio::awaitable<bool> {
        co_return co_await is_futu_connected(std::move(state));
      },
      managed<AppState>("state"));
  bind_async(
      commands, "request_futu_account",
      [](CommandContext& call, std::shared_ptr<AppState> state) -> boost::asio::awaitable<std::string> {
        co_return co_await request_futu_account(call.app(), std::move(state));
      },
      managed<AppState>("state"));
}

}  // namespace quenlor::app
