#include "app/bridges/tws/service.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <vector>

#include "app/bridges/bridge_launch.h"
#include "app/bridges/launch_token.h"
#include "app/bridges/sidecar.h"
#include "app/bridges/sidecar_program.h"
#include "app/bridges/tws/exchange.h"
#include "app/bridges/tws/metadata.h"
#include "app/bridges/tws/probe.h"
#include "app/bridges/tws/queries.h"
#include "app/bridges/tws/watcher.h"
#include "app/commands/binder.h"
#include "app/live/supervisor/broker_query.h"
#include "app/logs/sidecar_log.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/sidecar_ports.h"
#include "app/shell/state/app_state.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace quenlor::app {
namespace tws_service_detail {

// What a start hands on when its blocking steps are done.
struct Launched {
  std::filesystem::path log_path;
  SpawnedSidecar sidecar;
};

}  // namespace tws_service_detail

using namespace tws_service_detail;

boost::asio::awaitable<void> start_ibtws_service(App& app, std::shared_ptr<AppState> state, std::string host,
                                                 std::uint16_t tws_port) {
  auto child_slot = co_await state->tws_child.lock();
  if (child_slot->has_value()) throw AppError("TWS service is already running");
  const auto& picker = app.services().free_local_port;
  auto ports = picker ? pick_distinct_bridge_ports(picker) : pick_distinct_bridge_ports();
  if (!ports) throw AppError(ports.error());
  const std::uint16_t pub = ports->pub;
  const std::uint16_t cmd = ports->cmd;
  {
    auto held = co_await state->tws_host.lock();
    *held = host;
  }
  {
    auto held = co_await state->tws_port.lock();
    *held = tws_port;
  }
  {
    auto held = co_await state->tws_pub_port.lock();
    *held = pub;
  }
  {
    auto held = co_await state->tws_cmd_port.lock();
    *held = cmd;
  }

  std::string token = make_launch_token();
  SidecarLaunch launch;
  launch.args = {host, std::to_string(tws_port), std::to_string(pub), std::to_string(cmd)};
  launch.launch_token = token;
  // The log folder, the program and the spawn touch the disk and fork: they
  // run on the blocking pool, each failing with its own text.
  auto prepare = [launch = std::move(launch)]() mutable {
    cleanup_old_logs({"ibtws"}, kLogRetention);
    Launched out;
    out.log_path = app_log_path("ibtws");
    prune_sliding_log_file(out.log_path, kLogRetention);
    launch.program = resolve_sidecar_program("twslink", "QUENLOR_TWSLINK_PROGRAM");
    out.sidecar = spawn_sidecar(launch);
    return out;
  };
  Launched launched;
  std::string failure;
  try {
    launched = co_await app.runtime().blocking().run(std::move(prepare));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw AppError(failure);
  {
    auto held = co_await state->tws_log_path.lock();
    *held = launched.log_path.string();
  }
  *child_slot = std::move(launched.sidecar.child);

  TwsHealth& health = state->tws_health;
  const std::uint64_t epoch = health.start();
  health.emit(app);
  SidecarEvents events = std::move(launched.sidecar.events);
  // A watcher still waiting when the runtime stops is let go then.
  app.runtime().at_stop([stream = std::weak_ptr(events.stream())] {
    if (auto held = stream.lock()) SidecarEvents(held).release_waiters();
  });
  app.runtime().spawn("tws bridge output watcher",
                      tws_bridge_output_watcher(app, state, std::move(events), launched.log_path, health, epoch));

  auto listening = [pub, cmd] { return wait_until_listening(pub, cmd, kBridgeListenWait); };
  if (!co_await app.runtime().blocking().run(std::move(listening))) {
    log::warn("twslink did not open its ports within " + std::to_string(kBridgeListenWait.count()) + " ms");
  }
  auto socket = open_tws_command_socket(cmd);
  if (!socket) {
    log::error("Failed to connect to cmd socket: " + socket.error());
    throw AppError(socket.error());
  }
  {
    auto held = co_await state->tws_cmd_socket.lock();
    if (held->has_value()) (*held)->close();
    *held = std::move(socket).value();
  }

  auto provider_slot = co_await state->tws_provider.lock();
  const std::shared_ptr<zir::TWSDataProvider> provider = *provider_slot;
  if (provider) {
    try {
      provider->with_connection("127.0.0.1", pub, cmd, token);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) {
      log::error("TWS data provider error: " + failure);
      throw AppError(failure);
    }
  }
  std::fill(token.begin(), token.end(), '\0');
  if (auto failed = write_tws_bridge_metadata(host, tws_port, pub, cmd)) throw AppError(*failed);
  if (provider) {
    app.runtime().spawn("tws reachability probe", tws_reachability_watcher(app, health, provider, epoch));
  }
}

boost::asio::awaitable<void> stop_ibtws_service(App& app, std::shared_ptr<AppState> state) {
  const std::vector<std::string> armed = co_await armed_sessions_for_provider("tws");
  if (!armed.empty()) {
    std::string ids;
    for (const std::string& id : armed) ids += (ids.empty() ? "" : ", ") + id;
    throw AppError("cannot stop the IB TWS bridge while " + std::to_string(armed.size()) +
                   " armed live session(s) depend on it (" + ids + "); disarm them first");
  }
  auto child_slot = co_await state->tws_child.lock();
  if (!child_slot->has_value()) throw AppError("No ibtws service running.");
  process::Child child = std::move(**child_slot);
  child_slot->reset();
  TwsHealth& health = state->tws_health;
  health.stop(health.epoch());
  health.emit(app);
  clear_tws_bridge_metadata();
  std::string failure;
  try {
    stop_sidecar(std::move(child));
  } catch (const std::system_error& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw AppError(failure);
  if (app.services().cancel_realtime_subscriptions) app.services().cancel_realtime_subscriptions(app, "tws");
  {
    auto held = co_await state->tws_cmd_socket.lock();
    if (held->has_value()) (*held)->close();
    held->reset();
  }
  {
    auto held = co_await state->tws_pub_port.lock();
    held->reset();
  }
  {
    auto held = co_await state->tws_cmd_port.lock();
    held->reset();
  }
}

boost::asio::awaitable<std::string> read_ibtws_log(App& app, std::shared_ptr<AppState> state) {
  co_return co_await read_bridge_log(app, state->tws_log_path);
}

void install_tws_bridge(AppServices& services, CommandRegistry& commands) {
  services.clear_tws_bridge_metadata = [](App&) { clear_tws_bridge_metadata(); };
  bind_async(
      commands, "start_ibtws_service",
      [](CommandContext& call, std::shared_ptr<AppState> state, std::string host,
         std::uint16_t tws_port) -> boost::asio::awaitable<void> {
        co_await start_ibtws_service(call.app(), std::move(state), std::move(host), tws_port);
      },
      managed<AppState>("state"), arg<std::string>("host"), arg<std::uint16_t>("twsPort"));
  bind_async(
      commands, "stop_ibtws_service",
      [](CommandContext& call, std::shared_ptr<AppState> state) -> boost::asio::awaitable<void> {
        co_await stop_ibtws_service(call.app(), std::move(state));
      },
      managed<AppState>("state"));
  bind_async(
      commands, "read_ibtws_log",
      [](CommandContext& call, std::shared_ptr<AppState> state) -> boost::asio::awaitable<std::string> {
        co_return co_await read_ibtws_log(call.app(), std::move(state));
      },
      managed<AppState>("state"));
  bind_async(
      commands, "request_tws_account",
      [](CommandContext& call, std::shared_ptr<AppState> state) -> boost::asio::awaitable<std::string> {
        co_return co_await request_tws_account(call.app(), std::move(state));
      },
      managed<AppState>("state"));
  bind_async(
      commands, "search_stock_on_tws",
      [](CommandContext& call, std::shared_ptr<AppState> state,
         std::string search) -> boost::asio::awaitable<std::string> {
        co_return co_await search_stock_on_tws(call.app(), std::move(state), std::move(search));
      },
      managed<AppState>("state"), arg<std::string>("search"));
  bind_async(
      commands, "run_tws_sync_cmd",
      [](CommandContext& call, std::shared_ptr<AppState> state, Bytes data,
         std::optional<std::uint64_t> timeout_ms) -> boost::asio::awaitable<std::string> {
        CommandBytes command(data.size());
        for (std::size_t i = 0; i < data.size(); ++i) command[i] = static_cast<std::byte>(data[i]);
        co_return co_await run_tws_sync_cmd(call.app(), std::move(state), std::move(command), timeout_ms);
      },
      managed<AppState>("state"), arg<Bytes>("cmdData"), arg<std::optional<std::uint64_t>>("timeoutMs"));
  bind_async(
      commands, "is_tws_connected",
      [](CommandContext& call, std::shared_ptr<AppState> state) -> boost::asio::awaitable<bool> {
        co_return co_await is_tws_connected(call.app(), std::move(state));
      },
      managed<AppState>("state"));
  bind_sync(
      commands, "tws_status_snapshot",
      [](CommandContext&, std::shared_ptr<AppState> state) { return tws_status_snapshot(state->tws_health); },
      managed<AppState>("state"));
}

}  // namespace quenlor::app
