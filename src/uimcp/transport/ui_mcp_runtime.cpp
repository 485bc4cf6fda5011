/*
 * Installs callbacks into the application's services that set up a tool server, start and stop its
 * SSE transport, and publish how to reach it in a small JSON file. install_ui_mcp only stores the
 * callbacks. The init callback creates the PluginState that the others look up in the App, so it
 * has to run before them: SSE start, sqlite resources and the watchlist query throw without it,
 * while the listener step just returns. At exit the start-up's transport ends first, then the
 * plugin's own.
 */
#include "uimcp/transport/ui_mcp_runtime.h"

#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "common/codec/json_value_codec.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "uimcp/plugin/book_commands.h"
#include "uimcp/plugin/plugin_state.h"
#include "uimcp/plugin/server_commands.h"
#include "uimcp/transport/transport_manager.h"

namespace quenlor::uimcp {

std::optional<std::filesystem::path> ui_mcp_runtime_file() {
  const auto home = files::quenlor_home();
  if (!home) return std::nullopt;
  return *home / "runtime" / "ui-mcp.json";
}

namespace runtime_detail {

// The pid written here is what remove_runtime_file compares later. A throw from this function
// reaches start, which logs it and carries on without a runtime file.
void write_runtime_file(const std::filesystem::path& file, const std::string& sse_url, const std::string& token) {
  if (const int failed = files::create_folders(file.parent_path(), 0700)) {
    throw std::runtime_error(file.parent_path().string() + ": " + files::error_text(failed));
  }
  codec::JsonValue body = codec::JsonValue::object();
  body["pid"] = static_cast<std::int64_t>(::getpid());
  body["sse_url"] = sse_url;
  body["token"] = token;
  files::replace_file_atomically(file, codec::to_json_text(body), 0600);
}

// Removes the file unless another process has written its own since.
void remove_runtime_file(const std::filesystem::path& file) {
  try {
    // A file that cannot be read or parsed counts as not ours and stays. An object without "pid"
    // yields -1, which no process has as its id, so it stays too.
    const codec::JsonValue body = codec::JsonValue::parse(files::read_regular_file(file, 64 * 1024));
    if (!body.is_object() || body.value("pid", std::int64_t{-1}) != static_cast<std::int64_t>(::getpid())) return;
  } catch (...) {
    return;
  }
  // The error_code overload keeps a failed delete, such as a file already gone, from throwing
  // during exit.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace runtime_detail

// `listen` is taken by value so the coroutine keeps its own copy across suspensions; `app` is a
// reference and must outlive the call.
boost::asio::awaitable<std::uint16_t> UiMcpRuntime::start(app::App& app, app::SseListen listen) {
  auto plugin = app.try_state<PluginState>();
  if (!plugin) throw std::runtime_error("the UI-control plugin is not set up");
  auto manager = std::make_shared<AgUiMcpTransportManager>(app.runtime().executor(), plugin->server);
  McpServerConfig config;
  config.transport = TransportType::sse;
  config.bind_address = listen.host;
  config.port = listen.port;
  config.sse_path = listen.sse_path;
  config.post_path = listen.message_path;
  co_await manager->start_sse_server(config);
  // Read only after the server has started: the file and the return value carry the port the
  // manager reports, not the requested listen.port.
  const std::uint16_t port = manager->last_port();
  auto runtime = std::make_shared<UiMcpRuntime>();
  runtime->manager = manager;
  runtime->runtime_file = ui_mcp_runtime_file();
  if (runtime->runtime_file) {
    try {
      runtime_detail::write_runtime_file(*runtime->runtime_file,
                                         "http://127.0.0.1:" + std::to_string(port) + listen.sse_path,
                                         manager->token());
    } catch (const std::exception& error) {
      log::error("Failed to write the UI MCP runtime file", {{"error", error.what()}});
      // Clearing the path tells stop that this runtime has no file of its own to remove.
      runtime->runtime_file.reset();
    }
  }
  if (!app.manage(runtime)) {
    // A runtime started meanwhile stays the one.
    manager->stop();
    throw std::runtime_error("the UI MCP runtime is already running");
  }
  co_return port;
}

void UiMcpRuntime::stop(app::App& app) {
  auto runtime = app.try_state<UiMcpRuntime>();
  if (!runtime) return;
  // The path is empty when there is no home or the write failed; then only the transport is
  // stopped.
  if (runtime->manager) runtime->manager->stop();
  if (runtime->runtime_file) runtime_detail::remove_runtime_file(*runtime->runtime_file);
}

void install_ui_mcp(app::AppServices& services) {
  services.ui.init = [](app::App& app, const std::filesystem::path& book) {
    auto plugin = PluginState::create(PluginConfig().with_db_path(book.string()));
    // If the App refuses the new state, it is dropped and no stop hook is registered for it.
    if (!app.manage(plugin)) return;
    // A transport the web view started holds sockets of the runtime's
    // context: they go before it does, also when no exit sequence ran.
    app.runtime().at_stop([weak = std::weak_ptr<PluginState>(plugin)] {
      // The hook holds a weak pointer, so it does not keep the plugin alive; once the plugin is
      // gone there is nothing left to close.
      const auto state = weak.lock();
      if (!state) return;
      state->server.close_channels();
      // This hook is a plain function and cannot co_await the async mutex, so it only tries for
      // the lock.
      auto slot = state->transport_manager.try_lock();
      if (!slot || !**slot) return;
      // The pointer is taken out of the slot before stopping, so nobody finds a stopped transport
      // there, and the local copy keeps the manager alive during stop().
      const std::shared_ptr<AgUiMcpTransportManager> manager = std::exchange(**slot, nullptr);
      manager->stop();
    });
  };
  // The coroutine lambdas here capture nothing. Captures would live in the lambda object rather
  // than in the coroutine frame, while parameters taken by value stay valid across each co_await.
  services.ui.init_sqlite_resources = [](app::App& app, std::string path,
                                         std::optional<std::string> key_hex) -> boost::asio::awaitable<app::BookResources> {
    auto plugin = app.try_state<PluginState>();
    if (!plugin) throw std::runtime_error("the UI-control plugin is not set up");
    InitSqliteResourcesRequest request;
    request.db_path = std::move(path);
    request.db_key = std::move(key_hex);
    const InitSqliteResourcesResponse reply = co_await init_sqlite_resources(*plugin, std::move(request));
    co_return app::BookResources{reply.resource_count, reply.connected};
  };
  services.ui.referenced_watchlist_ids = [](app::App& app) -> boost::asio::awaitable<std::vector<std::string>> {
    auto plugin = app.try_state<PluginState>();
    if (!plugin) throw std::runtime_error("the UI-control plugin is not set up");
    // `held` stays in scope over the second co_await, so the store remains locked until the ids
    // have been fetched.
    auto held = co_await plugin->sqlite_manager->lock();
    co_return co_await held->get_referenced_watchlist_ids();
  };
  services.ui.start_sse = [](app::App& app, app::SseListen listen) { return UiMcpRuntime::start(app, listen); };
  services.ui.start_listeners = [](app::App& app) -> boost::asio::awaitable<void> {
    auto plugin = app.try_state<PluginState>();
    if (!plugin) co_return;
    co_await start_ag_ui_action_listener(app, *plugin);
    co_await start_ag_ui_event_listener(app, *plugin);
  };
  services.exit_participants.push_back(app::ExitParticipant{
      app::ExitPhase::after_cleanup, "ui-mcp runtime",
      [](app::App& app) -> boost::asio::awaitable<void> {
        // Returns at once when no SSE runtime was started, so the plugin's own server is still
        // stopped below.
        UiMcpRuntime::stop(app);
        // The web view's transport and forwarders end before the runtime
        // their sockets live on.
        if (auto plugin = app.try_state<PluginState>()) co_await stop_mcp_server(*plugin);
      }});
}

}  // namespace quenlor::uimcp
