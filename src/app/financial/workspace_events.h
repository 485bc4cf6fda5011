#pragma once
// Upcoming events for the workspace home: the equity calendar (earnings
// and dividends) of the view's tickers and the economic release calendar,
// from the maker's data service, for a window of at most 32 calendar days.
//
// Window: start_date (else today, UTC) moved off a weekend (Saturday +2,
// Sunday +1); end_date moved by the same shift, else start + 6 days.
// Tickers are trimmed, upper-cased (Unicode), deduplicated and sorted; an
// empty list asks no equity calendar. Economic events below the importance
// threshold (default 2) are dropped. Both lists are sorted stably: equity
// by event_datetime, ticker, calendar; economic by event_datetime,
// importance (higher first), event.
//
// The command fails (AppError) only before a calendar is asked: the
// sign-in text, "Invalid date '{value}': {reason}", "end_date must be on or
// after start_date", "date range cannot exceed 32 calendar days". A failed
// calendar is a warning and an empty list (texts in workspace_events.cpp).
// The status activity "vesko_events" of "server" spans the call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/financial/providers.h"
#include "common/codec/field_table.h"
#include "common/http/http_client.h"

namespace quenlor::app {
class App;
struct AppState;
}  // namespace quenlor::app

namespace quenlor::app::financial {

struct UpcomingWorkspaceEventsRequest {
  std::vector<std::string> tickers;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::uint8_t> economic_importance_min;
  QUENLOR_RECORD(UpcomingWorkspaceEventsRequest, QUENLOR_FIELD(tickers, "tickers"),
                 QUENLOR_FIELD(start_date, "start_date"), QUENLOR_FIELD(end_date, "end_date"),
                 QUENLOR_FIELD(economic_importance_min, "economic_importance_min"))
};

struct WorkspaceEquityCalendarEvent {
  std::string calendar;
  std::string ticker;
  std::string company;
  std::string date;
  std::string event_datetime;
  std::optional<double> market_cap, ordinary_dividend, special_dividend, dividend_yield, eps_estimate, eps_actual,
      eps_surprise, sales_estimate, sales_actual, sales_surprise, one_day_price_reaction;
  QUENLOR_RECORD(WorkspaceEquityCalendarEvent, QUENLOR_FIELD(calendar, "calendar"), QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(company, "company"), QUENLOR_FIELD(date, "date"),
                 QUENLOR_FIELD(event_datetime, "event_datetime"), QUENLOR_FIELD(market_cap, "market_cap"),
                 QUENLOR_FIELD(ordinary_dividend, "ordinary_dividend"),
                 QUENLOR_FIELD(special_dividend, "special_dividend"), QUENLOR_FIELD(dividend_yield, "dividend_yield"),
                 QUENLOR_FIELD(eps_estimate, "eps_estimate"), QUENLOR_FIELD(eps_actual, "eps_actual"),
                 QUENLOR_FIELD(eps_surprise, "eps_surprise"), QUENLOR_FIELD(sales_estimate, "sales_estimate"),
                 QUENLOR_FIELD(sales_actual, "sales_actual"), QUENLOR_FIELD(sales_surprise, "sales_surprise"),
                 QUENLOR_FIELD(one_day_price_reaction, "one_day_price_reaction"))
};

struct WorkspaceEconomicEvent {
  std::string ticker;
  std::string event;
  std::string category;
  std::string date;
  std::string event_datetime;
  std::optional<std::string> reference, reference_date, actual, previous, forecast, teforecast;
  std::uint8_t importance = 0;
  std::int8_t is_higher_positive = 0;
  bool all_day = false;
  QUENLOR_RECORD(WorkspaceEconomicEvent, QUENLOR_FIELD(ticker, "ticker"), QUENLOR_FIELD(event, "event"),
                 QUENLOR_FIELD(category, "category"), QUENLOR_FIELD(date, "date"),
                 QUENLOR_FIELD(event_datetime, "event_datetime"), QUENLOR_FIELD(reference, "reference"),
                 QUENLOR_FIELD(reference_date, "reference_date"), QUENLOR_FIELD(actual, "actual"),
                 QUENLOR_FIELD(previous, "previous"), QUENLOR_FIELD(forecast, "forecast"),
                 QUENLOR_FIELD(teforecast, "teforecast"), QUENLOR_FIELD(importance, "importance"),
                 QUENLOR_FIELD(is_higher_positive, "is_higher_positive"), QUENLOR_FIELD(all_day, "all_day"))
};

struct UpcomingWorkspaceEventsResponse {
  std::string start_date;
  std::string end_date;
  std::vector<std::string> tickers_requested;
  std::vector<WorkspaceEquityCalendarEvent> equity_events;
  std::vector<WorkspaceEconomicEvent> economic_events;
  std::vector<std::string> warnings;
  QUENLOR_RECORD(UpcomingWorkspaceEventsResponse, QUENLOR_FIELD(start_date, "start_date"),
                 QUENLOR_FIELD(end_date, "end_date"), QUENLOR_FIELD(tickers_requested, "tickers_requested"),
                 QUENLOR_FIELD(equity_events, "equity_events"), QUENLOR_FIELD(economic_events, "economic_events"),
                 QUENLOR_FIELD(warnings, "warnings"))
};

struct VeskoDataApiError {
  std::string code;
  std::string message;
  std::optional<std::string> details;
  QUENLOR_RECORD(VeskoDataApiError, QUENLOR_FIELD(code, "code"), QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(details, "details"))
};

std::vector<std::string> normalize_event_tickers(const std::vector<std::string>& tickers);

struct EventWindow {
  std::string start;  // YYYY-MM-DD
  std::string end;
};
// `today`: days since 1970-01-01 (UTC). Throws AppError (see above).
EventWindow upcoming_events_window(const UpcomingWorkspaceEventsRequest& request, std::int64_t today);

std::string format_calendar_api_error(std::string_view label, std::string_view start, std::string_view end,
                                      const std::optional<VeskoDataApiError>& error);
std::string format_calendar_http_error(std::string_view label, int status, std::string_view start,
                                       std::string_view end, std::string_view body);

// The whole operation over `base` with the pair; blocking.
UpcomingWorkspaceEventsResponse upcoming_workspace_events(const UpcomingWorkspaceEventsRequest& request,
                                                          const Credentials& credentials, std::string_view base,
                                                          std::int64_t today);

boost::asio::awaitable<UpcomingWorkspaceEventsResponse> get_upcoming_workspace_events(
    App& app, std::shared_ptr<AppState> state, UpcomingWorkspaceEventsRequest request);

}  // namespace quenlor::app::financial
