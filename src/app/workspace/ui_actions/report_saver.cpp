#include "app/charts/strategy_cache.h"
#include "app/workspace/ui_actions/enrichment.h"

namespace quenlor::app::ui_actions {

namespace {

// The saving as the application does it (a named type: g++ 12 mishandles
// lambdas kept in a coroutine's frame).
struct SaveAgentReport {
  boost::asio::awaitable<std::optional<std::string>> operator()(ReportDashboardRequest request) const {
    // An agent's result stands for a run the application did not make: it is
    // cached and saved as the report asked for, and never evidence.
    std::optional<JsonValue> no_baseline;
    co_return co_await cache_strategy_dashboard_from_backtest_request(
        std::move(request.script_source), std::move(request.tickers), std::move(no_baseline), *request.app,
        std::move(request.data_source), std::move(request.payload), EvidenceOrigin::AgentReported);
  }
};

}  // namespace

ReportDashboardSaver agent_report_dashboard_saver() { return SaveAgentReport{}; }

}  // namespace quenlor::app::ui_actions
