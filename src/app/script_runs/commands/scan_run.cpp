/*
 * Runs a formula script as a scan and publishes the result as a stored dataset plus a dashboard
 * that refers to it by id. The inputs are read first, then the provider is built for their
 * symbols, and the scan and its JSON encoding happen together in one blocking job. Only after that
 * job succeeds are the ids derived, the dataset stored and the dashboard text returned. The chart
 * and the dataset entry share one dataset id, which is how the table finds its rows.
 */
#include "app/script_runs/commands/scan_run.h"

#include <cmath>

#include "app/charts/payload_records.h"
#include "app/charts/run_caches.h"
#include "app/charts/strategy_dashboard.h"
#include "app/script_runs/commands/run_inputs.h"
#include "app/script_runs/runtime_identity.h"
#include "app/script_runs/runtime_provider.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "common/codec/json_text_writer.h"
#include "zir/context/zir_context.h"
#include "zir/functions/library/function_library.h"
#include "zir/interpreter/interpreter.h"
#include "zir/market/data_provider.h"
#include "zir/market/utc_time.h"
#include "zir/runs/scan_run.h"

namespace quenlor::app {
namespace scan_run_detail {

using codec::JsonValue;

// The literal opens the outer object and names "data"; the writer appends the row array to the
// same string, and the last '}' closes that object. With no rows the result still holds a valid
// empty array.
std::string signals_dataset(const std::vector<zir::ScanRow>& rows) {
  std::string text = R"({"colnames":["Symbol","Trade","Date","Close"],"coltypes":[1,1,2,0],"data":)";
  codec::JsonTextWriter out(text);
  out.begin_array();
  for (const zir::ScanRow& row : rows) {
    out.begin_object();
    out.key("Symbol");
    out.string(row.symbol);
    out.key("Trade");
    out.string(row.trade);
    out.key("Date");
    out.string(zir::format_rfc3339_utc(row.date));
    out.key("Close");
    // A close the scan could not price reads as 0.
    out.float64(std::isfinite(row.close) ? row.close : 0.0);
    out.end_object();
  }
  out.end_array();
  text += '}';
  return text;
}

DashboardData scanner_dashboard(const std::string& runtime_id, const std::string& dataset_id) {
  DashboardData dashboard;
  dashboard.config.id = runtime_id;
  dashboard.config.dashboard_title = "Scanner Dashboard: " + runtime_id;
  ChartConfig chart{"scanner-" + runtime_id + "-1", "Trade Signals",
                    create_table_chart(dataset_id, {"Symbol", "Trade", "Date", "Close"})};
  // The chart is placed before it is moved into chart_data, as it must not be read afterwards.
  place_chart(dashboard.config.position_data, chart, 1, 1, 12, 12);
  dashboard.chart_data.push_back(std::move(chart));
  dashboard.dataset_data.push_back(DatasetConfig{dataset_id, "signals", {}});
  return dashboard;
}

}  // namespace scan_run_detail

using namespace scan_run_detail;

// script and params are taken by value, so cfg, if it refers into params, stays valid across each
// co_await.
boost::asio::awaitable<std::string> run_zir_scan(App& app, AppState& state, std::string script, JsonValue params,
                                                 RunProviderBuilder provider_builder) {
  zir::install_function_library();
  const JsonValue& cfg = data_source_config(params);
  RunInputs in = co_await read_run_inputs(app, cfg);
  std::shared_ptr<zir::DataProvider> provider;
  // An empty std::function selects the application's own builder; calling it would throw
  // std::bad_function_call.
  if (provider_builder) {
    provider = co_await provider_builder(state, in.provider, in.symbols, std::string("runtime_scan"));
  } else {
    provider = co_await build_runtime_data_provider(state, in.provider, in.symbols, std::string("runtime_scan"));
  }

  zir::ItemRunSettings settings;
  // Copied, not moved: script, like the symbols in in, is needed again for the runtime id after
  // the scan.
  settings.source = script;
  settings.tickers = in.tickers;
  settings.bar_size = in.bar_size;
  settings.start = in.start.at;
  settings.end = in.end.at;
  settings.max_workers = kScanWorkers;
  auto scan = [provider = std::move(provider), settings = std::move(settings)]() mutable {
    // The provider is moved out of the closure, hence the mutable lambda, which can therefore do
    // its work only once.
    zir::ZirInterpreter interpreter{zir::ZirContext(std::move(provider))};
    zir::Outcome<std::vector<zir::ScanRow>> rows = zir::run_scan(interpreter, settings);
    // Throwing here leaves the coroutine before put_dataset_text, so an earlier dataset under the
    // same id stays as it was.
    if (!rows) throw AppError(rows.error().text());
    return signals_dataset(rows.value());
  };
  std::string dataset = co_await app.runtime().blocking().run(std::move(scan));

  // The id takes the dates as given text, not the parsed times, so two spellings of one date can
  // name two runs.
  const std::string runtime_id = compute_runtime_id(script, in.provider, in.timeframe, in.start.text, in.end.text,
                                                    in.initial_capital, in.symbols);
  const std::string dataset_id = "ds-" + runtime_id + "-signals";
  // Stored before the answer is returned, so the dataset is already there when the receiver asks
  // for it by id.
  app_run_caches(app)->put_dataset_text(dataset_id, std::move(dataset));
  co_return dashboard_json_text(scanner_dashboard(runtime_id, dataset_id));
}

}  // namespace quenlor::app
