/*
 * Sends one signed GET and hands the body back unparsed. The address and the credentials are
 * settled first; then the HTTP call, which blocks, runs on the blocking pool while the coroutine
 * waits. Once a request has been tried, its outcome is emitted as a status before the function
 * throws or returns.
 */
#include "app/financial/daily_data.h"

#include <optional>

#include "app/account/auth_manager.h"
#include "app/financial/providers.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/status/status_events.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "zir/instruments/data_service.h"

namespace quenlor::app::financial {

// Only the symbol is encoded: a "/" in it becomes "%2F" and so stays inside its one path segment.
std::string daily_data_url(std::string_view base, const DailyDataRequest& request) {
  std::string segment = http::encode_path_segment(request.symbol);
  return std::string(base) + "/api/v1/symbols/" + segment + "/daily?start_date=" + request.start_date +
         "&end_date=" + request.end_date;
}

// `state` is held by value because the coroutine uses a reference into it across a suspension.
boost::asio::awaitable<std::string> get_vesko_daily_data(App& app, std::shared_ptr<AppState> state,
                                                         DailyDataRequest request) {
  ActivityGuard activity(app, "server", "vesko_daily");
  const std::string url = daily_data_url(zir::data_service_base_url(), request);
  if (!state->auth) throw AppError("not authenticated");
  const Credentials credentials = co_await current_vesko_auth_headers(*state->auth);
  http::HttpRequest get = http::HttpRequest::get(url);
  get.headers.push_back({"User-Agent", "Quenlor/1.0"});
  get.headers.push_back({"Authorization", "Bearer " + credentials.access_token});
  get.headers.push_back({"X-Quenlor-Email", credentials.email});
  // The closure takes over the request, so `get` is spent after this line and the pool thread
  // reads nothing from this frame.
  auto fetch = [get = std::move(get)] { return http::HttpClient().send(get); };
  http::HttpResult result = co_await app.runtime().blocking().run(std::move(fetch));
  if (!result.ok()) {
    const std::string& error = result.error().message;
    emit_status(app, "server", "degraded", "Vesko data request failed: " + error);
    throw AppError("Request failed: " + error);
  }
  const http::HttpResponse& response = result.value();
  if (!response.success()) {
    emit_status(app, "server", "degraded", "Vesko data API status " + http::status_code_text(response.status));
    // 404 ends the text with "404 Not Found"; a code without a standard phrase, such as 599, ends
    // it with "599 Unknown".
    const std::string_view reason = http::standard_reason_phrase(response.status);
    throw AppError("API returned error status: " + std::to_string(response.status) + " " +
                   (reason.empty() ? std::string("Unknown") : std::string(reason)));
  }
  emit_status(app, "server", "connected");
  co_return response.body;
}

}  // namespace quenlor::app::financial
