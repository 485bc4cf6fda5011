#pragma once
// The daily data of one symbol for a date window, from the maker's data
// service, handed on as the service's body text.
//
// GET {data service}/api/v1/symbols/{symbol, percent-encoded}/daily
//     ?start_date={start}&end_date={end}     (the dates as given)
// with "User-Agent: Quenlor/1.0" and the signed-in user's "Authorization"
// and "X-Quenlor-Email". The status activity "vesko_daily" of "server"
// spans the call; "server" turns "degraded" on a transport failure or a
// status outside 2xx and "connected" after a success.
//
// Errors (AppError): the sign-in text (nothing sent, no status), "Request
// failed: {error}", "API returned error status: {code} {reason|Unknown}",
// "Failed to read response body: {error}".

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/codec/field_table.h"

namespace quenlor::app {
class App;
struct AppState;
}  // namespace quenlor::app

namespace quenlor::app::financial {

struct DailyDataRequest {
  std::string symbol;
  std::string start_date;
  std::string end_date;
  QUENLOR_RECORD(DailyDataRequest, QUENLOR_FIELD(symbol, "symbol"), QUENLOR_FIELD(start_date, "start_date"),
                 QUENLOR_FIELD(end_date, "end_date"))
};

// The request's address below `base`.
std::string daily_data_url(std::string_view base, const DailyDataRequest& request);

boost::asio::awaitable<std::string> get_vesko_daily_data(App& app, std::shared_ptr<AppState> state,
                                                         DailyDataRequest request);

}  // namespace quenlor::app::financial
