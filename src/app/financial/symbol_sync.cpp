#include "app/financial/symbol_sync.h"

#include <exception>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/account/auth_manager.h"
#include "app/financial/symbol_index.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/status/status_events.h"
#include "common/async/async_mutex.h"
#include "common/http/http_client.h"
#include "common/log/log.h"
#include "zir/instruments/data_service.h"

namespace quenlor::app::financial {

namespace {

using codec::JsonValue;

// One sync at a time in the process.
async::AsyncMutex& sync_lock() {
  static async::AsyncMutex lock;
  return lock;
}

void emit_phase(App& app, JsonValue payload) { app.emit("symbol-index:update-status", payload); }

struct Fetched {
  std::optional<http::HttpResponse> response;
  std::string failure;
};

}  // namespace

std::string_view outcome_name(SymbolIndexSyncOutcome outcome) {
  switch (outcome) {
    case SymbolIndexSyncOutcome::Synced: return "Synced";
    case SymbolIndexSyncOutcome::Skipped: return "Skipped";
    case SymbolIndexSyncOutcome::Failed: return "Failed";
  }
  return "Failed";
}

boost::asio::awaitable<SymbolIndexSyncOutcome> sync_symbol_index_once_opts(App& app, bool force,
                                                                         SymbolSyncOptions options) {
  auto held = co_await sync_lock().lock();
  const std::filesystem::path file = options.file.empty() ? symbol_index_file() : options.file;
  {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
  }
  std::optional<std::string> tag;
  if (!force) {
    auto read_tag = [file] { return local_symbol_index_tag(file); };
    tag = co_await app.runtime().blocking().run(std::move(read_tag));
  }
  emit_phase(app, JsonValue{{"status", "checking"}});
  ActivityGuard activity(app, "server", "symbol_index");

  Credentials credentials;
  std::string signed_out;
  try {
    if (options.credentials) {
      credentials = co_await options.credentials();
    } else {
      auto state = app.try_state<AppState>();
      if (!state || !state->auth) throw AppError("the sign-in manager is not set up");
      const AuthContext context = co_await state->auth->require_context();
      credentials = {context.access_token, context.email};
    }
  } catch (const std::exception& e) {
    signed_out = e.what();
  }
  if (!signed_out.empty()) {
    log::warn("Symbol index sync skipped: " + signed_out);
    co_return SymbolIndexSyncOutcome::Skipped;
  }

  http::HttpRequest request;
  request.url = (options.base_url.empty() ? zir::data_service_base_url() : options.base_url) +
                "/api/v1/symbols/index.json";
  if (force) request.query.emplace_back("refresh", "1");
  request.headers.push_back({"User-Agent", "Quenlor/1.0"});
  request.headers.push_back({"Authorization", "Bearer " + credentials.access_token});
  request.headers.push_back({"X-Quenlor-Email", credentials.email});
  if (tag) request.headers.push_back({"If-None-Match", *tag});
  http::HttpSettings settings;
  settings.connect_timeout = options.connect_timeout;
  settings.request_timeout = options.request_timeout;
  settings.max_response_bytes = options.max_body_bytes;
  settings.user_agent = "Quenlor/1.0";
  auto fetch = [request = std::move(request), settings]() {
    const http::HttpClient client(settings);
    http::HttpResult result = client.send(request);
    Fetched out;
    if (result.ok()) {
      out.response = std::move(result).value();
    } else {
      out.failure = result.error().message;
    }
    return out;
  };
  Fetched fetched = co_await app.runtime().blocking().run(std::move(fetch));
  if (!fetched.response) {
    log::warn("Symbol index sync request failed: " + fetched.failure);
    emit_status(app, "server", "degraded", "Symbol index sync failed: " + fetched.failure);
    co_return SymbolIndexSyncOutcome::Failed;
  }
  const http::HttpResponse& response = *fetched.response;
  if (tag && (response.status == 304 || response.status == 403)) {
    emit_phase(app, JsonValue{{"status", "current"}});
    co_return SymbolIndexSyncOutcome::Synced;
  }
  if (response.status < 200 || response.status > 299) {
    emit_status(app, "server", "degraded",
                "Symbol index API status " + std::to_string(response.status) + " " + response.reason);
    co_return SymbolIndexSyncOutcome::Failed;
  }
  emit_phase(app, JsonValue{{"status", "updating"}});
  auto store = [file, body = std::move(fetched.response->body)]() {
    LocalSymbolSearchIndex index;
    try {
      index = parse_local_symbol_search_index(body);
    } catch (const IndexFormatError& e) {
      throw AppError(std::string("Invalid index JSON: ") + e.what());
    }
    store_symbol_index_body(file, body);
    return std::make_pair(index.symbols.size(), index.last_updated);
  };
  const auto [count, last_updated] = co_await app.runtime().blocking().run(std::move(store));
  log::info("Symbol index updated: " + std::to_string(count) + " symbols (last_updated " + last_updated + ")");
  emit_phase(app, JsonValue{{"status", "updated"}, {"symbols", count}, {"last_updated", last_updated}});
  emit_status(app, "server", "connected");
  co_return SymbolIndexSyncOutcome::Synced;
}

boost::asio::awaitable<SymbolIndexSyncOutcome> sync_symbol_index_once_opts(App& app, bool force) {
  return sync_symbol_index_once_opts(app, force, SymbolSyncOptions{});
}

boost::asio::awaitable<std::string> refresh_symbol_index(App& app) {
  return refresh_symbol_index(app, SymbolSyncOptions{});
}

boost::asio::awaitable<std::string> refresh_symbol_index(App& app, SymbolSyncOptions options) {
  const std::filesystem::path file = options.file.empty() ? symbol_index_file() : options.file;
  const SymbolIndexSyncOutcome outcome = co_await sync_symbol_index_once_opts(app, true, std::move(options));
  if (outcome == SymbolIndexSyncOutcome::Skipped) {
    throw AppError("Not signed in \xE2\x80\x94 symbol index sync needs an authenticated session");
  }
  if (outcome == SymbolIndexSyncOutcome::Failed) throw AppError("Symbol index sync failed; see logs for details");
  auto read = [file]() -> std::string {
    try {
      const auto index = read_local_symbol_index(file);
      return "Symbol index synced: " + std::to_string(index.symbols.size()) + " symbols (last_updated " +
             index.last_updated + ")";
    } catch (const AppError&) {
      return "Symbol index synced";
    }
  };
  co_return co_await app.runtime().blocking().run(std::move(read));
}

std::chrono::seconds scheduler_pause(std::optional<SymbolIndexSyncOutcome> outcome, std::chrono::sys_seconds now) {
  if (!outcome || *outcome == SymbolIndexSyncOutcome::Failed) return std::chrono::seconds(1800);
  if (*outcome == SymbolIndexSyncOutcome::Skipped) return std::chrono::seconds(300);
  const auto next = next_symbol_index_refresh_at(now);
  return std::max(std::chrono::seconds(60), std::chrono::duration_cast<std::chrono::seconds>(next - now));
}

boost::asio::awaitable<void> symbol_index_scheduler(App& app) {
  for (;;) {
    std::optional<SymbolIndexSyncOutcome> outcome;
    try {
      outcome = co_await sync_symbol_index_once_opts(app, false);
    } catch (const std::exception&) {
      // an error text: dropped, the next try comes after the failure pause
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto pause = scheduler_pause(outcome, now);
    if (outcome == SymbolIndexSyncOutcome::Synced) {
      log::info("Symbol index synced; next refresh scheduled at " + utc_text(now + pause) + " (" +
                std::to_string(pause.count()) + "s from now)");
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace quenlor::app::financial
