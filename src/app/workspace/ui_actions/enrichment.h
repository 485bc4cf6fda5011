#pragma once
// UI action enrichment: one UI tool call of an agent ("visualize_results",
// "open_chart", "show_dashboard", "compare_charts", "focus_tab",
// "arrange_layout") turned into the interface calls the web view executes,
// "add_workbench_tab" (tab_payloads.h) and "select_workbench_tab"
// {"tabId"}, filled in from the conversation's working context: its newest
// formula run, its symbols and the tabs opened for it.
//
//   enrich_ui_action {"toolName", "params", "conversationId"?} -> {"calls": [...]}
//   get_ui_action_availability {"conversationId"?}
//     -> {"hasZirContext","hasSuggestedActions","zirRunType","suggestedActions"}
//
// A blank or absent conversation id is the foreground conversation. The
// conversation's context stays locked for the whole enrichment, the wait
// for a backtest report's saving included, so the agent's recording of new
// runs waits and two enrichments of one conversation run one after the
// other.
//
// Errors of enrich_ui_action (AppError, the command's error text), checked
// in this order: "No active conversation"; "No recent ZIR context. Run
// /backtest, /scan, or /explore first." (before the tool name is looked
// at); "Unsupported tool for enrichment: <name>"; "No tab to focus. Try
// visualize_results first."; "arrange_layout currently supports only
// layout_type='maximize'. Use focus_tab or close_all_tabs for now."; "No
// recent tab to maximize. Create a tab first."; the tab builders' texts. A
// failure opens and records no tab. get_ui_action_availability never
// fails: without a conversation it answers false, false, null, [].

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/workspace/ui_actions/suggestions.h"

namespace quenlor::app {
class App;
class AgentConversationState;
class CommandRegistry;
}  // namespace quenlor::app

namespace quenlor::app::ui_actions {

using codec::JsonValue;

// The inputs every tool handler may use, for one enrichment.
struct EnrichmentContext {
  std::string tool_name;
  JsonValue params;  // lookups into a value that is no object find nothing
  std::shared_ptr<AgentConversationState> session;
  AgentContext& context;  // locked by the caller
  ZirRunContext run;      // a copy of the newest run
  ZirRunType run_type = ZirRunType::Backtest;
  JsonValue data_source;  // args_to_data_source_config of the run
  std::string provider;   // its "provider" when a text, else "vesko"
  std::string execution_id;  // params "execution_id" when a text, else the run's call id
  std::optional<std::string> title;           // params "title", else the run's "title" (texts)
  std::optional<std::string> dashboard_type;  // params "dashboard_type" (a text)
  std::vector<UiActionCall> calls;
};

// Builds the context of one call from the locked context's newest run.
EnrichmentContext make_enrichment_context(std::string tool_name, JsonValue params,
                                          std::shared_ptr<AgentConversationState> session, AgentContext& context);

// What saving a backtest's report dashboard needs (the data source names
// the report: "report_id", "report_scope"); its answer is the dashboard as
// JSON text, or nothing when it could not be saved.
struct ReportDashboardRequest {
  App* app = nullptr;
  std::string script_source;
  std::vector<std::string> tickers;
  JsonValue data_source;
  JsonValue payload;
};
using ReportDashboardSaver = std::function<boost::asio::awaitable<std::optional<std::string>>(ReportDashboardRequest)>;

// The application's saver: the strategy dashboard cached and its report
// stored from the agent's result (app/charts/strategy_cache.h), which never
// counts as live-eligibility evidence.
ReportDashboardSaver agent_report_dashboard_saver();

boost::asio::awaitable<EnrichedUiAction> enrich_ui_action(App& app, std::string tool_name, JsonValue params,
                                                          std::optional<std::string> conversation_id,
                                                          const ReportDashboardSaver& save_report);
boost::asio::awaitable<UiActionAvailability> get_ui_action_availability(std::optional<std::string> conversation_id);

void install_ui_action_commands(CommandRegistry& commands);

}  // namespace quenlor::app::ui_actions
