#pragma once
// Strategy dashboards kept in the run caches: made from a finished
// backtest's request and result, and found again without a backtest.
//
// cache_strategy_dashboard_from_backtest_request (script, tickers, baseline
// request, app, request, result, origin): the dashboard's compact JSON text,
// keyed by its dashboard id (the runtime id extended by the effective
// request: the request with the result's "execution_config" laid over its
// "futures_margin_config", "capital_currency", "commission_per_contract",
// "leverage", "margin_rate", "long_maintenance_margin",
// "short_maintenance_margin"). A dashboard already cached answers at once
// unless the request names a "report_id" or a baseline request is given.
// Otherwise the six datasets are built from "metrics" (an object),
// "equity_curve" (else "portfolio"): "dates" (RFC 3339 date-times, at
// least one inside the range) and "equity" (numbers or numeric texts,
// fitted to the dates), and "trades"; a text "report_id" with a readable
// "report_scope" is saved as a strategy report first (its dashboard then
// carries "saved_report" {"id","scope"}); then the evidence, the datasets,
// the text. Nothing, and no error text, for every failure; the only trace
// is the warning "Could not preserve original strategy report" (error),
// after which neither cache changes.
//
// Evidence. Only a backtest the application ran itself with exactly the
// arguments it records (EvidenceOrigin::ApplicationRun) writes baseline
// evidence and the "ds-{ref}-metrics" publications, and only its metrics
// table is stored as evidence (RunCaches); a result an agent reported
// (AgentReported) is cached, saved and answered alike but never evidence:
// info "agent-reported backtest result is not live-eligibility evidence"
// (backtest_ref).
//
// get_strategy_dashboard_from_cache (app, state, script source, params,
// report id, report scope): with a report id, the saved report restored
// into the caches and its dashboard's text; otherwise
// {"runtimeId","dashboard","datasets","images"} of the dashboard a run of
// the same script and settings cached. Texts (AppError):
//   "Saved report scope is required; no backtest was run"
//   the report store's texts, the ticker resolution's texts
//   "ZIR scripts not initialized", "ZIR script not found: {path}"
//   "No cached dashboard found for runtime_id"
//   "invalid dashboard cache json: {parser}"
//
// Backtest results are read, datasets built and reports saved on the
// blocking pool; no lock is held across them. This header brings in
// Boost.Asio.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/dashboard_store/strategy_reports.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

class App;
class RunCaches;
struct AppState;

enum class EvidenceOrigin : std::uint8_t { ApplicationRun, AgentReported };

// The six datasets of a strategy dashboard as compact JSON texts, in the
// order of StrategyDataset (summary, equity, daily P&L, distribution,
// metrics table, trades table).
struct StrategyDatasetTexts {
  std::array<std::string, 6> texts;
};

// From a backtest's metrics object, its trimmed series and its trade rows
// (the JSON text of an array, or what appends it to its argument). The six
// are written side by side on the engine's parallel pool; the trade rows
// run with them, and `beside`, when given, as one more task among them
// (the tasks of one parallel call wake the pool's threads once).
StrategyDatasetTexts strategy_dataset_texts(const codec::JsonValue& metrics,
                                            const std::vector<zir::UtcDateTime>& dates,
                                            const std::vector<double>& equity, std::string_view trade_rows_json,
                                            std::string_view timeframe, bool intraday);
StrategyDatasetTexts strategy_dataset_texts(const codec::JsonValue& metrics,
                                            const std::vector<zir::UtcDateTime>& dates,
                                            const std::vector<double>& equity,
                                            const std::function<void(std::string&)>& trade_rows,
                                            std::string_view timeframe, bool intraday,
                                            const std::function<void()>& beside = nullptr);

// Stores them under "ds-" + id + each suffix, replacing; the metrics table
// as evidence when `evidence`.
// `waited`, when given, receives the time spent waiting for the lock.
void store_strategy_datasets(RunCaches& caches, std::string_view id, StrategyDatasetTexts datasets, bool evidence,
                             std::chrono::nanoseconds* waited = nullptr);

boost::asio::awaitable<std::optional<std::string>> cache_strategy_dashboard_from_backtest_request(
    std::string script, std::vector<std::string> tickers, std::optional<codec::JsonValue> baseline_request, App& app,
    codec::JsonValue request, codec::JsonValue result, EvidenceOrigin origin);

boost::asio::awaitable<std::string> get_strategy_dashboard_from_cache(App& app, AppState& state,
                                                                     std::string script_source,
                                                                     codec::JsonValue params,
                                                                     std::optional<std::string> report_id,
                                                                     std::optional<StrategyReportScope> report_scope);

}  // namespace quenlor::app
