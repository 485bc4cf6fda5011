// UI action enrichment over conversations registered as the chat view's
// start registers them, with working contexts built directly: the
// dispatch and its errors, the tab tools, every tab payload and the saving
// of a backtest's report dashboard (a recording saver here).
#include <gtest/gtest.h>

#include <mutex>

#include "common/codec/json_value_codec.h"  // before the agent records, which hold JSON values
#include "app/agent/conversation.h"
#include "app/app_test_support.h"
#include "app/dashboard_store/strategy_reports.h"
#include "app/secure/secure_storage.h"
#include "app/shell/state/app_state.h"
#include "app/workspace/ui_actions/enrichment.h"
#include "common/uuid.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app::ui_actions {
// Named apart: the test files of this target share unity batches.
namespace enrichment_testing {

namespace asio = boost::asio;
using Strings = std::vector<std::string>;

constexpr const char* kWorkspace = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a001";
constexpr const char* kProject = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a002";
// Expected from every tool tried in a conversation that has no run yet.
constexpr const char* kNoRun = "No recent ZIR context. Run /backtest, /scan, or /explore first.";

JsonValue j(const char* text) { return codec::read_json_text<JsonValue>(text); }

// Each run gets the same call id, so call-7 is what the tests look for wherever the session, the
// selected id or the report id is taken from the run. Arguments and result are given as JSON text;
// without a result the run looks like one that left none.
ZirRunContext run_of(ZirRunType type, const char* arguments, std::optional<std::string> result = std::nullopt) {
  ZirRunContext run;
  run.tool_name = "zir_backtest";
  run.call_id = "call-7";
  run.script_source = "Buy = Cross(C, MA(C, 20));";
  run.script_ref = "ma.zir";
  run.arguments = j(arguments);
  if (result) run.result = j(result->c_str());
  run.run_type = type;
  return run;
}

// What the recording saver was handed, and what it answers.
struct SavedReports {
  std::vector<ReportDashboardRequest> requests;
  // The JSON text of the saved dashboard. No value stands for a saving that failed.
  std::optional<std::string> answer = R"({"config": {"dashboard_title": "Saved"}})";
};

struct Enrichment : ::testing::Test {
  // Declared before the application, whose initializer takes this registry; members are built in
  // the order of declaration. Only the UI action commands are installed.
  std::shared_ptr<CommandRegistry> commands = [] {
    auto registry = std::make_shared<CommandRegistry>();
    install_ui_action_commands(*registry);
    return registry;
  }();
  app_testing::TestApp t{std::make_shared<AppServices>(), commands};
  // Handed to the application in SetUp but kept here as well, so that a test can sign a user in or
  // read the stored reports with the same state.
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  SavedReports saved;

  void SetUp() override { t.app.manage(state); }
  void TearDown() override {
    // The registry is reached through a global function and outlives the test. Resetting it under
    // its mutex keeps conversations and the foreground id from reaching the next test.
    std::lock_guard held(agent_sessions().mutex);
    agent_sessions().registry = AgentSessionRegistry{};
  }

  // A conversation in the registry (the foreground one unless said).
  SharedConversation conversation(bool foreground = true) {
    auto record = std::make_shared<AgentConversationState>();
    // A fresh id for each conversation, so that several can stand in the registry side by side.
    record->conversation_id = new_uuid_v4();
    record->workspace_id = kWorkspace;
    record->project_id = kProject;
    record->agent_context = std::make_shared<async::AsyncLocked<AgentContext>>(AgentContext(kWorkspace, kProject));
    std::lock_guard held(agent_sessions().mutex);
    agent_sessions().registry.sessions[record->conversation_id] = record;
    // A background conversation leaves the foreground id as it was; it can then be reached only by
    // naming its id.
    if (foreground) agent_sessions().registry.active = record->conversation_id;
    return record;
  }
  // Gives direct access to the context for setting up and checking. The lock is released when the
  // coroutine ends, so the reference is meant for use between the blocking calls, while no
  // enrichment is running. It stays valid as long as the conversation record holds its context.
  AgentContext& context(const SharedConversation& c) {
    // The conversation is passed as a parameter and not captured: a coroutine copies its
    // parameters into its own frame, while captures stay in the lambda object, which is only a
    // temporary here.
    return *t.app.runtime().block_on([](SharedConversation c) -> asio::awaitable<AgentContext*> {
      auto held = co_await c->agent_context->lock();
      co_return &*held;
    }(c));
  }
  // The enrichment with the recording saver: its calls, or its error.
  struct Outcome {
    std::optional<EnrichedUiAction> action;
    std::string error;
  };
  // Without an id the enrichment looks to the foreground conversation.
  Outcome enrich(const std::string& tool, const char* params, std::optional<std::string> id = std::nullopt) {
    SavedReports* reports = &saved;
    // The saver captures a pointer to the fixture's record, so the requests it is handed can be
    // read after the call, and a test can change the answer between two calls.
    const ReportDashboardSaver saver = [reports](ReportDashboardRequest request)
        -> asio::awaitable<std::optional<std::string>> {
      reports->requests.push_back(request);
      co_return reports->answer;
    };
    try {
      // block_on passes on what the coroutine throws, so a failed enrichment ends in the catch
      // below, where its message becomes the error. On success the error stays empty.
      return {t.app.runtime().block_on(enrich_ui_action(t.app, tool, j(params), std::move(id), saver)), ""};
    } catch (const std::exception& e) {
      return {std::nullopt, e.what()};
    }
  }
  // The one call of an enrichment that must succeed.
  JsonValue one_tab(const std::string& tool, const char* params) {
    Outcome out = enrich(tool, params);
    EXPECT_TRUE(out.action) << tool << " " << params << ": " << out.error;
    // An ASSERT cannot be used in a function that returns a value, so the missing action is caught
    // by hand. The caller gets a null value, and the failure has already been recorded above.
    if (!out.action) return nullptr;
    EXPECT_EQ(out.action->calls.size(), 1u);
    EXPECT_EQ(out.action->calls[0].name, "add_workbench_tab");
    return out.action->calls[0].parameters;
  }
  // Walks the object in the order it stores its members, so comparing with a list checks both
  // which keys there are and how they are ordered.
  static Strings keys(const JsonValue& object) {
    Strings out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }
  // The part after the prefix must be a version 4 UUID in full, as in zq-chart- followed by the 36
  // characters. Text after the UUID would fail the check.
  static bool id_with_prefix(const JsonValue& id, const std::string& prefix) {
    const std::string text = id.get<std::string>();
    return text.starts_with(prefix) && is_uuid_v4_text(std::string_view(text).substr(prefix.size()));
  }
};

TEST_F(Enrichment, TheConversationAndARunComeFirst) {
  // The registry is still empty here. Next an unknown id is refused, and then a call without an
  // id, since the only conversation is in the background.
  EXPECT_EQ(enrich("focus_tab", "{}").error, "No active conversation");
  const SharedConversation background = conversation(false);
  EXPECT_EQ(enrich("focus_tab", "{}", "nope").error, "No active conversation");
  EXPECT_EQ(enrich("focus_tab", "{}").error, "No active conversation");  // none in the foreground
  // With a tab on record, focus_tab would have something to select, so the error below can only be
  // about the missing run.
  context(background).track_tab("t-1", UiTabKind::Chart, "A");
  // visualize_result is not a supported tool, yet it gets the same message as the others: the run
  // is checked before the tool name.
  for (const char* tool : {"focus_tab", "arrange_layout", "visualize_result"}) {
    // The id is padded with spaces and still finds the conversation, so it is trimmed before the
    // lookup.
    EXPECT_EQ(enrich(tool, R"({"tab_id": "t-1", "layout_type": "maximize"})", " " + background->conversation_id + " ").error,
              kNoRun)
        << tool;
  }
  // With a run in place the same tool name now reaches the dispatch and is refused there.
  context(background).push_zir_run(run_of(ZirRunType::Backtest, "{}"));
  EXPECT_EQ(enrich("visualize_result", "{}", background->conversation_id).error,
            "Unsupported tool for enrichment: visualize_result");
  // Tool names are matched with their case.
  EXPECT_EQ(enrich("Focus_tab", "{}", background->conversation_id).error, "Unsupported tool for enrichment: Focus_tab");
}

TEST_F(Enrichment, TabToolsSelectARecordedTab) {
  const SharedConversation c = conversation();
  AgentContext& ctx = context(c);
  ctx.push_zir_run(run_of(ZirRunType::Backtest, "{}"));
  // Both tools have a run but no tab yet, and each explains that in its own words.
  EXPECT_EQ(enrich("focus_tab", "{}").error, "No tab to focus. Try visualize_results first.");
  EXPECT_EQ(enrich("arrange_layout", R"({"layout_type": "maximize"})").error,
            "No recent tab to maximize. Create a tab first.");
  // The order of tracking matters: the last tab tracked counts as the most recent, so chart-new is
  // preferred to chart-old.
  ctx.track_tab("chart-old", UiTabKind::Chart, "A");
  ctx.track_tab("dash-1", UiTabKind::Dashboard, "B");
  ctx.track_tab("chart-new", UiTabKind::Chart, "C");
  // An explicit id is passed on even though t-9 was never tracked. A type picks the newest tab of
  // that kind, so dashboard finds dash-1 behind the newer chart, and portfolio finds nothing.
  // Members of the wrong type, or params that are an array, count as not given, which leaves the
  // newest tab. The layout type is compared with its case.
  const struct {
    const char* tool;
    const char* params;
    std::string selected;  // empty: the error below
    std::string error;
  } cases[] = {
      {"focus_tab", R"({"tab_id": "t-9"})", "t-9", ""},
      {"focus_tab", R"({"tab_id": "", "tab_type": "portfolio"})", "", ""},
      {"focus_tab", R"({"tab_type": "dashboard"})", "dash-1", ""},
      {"focus_tab", R"({"tab_type": "grid"})", "chart-new", ""},
      {"focus_tab", R"({"tab_type": 3, "tab_id": 4})", "chart-new", ""},
      {"focus_tab", R"(["tab_id"])", "chart-new", ""},
      {"focus_tab", R"({"tab_type": "portfolio"})", "", "No tab to focus. Try visualize_results first."},
      {"arrange_layout", R"({"layout_type": "maximize"})", "chart-new", ""},
      {"arrange_layout", R"({"layout_type": "Maximize"})", "",
       "arrange_layout currently supports only layout_type='maximize'. Use focus_tab or close_all_tabs for now."},
  };
  for (const auto& k : cases) {
    const Outcome out = enrich(k.tool, k.params);
    // A case that names an error is finished here; the others must give exactly one select call.
    if (!k.error.empty()) {
      EXPECT_EQ(out.error, k.error) << k.params;
      continue;
    }
    ASSERT_TRUE(out.action) << k.params << ": " << out.error;
    EXPECT_EQ(codec::to_json_text(*out.action),
              R"({"calls":[{"name":"select_workbench_tab","parameters":{"tabId":")" + k.selected + R"("}}]})")
        << k.params;
  }
  EXPECT_EQ(ctx.tabs().size(), 3u);  // selecting records nothing
}

TEST_F(Enrichment, ABacktestsChartPortfolioAndSymbolError) {
  const SharedConversation c = conversation();
  AgentContext& ctx = context(c);
  // A run with no tickers, an upper-case timeframe and a start without an end, so that the symbol,
  // the bar size and the end date each have to be worked out below.
  ctx.push_zir_run(run_of(ZirRunType::Backtest, R"({"tickers": [], "timeframe": "1H", "start_date": "2020-01-01"})"));
  EXPECT_EQ(enrich("open_chart", "{}").error,
            "No symbol available for chart. Provide `symbol` or run an ZIR command with tickers.");
  // An enrichment that fails leaves no tab on record, so a later focus_tab cannot select one that
  // was never opened.
  EXPECT_TRUE(ctx.tabs().empty());

  const JsonValue chart = one_tab("visualize_results", R"({"view_type": "", "symbol": "aapl"})");
  // Key lists are compared in order, here and below.
  EXPECT_EQ(keys(chart), (Strings{"component", "id", "name", "config"}));
  EXPECT_EQ(chart["component"], "grafyn");
  EXPECT_TRUE(id_with_prefix(chart["id"], "zq-chart-")) << chart["id"];
  // Only the tab's name is put in upper case; the contract checked below keeps the symbol as it
  // was given.
  EXPECT_EQ(chart["name"], "AAPL Chart");
  const JsonValue& config = chart["config"];
  EXPECT_EQ(keys(config), (Strings{"zirSession", "contract", "provider", "dataSourceConfig", "barSize", "seriesType",
                                   "dateRange", "indicators", "workspace", "project"}));
  // The run's call id serves as both session and version id, and the script travels with the
  // chart.
  EXPECT_EQ(config["zirSession"].dump(),
            R"({"sessionId":"call-7","versionId":"call-7","versionNumber":1,"zirScript":"Buy = Cross(C, MA(C, 20));"})");
  EXPECT_EQ(config["contract"], "aapl");
  EXPECT_EQ(config["provider"], "vesko");
  // The run's 1H is rewritten twice: as 1 hour for the bar size and as 1h in the data source
  // settings.
  EXPECT_EQ(config["barSize"], "1 hour");
  EXPECT_EQ(config["seriesType"], 0);
  // The start comes from the run. The run names no end, so the default end date fills the gap.
  EXPECT_EQ(config["dateRange"], j(R"({"start": "2020-01-01", "end": "2024-12-31"})"));
  EXPECT_EQ(config["indicators"], JsonValue::object());
  EXPECT_EQ(config["workspace"], kWorkspace);
  EXPECT_EQ(config["project"], kProject);
  EXPECT_EQ(config["dataSourceConfig"]["timeframe"], "1h");

  // The same run can be shown again in another view, and here a title is given.
  const JsonValue portfolio = one_tab("visualize_results", R"({"view_type": "portfolio", "title": "Book"})");
  EXPECT_EQ(portfolio["component"], "portfolio-chart");
  EXPECT_TRUE(id_with_prefix(portfolio["id"], "zq-portfolio-"));
  EXPECT_EQ(portfolio["name"], "Book");
  // A portfolio has no single symbol, so contract, bar size and date range are absent.
  EXPECT_EQ(keys(portfolio["config"]), (Strings{"zirSession", "dataSourceConfig", "workspace", "project"}));
  // Both successful calls were recorded, the newest first: the portfolio stands at 0 and the chart
  // at 1.
  ASSERT_EQ(ctx.tabs().size(), 2u);
  EXPECT_EQ(ctx.tabs()[0].kind, UiTabKind::Portfolio);
  // The given title, Book, reaches the view, but the context remembers the tab under its default
  // name.
  EXPECT_EQ(ctx.tabs()[0].name, "Portfolio");
  EXPECT_EQ(ctx.tabs()[1].kind, UiTabKind::Chart);
  EXPECT_EQ(ctx.tabs()[1].name, "AAPL Chart");
  // The recorded id is the one the view received, so a later focus_tab can select this tab.
  EXPECT_EQ(ctx.tabs()[0].tab_id, portfolio["id"]);
}

TEST_F(Enrichment, ResultsDashboardsOfScansExplorationsAndAnalyses) {
  const SharedConversation c = conversation();
  AgentContext& ctx = context(c);
  // Two names are kept apart: what the view shows, which a title replaces, and what the context
  // records, which it does not. The dashboard type is honoured for an exploration, giving table,
  // but an analysis stays strategy whatever is asked.
  const struct {
    ZirRunType type;
    const char* params;
    std::string prefix;
    std::string name;
    std::string selected_type;
    std::string recorded;
  } cases[] = {
      {ZirRunType::Scan, R"({"view_type": ""})", "zq-scan-", "Scanner Results", "scanner", "Scanner Results"},
      {ZirRunType::Scan, R"({"title": "X", "view_type": "dashboard"})", "zq-scan-", "X", "scanner", "Scanner Results"},
      {ZirRunType::Explore, R"({"dashboard_type": "table"})", "zq-explore-", "Explorer Results", "table",
       "Explorer Results"},
      {ZirRunType::Analyze, R"({"dashboard_type": "table"})", "zq-analyze-", "Analysis", "strategy", "Analysis"},
  };
  for (const auto& k : cases) {
    // Pushing makes this the latest run, which is the one the enrichment works on, so the cases
    // can share one conversation.
    ctx.push_zir_run(run_of(k.type, R"({"ticker": "ACME"})"));
    // Scans go through visualize_results and the others through show_dashboard, so both tools are
    // seen to lead to the same kind of tab.
    const JsonValue tab = one_tab(k.type == ZirRunType::Scan ? "visualize_results" : "show_dashboard", k.params);
    EXPECT_EQ(tab["component"], "zir-analysis");
    EXPECT_TRUE(id_with_prefix(tab["id"], k.prefix)) << tab["id"];
    EXPECT_EQ(tab["name"], k.name);
    EXPECT_EQ(keys(tab["config"]), (Strings{"selectedType", "selectedId", "selectedTitle", "scriptSource",
                                            "dataSourceConfig", "workspace", "project"}));
    EXPECT_EQ(tab["config"]["selectedType"], k.selected_type);
    // The dashboard is tied to the run by its call id.
    EXPECT_EQ(tab["config"]["selectedId"], "call-7");
    EXPECT_EQ(tab["config"]["selectedTitle"], k.name);
    EXPECT_EQ(ctx.tabs().front().kind, UiTabKind::Dashboard);
    EXPECT_EQ(ctx.tabs().front().name, k.recorded);
  }
}

TEST_F(Enrichment, AScanChartsItsSymbolAndAnAnalysisNeedsItsPayload) {
  const SharedConversation c = conversation();
  AgentContext& ctx = context(c);
  ctx.push_zir_run(run_of(ZirRunType::Scan, "{}"));
  // The run has no tickers and the conversation has mentioned none. The wording differs from the
  // one for a backtest.
  EXPECT_EQ(enrich("open_chart", "{}").error, "No symbol available for chart. Provide `symbol` or mention tickers.");
  // A tracked symbol is the fallback, and its leading dollar sign is gone in the contract.
  ctx.track_symbol("$MSFT");
  EXPECT_EQ(one_tab("open_chart", "{}")["config"]["contract"], "MSFT");

  // Differs from the payload further down in two ways: its data row is a bare number and its plots
  // list is empty.
  const char* flat = R"({"structuredContent": {"data": [1], "config": {"plots": []}}})";
  ctx.push_zir_run(run_of(ZirRunType::Analyze, R"({})", flat));
  // A symbol is given, so the refusal is about the payload alone.
  EXPECT_EQ(enrich("open_chart", R"({"symbol": "ACME"})").error,
            "The latest ZIR Analyze run has no render-ready chart payload. Rerun zir_analyze before opening the chart.");
  const char* ready = R"({"structuredContent": {"data": [{"t": 1}], "config": {"plots": [{"name": "MA"}]}}})";
  // The newer run replaces the refused one as the latest; its 15-Minute must come out as 15 mins.
  ctx.push_zir_run(run_of(ZirRunType::Analyze, R"({"timeframe": "15-Minute"})", ready));
  const JsonValue analysis = one_tab("open_chart", R"({"symbol": "ACME", "title": "Entries"})");
  EXPECT_EQ(analysis["name"], "Entries");
  // Unlike a backtest's chart this one has no zirSession; the analysis payload comes last in its
  // place.
  EXPECT_EQ(keys(analysis["config"]), (Strings{"contract", "provider", "dataSourceConfig", "barSize", "seriesType",
                                               "dateRange", "indicators", "workspace", "project", "analysisPayload"}));
  EXPECT_EQ(analysis["config"]["barSize"], "15 mins");
  // The structured content is handed over whole, data and config together.
  EXPECT_EQ(analysis["config"]["analysisPayload"], j(ready)["structuredContent"]);
}

TEST_F(Enrichment, ABacktestsReportDashboardIsSavedFromItsOwnResult) {
  const SharedConversation c = conversation();
  AgentContext& ctx = context(c);
  ctx.push_zir_run(run_of(ZirRunType::Backtest, R"({"tickers": [" $ACME", "BOLT"], "provider": "local"})"));
  // One message covers three failures below: a run without a result, a saving that fails, and an
  // answer that is not JSON.
  const char* saved_text =
      "The original backtest result could not be saved. No replacement backtest was run; keep the original tool "
      "result for recovery.";
  // No result to save.
  EXPECT_EQ(enrich("show_dashboard", "{}").error, saved_text);
  // The saver is not even called when there is nothing to save.
  EXPECT_TRUE(saved.requests.empty());

  // Here the result is JSON text inside the first content entry, not a structured member, so it
  // has to be parsed a second time to reach metrics and trades.
  const char* result = R"({"content": [{"text": "{\"metrics\": {\"NetProfit\": 5}, \"trades\": []}"}]})";
  ctx.push_zir_run(run_of(ZirRunType::Backtest, R"({"tickers": [" $ACME", "BOLT"], "provider": "local"})", result));
  // The latest run is call-7. Asking for call-8 is refused before the saver is called, so one
  // run's figures are not stored under another's id.
  EXPECT_EQ(enrich("show_dashboard", R"({"execution_id": "call-8"})").error,
            "The requested execution is not the available backtest result. Refusing to relabel a different execution "
            "as this historical report.");
  EXPECT_TRUE(saved.requests.empty());

  // Naming the run's own id is accepted, and this time the dashboard is reached through
  // visualize_results.
  const JsonValue tab = one_tab("visualize_results", R"({"view_type": "dashboard", "execution_id": "call-7"})");
  ASSERT_EQ(saved.requests.size(), 1u);
  const ReportDashboardRequest& request = saved.requests[0];
  EXPECT_EQ(request.app, &t.app);
  EXPECT_EQ(request.script_source, "Buy = Cross(C, MA(C, 20));");
  // The tickers are cleaned on the way: a leading space and dollar sign are removed, so " $ACME"
  // becomes ACME.
  EXPECT_EQ(request.tickers, (Strings{"ACME", "BOLT"}));
  // The payload is the inner object, without the content wrapper around it.
  EXPECT_EQ(request.payload, j(R"({"metrics": {"NetProfit": 5}, "trades": []})"));
  // The report is filed under the call id, with the conversation's workspace and project as its
  // scope.
  EXPECT_EQ(request.data_source["report_id"], "call-7");
  EXPECT_EQ(request.data_source["report_scope"].dump(),
            std::string(R"({"workspace":")") + kWorkspace + R"(","project":")" + kProject + R"("})");
  EXPECT_TRUE(id_with_prefix(tab["id"], "zq-dashboard-"));
  EXPECT_EQ(tab["name"], "Strategy Dashboard");
  EXPECT_EQ(keys(tab["config"]), (Strings{"selectedType", "historicalReportId", "selectedId", "selectedTitle",
                                          "scriptSource", "dataSourceConfig", "cachedDashboardData", "workspace",
                                          "project"}));
  // The view gets the saver's answer, parsed, and not the raw result of the run.
  EXPECT_EQ(tab["config"]["cachedDashboardData"], j(saved.answer->c_str()));
  // The view and the saved report must carry the same data source, so that the tab can be traced
  // back to its report.
  EXPECT_EQ(tab["config"]["dataSourceConfig"], request.data_source);
  EXPECT_EQ(ctx.tabs().front().name, "Strategy Dashboard");

  // A saving that fails, or answers no JSON, opens nothing.
  const std::size_t tabs = ctx.tabs().size();
  // No value plays a saving that failed; the second answer is cut-off JSON. Both end in the same
  // message.
  for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>("{oops")}) {
    saved.answer = answer;
    EXPECT_EQ(enrich("show_dashboard", R"({"title": "T"})").error, saved_text);
  }
  // The tab is recorded only once the saving has succeeded, so the count has not moved.
  EXPECT_EQ(ctx.tabs().size(), tabs);
}

TEST_F(Enrichment, ComparisonsOpenOneTabPerSymbol) {
  const SharedConversation c = conversation();
  AgentContext& ctx = context(c);
  ctx.push_zir_run(run_of(ZirRunType::Backtest, R"({"watchlist": "wl-1", "timeframe": "weekly",
                                                    "start_date": "2021-01-01", "end_date": "2021-12-31"})"));
  // With no symbols in the request, none in the conversation and only a watchlist in the run,
  // there is nothing to compare.
  EXPECT_EQ(enrich("compare_charts", R"({"symbols": []})").error,
            "No symbols to compare. Provide symbols[] or mention tickers first.");
  // Of the four entries two are left: the first loses its spaces and dollar sign, and the number
  // is not a symbol.
  const Outcome out = enrich("compare_charts", R"({"symbols": [" $aapl ", "", 7, "MSFT"]})");
  ASSERT_TRUE(out.action) << out.error;
  ASSERT_EQ(out.action->calls.size(), 2u);
  const JsonValue& first = out.action->calls[0].parameters;
  const JsonValue& second = out.action->calls[1].parameters;
  // Comparison names keep the case of the symbol, unlike the name of a single chart, which is put
  // in upper case.
  EXPECT_EQ(first["name"], "aapl chart");
  EXPECT_EQ(second["name"], "MSFT chart");
  EXPECT_TRUE(id_with_prefix(first["id"], "zq-compare-"));
  // Each tab gets an id of its own, even though both come from one call.
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(first["component"], "grafyn");
  // Leaner than a single chart's config: provider and dataSourceConfig are absent.
  EXPECT_EQ(keys(first["config"]), (Strings{"zirSession", "contract", "barSize", "seriesType", "dateRange", "indicators",
                                            "workspace", "project"}));
  // An empty list here, where the single chart has an empty object.
  EXPECT_EQ(first["config"]["indicators"], JsonValue::array());
  // The run's timeframe is weekly, and both of its dates are given, so no default is needed.
  EXPECT_EQ(first["config"]["barSize"], "1 week");
  EXPECT_EQ(first["config"]["dateRange"], j(R"({"start": "2021-01-01", "end": "2021-12-31"})"));
  // The tabs are recorded in the order of the calls, so the last one stands first.
  EXPECT_EQ(ctx.tabs()[0].name, "MSFT chart");
  EXPECT_EQ(ctx.tabs()[1].name, "aapl chart");

  // The context's symbols when none are given; the view names the tabs.
  ctx.track_symbol("ACME");
  // BOLT is mentioned after ACME and therefore comes first in the comparison below.
  ctx.track_symbol("BOLT");
  const Outcome dashboards = enrich("compare_charts", R"({"view_type": "dashboard"})");
  ASSERT_TRUE(dashboards.action) << dashboards.error;
  ASSERT_EQ(dashboards.action->calls.size(), 2u);
  const JsonValue& dashboard = dashboards.action->calls[0].parameters;
  EXPECT_EQ(dashboard["name"], "BOLT dashboard");
  EXPECT_EQ(dashboard["component"], "zir-analysis");
  EXPECT_EQ(dashboard["config"]["selectedType"], "strategy");
  // The data source is narrowed to the tab's own symbol.
  EXPECT_EQ(dashboard["config"]["dataSourceConfig"]["tickers"], j(R"(["BOLT"])"));
  // The run was made over the watchlist wl-1. Its id must not stay in the config, since the tab is
  // for one symbol and not for the whole list.
  EXPECT_FALSE(dashboard["config"]["dataSourceConfig"].contains("watchlistId"));
  const Outcome portfolios = enrich("compare_charts", R"({"view_type": "portfolio", "symbols": ["ACME"]})");
  ASSERT_TRUE(portfolios.action);
  EXPECT_EQ(portfolios.action->calls[0].parameters["component"], "portfolio-chart");
  EXPECT_EQ(ctx.tabs().front().kind, UiTabKind::Portfolio);
  // A grid is named as such but opens the same component as a chart.
  const Outcome grids = enrich("compare_charts", R"({"view_type": "grid", "symbols": ["ACME"]})");
  ASSERT_TRUE(grids.action);
  EXPECT_EQ(grids.action->calls[0].parameters["name"], "ACME grid");
  EXPECT_EQ(grids.action->calls[0].parameters["component"], "grafyn");
}

TEST_F(Enrichment, TheCommandsAsTheViewCallsThem) {
  // Without a conversation the availability query answers with everything false or empty; it does
  // not fail as an enrichment does.
  EXPECT_EQ(t.ok("get_ui_action_availability").dump(),
            R"({"hasZirContext":false,"hasSuggestedActions":false,"zirRunType":null,"suggestedActions":[]})");
  const SharedConversation c = conversation();
  context(c).push_zir_run(run_of(ZirRunType::Analyze, R"({"ticker": "ACME"})"));
  EXPECT_EQ(t.ok("get_ui_action_availability", {{"conversationId", c->conversation_id}})["zirRunType"], "analyze");
  // A blank id counts as none, so the foreground conversation is used.
  EXPECT_EQ(t.ok("get_ui_action_availability", {{"conversationId", "  "}})["hasZirContext"], true);
  context(c).track_tab("t-1", UiTabKind::Chart, "A");
  // Params may be null, but the key itself must be there: the last check leaves it out and fails
  // while the arguments are read.
  EXPECT_EQ(t.ok("enrich_ui_action", {{"toolName", "focus_tab"}, {"params", nullptr}}).dump(),
            R"({"calls":[{"name":"select_workbench_tab","parameters":{"tabId":"t-1"}}]})");
  EXPECT_EQ(t.error("enrich_ui_action", {{"toolName", "nope"}, {"params", {}}}), "Unsupported tool for enrichment: nope");
  EXPECT_EQ(t.error("enrich_ui_action", {{"toolName", "focus_tab"}}),
            "invalid args `params` for command `enrich_ui_action`: command enrich_ui_action missing required key params");
}

TEST_F(Enrichment, TheCommandSavesAnAgentsBacktestAsAReportButNeverAsEvidence) {
  // HOME is redirected to a folder of the test's own, so that the check at the end looks for files
  // where nothing else could have put them. The folder is declared first and so outlives the
  // override.
  test_support::TempFolder home;
  test_support::ScopedEnv home_env("HOME", home.path().string());
  // The command saves with the real saver and not the recording one, and the report is read back
  // from the signed-in user's store, so a user id and a key must be in place before the call.
  state->active_user_id.write(std::string("user-1"));
  state->master_key.write(MasterKey::generate());
  const SharedConversation c = conversation();
  // Here the result is structured, in contrast to the text form used with the recording saver, and
  // has metrics, an equity curve and a trade from which a dashboard can be built.
  const char* result = R"({"structuredContent": {
      "metrics": {"AllQty": 4, "AllAvgProfitLossPercent": 1.5, "WinnersPercent": 50, "MaxSystemDrawdownPercent": -7.5,
                  "WinnersAvgProfitPercent": 4, "LosersAvgLossPercent": -1, "StandardError": 2.5, "AllPercent": 12.3},
      "equity_curve": {"dates": ["2024-01-02T00:00:00Z", "2024-01-03T00:00:00Z", "2024-01-04T00:00:00Z"],
                       "equity": [100000, 101000, 100500]},
      "trades": [{"Symbol": "ACME", "Trade": "Long", "Profit": 12.5}]}})";
  context(c).push_zir_run(run_of(ZirRunType::Backtest,
                                 R"({"tickers": ["ACME", "BOLT"], "start_date": "2024-01-01", "end_date": "2024-12-31",
                                     "initial_capital": 100000, "timeframe": "1d", "title": "Crossing"})",
                                 result));
  // Capturing starts before the command runs, since the log line checked at the end is written
  // during it.
  CapturedLog log;
  const JsonValue reply = t.ok("enrich_ui_action", {{"toolName", "show_dashboard"}, {"params", JsonValue::object()}});
  ASSERT_EQ(reply["calls"].size(), 1u) << reply.dump();
  const JsonValue& tab = reply["calls"][0]["parameters"];
  // The request has no title, so the name is the one in the run's arguments.
  EXPECT_EQ(tab["name"], "Crossing");
  const JsonValue& dashboard = tab["config"]["cachedDashboardData"];
  const JsonValue scope = {{"workspace", kWorkspace}, {"project", kProject}};
  // The dashboard handed to the view names the stored report by id and scope, which is what the
  // load below uses to find it.
  EXPECT_EQ(dashboard["saved_report"], JsonValue({{"id", "call-7"}, {"scope", scope}})) << dashboard.dump();
  const StrategyReportSnapshot saved = load_strategy_report(*state, "call-7", {kWorkspace, kProject});
  EXPECT_EQ(saved.script_source, "Buy = Cross(C, MA(C, 20));");
  // What was stored and what the view shows are the same dashboard, including the reference to
  // itself.
  EXPECT_EQ(saved.dashboard, dashboard);
  // The other half of the rule: the report is kept for display, while the log says that it does
  // not count as evidence and no backtests folder appears under the home directory.
  EXPECT_TRUE(log.has("agent-reported backtest result is not live-eligibility evidence"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".quenlor" / "zir_data" / "backtests"));
}

}  // namespace enrichment_testing
}  // namespace quenlor::app::ui_actions
