/*
 * Resolves an agent's UI tool call against the newest run and the open tabs of its conversation.
 * enrich_ui_action finds the session, locks its context, gathers the shared inputs into an
 * EnrichmentContext and hands that to one handler chosen by tool name. A handler appends to the
 * context's calls and returns nothing, or returns an error text, which becomes an AppError at a
 * single place. The availability query takes the same lock but reads the context without building
 * anything.
 */
#include "app/workspace/ui_actions/enrichment.h"

#include "app/agent/conversation.h"
#include "app/commands/binder.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "app/workspace/ui_actions/payload_helpers.h"
#include "app/workspace/ui_actions/tab_payloads.h"

namespace quenlor::app::ui_actions {

namespace {

namespace asio = boost::asio;

constexpr const char* kNoConversation = "No active conversation";
constexpr const char* kNoRun = "No recent ZIR context. Run /backtest, /scan, or /explore first.";
constexpr const char* kNoTabToFocus = "No tab to focus. Try visualize_results first.";
constexpr const char* kOnlyMaximize =
    "arrange_layout currently supports only layout_type='maximize'. Use focus_tab or close_all_tabs for now.";
constexpr const char* kNoTabToMaximize = "No recent tab to maximize. Create a tab first.";

// A missing key, a value of another kind and a parent that is no object all give nothing, so
// callers can chain defaults with value_or. An empty text counts as present.
std::optional<std::string> text_of(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

UiActionCall select_tab(std::string tab_id) {
  JsonValue parameters = JsonValue::object();
  parameters["tabId"] = std::move(tab_id);
  return {"select_workbench_tab", std::move(parameters)};
}

// The newest tab, of `kind` when given.
const UiTabRef* newest_tab(const AgentContext& context, std::optional<UiTabKind> kind) {
  // Takes the first match, so it relies on tabs() listing the newest first. The pointer leads into
  // the context's own list and holds only while the lock is held and the list is unchanged.
  for (const UiTabRef& tab : context.tabs()) {
    if (!kind || tab.kind == *kind) return &tab;
  }
  return nullptr;
}

std::optional<std::string> focus_tab(EnrichmentContext& e) {
  // An explicit id is passed on as given, without a look at the recorded tabs, so it works even
  // when none is recorded.
  std::optional<std::string> id = text_of(e.params, "tab_id");
  if (!id) {
    std::optional<UiTabKind> kind;
    const std::optional<std::string> wanted = text_of(e.params, "tab_type");
    // An absent tab_type equals none of these texts. It and an unknown one leave the kind empty,
    // which selects the newest tab of whatever kind.
    if (wanted == "chart") kind = UiTabKind::Chart;
    if (wanted == "dashboard") kind = UiTabKind::Dashboard;
    if (wanted == "portfolio") kind = UiTabKind::Portfolio;
    const UiTabRef* tab = newest_tab(e.context, kind);
    if (!tab) return std::string(kNoTabToFocus);
    id = tab->tab_id;
  }
  e.calls.push_back(select_tab(std::move(*id)));
  return std::nullopt;
}

std::optional<std::string> arrange_layout(EnrichmentContext& e) {
  // An absent or non-text layout_type also differs from "maximize" and is refused here, before the
  // tabs are looked at.
  if (text_of(e.params, "layout_type") != "maximize") return std::string(kOnlyMaximize);
  const UiTabRef* tab = newest_tab(e.context, std::nullopt);
  if (!tab) return std::string(kNoTabToMaximize);
  e.calls.push_back(select_tab(tab->tab_id));
  return std::nullopt;
}

// The view borrows the caller's string, which must outlive its use; both callers pass a parameter
// kept in their coroutine frame.
std::optional<std::string_view> given_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return std::string_view(*id);
}

}  // namespace

// Needs at least one recorded run, since front() on an empty list is undefined; enrich_ui_action
// checks this first. What the call's parameters say wins over what the run says. For example, a
// text "title" in the parameters, even an empty one, hides the run's title.
EnrichmentContext make_enrichment_context(std::string tool_name, JsonValue params,
                                          std::shared_ptr<AgentConversationState> session, AgentContext& context) {
  const ZirRunContext& newest = context.zir_runs().front();
  EnrichmentContext e{std::move(tool_name), std::move(params), std::move(session), context, newest};
  e.run_type = e.run.run_type;
  // Reads the copy in e.run, not the context's list, so the derived fields and the run they
  // describe belong together. The null pointer stands for a run without a result.
  e.data_source = args_to_data_source_config(e.run.arguments, e.run.result ? &*e.run.result : nullptr);
  e.provider = text_of(e.data_source, "provider").value_or("vesko");
  e.execution_id = text_of(e.params, "execution_id").value_or(e.run.call_id);
  e.title = text_of(e.params, "title");
  if (!e.title) e.title = text_of(e.run.arguments, "title");
  e.dashboard_type = text_of(e.params, "dashboard_type");
  return e;
}

asio::awaitable<EnrichedUiAction> enrich_ui_action(App& app, std::string tool_name, JsonValue params,
                                                   std::optional<std::string> conversation_id,
                                                   const ReportDashboardSaver& save_report) {
  SharedConversation session = agent_session(given_id(conversation_id));
  // Must precede the lock, which is reached through the session. The local shared pointer then
  // keeps the session alive across the waits below.
  if (!session) throw AppError(kNoConversation);
  // Held to the end, the wait for a report's saving included.
  auto held = co_await session->agent_context->lock();
  if (held->zir_runs().empty()) throw AppError(kNoRun);
  EnrichmentContext e = make_enrichment_context(std::move(tool_name), std::move(params), session, *held);
  std::optional<std::string> failure;
  if (e.tool_name == "focus_tab") {
    failure = focus_tab(e);
  } else if (e.tool_name == "arrange_layout") {
    failure = arrange_layout(e);
  } else if (e.tool_name == "compare_charts") {
    failure = compare_charts(e);
  } else if (e.tool_name == "visualize_results" || e.tool_name == "open_chart" || e.tool_name == "show_dashboard") {
    // The one handler that can suspend; the others finish without giving up the thread.
    failure = co_await visualize_results(e, app, save_report);
  } else {
    failure = "Unsupported tool for enrichment: " + e.tool_name;
  }
  // Calls a handler had already added go away with the context, so a failed action returns no
  // partial list.
  if (failure) throw AppError(*failure);
  co_return EnrichedUiAction{std::move(e.calls)};
}

// Waits for the lock too, so during an enrichment of the same conversation the answer comes after
// it and sees the tabs it recorded.
asio::awaitable<UiActionAvailability> get_ui_action_availability(std::optional<std::string> conversation_id) {
  SharedConversation session = agent_session(given_id(conversation_id));
  if (!session) co_return UiActionAvailability{};
  auto held = co_await session->agent_context->lock();
  co_return availability_of(*held);
}

void install_ui_action_commands(CommandRegistry& commands) {
  bind_async(
      commands, "enrich_ui_action",
      // The application state is required, as the report's saving reads it.
      [](CommandContext& call, std::string tool_name, JsonValue params, std::optional<std::string> conversation_id,
         std::shared_ptr<AppState>) -> asio::awaitable<EnrichedUiAction> {
        // Named first: g++ 12 destroys a temporary argument of an awaited call twice.
        const ReportDashboardSaver save_report = agent_report_dashboard_saver();
        co_return co_await enrich_ui_action(call.app(), std::move(tool_name), std::move(params),
                                            std::move(conversation_id), save_report);
      },
      arg<std::string>("toolName"), arg<JsonValue>("params"), arg<std::optional<std::string>>("conversationId"),
      managed<AppState>("appState"));
  bind_async(
      commands, "get_ui_action_availability",
      [](CommandContext&, std::optional<std::string> conversation_id) -> asio::awaitable<UiActionAvailability> {
        co_return co_await get_ui_action_availability(std::move(conversation_id));
      },
      arg<std::optional<std::string>>("conversationId"));
}

}  // namespace quenlor::app::ui_actions
