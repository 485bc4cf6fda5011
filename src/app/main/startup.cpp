/*
 * Brings the application from its bare folders and services to a state where its main loop can
 * start. run_setup does the synchronous steps and then blocks on run_async_setup, which creates
 * the application state and starts the background work. The steps share data through the App: a
 * state put under management by one step is looked up by later ones, so their order matters.
 * Failures fall into two kinds: a StartupError travels up to run_setup_or_report and ends the
 * start, while the optional parts log their failure and let the start go on.
 */
#include "app/main/startup.h"

#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/account/scope_switch.h"
#include "app/logs/sidecar_log.h"
#include "app/secure/purposes.h"
#include "app/shell/app.h"
#include "app/shell/device_id.h"
#include "app/shell/free_port.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/settings_store.h"
#include "app/shell/state/app_state.h"
#include "common/log/log.h"
#include "common/uuid.h"

namespace quenlor::app {
namespace startup_detail {

std::string what_of(std::exception_ptr failure) { return failure_text(failure); }

// A path as the log shows it: quoted, with quotes and backslashes escaped.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Runs detached, so it turns a std::exception into a warning instead of letting it leave the task.
// It stays quiet when the result is an empty array or no array. The task holds app by reference,
// so the App must outlive it.
boost::asio::awaitable<void> live_session_rehydration_task(App& app) {
  try {
    const codec::JsonValue orphaned = co_await app.services().live_session_rehydrate(app);
    if (orphaned.is_array() && !orphaned.empty()) log::warn("orphaned live sessions on startup: " + orphaned.dump());
  } catch (const std::exception& e) {
    log::warn(std::string("live_session_rehydrate failed: ") + e.what());
  }
}

boost::asio::awaitable<void> get_started_sync_task(App& app) {
  try {
    co_await app.services().sync_get_started_docs(app);
  } catch (...) {
    // The sync keeps its own errors.
  }
}

}  // namespace startup_detail

// With soft 1024 and hard 1048576 the target is 10240; with soft 1024 and hard 4096 it is 4096,
// since a soft limit may not exceed the hard one; with soft 20000 and the same large hard limit
// there is nothing to do.
std::optional<std::uint64_t> open_file_soft_limit_target(std::uint64_t soft, std::uint64_t hard) {
  const std::uint64_t target = std::min<std::uint64_t>(hard, 10240);
  if (soft >= target) return std::nullopt;
  return target;
}

// The hard limit goes back exactly as getrlimit gave it; only the soft one changes.
void raise_open_file_limit() {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return;
  const auto target = open_file_soft_limit_target(limits.rlim_cur, limits.rlim_max);
  if (!target) return;
  limits.rlim_cur = static_cast<rlim_t>(*target);
  ::setrlimit(RLIMIT_NOFILE, &limits);
}

// The two keys are checked separately, and the first is saved before the second is looked at. On a
// first run both steps happen, and active_workspace gets the id just made for "Local Workspace";
// when only active_workspace is missing, the stored workspaces stay as they are.
void ensure_default_workspaces(SettingsStore& store) {
  if (!store.has("workspaces")) {
    codec::JsonValue project = codec::JsonValue::object();
    project["value"] = new_uuid_v4();
    project["label"] = "Get Started";
    codec::JsonValue workspace = codec::JsonValue::object();
    workspace["value"] = new_uuid_v4();
    workspace["label"] = "Local Workspace";
    workspace["type"] = "local";
    workspace["projects"] = codec::JsonValue::array({std::move(project)});
    store.set("workspaces", codec::JsonValue::array({std::move(workspace)}));
    try {
      store.save();
    } catch (const std::exception& e) {
      throw StartupError(std::string("failed to save workspaces: ") + e.what());
    }
  }
  if (!store.has("active_workspace")) {
    const std::optional<codec::JsonValue> workspaces = store.get("workspaces");
    if (!workspaces || !workspaces->is_array() || workspaces->empty()) return;
    const codec::JsonValue& first = workspaces->front();
    codec::JsonValue active = nullptr;
    // A first entry that is no object, or has no "value", leaves active null, and that null is
    // stored.
    if (first.is_object() && first.contains("value")) active = first["value"];
    store.set("active_workspace", std::move(active));
    try {
      store.save();
    } catch (const std::exception& e) {
      throw StartupError(std::string("failed to save active_workspace: ") + e.what());
    }
  }
}

bool run_setup_or_report(App& app, std::chrono::milliseconds flush_timeout) {
  try {
    run_setup(app);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    // The caller may end the process on false, so the log lines that led to the failure are
    // written out first.
    flush_logs(flush_timeout);
    return false;
  }
}

void run_setup(App& app) {
  const AppServices& services = app.services();
  const std::filesystem::path& data = app.folders().data;
  try {
    set_device_id(init_device_id(data));
  } catch (const std::exception& e) {
    log::warn("no device id; this install will not reclaim any cloud task", {{"error", std::string_view(e.what())}});
  }

  // The error_code overload reports a failure instead of throwing it, and the result is dropped
  // here, so a folder that cannot be made does not end the start at this point.
  std::error_code ignored;
  std::filesystem::create_directories(data / "users" / "anonymous", ignored);
  if (services.ui.init) {
    try {
      services.ui.init(app, data / "users" / "anonymous" / "vesko-book.db");
    } catch (const std::exception& e) {
      throw StartupError(std::string("Failed to initialize UI MCP plugin: ") + e.what());
    }
  }

  if (services.setup_window) {
    try {
      services.setup_window(app);
    } catch (const std::exception& e) {
      throw StartupError(std::string("error while building quenlor app: ") + e.what());
    }
  }
  app.manage(std::make_shared<RecentDocsState>());

  // Must come before the open below, which looks the stores up through the App and uses the result
  // without a null check.
  app.manage(std::make_shared<SettingsStores>(data));
  std::shared_ptr<SettingsStore> store;
  try {
    store = app.try_state<SettingsStores>()->open(std::filesystem::path("users") / "anonymous" / ".settings");
  } catch (const std::exception& e) {
    throw StartupError(std::string("failed to get settings store: ") + e.what());
  }
  ensure_default_workspaces(*store);

  // Waits for the whole coroutine, and its StartupError comes out here. The tasks it spawns are
  // not waited for and may still be running when this returns.
  app.runtime().block_on(run_async_setup(app));
}

boost::asio::awaitable<void> run_async_setup(App& app) {
  using namespace startup_detail;
  const AppServices& services = app.services();
  const std::filesystem::path& data = app.folders().data;

  std::shared_ptr<AppState> state;
  try {
    state = co_await create_app_state(app, data);
  } catch (const StartupError&) {
    // StartupError is itself a std::exception, so it needs this earlier handler to pass through
    // unchanged; the next one wraps the text of other exceptions.
    throw;
  } catch (const std::exception& e) {
    throw StartupError(e.what());
  }
  std::shared_ptr<const MasterKey> key = state->master_key.read();
  std::string user = state->active_user_id.read().value_or("");
  // A restored id that is missing and one that is empty both end up as the anonymous user, so the
  // paths below always have a folder name.
  if (user.empty()) user = "anonymous";
  // Managed before the areas' hooks run, so that they can look the state up.
  app.manage(state);

  for (const auto& manage : services.manage_at_setup) manage(app);
  if (services.install_fill_observer) services.install_fill_observer(app);

  std::error_code ignored;
  std::filesystem::create_directories(data / "users" / user, ignored);
  const std::filesystem::path book = data / "users" / user / "vesko-book.db";
  // Stays empty without a master key or without the derive hook, and is handed to the open in that
  // form.
  std::optional<std::string> book_key;
  if (key) {
    register_user_db_keys(app, *key, user);
    if (services.derive_key_hex) book_key = services.derive_key_hex(*key, purposes::kVeskoBook);
  }

  if (services.delete_zir_watchlist_cache) services.delete_zir_watchlist_cache(app);

  if (services.ui.init_sqlite_resources) {
    std::exception_ptr failure;
    BookResources resources;
    try {
      resources = co_await services.ui.init_sqlite_resources(app, book.string(), book_key);
    } catch (...) {
      // Kept and logged after the handler; a book that fails to open does not stop the steps that
      // follow.
      failure = std::current_exception();
    }
    if (failure) {
      log::error("Failed to initialize SQLite resources: " + what_of(failure));
    } else if (resources.connected) {
      log::info("SQLite resources initialized successfully with " + std::to_string(resources.resource_count) +
                " resources");
      // The purge needs both hooks, the one that lists the referenced ids and the one that
      // deletes, and starts only once the book is connected.
      if (services.ui.referenced_watchlist_ids && services.purge_orphaned_watchlists) {
        app.runtime().spawn("orphaned watchlist purge", purge_orphaned_watchlists_task(app));
      }
    } else {
      log::warn("SQLite database not connected at path: " + quoted(book));
    }
  }

  if (services.symbol_index_scheduler) {
    app.runtime().spawn("symbol index scheduler", services.symbol_index_scheduler(app));
  }
  if (services.live_session_rehydrate) {
    app.runtime().spawn("live session rehydration", live_session_rehydration_task(app));
  }
  if (services.sync_get_started_docs) app.runtime().spawn("get-started sync", get_started_sync_task(app));

  if (!app.try_state<UiMcpRuntimeState>()) {
    std::exception_ptr failure;
    try {
      co_await start_ui_mcp_runtime(app);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) log::error("Failed to start UI MCP runtime: " + what_of(failure));
  }

  if (services.register_update_jobs) {
    try {
      services.register_update_jobs(app);
    } catch (const std::exception& e) {
      log::error(std::string("Failed to register update cron jobs: ") + e.what());
    }
  }
  // Drops this coroutine's hold on the master key as soon as the last step that could need it is
  // over.
  key.reset();
}

boost::asio::awaitable<void> start_ui_mcp_runtime(App& app) {
  const AppServices& services = app.services();
  if (!services.ui.start_sse) throw AppError("UI-control plugin is not set up");
  const auto probe = services.free_local_port ? services.free_local_port() : free_local_port();
  // The server binds port 0 itself when the system can give a port, so no
  // other process can take it between the choice and the bind.
  SseListen listen{"127.0.0.1", probe ? std::uint16_t{0} : kFallbackUiMcpPort, "/sse", "/message"};
  std::uint16_t port = 0;
  std::exception_ptr failure;
  try {
    port = co_await services.ui.start_sse(app, listen);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw AppError("failed to start UI MCP SSE server: " + startup_detail::what_of(failure));
  if (services.ui.start_listeners) co_await services.ui.start_listeners(app);
  // Made and managed last, so the check in run_async_setup finds a runtime only after the server
  // and its listeners have started without an exception.
  auto runtime = std::make_shared<UiMcpRuntimeState>();
  runtime->port = port;
  runtime->sse_url = "http://127.0.0.1:" + std::to_string(port) + "/sse";
  app.manage(std::move(runtime));
}

}  // namespace quenlor::app
