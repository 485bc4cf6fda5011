#pragma once
// The workbench tabs an agent's visualisation and comparison tools open:
// "add_workbench_tab" calls {"component","id","name","config"}, each tab
// recorded in the conversation's context (track_tab) so that later tab tools
// find it. Tab ids are a prefix and a random version-4 UUID.
//
// visualize_results / open_chart / show_dashboard, by the newest run's type
// and the view (desired_view, payload_helpers.h):
//   Scan, Explore, Analyze + "chart"   "grafyn" run chart ("zq-chart-"; an
//                                      analysis chart with its render-ready payload)
//   Scan, Explore, Analyze + other     "zir-analysis" results dashboard
//                                      ("zq-scan-", "zq-explore-", "zq-analyze-")
//   Backtest + "portfolio"             "portfolio-chart" ("zq-portfolio-")
//   Backtest + "dashboard"             "zir-analysis" report dashboard
//                                      ("zq-dashboard-"), the run's result saved
//                                      as its historical report first
//   Backtest + other                   "grafyn" run chart
// compare_charts: one "zq-compare-" tab per symbol of params "symbols" (else
// of the context), a chart, dashboard or portfolio by its "view_type".
//
// Errors (the handler's text; nothing appended or recorded then):
//   "No symbol available for chart. Provide `symbol` or run an ZIR command with tickers." (backtest)
//   "No symbol available for chart. Provide `symbol` or mention tickers." (other runs)
//   "The latest ZIR Analyze run has no render-ready chart payload. Rerun zir_analyze before opening the chart."
//   "The requested execution is not the available backtest result. Refusing to relabel a different
//    execution as this historical report."
//   "The original backtest result could not be saved. No replacement backtest was run; keep the
//    original tool result for recovery."
//   "No symbols to compare. Provide symbols[] or mention tickers first."

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/workspace/ui_actions/enrichment.h"

namespace quenlor::app::ui_actions {

// Each gives the failure's text, or nothing when its calls were appended.
boost::asio::awaitable<std::optional<std::string>> visualize_results(EnrichmentContext& enrichment,
                                                                     App& app,
                                                                     const ReportDashboardSaver& save_report);
std::optional<std::string> compare_charts(EnrichmentContext& enrichment);

}  // namespace quenlor::app::ui_actions
