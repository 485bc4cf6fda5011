#pragma once
// Keeping the local symbol index (symbol_index.h) fresh from the data
// service: one sync, the user's forced refresh and the refresh schedule.
//
// A sync emits "symbol-index:update-status" ({"status":"checking"},
// "current", "updating", then {"status":"updated","symbols":N,
// "last_updated":X}) and runs the "symbol_index" activity of the "server"
// component. Signed out: Skipped, nothing requested. It asks
// GET {QUENLOR_DATA_BASE_URL}/api/v1/symbols/index.json (?refresh=1 when
// forced) with If-None-Match set to the local index's tag unless forced;
// 304 or 403 to a tagged request leaves the file alone (Synced); a 2xx body
// is checked as an index before it replaces the file. The request is
// bounded: connect 10 s, whole 120 s, body 256 MiB. Syncs are serialised:
// a forced refresh waits for a running one.
//
// Errors (AppError, the file left as it was): "Failed reading index: ...",
// "Invalid index JSON: ...", "Failed to create cache file: ...", "Failed
// to write cache: ...".

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/financial/providers.h"

namespace quenlor::app {
class App;
}

namespace quenlor::app::financial {

enum class SymbolIndexSyncOutcome { Synced, Skipped, Failed };

std::string_view outcome_name(SymbolIndexSyncOutcome outcome);

struct SymbolSyncOptions {
  // The file; symbol_index_file() when empty.
  std::filesystem::path file;
  // The data service; data_service_base_url() when empty.
  std::string base_url;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{120'000};
  std::size_t max_body_bytes = std::size_t{256} << 20;
  // The signed-in pair; throwing means signed out (its text is logged).
  // The application state's sign-in manager when empty.
  std::function<boost::asio::awaitable<Credentials>()> credentials;
};

// (No default for `options`: g++ 12 destroys a coroutine's defaulted
// by-value argument twice; the overloads without it pass the defaults.)
boost::asio::awaitable<SymbolIndexSyncOutcome> sync_symbol_index_once_opts(App& app, bool force,
                                                                         SymbolSyncOptions options);
boost::asio::awaitable<SymbolIndexSyncOutcome> sync_symbol_index_once_opts(App& app, bool force);

// The command's reply: "Symbol index synced: N symbols (last_updated X)";
// AppError "Not signed in — symbol index sync needs an authenticated
// session", "Symbol index sync failed; see logs for details" or the sync's
// error text.
boost::asio::awaitable<std::string> refresh_symbol_index(App& app, SymbolSyncOptions options);
boost::asio::awaitable<std::string> refresh_symbol_index(App& app);

// The pause after a scheduled sync: Synced until the next refresh time
// (whole seconds, at least 60), Skipped 300 s, Failed or an error 1800 s.
std::chrono::seconds scheduler_pause(std::optional<SymbolIndexSyncOutcome> outcome,
                                     std::chrono::sys_seconds now);

// The refresh loop: a sync now, then again after each pause, until the
// process ends. The start-up spawns it once.
boost::asio::awaitable<void> symbol_index_scheduler(App& app);

}  // namespace quenlor::app::financial
