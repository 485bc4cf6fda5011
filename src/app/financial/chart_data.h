#pragma once
// The financial chart data: one instrument's chart from the first data
// source that serves it (the data service, the TWS bridge or the Futu
// bridge), with the view's overlays and the user's script, as payload text
// (chart_payload.h) followed by "provider", "timezone" and "contract".
//
// Before any attempt, in this order, a failure ends the call with its text:
// "Invalid indicators object" (not an object and no custom script), an
// indicator instance or the script library, the bar size, "Invalid date
// format '{text}': {reason}", "Missing symbol", the provider list
// (provider_attempts.h). Then each source in turn: its provider, its
// ticker (chart_resolution.h), the overlays' parameters and the run; a
// failure is collected as "{Choice}: {error}" and the next source tried;
// none serving gives "No provider could serve the request. Errors: " + the
// collected texts joined by " | ". Payload errors after a good run end the
// call without a fallback.
//
// The operation itself (financial_chart_data) is synchronous over a
// ChartSources, the application's slots seen through functions; it blocks
// while the bars are read and the script runs. get_financial_chart_data is
// the command's body: the sources of the application state, the status
// activity "chart_data" and the work on the blocking pool.
//
// Errors: AppError with the texts above.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/financial/chart_payload.h"
#include "app/financial/providers.h"
#include "common/codec/field_table.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/utc_time.h"

namespace zir {
class DataProvider;
class Scripts;
}  // namespace zir

namespace quenlor::app {
class App;
struct AppState;
}  // namespace quenlor::app

namespace quenlor::app::financial {

struct GrafynRequest {
  std::optional<std::string> provider;
  std::optional<std::string> symbol;
  std::optional<codec::JsonValue> contract;
  std::string bar_size;
  std::optional<bool> use_rth;
  std::optional<bool> overnight;
  std::string series;
  codec::JsonValue indicators;
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::string> custom_zir_script;

  QUENLOR_RECORD(GrafynRequest, QUENLOR_FIELD(provider, "provider"), QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(contract, "contract"), QUENLOR_FIELD(bar_size, "barSize"),
                 QUENLOR_FIELD(use_rth, "useRTH"), QUENLOR_FIELD(overnight, "overnight"),
                 QUENLOR_FIELD(series, "series"), QUENLOR_FIELD(indicators, "indicators"),
                 QUENLOR_FIELD(start, "start"), QUENLOR_FIELD(end, "end"),
                 QUENLOR_FIELD(custom_zir_script, "custom_zir_script"))
};

struct DateRange {
  std::string start;
  std::string end;
  QUENLOR_RECORD(DateRange, QUENLOR_FIELD(start, "start"), QUENLOR_FIELD(end, "end"))
};

// What the chart needs of the application, one function per slot. Each
// provider function answers the slot's provider (null when empty).
struct ChartSources {
  // Runs the assembly with the library held; false without a library.
  std::function<bool(const std::function<void(const zir::Scripts&)>&)> with_scripts;
  std::function<std::shared_ptr<zir::DataProvider>()> tws;
  std::function<bool()> tws_connected;
  std::function<std::shared_ptr<zir::DataProvider>()> futu;
  // The signed-in pair, none when it cannot be had.
  std::function<std::optional<Credentials>()> credentials;
  // The data service's provider over the cache folder; throws its text.
  std::function<std::shared_ptr<zir::DataProvider>(const std::filesystem::path&)> vesko;
  // The base of ".quenlor/zir_data" (the home, else the working folder);
  // none: the data service cannot be tried.
  std::optional<std::filesystem::path> cache_base;
  std::filesystem::path index_file;  // empty: the application's
  std::function<zir::UtcDateTime()> now;
};

// The user's home, else the current working directory.
std::optional<std::filesystem::path> home_or_working_directory();

std::string financial_chart_data(const GrafynRequest& request, const ChartSources& sources);

// The application's side, for a blocking thread (each waits on the
// runtime for the slot's lock, held only for the look).
bool with_script_library(App& app, AppState& state, const std::function<void(const zir::Scripts&)>& body);
std::shared_ptr<zir::DataProvider> tws_slot_provider(App& app, AppState& state);
std::shared_ptr<zir::DataProvider> futu_slot_provider(App& app, AppState& state);
ChartSources application_chart_sources(App& app, const std::shared_ptr<AppState>& state);

boost::asio::awaitable<std::string> get_financial_chart_data(App& app, std::shared_ptr<AppState> state,
                                                             GrafynRequest request);

// "%Y-%m-%d" or RFC 3339; "Invalid date format '{text}': {reason}".
zir::UtcDateTime parse_date_string(std::string_view text);

// The intraday window: the later of the earlier instant and the later one
// minus the bar size's longest span, to the later instant.
std::pair<zir::UtcDateTime, zir::UtcDateTime> clamp_intraday_date_range(zir::BarSize bar_size, zir::UtcDateTime a,
                                                                        zir::UtcDateTime b);

}  // namespace quenlor::app::financial
