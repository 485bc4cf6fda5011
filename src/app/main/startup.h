#pragma once
// The start-up of the application, from the moment the process knows it
// runs as the application until its main loop starts.
//
// run_setup (on the main thread), in this order:
//   1. the device id (shell/device_id.h); a failure is the warning "no
//      device id; this install will not reclaim any cloud task" (field
//      `error`) and start-up goes on;
//   2. D/users/anonymous, and the UI-control plugin configured with
//      D/users/anonymous/vesko-book.db ("Failed to initialize UI MCP
//      plugin: E" ends start-up);
//   3. the window's own set-up (tray icon, menu bar, main window; "error
//      while building quenlor app: E" ends start-up), and an empty
//      RecentDocsState under management;
//   4. the settings store "users/anonymous/.settings" ("failed to get
//      settings store: E" ends start-up) with its defaults written when
//      missing (ensure_default_workspaces; "failed to save workspaces: E",
//      "failed to save active_workspace: E" end start-up);
//   5. the asynchronous set-up on the runtime, awaited (run_async_setup).
//
// run_async_setup:
//   1. the application state (app_state.h), under management;
//   2. the states the areas manage at set-up; the fill observer;
//   3. D/users/U (U the restored user, else "anonymous"); with a master
//      key, the keys of the web view's databases registered in this order:
//      D/users/U/vesko-book.db and C/users/U/vesko-book.db with the book
//      key (purpose "quenlor_veskobook_v1"), C/users/U/evolution-data.db and
//      D/users/U/evolution-data.db with the evolution key
//      ("quenlor_evolution_v1");
//   4. the formula watchlist cache deleted;
//   5. the document book's resources opened on D/users/U/vesko-book.db:
//      connected, "SQLite resources initialized successfully with N
//      resources" and the orphaned-watchlist purge started; not connected,
//      the warning "SQLite database not connected at path: \"P\"" and no
//      purge; failed, the error "Failed to initialize SQLite resources: E";
//   6. started, not awaited: the symbol-index scheduler, the live-session
//      rehydration ("orphaned live sessions on startup: [...]" when it
//      reports any, "live_session_rehydrate failed: E"), the get-started
//      documents sync;
//   7. the UI-control runtime, unless it runs already (start_ui_mcp_runtime;
//      a failure is the error "Failed to start UI MCP runtime: E" and no
//      UiMcpRuntimeState is managed);
//   8. the update jobs ("Failed to register update cron jobs: E").
// Parts an area has not installed (AppServices) are skipped.
//
// start_ui_mcp_runtime: the SSE transport of the UI-control server on
// 127.0.0.1, at a port the system chooses when it can give one (8805 when
// it cannot: AppServices::free_local_port), paths "/sse" and "/message";
// then the plugin's two forwarders and UiMcpRuntimeState {"http://127.0.0.1:
// P/sse", P}. Errors: "UI-control plugin is not set up", "failed to start
// UI MCP SSE server: E".
//
// Errors: StartupError, whose text is the message that ends start-up.

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/shell/app_error.h"

namespace quenlor::app {

class App;
class SettingsStore;

class StartupError : public AppError {
 public:
  using AppError::AppError;
};

void run_setup(App& app);
// run_setup for a program: a failure's message goes to standard error and
// the logs are flushed (within `flush_timeout`); false then.
bool run_setup_or_report(App& app, std::chrono::milliseconds flush_timeout);
boost::asio::awaitable<void> run_async_setup(App& app);
boost::asio::awaitable<void> start_ui_mcp_runtime(App& app);

// The default workspace and its project when "workspaces" is missing, and
// "active_workspace" from the first workspace's "value" (null when it has
// none) when that is missing; a "workspaces" that is not an array or is
// empty leaves it unset. Saves after each change; throws StartupError.
void ensure_default_workspaces(SettingsStore& store);

// The soft limit of open files the application wants: min(hard, 10240),
// nothing when the soft limit is already there (never lowered).
std::optional<std::uint64_t> open_file_soft_limit_target(std::uint64_t soft, std::uint64_t hard);
// Raises the process's soft limit of open files to that target; a failure
// is ignored.
void raise_open_file_limit();

// The port the UI-control server listens on when the system gives none.
inline constexpr std::uint16_t kFallbackUiMcpPort = 8805;

}  // namespace quenlor::app
