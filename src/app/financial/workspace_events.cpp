#include "app/financial/workspace_events.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "app/account/auth_manager.h"
#include "app/script_runs/run_settings.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/status/status_events.h"
#include "common/codec/codec_error.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "zir/instruments/data_service.h"
#include "zir/records/calendar_text.h"
#include "app/financial/symbol_search.h"

namespace quenlor::app::financial {

namespace {

struct VeskoDataEquityCalendarData {
  std::vector<WorkspaceEquityCalendarEvent> events;
  QUENLOR_RECORD(VeskoDataEquityCalendarData, QUENLOR_FIELD(events, "events"))
};
struct VeskoDataEquityCalendarResponse {
  bool success = false;
  std::optional<VeskoDataEquityCalendarData> data;
  std::optional<VeskoDataApiError> error;
  QUENLOR_RECORD(VeskoDataEquityCalendarResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(data, "data"),
                 QUENLOR_FIELD(error, "error"))
};
struct VeskoDataEconomicCalendarData {
  std::vector<WorkspaceEconomicEvent> events;
  QUENLOR_RECORD(VeskoDataEconomicCalendarData, QUENLOR_FIELD(events, "events"))
};
struct VeskoDataEconomicCalendarResponse {
  bool success = false;
  std::optional<VeskoDataEconomicCalendarData> data;
  std::optional<VeskoDataApiError> error;
  QUENLOR_RECORD(VeskoDataEconomicCalendarResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(data, "data"),
                 QUENLOR_FIELD(error, "error"))
};

std::string ymd_text(std::int64_t days) {
  const zir::CivilDate date = zir::civil_from_days(days);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
  return buffer;
}

std::int64_t read_day(const std::string& text) {
  const YmdRead read = read_ymd_date(text);
  if (!read.date) throw AppError("Invalid date '" + text + "': " + std::string(read.reason));
  return zir::days_from_civil(*read.date);
}

// The cut never splits a UTF-8 character: it backs off to the start of one.
std::string snippet_of(std::string_view body) {
  std::string_view text = codec::trim_unicode_white_space(body);
  if (text.size() <= 240) return std::string(text);
  std::size_t cut = 240;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

template <class Response, class Event>
std::vector<Event> read_calendar(const http::HttpClient& client, const http::HttpRequest& request,
                                 std::string_view label, const EventWindow& window, std::string& warning) {
  const std::string range = window.start + ".." + window.end;
  http::HttpResult result = client.send(request);
  if (!result.ok()) {
    warning = "Failed to fetch " + std::string(label) + " for " + range + ": " + result.error().message;
    return {};
  }
  const http::HttpResponse& response = result.value();
  std::optional<Response> parsed;
  std::string parse_error;
  try {
    parsed = codec::read_json_text<Response>(response.body);
  } catch (const codec::CodecError& e) {
    parse_error = e.message();
  }
  if (response.success()) {
    if (!parsed) {
      warning = "Failed to parse " + std::string(label) + " response for " + range + ": " + parse_error;
      return {};
    }
    if (!parsed->success) {
      warning = format_calendar_api_error(label, window.start, window.end, parsed->error);
      return {};
    }
    return parsed->data ? std::move(parsed->data->events) : std::vector<Event>{};
  }
  if (parsed && parsed->error) {
    warning = format_calendar_api_error(label, window.start, window.end, parsed->error);
  } else {
    warning = format_calendar_http_error(label, response.status, window.start, window.end, response.body);
  }
  return {};
}

}  // namespace

std::vector<std::string> normalize_event_tickers(const std::vector<std::string>& tickers) {
  std::set<std::string> unique;
  for (const auto& ticker : tickers) {
    std::string text = unicode_upper(codec::trim_unicode_white_space(ticker));
    if (!text.empty()) unique.insert(std::move(text));
  }
  return {unique.begin(), unique.end()};
}

EventWindow upcoming_events_window(const UpcomingWorkspaceEventsRequest& request, std::int64_t today) {
  std::int64_t start = request.start_date ? read_day(*request.start_date) : today;
  // 1970-01-01 was a Thursday: weekday 0 is Monday.
  const std::int64_t weekday = ((start + 3) % 7 + 7) % 7;
  const std::int64_t shift = weekday == 5 ? 2 : weekday == 6 ? 1 : 0;
  start += shift;
  const std::int64_t end = request.end_date ? read_day(*request.end_date) + shift : start + 6;
  if (end < start) throw AppError("end_date must be on or after start_date");
  if (end - start >= 32) throw AppError("date range cannot exceed 32 calendar days");
  return {ymd_text(start), ymd_text(end)};
}

std::string format_calendar_api_error(std::string_view label, std::string_view start, std::string_view end,
                                      const std::optional<VeskoDataApiError>& error) {
  std::string out = std::string(label) + " request failed for " + std::string(start) + ".." + std::string(end) + ": ";
  if (!error) return out + "unknown API error";
  out += error->message + " (" + error->code + ")";
  if (error->details && !codec::trim_unicode_white_space(*error->details).empty()) out += ": " + *error->details;
  return out;
}

std::string format_calendar_http_error(std::string_view label, int status, std::string_view start,
                                       std::string_view end, std::string_view body) {
  return "Failed to fetch " + std::string(label) + " for " + std::string(start) + ".." + std::string(end) +
         ": HTTP " + http::status_code_text(status) + " " + snippet_of(body);
}

UpcomingWorkspaceEventsResponse upcoming_workspace_events(const UpcomingWorkspaceEventsRequest& request,
                                                          const Credentials& credentials, std::string_view base,
                                                          std::int64_t today) {
  UpcomingWorkspaceEventsResponse out;
  out.tickers_requested = normalize_event_tickers(request.tickers);
  const EventWindow window = upcoming_events_window(request, today);
  out.start_date = window.start;
  out.end_date = window.end;
  const std::uint8_t threshold = request.economic_importance_min.value_or(2);
  const http::HttpClient client;
  auto authorise = [&](http::HttpRequest& r) {
    r.headers.push_back({"Authorization", "Bearer " + credentials.access_token});
    r.headers.push_back({"X-Quenlor-Email", credentials.email});
  };
  std::string equity_warning;
  if (!out.tickers_requested.empty()) {
    codec::JsonValue body = codec::JsonValue::object();
    body["tickers"] = out.tickers_requested;
    body["start_date"] = window.start;
    body["end_date"] = window.end;
    body["calendars"] = {"earnings", "dividends"};
    http::HttpRequest post = http::HttpRequest::post(std::string(base) + "/api/v1/equity/calendar/events",
                                                     codec::to_json_text(body), "application/json");
    authorise(post);
    out.equity_events = read_calendar<VeskoDataEquityCalendarResponse, WorkspaceEquityCalendarEvent>(client, post, "equity calendar",
                                                                                    window, equity_warning);
  }
  http::HttpRequest get = http::HttpRequest::get(std::string(base) + "/api/v1/economy/calendar");
  get.query = {{"start_date", window.start}, {"end_date", window.end}};
  authorise(get);
  std::string economic_warning;
  auto economic = read_calendar<VeskoDataEconomicCalendarResponse, WorkspaceEconomicEvent>(client, get, "economic calendar", window,
                                                                          economic_warning);
  if (!equity_warning.empty()) out.warnings.push_back(std::move(equity_warning));
  if (!economic_warning.empty()) out.warnings.push_back(std::move(economic_warning));
  for (auto& event : economic) {
    if (event.importance >= threshold) out.economic_events.push_back(std::move(event));
  }
  std::stable_sort(out.equity_events.begin(), out.equity_events.end(), [](const auto& a, const auto& b) {
    return std::tie(a.event_datetime, a.ticker, a.calendar) < std::tie(b.event_datetime, b.ticker, b.calendar);
  });
  std::stable_sort(out.economic_events.begin(), out.economic_events.end(), [](const auto& a, const auto& b) {
    if (a.event_datetime != b.event_datetime) return a.event_datetime < b.event_datetime;
    if (a.importance != b.importance) return a.importance > b.importance;
    return a.event < b.event;
  });
  return out;
}

boost::asio::awaitable<UpcomingWorkspaceEventsResponse> get_upcoming_workspace_events(
    App& app, std::shared_ptr<AppState> state, UpcomingWorkspaceEventsRequest request) {
  ActivityGuard activity(app, "server", "vesko_events");
  if (!state->auth) throw AppError("not authenticated");
  const Credentials credentials = co_await current_vesko_auth_headers(*state->auth);
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()).time_since_epoch().count();
  auto work = [request = std::move(request), credentials, today] {
    return upcoming_workspace_events(request, credentials, zir::data_service_base_url(), today);
  };
  co_return co_await app.runtime().blocking().run(std::move(work));
}

}  // namespace quenlor::app::financial
