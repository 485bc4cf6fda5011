/*
 * Builds the workbench tabs that show a run's results: charts, dashboards, portfolio views and one
 * tab per symbol for a comparison. The two entry points pick a view, a builder assembles its JSON
 * config from the enrichment context, and open_tab queues the call and records the tab in the
 * agent's context. Failures come back as a text, and an empty optional means success. Checks that
 * can fail come before open_tab, so a refused request leaves neither a queued call nor a recorded
 * tab. Only the backtest dashboard suspends, while its report is being saved.
 */
#include "app/workspace/ui_actions/tab_payloads.h"

#include "app/workspace/ui_actions/payload_helpers.h"
#include "common/codec/json_value_codec.h"
#include "common/unicode_case.h"
#include "common/uuid.h"

namespace quenlor::app::ui_actions {

namespace {

namespace asio = boost::asio;

constexpr const char* kNoBacktestSymbol =
    "No symbol available for chart. Provide `symbol` or run an ZIR command with tickers.";
constexpr const char* kNoSymbol = "No symbol available for chart. Provide `symbol` or mention tickers.";
constexpr const char* kNoAnalysisPayload =
    "The latest ZIR Analyze run has no render-ready chart payload. Rerun zir_analyze before opening the chart.";
constexpr const char* kRelabelRefused =
    "The requested execution is not the available backtest result. Refusing to relabel a different execution as "
    "this historical report.";
constexpr const char* kReportNotSaved =
    "The original backtest result could not be saved. No replacement backtest was run; keep the original tool "
    "result for recovery.";
constexpr const char* kNoSymbolsToCompare = "No symbols to compare. Provide symbols[] or mention tickers first.";

// The fresh UUID keeps ids distinct, so opening the same view twice gives two tabs.
std::string tab_id(std::string_view prefix) { return std::string(prefix) + new_uuid_v4(); }

// The pointer refers into the given value and holds only while that value lives and the member is
// not erased. Null stands both for a missing key and for a value that is not an object.
const JsonValue* member(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> text_of(const JsonValue& value, std::string_view key) {
  const JsonValue* found = member(value, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Session and version carry the same execution id, and the version number is fixed at 1, so a run
// is presented as a session with a single version.
JsonValue session_block(const EnrichmentContext& e) {
  JsonValue session = JsonValue::object();
  session["sessionId"] = e.execution_id;
  session["versionId"] = e.execution_id;
  session["versionNumber"] = 1;
  session["zirScript"] = e.run.script_source;
  return session;
}

JsonValue date_range(std::string start, std::string end) {
  JsonValue range = JsonValue::object();
  range["start"] = std::move(start);
  range["end"] = std::move(end);
  return range;
}

void place(JsonValue& config, const EnrichmentContext& e) {
  config["workspace"] = e.context.workspace_id();
  config["project"] = e.context.project_id();
}

// Queues the call and records the tab under the same id, which is why the id is copied into the
// parameters first and moved only into track_tab. The name shown and the name recorded are
// separate, as a custom title may be shown while the context keeps a fixed name.
void open_tab(EnrichmentContext& e, std::string component, std::string id, std::string name, JsonValue config,
              UiTabKind kind, std::string recorded_name) {
  JsonValue parameters = JsonValue::object();
  parameters["component"] = std::move(component);
  parameters["id"] = id;
  parameters["name"] = std::move(name);
  parameters["config"] = std::move(config);
  e.calls.push_back({"add_workbench_tab", std::move(parameters)});
  e.context.track_tab(std::move(id), kind, std::move(recorded_name));
}

JsonValue results_dashboard_config(const EnrichmentContext& e, std::string selected_type, const std::string& name,
                                   const JsonValue& data_source) {
  JsonValue config = JsonValue::object();
  config["selectedType"] = std::move(selected_type);
  config["selectedId"] = e.execution_id;
  config["selectedTitle"] = name;
  config["scriptSource"] = e.run.script_source;
  config["dataSourceConfig"] = data_source;
  place(config, e);
  return config;
}

JsonValue portfolio_config(const EnrichmentContext& e, const JsonValue& data_source) {
  JsonValue config = JsonValue::object();
  config["zirSession"] = session_block(e);
  config["dataSourceConfig"] = data_source;
  place(config, e);
  return config;
}

std::optional<std::string> run_chart(EnrichmentContext& e) {
  const std::optional<std::string> symbol = extract_symbol(e.params, e.run.arguments, e.context);
  if (!symbol) return std::string(e.run_type == ZirRunType::Backtest ? kNoBacktestSymbol : kNoSymbol);
  const DateRange dates = extract_date_range(e.params, e.run.arguments);
  // Without a text timeframe the run counts as daily and gives "1 day"; a timeframe of "4h" gives
  // "4 hours".
  const std::string bar_size = timeframe_to_bar_size(text_of(e.run.arguments, "timeframe").value_or("daily"));
  std::optional<JsonValue> analysis;
  // An Analyze run is drawn from its own payload, so one without data or plots is refused here,
  // before any tab is opened.
  if (e.run_type == ZirRunType::Analyze) {
    analysis = analyze_chart_payload(e.run);
    if (!analysis) return std::string(kNoAnalysisPayload);
  }
  std::string id = tab_id("zq-chart-");
  // Only the tab's name is upper-cased: symbol "aapl" gives "AAPL Chart", while the contract below
  // keeps "aapl".
  std::string name = e.title ? *e.title : unicode_upper(*symbol) + " Chart";
  JsonValue config = JsonValue::object();
  // The config carries either the session with the script or, for an Analyze run, the finished
  // payload, never both.
  if (!analysis) config["zirSession"] = session_block(e);
  config["contract"] = *symbol;
  config["provider"] = e.provider;
  config["dataSourceConfig"] = e.data_source;
  config["barSize"] = bar_size;
  config["seriesType"] = 0;
  config["dateRange"] = date_range(dates.start, dates.end);
  config["indicators"] = JsonValue::object();
  place(config, e);
  if (analysis) config["analysisPayload"] = std::move(*analysis);
  // Copied beforehand because name is moved in the call below, and the order in which arguments
  // are evaluated is not fixed.
  std::string recorded = name;
  open_tab(e, "grafyn", std::move(id), std::move(name), std::move(config), UiTabKind::Chart, std::move(recorded));
  return std::nullopt;
}

void results_dashboard(EnrichmentContext& e) {
  std::string_view prefix;
  std::string_view fixed_name;
  std::string selected_type;
  switch (e.run_type) {
    case ZirRunType::Scan:
      prefix = "zq-scan-";
      fixed_name = "Scanner Results";
      selected_type = e.dashboard_type.value_or("scanner");
      break;
    case ZirRunType::Explore:
      prefix = "zq-explore-";
      fixed_name = "Explorer Results";
      selected_type = e.dashboard_type.value_or("explorer");
      break;
    // Reached for Analyze, as visualize_results sends backtests elsewhere. A requested dashboard
    // type is ignored here, unlike for scans and explorations.
    default:
      prefix = "zq-analyze-";
      fixed_name = "Analysis";
      selected_type = "strategy";
      break;
  }
  const std::string name = e.title.value_or(std::string(fixed_name));
  JsonValue config = results_dashboard_config(e, std::move(selected_type), name, e.data_source);
  // The tab shows the requested title, but the context records the fixed name, so a scan titled
  // "Morning gaps" is still recorded as "Scanner Results".
  open_tab(e, "zir-analysis", tab_id(prefix), name, std::move(config), UiTabKind::Dashboard, std::string(fixed_name));
}

void portfolio_tab(EnrichmentContext& e) {
  JsonValue config = portfolio_config(e, e.data_source);
  open_tab(e, "portfolio-chart", tab_id("zq-portfolio-"), e.title.value_or("Portfolio"), std::move(config),
           UiTabKind::Portfolio, "Portfolio");
}

// Saves the run's existing result as a report, then opens a dashboard on the saved data; nothing
// is executed again. Being a coroutine that holds references, it needs the context, the app and
// the saver to outlive the await.
asio::awaitable<std::optional<std::string>> report_dashboard(EnrichmentContext& e, App& app,
                                                             const ReportDashboardSaver& save_report) {
  // The report may only carry the id of the run that produced the result. Any other execution id
  // is refused before anything is saved.
  if (e.execution_id != e.run.call_id) co_return std::string(kRelabelRefused);
  // The report's place goes into this call's copy only.
  JsonValue data_source = e.data_source;
  data_source["report_id"] = e.execution_id;
  JsonValue scope = JsonValue::object();
  scope["workspace"] = e.context.workspace_id();
  scope["project"] = e.context.project_id();
  data_source["report_scope"] = std::move(scope);
  if (!e.run.result) co_return std::string(kReportNotSaved);
  ReportDashboardRequest request;
  request.app = &app;
  request.script_source = e.run.script_source;
  request.tickers = ticker_symbols_for_cache(data_source, e.run);
  // Copied, not moved, because the same data source, with its report id and scope, goes into the
  // tab's config after the save.
  request.data_source = data_source;
  request.payload = result_payload(*e.run.result);
  const std::optional<std::string> saved = co_await save_report(std::move(request));
  if (!saved) co_return std::string(kReportNotSaved);
  JsonValue dashboard;
  // The saver returns JSON as text. Text that does not parse is answered like a failed save, and
  // no tab is opened.
  try {
    dashboard = codec::read_json_text<JsonValue>(*saved);
  } catch (const codec::CodecError&) {
    co_return std::string(kReportNotSaved);
  }
  const std::string name = e.title.value_or("Strategy Dashboard");
  JsonValue config = JsonValue::object();
  config["selectedType"] = "strategy";
  config["historicalReportId"] = e.execution_id;
  config["selectedId"] = e.execution_id;
  config["selectedTitle"] = name;
  config["scriptSource"] = e.run.script_source;
  config["dataSourceConfig"] = std::move(data_source);
  config["cachedDashboardData"] = std::move(dashboard);
  place(config, e);
  open_tab(e, "zir-analysis", tab_id("zq-dashboard-"), name, std::move(config), UiTabKind::Dashboard,
           "Strategy Dashboard");
  co_return std::nullopt;
}

}  // namespace

// Routes by run type first, then by view. For a run that is not a backtest, every view other than
// "chart" gives the results dashboard, "portfolio" included. For a backtest, an unknown view such
// as "table" falls through to the chart. Only the backtest dashboard uses the app and the saver.
asio::awaitable<std::optional<std::string>> visualize_results(EnrichmentContext& e, App& app,
                                                              const ReportDashboardSaver& save_report) {
  const std::string view = desired_view(e.tool_name, e.params);
  if (e.run_type != ZirRunType::Backtest) {
    if (view == "chart") co_return run_chart(e);
    results_dashboard(e);
    co_return std::nullopt;
  }
  if (view == "portfolio") {
    portfolio_tab(e);
    co_return std::nullopt;
  }
  if (view == "dashboard") co_return co_await report_dashboard(e, app, save_report);
  co_return run_chart(e);
}

std::optional<std::string> compare_charts(EnrichmentContext& e) {
  std::vector<std::string> symbols;
  if (const JsonValue* given = member(e.params, "symbols")) symbols = normalized_symbol_list(*given);
  // The context's symbols step in when the parameter is absent or leaves no usable symbol, for
  // example when it holds only blanks.
  if (symbols.empty()) symbols.assign(e.context.symbols().begin(), e.context.symbols().end());
  if (symbols.empty()) return std::string(kNoSymbolsToCompare);
  const std::string view = text_of(e.params, "view_type").value_or("chart");
  // Repeats are kept, so "AAPL" and "$AAPL" in the request both become "AAPL" and open two tabs
  // with different ids.
  for (const std::string& symbol : symbols) {
    // Each symbol gets its own copy, so narrowing it to one ticker leaves the shared data source
    // as it was for the next symbol.
    JsonValue data_source = e.data_source;
    data_source["tickers"] = JsonValue::array({symbol});
    // Without this the copy would still name the whole watchlist beside its single ticker.
    data_source.erase("watchlistId");
    std::string id = tab_id("zq-compare-");
    std::string name = symbol + " " + view;
    if (view == "portfolio") {
      JsonValue config = portfolio_config(e, data_source);
      std::string recorded = name;
      open_tab(e, "portfolio-chart", std::move(id), std::move(name), std::move(config), UiTabKind::Portfolio,
               std::move(recorded));
      continue;
    }
    // Results are not saved here as they are for a single backtest dashboard; the config carries
    // only the script, the execution id and the narrowed data source.
    if (view == "dashboard") {
      JsonValue config = results_dashboard_config(e, "strategy", name, data_source);
      std::string recorded = name;
      open_tab(e, "zir-analysis", std::move(id), std::move(name), std::move(config), UiTabKind::Dashboard,
               std::move(recorded));
      continue;
    }
    // The dates come from the data source rather than from the parameters or the run's arguments.
    // Start and end fall back separately, so a range with only a start keeps it and ends at
    // "2024-12-31".
    const JsonValue* range = member(data_source, "dateRange");
    const std::string start = range ? text_of(*range, "start").value_or("2000-01-01") : "2000-01-01";
    const std::string end = range ? text_of(*range, "end").value_or("2024-12-31") : "2024-12-31";
    JsonValue config = JsonValue::object();
    config["zirSession"] = session_block(e);
    config["contract"] = symbol;
    // The data source holds a short code, which is turned into a bar size: "15mn" gives "15 mins",
    // and a missing one counts as "1d" and gives "1 day".
    config["barSize"] = timeframe_to_bar_size(text_of(data_source, "timeframe").value_or("1d"));
    config["seriesType"] = 0;
    config["dateRange"] = date_range(start, end);
    config["indicators"] = JsonValue::array();
    place(config, e);
    std::string recorded = name;
    open_tab(e, "grafyn", std::move(id), std::move(name), std::move(config), UiTabKind::Chart, std::move(recorded));
  }
  return std::nullopt;
}

}  // namespace quenlor::app::ui_actions
