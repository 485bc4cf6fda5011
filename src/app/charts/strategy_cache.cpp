/*
 * Turns a finished backtest into a dashboard text and six dataset texts in the run caches, and
 * joins them into one JSON reply for a later reader. The writing side derives an id from script,
 * settings and tickers, returns a cached text where it can, and otherwise trims the series, builds
 * the datasets, saves a named report, records evidence and fills the caches, the dashboard last.
 * The reading side derives the id from the same kind of settings and looks up what was stored, or
 * restores a saved report. Both sides depend on equal settings giving equal ids. Slow work goes to
 * the blocking pool, and the dataset texts are written in parallel.
 */
#include "app/charts/strategy_cache.h"

#include <cmath>
#include <set>
#include <utility>

#include "app/charts/backtest_datasets.h"
#include "app/charts/payload_records.h"
#include "app/charts/run_caches.h"
#include "app/charts/strategy_dashboard.h"
#include "app/script_runs/evidence/evidence.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/runtime_identity.h"
#include "app/script_runs/strategy_script.h"
#include "app/script_runs/tool_arguments.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_lookup.h"
#include "common/codec/record.h"
#include "common/parallel/parallel.h"
#include "common/log/log.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {
namespace strategy_cache_detail {

using codec::json_member;
using codec::JsonValue;

// Entry i names the text at index i of StrategyDatasetTexts::texts. The storing and snapshot loops
// pair the two by position, so texts[1] is filed as Equity. Reordering one without the other would
// file texts under the wrong ids.
constexpr StrategyDataset kDatasets[] = {StrategyDataset::Summary,
                                         StrategyDataset::Equity,
                                         StrategyDataset::DailyPnl,
                                         StrategyDataset::DailyPnlDistribution,
                                         StrategyDataset::Metrics,
                                         StrategyDataset::Trades};
// Position of Metrics in kDatasets, and of the slot that strategy_dataset_texts fills with the
// metrics table. It selects the one text used as evidence, so it has to move with both.
constexpr std::size_t kMetricsIndex = 4;

// A value of another type counts as missing: a numeric "timeframe" gives the fallback. An empty
// string is still a string and is returned as it is.
std::string text_or(const JsonValue& object, std::string_view key, std::string_view fallback) {
  const JsonValue* v = json_member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// The bounds sit one level down, in "dateRange", and each falls back separately: a range with only
// "start" keeps it and takes the default end.
std::string range_text(const JsonValue& object, std::string_view key, std::string_view fallback) {
  const JsonValue* range = json_member(object, "dateRange");
  return range != nullptr ? text_or(*range, key, fallback) : std::string(fallback);
}

// The run settings of a request as the dashboard ids read them.
struct DashboardSettings {
  std::string provider;
  std::string timeframe;
  std::string start;
  std::string end;
  double capital = kDefaultInitialCapital;
};

// Defaults are filled in before an id is derived, so a request that leaves out the timeframe and
// one that spells out the default yield the same settings. The dates stay text here because the id
// is computed from the text; cache_dashboard parses them separately for trimming.
DashboardSettings dashboard_settings(const JsonValue& cfg) {
  DashboardSettings s;
  s.provider = text_or(cfg, "provider", kDefaultProvider);
  s.timeframe = text_or(cfg, "timeframe", kDefaultTimeframe);
  s.start = range_text(cfg, "start", kDefaultRunStart);
  s.end = range_text(cfg, "end", kDefaultRunEnd);
  s.capital = initial_capital_of(cfg);
  return s;
}

// Only AppError becomes an empty result; another exception type passes through to the caller.
std::optional<zir::UtcDateTime> run_date(std::string_view text) {
  try {
    return parse_run_date(text);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// The series' dates, or nothing when one is not an RFC 3339 date-time.
std::optional<std::vector<zir::UtcDateTime>> series_dates(const JsonValue& series) {
  const JsonValue* dates = json_member(series, "dates");
  if (dates == nullptr || !dates->is_array() || dates->empty()) return std::nullopt;
  std::vector<zir::UtcDateTime> out;
  out.reserve(dates->size());
  for (const JsonValue& d : *dates) {
    // One bad date rejects the whole series. Dates and equity values are matched by position, so
    // skipping an entry would shift every later value onto the wrong date.
    if (!d.is_string()) return std::nullopt;
    std::optional<zir::UtcDateTime> at = zir::parse_rfc3339(d.get_ref<const std::string&>());
    if (!at) return std::nullopt;
    out.push_back(*at);
  }
  return out;
}

JsonValue parsed(const std::string& text) { return JsonValue::parse(text); }

// Owns everything the job needs, so that the work on the blocking pool does not refer to the
// caller's arguments.
struct Build {
  std::string script;
  std::vector<std::string> tickers;
  std::optional<JsonValue> baseline_request;
  JsonValue request;
  JsonValue result;
  EvidenceOrigin origin;
};

// Runs on a blocking thread and consumes its argument. The steps are ordered so that the checks on
// the result and the saving of a report come before the first cache write; an early return up to
// that point leaves the caches as they were.
std::optional<std::string> cache_dashboard(App& app, Build b) {
  if (b.tickers.empty()) return std::nullopt;
  const std::shared_ptr<RunCaches> caches = app_run_caches(app);
  const std::shared_ptr<AppState> state = app.try_state<AppState>();

  // The effective request: the result's execution settings win.
  JsonValue effective = std::move(b.request);
  // This has to precede every use of the settings, since the id is derived from them. If the
  // request says leverage 2 and the result's execution_config says 1, the dashboard is filed under
  // 1. Keys absent from execution_config keep the request's value.
  if (const JsonValue* execution = json_member(b.result, "execution_config"); execution && effective.is_object()) {
    for (const std::string_view key : kExecutionKeys) {
      if (const JsonValue* v = json_member(*execution, key)) effective[std::string(key)] = *v;
    }
  }
  const DashboardSettings s = dashboard_settings(effective);
  const std::optional<zir::UtcDateTime> start = run_date(s.start);
  const std::optional<zir::UtcDateTime> end = run_date(s.end);
  // The parsed bounds are needed for trimming the series, so an unreadable one ends the work
  // before an id is even computed.
  if (!start || !end) return std::nullopt;

  // The id is made in two steps: a base from script, settings and tickers, then an extension from
  // the execution settings. The baseline shares the base and differs only through its own request,
  // so both ids can be equal.
  const std::string runtime_id =
      compute_runtime_id(b.script, s.provider, s.timeframe, s.start, s.end, s.capital, b.tickers);
  std::optional<std::string> baseline_id;
  if (b.baseline_request) baseline_id = backtest_margin_runtime_id(runtime_id, *b.baseline_request);
  const std::string id = backtest_margin_runtime_id(runtime_id, effective);

  // A cached text would skip saving the report and writing the baseline's evidence, so either one
  // forces a full build. The mere presence of "report_id" counts here, while saving further down
  // also needs it to be a string.
  const bool names_report = json_member(effective, "report_id") != nullptr;
  if (!names_report && !b.baseline_request) {
    if (std::shared_ptr<const std::string> cached = caches->dashboard(id)) return *cached;
  }

  const JsonValue* metrics = json_member(b.result, "metrics");
  if (metrics == nullptr || !metrics->is_object()) return std::nullopt;
  const JsonValue* series = json_member(b.result, "equity_curve");
  // "portfolio" stands in only when "equity_curve" is absent. A present but unreadable curve ends
  // the build instead of falling through to it.
  if (series == nullptr) series = json_member(b.result, "portfolio");
  if (series == nullptr) return std::nullopt;
  std::optional<std::vector<zir::UtcDateTime>> dates = series_dates(*series);
  if (!dates) return std::nullopt;
  std::vector<double> equity;
  if (const JsonValue* values = json_member(*series, "equity"); values != nullptr && values->is_array()) {
    // The values are fitted to the number of dates because the trimming and the dataset builders
    // walk both lists together. Without an "equity" array the curve is flat at 0.0 for each date.
    equity = normalize_numeric_series(read_numeric_series(*values), dates->size());
  } else {
    equity.assign(dates->size(), 0.0);
  }
  auto [kept_dates, kept_equity] = trim_equity_series_to_date_range(*dates, equity, *start, *end);
  if (kept_dates.empty()) return std::nullopt;

  // A missing or non-array "trades" is not a failure; the trades table is then built from an empty
  // array.
  std::string trade_rows = "[]";
  if (const JsonValue* trades = json_member(b.result, "trades"); trades != nullptr && trades->is_array()) {
    trade_rows = codec::to_json_text(*trades);
  }
  StrategyDatasetTexts datasets = strategy_dataset_texts(*metrics, kept_dates, kept_equity, trade_rows, s.timeframe,
                                                         is_intraday_timeframe(s.timeframe));
  JsonValue dashboard;
  try {
    // Kept as a JSON value rather than text because "saved_report" may still be added below.
    dashboard = dashboard_json_value(build_strategy_dashboard(id));
  } catch (const std::exception&) {
    return std::nullopt;
  }

  // A report must be saved before anything is cached or recorded as evidence. A missing or
  // unreadable scope, or a failed save, therefore ends the whole build, not just the saving.
  if (const JsonValue* report_id = json_member(effective, "report_id"); report_id && report_id->is_string()) {
    const JsonValue* scope_value = json_member(effective, "report_scope");
    if (scope_value == nullptr) return std::nullopt;
    StrategyReportScope scope;
    try {
      scope = codec::read_json_value<StrategyReportScope>(JsonValue(*scope_value));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    JsonValue saved = JsonValue::object();
    saved["id"] = *report_id;
    saved["scope"] = codec::to_json_value(scope);
    // Added before the snapshot copies the dashboard, so the stored report and the cached text
    // both carry it.
    dashboard["saved_report"] = std::move(saved);

    // Arguments recorded with the request take precedence over the request itself. The execution
    // settings are then laid over either source, so the report keeps the values the result was
    // filed under.
    const JsonValue* recorded = json_member(effective, "backtest_arguments");
    JsonValue arguments = saved_backtest_arguments(recorded != nullptr ? *recorded : effective);
    for (const std::string_view key : kExecutionKeys) {
      if (const JsonValue* v = json_member(effective, key)) {
        arguments[std::string(key)] = report_value_without_credentials(*v);
      }
    }
    StrategyReportSnapshot snapshot;
    snapshot.version = 1;
    snapshot.report_id = report_id->get<std::string>();
    snapshot.scope = scope;
    snapshot.runtime_id = id;
    snapshot.script_source = b.script;
    snapshot.arguments = std::move(arguments);
    snapshot.result = report_value_without_credentials(b.result);
    snapshot.dashboard = dashboard;
    for (std::size_t i = 0; i < datasets.texts.size(); ++i) {
      // The snapshot holds parsed copies under the same ids the cache uses, which lets a restored
      // report refill the cache directly. The texts themselves must stay intact here, as they are
      // stored later.
      snapshot.datasets.emplace(strategy_dataset_id(id, kDatasets[i]), parsed(datasets.texts[i]));
    }
    try {
      // Thrown inside the try so that a missing state takes the same path as a failed save: the
      // warning, then an empty result.
      if (!state) throw AppError("the application state is not set up");
      save_strategy_report(*state, snapshot);
    } catch (const std::exception& e) {
      log::warn("Could not preserve original strategy report", {{"error", std::string_view(e.what())}});
      return std::nullopt;
    }
  }

  std::vector<EligibilityRef> publications;
  const bool application_run = b.origin == EvidenceOrigin::ApplicationRun;
  if (application_run) {
    const EvidenceKey key = evidence_key(state.get());
    const JsonValue metrics_table = parsed(datasets.texts[kMetricsIndex]);
    persist_strategy_baseline_artifact(key, id, b.script, effective, b.tickers, metrics_table, s.start, s.end);
    // The set lists the ids already written and the vector the requests behind them. Both go to
    // canonical_evidence_publications, so a further artifact has to be added to both.
    std::set<std::string> persisted{id};
    std::vector<JsonValue> requests{effective};
    if (b.baseline_request && baseline_id) {
      persist_strategy_baseline_artifact(key, *baseline_id, b.script, *b.baseline_request, b.tickers, metrics_table,
                                         s.start, s.end);
      persisted.insert(*baseline_id);
      requests.push_back(*b.baseline_request);
    }
    publications = canonical_evidence_publications(b.script, requests, b.tickers, persisted);
    for (const EligibilityRef& publication : publications) {
      persist_baseline_artifact_for_identity(key, publication.reference, b.script, publication.identity,
                                             metrics_table);
    }
  } else {
    log::info("agent-reported backtest result is not live-eligibility evidence", {{"backtest_ref", id}});
  }

  for (const EligibilityRef& publication : publications) {
    // Copies the metrics text, so this must run before store_strategy_datasets takes the datasets
    // over by move. For an agent-reported result the list is empty and nothing is published.
    caches->put_dataset_text("ds-" + publication.reference + "-metrics", datasets.texts[kMetricsIndex], true);
  }
  store_strategy_datasets(*caches, id, std::move(datasets), application_run);

  std::string text;
  try {
    text = codec::to_json_text(dashboard);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Stored last because a later call that finds this entry returns at once without building
  // datasets; they have to be in place by then.
  caches->put_dashboard(id, text);
  return text;
}

}  // namespace strategy_cache_detail

using namespace strategy_cache_detail;

// Each task writes only its own slots of the result and reads shared inputs, so no lock is needed.
// The callbacks may run at the same time as the other tasks, so they must not change the metrics,
// dates or equity.
StrategyDatasetTexts strategy_dataset_texts(const JsonValue& metrics, const std::vector<zir::UtcDateTime>& dates,
                                            const std::vector<double>& equity,
                                            const std::function<void(std::string&)>& trade_rows,
                                            std::string_view timeframe, bool intraday,
                                            const std::function<void()>& beside) {
  StrategyDatasetTexts out;
  std::array<std::string, 6>& texts = out.texts;
  // Worked out before the tasks start, because the distribution task reads it while the others
  // run.
  const std::vector<double> changes = daily_pnl_changes(dates, equity);
  // The calling thread takes the last task: the trade rows, the longest.
  parallel::invoke(
      [&] {
        // Calling an empty std::function throws, and the parameter defaults to none.
        if (beside) beside();
      },
      [&] {
        append_summary_dataset(texts[0], metrics);
        append_metrics_table_dataset(texts[4], metrics);
      },
      [&] { append_equity_curve_dataset(texts[1], dates, equity); },
      [&] { (void)append_daily_pnl_percent_dataset(texts[2], dates, equity); },
      [&] { append_daily_pnl_distribution_dataset(texts[3], changes); },
      [&] {
        // The rows go straight into the dataset's text.
        std::string& text = texts[5];
        open_trades_table_dataset(text);
        const std::size_t rows_at = text.size();
        trade_rows(text);
        // A callback that appends nothing would leave a gap where the rows belong and break the
        // JSON. Comparing the length before and after detects this, and an empty array takes the
        // place.
        if (text.size() == rows_at) text += "[]";
        close_trades_table_dataset(text, timeframe, intraday);
      });
  return out;
}

StrategyDatasetTexts strategy_dataset_texts(const JsonValue& metrics, const std::vector<zir::UtcDateTime>& dates,
                                            const std::vector<double>& equity, std::string_view trade_rows_json,
                                            std::string_view timeframe, bool intraday) {
  // The lambda holds a view, not a copy; that is enough because the rows are appended before this
  // call returns.
  const std::function<void(std::string&)> rows = [trade_rows_json](std::string& out) { out += trade_rows_json; };
  return strategy_dataset_texts(metrics, dates, equity, rows, timeframe, intraday);
}

// With `evidence` set, only index 4, the metrics table, is flagged; the other five are stored as
// ordinary entries. The texts are moved out one by one, so the caller's argument is spent.
void store_strategy_datasets(RunCaches& caches, std::string_view id, StrategyDatasetTexts datasets, bool evidence,
                             std::chrono::nanoseconds* waited) {
  for (std::size_t i = 0; i < datasets.texts.size(); ++i) {
    caches.put_dataset_text(strategy_dataset_id(id, kDatasets[i]), std::move(datasets.texts[i]),
                            evidence && i == kMetricsIndex, waited);
  }
}

boost::asio::awaitable<std::optional<std::string>> cache_strategy_dashboard_from_backtest_request(
    std::string script, std::vector<std::string> tickers, std::optional<JsonValue> baseline_request, App& app,
    JsonValue request, JsonValue result, EvidenceOrigin origin) {
  // The lambda is mutable so that it can move the build onward, which makes it good for one call.
  // The app is held by reference and must outlive the job.
  auto call = [&app, build = Build{std::move(script), std::move(tickers), std::move(baseline_request),
                                   std::move(request), std::move(result), origin}]() mutable {
    return cache_dashboard(app, std::move(build));
  };
  co_return co_await app.runtime().blocking().run(std::move(call));
}

namespace strategy_cache_detail {

// Restores a report without running a backtest. The text returned is the bare dashboard, unlike
// the lookup by settings, which wraps it together with datasets and images.
boost::asio::awaitable<std::string> saved_report_dashboard(App& app, AppState& state, std::string report_id,
                                                           std::optional<StrategyReportScope> scope) {
  if (!scope) throw AppError("Saved report scope is required; no backtest was run");
  auto load = [&state, id = std::move(report_id), wanted = std::move(*scope)] {
    return load_strategy_report(state, id, wanted);
  };
  StrategyReportSnapshot snapshot = co_await app.runtime().blocking().run(std::move(load));
  const std::shared_ptr<RunCaches> caches = app_run_caches(app);
  // The datasets go in before the dashboard, under the ids saved with them, so a later lookup by
  // the report's runtime id finds both.
  for (auto& [id, dataset] : snapshot.datasets) caches->put_dataset(id, std::move(dataset));
  std::string text = codec::to_json_text(snapshot.dashboard);
  caches->put_dashboard(snapshot.runtime_id, text);
  co_return text;
}

}  // namespace strategy_cache_detail

boost::asio::awaitable<std::string> get_strategy_dashboard_from_cache(App& app, AppState& state,
                                                                     std::string script_source, JsonValue params,
                                                                     std::optional<std::string> report_id,
                                                                     std::optional<StrategyReportScope> report_scope) {
  if (report_id) co_return co_await saved_report_dashboard(app, state, std::move(*report_id), std::move(report_scope));

  const JsonValue cfg = data_source_config(params);
  const DashboardSettings s = dashboard_settings(cfg);
  std::vector<std::string> tickers = ticker_symbols_from_ds_cfg(cfg, std::nullopt);
  if (tickers.empty()) {
    // Capturing cfg by reference works because the coroutine waits here, keeping its frame alive
    // until the job is done. The pool is used only when the settings themselves list no tickers.
    auto resolve = [&app, &cfg] { return resolve_ticker_symbols_from_ds_cfg(app, cfg); };
    tickers = co_await app.runtime().blocking().run(std::move(resolve));
  }
  const std::string script =
      co_await resolve_strategy_script(state, std::move(script_source), cfg, EmptyScriptName::LookedUp);
  // This must come out equal to the id cache_dashboard used, or the lookup misses. That is why the
  // script is resolved to its source and the tickers are settled first.
  const std::string id = strategy_dashboard_id(script, s.provider, s.timeframe, s.start, s.end, s.capital, tickers, cfg);

  const std::shared_ptr<RunCaches> caches = app_run_caches(app);
  // The shared pointer keeps the text alive while it is read, even if the cache replaces the entry
  // meanwhile.
  const std::shared_ptr<const std::string> cached = caches->dashboard(id);
  if (!cached) throw AppError("No cached dashboard found for runtime_id");
  JsonValue dashboard;
  try {
    dashboard = JsonValue::parse(*cached);
  } catch (const std::exception& e) {
    throw AppError(std::string("invalid dashboard cache json: ") + e.what());
  }

  // The reply is put together as text so that cached datasets can be pasted in without parsing
  // them. For id x it reads
  // {"runtimeId":"x","dashboard":{...},"datasets":{"ds-x-summary":...},"images":{...}}.
  std::string out = "{\"runtimeId\":";
  codec::append_json_string(out, id);
  out += ",\"dashboard\":";
  codec::write_json_text(out, dashboard);
  out += ",\"datasets\":{";
  bool first = true;
  for (const StrategyDataset dataset : kDatasets) {
    const std::string dataset_id = strategy_dataset_id(id, dataset);
    const std::shared_ptr<const CachedDataset> entry = caches->cached_dataset(dataset_id);
    // A dataset no longer cached is left out rather than failing the reply. The comma therefore
    // depends on what was written, not on the loop position: without the summary, equity comes
    // first and gets none.
    if (!entry) continue;
    if (!first) out += ',';
    first = false;
    codec::append_json_string(out, dataset_id);
    out += ':';
    out += cached_dataset_text(*entry);
  }
  out += "},\"images\":{";
  // Images are optional; without them the object stays empty. The flag is reset because this is a
  // new object with its own commas.
  if (const std::shared_ptr<const ChartImages> images = caches->images(id)) {
    first = true;
    for (const auto& [name, image] : *images) {
      if (!first) out += ',';
      first = false;
      codec::append_json_string(out, name);
      out += ':';
      codec::append_json_string(out, image);
    }
  }
  out += "}}";
  co_return out;
}

}  // namespace quenlor::app
