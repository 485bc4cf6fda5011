// The helpers that complete an agent's UI tool call from its working
// context, and the quick-access suggestions built from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/workspace/ui_actions/payload_helpers.h"
#include "app/workspace/ui_actions/suggestions.h"

namespace quenlor::app::ui_actions {
// Named apart: the test files of this target share unity batches.
namespace helper_testing {

using Strings = std::vector<std::string>;

JsonValue j(const char* text) { return codec::read_json_text<JsonValue>(text); }

// The fixed tool name and call id leave a test to vary only what it checks. The run starts without
// a result, so a test that needs one assigns it afterwards.
ZirRunContext run_of(ZirRunType type, const char* arguments = "{}", std::string source = "",
                     std::string script_ref = "") {
  ZirRunContext run;
  run.tool_name = "zir_backtest";
  run.call_id = "call-1";
  run.run_type = type;
  run.arguments = j(arguments);
  run.script_source = std::move(source);
  run.script_ref = std::move(script_ref);
  return run;
}

// For visualize_results a text view_type is taken as it stands, even an empty one, while a number
// or params that are no object fall back to "chart". The other two tools have a fixed view:
// open_chart stays "chart" although its params ask for "dashboard".
TEST(PayloadHelpers, TheDesiredView) {
  const struct {
    const char* tool;
    const char* params;
    std::string view;
  } cases[] = {
      {"visualize_results", R"({"view_type": ""})", ""},
      {"visualize_results", R"({"view_type": 3})", "chart"},
      {"visualize_results", R"(["view_type"])", "chart"},
      {"visualize_results", R"({"view_type": "portfolio"})", "portfolio"},
      {"open_chart", R"({"view_type": "dashboard"})", "chart"},
      {"show_dashboard", "{}", "dashboard"},
  };
  for (const auto& c : cases) EXPECT_EQ(desired_view(c.tool, j(c.params)), c.view) << c.tool << " " << c.params;
}

// The sources are tried in order: the call's symbol, the first entry of the run's tickers, the
// run's ticker, then the context. In the second row " $$ " is empty once blanks and dollars are
// gone, and the first of the tickers is the number 7, so MSFT is never tried and " $IBM" gives
// "IBM". Letter case is kept, as "aapl" shows.
TEST(PayloadHelpers, TheSymbolFromTheCallTheRunOrTheContext) {
  AgentContext context("w", "p");
  const struct {
    const char* params;
    const char* run;
    std::optional<std::string> symbol;
  } cases[] = {
      {R"({"symbol": " $aapl "})", R"({"ticker": "IBM"})", "aapl"},
      // Blanks and dollars only pass over; only the first of the run's tickers counts.
      {R"({"symbol": " $$ "})", R"({"tickers": [7, "MSFT"], "ticker": " $IBM"})", "IBM"},
      {R"({"symbol": 5})", R"({"tickers": ["  $SPY"], "ticker": "IBM"})", "SPY"},
      {"{}", R"({"tickers": []})", std::nullopt},
  };
  // The context has tracked nothing yet, which is why the last row ends with no symbol. Tracking
  // before this loop would give that row a symbol from the context.
  for (const auto& c : cases) EXPECT_EQ(extract_symbol(j(c.params), j(c.run), context), c.symbol) << c.params;
  context.track_symbol(" $NVDA");
  context.track_symbol("TSLA");
  // With nothing in the call or the run, the context answers with the symbol tracked last, TSLA,
  // not with the first one.
  EXPECT_EQ(extract_symbol(j("{}"), j("{}"), context), "TSLA");
}

// The call's range counts only when both ends are texts. A lone start is dropped with its pair,
// and as that run has no dates either, the fixed default range results. In the last row the end is
// the number 2, so the run's dates are used, and its empty end_date stays empty instead of taking
// the default.
TEST(PayloadHelpers, TheDateRange) {
  const struct {
    const char* params;
    const char* run;
    DateRange range;
  } cases[] = {
      {R"({"date_range": {"start": "2021-01-01", "end": "2021-06-30"}})", "{}", {"2021-01-01", "2021-06-30"}},
      {R"({"date_range": {"start": "2021-01-01"}})", "{}", {"2000-01-01", "2024-12-31"}},
      {R"({"date_range": {"start": "2021-01-01", "end": 2}})", R"({"start_date": "2019-01-02", "end_date": ""})",
       {"2019-01-02", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_date_range(j(c.params), j(c.run)), c.range) << c.params;
}

// Blanks and letter case are removed before the lookup, so "1M" means one minute; a month has to
// be spelled out, as in "MONTHLY". An empty text means daily. A spelling the tables don't know
// comes back trimmed and in lower case from both functions: "4 Hours" gives "4 hours" twice, and
// "2H" gives "2h". The short codes "1mn" and "1mo" keep minute and month apart.
TEST(PayloadHelpers, TimeFramesAsBarSizesAndShortCodes) {
  const struct {
    std::string in;
    std::string bar_size;
    std::string short_code;
  } cases[] = {
      {" Daily ", "1 day", "1d"},  {"1D", "1 day", "1d"},        {"", "1 day", "1d"},
      {"15-Minute", "15 mins", "15mn"}, {"1M", "1 min", "1mn"}, {"1hr", "1 hour", "1h"},
      {"4 Hours", "4 hours", "4 hours"}, {"2H", "2h", "2h"},     {"5 mins", "5 mins", "5 mins"},
      {"MONTHLY", "1 month", "1mo"}, {"week", "1 week", "1w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeframe_to_bar_size(c.in), c.bar_size) << c.in;
    EXPECT_EQ(timeframe_short_code(c.in), c.short_code) << c.in;
  }
}

// A structuredContent of null does not give way to structured_content: the whole result comes
// back. A result with metrics at its top level also comes back whole, although it holds a usable
// structuredContent object. Without either condition the inner object is returned, and a result
// that is no object is returned unchanged.
TEST(PayloadHelpers, TheRunsPayloadInsideItsResult) {
  const struct {
    const char* result;
    const char* payload;
  } cases[] = {
      {R"({"structuredContent": null, "structured_content": {"b": 1}})",
       R"({"structuredContent": null, "structured_content": {"b": 1}})"},
      {R"({"metrics": {}, "structuredContent": {"a": 1}})", R"({"metrics": {}, "structuredContent": {"a": 1}})"},
      {R"({"structuredContent": {"a": 1}})", R"({"a": 1})"},
      {R"({"structured_content": {"b": 1}})", R"({"b": 1})"},
      {"[1]", "[1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(zir_result_payload(j(c.result)), j(c.payload)) << c.result;

  // A text that does not parse is passed over and the next one is tried, with the blanks around
  // its JSON allowed.
  EXPECT_EQ(parse_zir_result_content_payload(j(R"({"content": [{"text": "not json"}, {"text": " {\"a\": 1} "}]})")),
            j(R"({"a": 1})"));
  // Blank texts, items without a text and a content that is no list all end in no payload, not in
  // an error.
  EXPECT_EQ(parse_zir_result_content_payload(j(R"({"content": [{"text": "   "}, {"type": "image"}]})")), std::nullopt);
  EXPECT_EQ(parse_zir_result_content_payload(j(R"({"content": "x"})")), std::nullopt);
}

// Both lists must have at least one element: data, and plots inside config. The payload may come
// from JSON text in content, as in the first row, or from structuredContent.
TEST(PayloadHelpers, AnAnalysisChartNeedsDataAndPlots) {
  const struct {
    std::optional<std::string> result;
    bool render_ready;
  } cases[] = {
      {R"({"content": [{"text": "{\"data\": [1], \"config\": {\"plots\": [{}]}}"}]})", true},
      {R"({"structuredContent": {"data": [1], "config": {"plots": [{}]}}})", true},
      {R"({"structuredContent": {"data": [], "config": {"plots": [{}]}}})", false},
      {R"({"structuredContent": {"data": [1], "config": {}}})", false},
      {R"({"structuredContent": {"data": [1], "config": {"plots": []}}})", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    ZirRunContext run = run_of(ZirRunType::Analyze);
    // The row without a result leaves the run's own unset, so it shows that a run with no result
    // gives no payload.
    if (c.result) run.result = j(c.result->c_str());
    EXPECT_EQ(analyze_chart_payload(run).has_value(), c.render_ready) << c.result.value_or("<none>");
  }
}

TEST(PayloadHelpers, TickersForTheDashboardCache) {
  ZirRunContext run = run_of(ZirRunType::Backtest, R"({"tickers": ["X", "$X", 3]})");
  run.result = j(R"({"trades": [{"Symbol": " Y "}, {"Symbol": "$Z"}, {"Symbol": "X"}, {"Symbol": " "}]})");
  // A usable list in the call wins outright, and none of the run's symbols are added. " $AAPL" and
  // "AAPL" become the same symbol and are kept once; the 7 is skipped.
  EXPECT_EQ(ticker_symbols_for_cache(j(R"({"tickers": [" $AAPL", "AAPL", " msft ", 7]})"), run),
            (Strings{"AAPL", "msft"}));
  // An empty list falls back to the run: first its argument tickers, where "X" and "$X" merge,
  // then the Symbol of each trade. Trade symbols are trimmed but keep their dollar, hence "$Z";
  // the repeated "X" and the blank one are dropped.
  EXPECT_EQ(ticker_symbols_for_cache(j(R"({"tickers": []})"), run), (Strings{"X", "Y", "$Z"}));
}

TEST(PayloadHelpers, TheDataSourceOfARun) {
  // Without dates the range ends on the current UTC day, so the expected text has to be built from
  // it. This differs from extract_date_range, whose default end is a fixed date.
  const std::string today = utc_today();
  ASSERT_EQ(today.size(), 10u);
  // Comparing the dumped text also pins the order of the keys, and shows that no tickers key
  // appears when the arguments name none.
  EXPECT_EQ(args_to_data_source_config(j("{}"), nullptr).dump(),
            R"({"dateRange":{"start":"2000-01-01","end":")" + today +
                R"("},"provider":"vesko","timeframe":"1d","backtest_arguments":{}})");
  // A single ticker becomes a list of one, without its blanks and dollar. A tickers value that is
  // no list is left out, not wrapped into one.
  EXPECT_EQ(args_to_data_source_config(j(R"({"ticker": " $SPY "})"), nullptr, "d")["tickers"], j(R"(["SPY"])"));
  EXPECT_FALSE(args_to_data_source_config(j(R"({"tickers": "AAPL"})"), nullptr, "d").contains("tickers"));

  // The copied keys in their fixed order, whatever the arguments' order;
  // the result's execution settings laid over them in place.
  const JsonValue arguments = j(R"({"validation": {"mode": "holdout"}, "commission_per_contract": 1.5,
      "futures_margin_config": null, "capital_currency": "USD", "margin_account": true, "futures_margin_mode": "x",
      "short_maintenance_margin": 0.3, "long_maintenance_margin": 0.25, "margin_rate": 0.05, "leverage": 1,
      "initial_capital": 100000, "timeframe": " 1H ", "provider": "local", "watchlist": "wl-1",
      "tickers": ["A", 7], "start_date": "2020-01-01", "end_date": "2020-12-31", "secret": "s"})");
  // The execution settings sit in JSON text inside content, so they are found only once that text
  // has been parsed.
  const JsonValue result = j(R"({"content": [{"text": "{\"execution_config\": {\"leverage\": 2, \"capital_currency\": \"EUR\"}}"}]})");
  const JsonValue config = args_to_data_source_config(arguments, &result, "d");
  Strings keys;
  for (auto it = config.begin(); it != config.end(); ++it) keys.push_back(it.key());
  // The loop above reads the keys in the order they were inserted. leverage and capital_currency
  // keep their places although the result replaces their values; appending them would fail here.
  // futures_margin_config is present although its argument is null, and watchlist arrives under
  // the key watchlistId.
  EXPECT_EQ(keys, (Strings{"dateRange", "provider", "timeframe", "watchlistId", "tickers", "initial_capital", "leverage",
                           "margin_rate", "long_maintenance_margin", "short_maintenance_margin", "futures_margin_mode",
                           "margin_account", "capital_currency", "futures_margin_config", "commission_per_contract",
                           "validation", "backtest_arguments"}));
  // The arguments say 1 and "USD"; the result's values win.
  EXPECT_EQ(config["leverage"], 2);
  EXPECT_EQ(config["capital_currency"], "EUR");
  EXPECT_EQ(config["timeframe"], "1h");
  // This list is copied unfiltered, so the 7 stays, unlike in ticker_symbols_for_cache.
  EXPECT_EQ(config["tickers"], j(R"(["A", 7])"));
  EXPECT_EQ(config["dateRange"], j(R"({"start": "2020-01-01", "end": "2020-12-31"})"));
  // The key list above shows that this argument is not at the top level; this checks that the
  // nested copy leaves it out as well.
  EXPECT_FALSE(config["backtest_arguments"].contains("secret"));
}

// A generic title is refused only when it is the whole text, whatever its letter case. "Scan
// Results v2" merely contains one, so it is kept and trimmed.
TEST(PayloadHelpers, TitleCandidatesAndScriptNames) {
  EXPECT_EQ(normalize_title_candidate(" Scan Results "), std::nullopt);
  EXPECT_EQ(normalize_title_candidate("PERFORMANCE"), std::nullopt);
  EXPECT_EQ(normalize_title_candidate("  "), std::nullopt);
  EXPECT_EQ(normalize_title_candidate(" Scan Results v2 "), "Scan Results v2");
  // Words split at anything but ASCII letters and digits, and are written with one leading
  // capital. Filler words such as "test" are dropped.
  EXPECT_EQ(humanize_script_name("rsi_MEAN_reversion_test"), (Strings{"Rsi", "Mean", "Reversion"}));
  // Each é is two bytes outside ASCII and acts as a separator, so only the "t" between them
  // remains, as "T".
  EXPECT_EQ(humanize_script_name("momentum-breakout.v2 \xC3\xA9t\xC3\xA9"), (Strings{"Momentum", "Breakout", "V2", "T"}));
  // When only filler words are left the list is empty, and the caller needs another source for a
  // name.
  EXPECT_EQ(humanize_script_name("zir_TMP_results"), Strings{});
}

TEST(PayloadHelpers, DashboardTitlesForTheQuickButtons) {
  // 3 bytes of folder, 174 letters and 4 of extension make 181. The row that uses this name
  // expects it to be refused, so the assertion guards the length.
  const std::string long_ref = "/x/" + std::string(174, 'a') + ".zir";  // 181 bytes
  ASSERT_EQ(long_ref.size(), 181u);
  const struct {
    ZirRunContext run;
    std::string title;
  } cases[] = {
      {run_of(ZirRunType::Backtest, R"({"title": "Performance"})",
              "// Title: Ignored\n   // name: Mean Reversion  \r\nBuy = 1;"),
       "Mean Reversion Strategy"},
      {run_of(ZirRunType::Backtest, R"({"title": " ", "dashboard_title": "Carry"})"), "Carry Strategy"},
      {run_of(ZirRunType::Backtest, "{}", "// title: Scan Results\n// title: Momentum\n"), "Momentum Strategy"},
      {run_of(ZirRunType::Scan, "{}", "x = rsi(close, 14);"), "RSI Scanner"},
      {run_of(ZirRunType::Scan, "{}", "x = Correlation(a, b) + RSI(c);"), "Correlation Scanner"},
      {run_of(ZirRunType::Explore, "{}", "AddColumn(Volume);"), "Volume Explorer"},
      {run_of(ZirRunType::Backtest, "{}", "Buy = 1;", "/x/momentum_breakout_test.zir"), "Momentum Breakout Strategy"},
      {run_of(ZirRunType::Backtest, "{}", "Buy = 1;", long_ref), "Custom Strategy"},
      {run_of(ZirRunType::Backtest, "{}", "Buy = 1;", "a.zir\nb.zir"), "Custom Strategy"},
      {run_of(ZirRunType::Backtest, "{}", "Buy = 1;", "/x/.."), "Custom Strategy"},
      {run_of(ZirRunType::Backtest, R"({"title": "Trend strategy"})"), "Trend strategy"},
      {run_of(ZirRunType::Scan, R"({"title": "Volume Scanner Pro"})"), "Volume Scanner Pro"},
  };
  // The rows show the order of sources: titles in the arguments, title or name lines in the
  // script, an indicator found in its code, the script's file name, and last "Custom". Generic or
  // blank candidates are passed over, so "Performance" gives way to the name line. The run type
  // adds Strategy, Scanner or Explorer, unless the title already holds that word in some letter
  // case, as "Trend strategy" does.
  for (const auto& c : cases) EXPECT_EQ(quick_access_dashboard_title(c.run, c.run.run_type), c.title) << c.title;
}

// Unlike the list for the cache, this one keeps duplicates: MSFT appears twice. Entries that are
// empty after cleaning, or no text, are dropped, and a value that is no list gives an empty one.
TEST(PayloadHelpers, SymbolListsKeepTextsInOrder) {
  EXPECT_EQ(normalized_symbol_list(j(R"([" $aapl ", "", 7, "MSFT", "$$", "MSFT"])")), (Strings{"aapl", "MSFT", "MSFT"}));
  EXPECT_EQ(normalized_symbol_list(j(R"("AAPL")")), Strings{});
}

// ---- suggestions

ZirRunContext recorded(ZirRunType type, const char* arguments, std::string call_id) {
  // run_of gives every run the same call id, so runs pushed into one context get their own here.
  ZirRunContext run = run_of(type, arguments);
  run.call_id = std::move(call_id);
  return run;
}

// A missing title stands for an untitled document; it is written as null in the suggestion's
// params, not left out.
CreatedDocumentContext document(std::string id, std::optional<std::string> title) {
  CreatedDocumentContext doc;
  doc.document_id = std::move(id);
  doc.title = std::move(title);
  return doc;
}

TEST(SuggestedActions, TheNewestDocumentAndTheNewestRun) {
  AgentContext context("w", "p");
  EXPECT_EQ(codec::to_json_text(availability_of(context)),
            R"({"hasZirContext":false,"hasSuggestedActions":false,"zirRunType":null,"suggestedActions":[]})");
  context.push_created_document(document("d1", std::nullopt));
  EXPECT_EQ(codec::to_json_text(availability_of(context)),
            R"({"hasZirContext":false,"hasSuggestedActions":true,"zirRunType":null,"suggestedActions":[)"
            R"({"label":"Open Doc","toolName":"open_document","params":{"document_id":"d1","title":null}}]})");
  context.push_created_document(document("d2", "Plan"));
  context.push_zir_run(recorded(ZirRunType::Backtest, R"({"title": "Carry"})", "c1"));
  // d1 is no longer offered once d2 is pushed. The document comes before the run's actions, and a
  // backtest adds two, of which only Performance carries the title, completed from "Carry" to
  // "Carry Strategy".
  EXPECT_EQ(codec::to_json_text(build_suggested_actions(context)),
            R"([{"label":"Open Doc","toolName":"open_document","params":{"document_id":"d2","title":"Plan"}},)"
            R"({"label":"Portfolio","toolName":"visualize_results","params":{"view_type":"portfolio"}},)"
            R"({"label":"Performance","toolName":"visualize_results","params":{"view_type":"dashboard","title":"Carry Strategy"}}])");

  AgentContext scanned("w", "p");
  scanned.push_zir_run(recorded(ZirRunType::Backtest, "{}", "c1"));
  scanned.push_zir_run(recorded(ZirRunType::Scan, "{}", "c2"));
  // The backtest pushed before the scan leaves no trace: neither Portfolio nor Performance is
  // offered, only the scan's own action.
  const UiActionAvailability scan = availability_of(scanned);
  EXPECT_EQ(scan.zir_run_type, "scan");
  EXPECT_EQ(codec::to_json_text(scan.suggested_actions),
            R"([{"label":"Scan Results","toolName":"visualize_results","params":{"view_type":"dashboard",)"
            R"("dashboard_type":"scanner","title":"Custom Scanner"}}])");
  AgentContext explored("w", "p");
  explored.push_zir_run(recorded(ZirRunType::Explore, "{}", "c3"));
  // No document was pushed to this context, so the run's action comes first.
  EXPECT_EQ(build_suggested_actions(explored).front().label, "Explore Results");
  EXPECT_EQ(build_suggested_actions(explored).front().params["dashboard_type"], "explorer");
}

// A blank ticker gives null but "$$" gives an empty text: the check for blanks comes before the
// dollars are removed. A title that is no text becomes null too.
TEST(SuggestedActions, AnAnalysisChartsItsTicker) {
  const struct {
    const char* arguments;
    const char* params;
  } cases[] = {
      {R"({"ticker": " $NVDA ", "title": " Daily view "})",
       R"({"view_type":"chart","symbol":"NVDA","title":"Daily view"})"},
      {"{}", R"({"view_type":"chart","symbol":null,"title":null})"},
      {R"({"ticker": "  ", "title": 3})", R"({"view_type":"chart","symbol":null,"title":null})"},
      {R"({"ticker": "$$"})", R"({"view_type":"chart","symbol":"","title":null})"},
  };
  for (const auto& c : cases) {
    // A fresh context for each row keeps earlier runs out of the suggestions.
    AgentContext context("w", "p");
    context.push_zir_run(recorded(ZirRunType::Analyze, c.arguments, "c1"));
    const UiActionAvailability availability = availability_of(context);
    EXPECT_EQ(availability.zir_run_type, "analyze");
    EXPECT_TRUE(availability.has_zir_context);
    // This must stop the test on a mismatch, because the lines below index the first element.
    ASSERT_EQ(availability.suggested_actions.size(), 1u);
    EXPECT_EQ(availability.suggested_actions[0].label, "Chart");
    EXPECT_EQ(availability.suggested_actions[0].params.dump(), c.params) << c.arguments;
  }
}

}  // namespace helper_testing
}  // namespace quenlor::app::ui_actions
