// The tool server's backtest arguments: defaults, time-frame names, the
// universe, frozen arguments, the saved form and its credential rule, and
// the configurations of reruns.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dashboard_store/strategy_reports.h"
#include "app/script_runs/tool_arguments.h"
#include "common/uuid.h"

namespace quenlor::app {
namespace tool_arguments_test {

using codec::JsonValue;

JsonValue j(const char* text) { return JsonValue::parse(text); }

// Lists the member names in iteration order, so a test can pin the order in which keys are written
// and not only their presence.
std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// With nothing configured, only the script and the tickers come from the caller. The tickers
// arrive as the third argument and not through the configuration; the other five values are
// defaults.
TEST(ToolArguments, AnEmptyConfigurationTakesTheDefaults) {
  const JsonValue args = mcp_backtest_arguments("Buy = 1;", j("{}"), {"AAPL"});
  EXPECT_EQ(args, j(R"({"script":"Buy = 1;","title":"Strategy Backtest","start_date":"2000-01-01",
                        "end_date":"2024-12-31","timeframe":"daily","provider":"vesko","tickers":["AAPL"]})"));
  EXPECT_EQ(keys_of(args), (std::vector<std::string>{"script", "title", "start_date", "end_date", "timeframe",
                                                     "provider", "tickers"}));
}

// A known short name matches even with blanks around it, so " Day " gives "daily". Text that
// matches none is sent exactly as written: " 15m " keeps its blanks and "Daily" its capital. An
// empty text or a value that is not text, such as 7, gives the default.
TEST(ToolArguments, TimeframeNames) {
  const struct {
    JsonValue timeframe;
    const char* sent;
  } cases[] = {{"1D", "daily"},   {" Day ", "daily"}, {"1WK", "weekly"}, {"Month", "monthly"}, {"5m", "5m"},
               {" 15m ", " 15m "}, {"Daily", "Daily"}, {"", "daily"},     {7, "daily"},         {"1mth", "monthly"}};
  for (const auto& c : cases) {
    JsonValue cfg = JsonValue::object();
    cfg["timeframe"] = c.timeframe;
    EXPECT_EQ(mcp_backtest_arguments("s", cfg, {})["timeframe"], c.sent) << c.timeframe.dump();
  }
}

// Both spellings of the capital key are read. The integer 25000 must leave as the float 25000.0,
// while a text such as "25k" is neither parsed nor refused.
TEST(ToolArguments, CapitalIsSentAsAFloatAndATextPassesThrough) {
  const JsonValue a = mcp_backtest_arguments("s", j(R"({"initialCapital":25000})"), {});
  EXPECT_TRUE(a["initial_capital"].is_number_float());
  EXPECT_EQ(a["initial_capital"].get<double>(), 25000.0);
  EXPECT_EQ(mcp_backtest_arguments("s", j(R"({"initial_capital":"25k"})"), {})["initial_capital"], "25k");
  // A start date that is not text counts as absent, so 5 gives the default date.
  EXPECT_EQ(mcp_backtest_arguments("s", j(R"({"dateRange":{"start":5}})"), {})["start_date"], "2000-01-01");
}

// The watchlist id is trimmed before it is judged: " tech " becomes "tech" and drops both tickers
// and index, whereas two blanks count as no watchlist. The tickers then come from the argument,
// ["A"], and not from the configuration's own ["X"].
TEST(ToolArguments, AWatchlistReplacesTheTickersAndABlankOneDoesNot) {
  const JsonValue a = mcp_backtest_arguments("s", j(R"({"watchlistId":" tech ","tickers":["X"],"index":"SPX"})"), {"A"});
  EXPECT_EQ(a["watchlist"], "tech");
  EXPECT_FALSE(a.contains("tickers"));
  EXPECT_FALSE(a.contains("index"));
  const JsonValue b = mcp_backtest_arguments("s", j(R"({"watchlistId":"  ","tickers":["X"],"index":"SPX"})"), {"A"});
  EXPECT_EQ(b["tickers"], j(R"(["A"])"));
  EXPECT_EQ(b["index"], "SPX");
}

// The frozen member is present but is an array, so there is nothing to copy from it. Its presence
// alone still stops the configuration's title, leverage and margin rate from being read, while the
// commission and the bridge host are taken.
TEST(ToolArguments, PassThroughKeysAndANonObjectFrozenMemberBuildFromAnEmptyBase) {
  const JsonValue cfg = j(R"({"backtest_arguments":[1],"title":"T","leverage":2,"margin_rate":0.1,
                              "commission_per_contract":1.5,"tws_host":"h"})");
  const JsonValue a = mcp_backtest_arguments("s", cfg, {});
  EXPECT_EQ(a["title"], "Strategy Backtest");
  EXPECT_FALSE(a.contains("leverage"));
  EXPECT_FALSE(a.contains("margin_rate"));
  EXPECT_EQ(a["commission_per_contract"], 1.5);
  EXPECT_EQ(a["tws_host"], "h");
  // The same title and leverage are used once the frozen member is absent.
  const JsonValue own = mcp_backtest_arguments("s", j(R"({"title":"T","leverage":2})"), {});
  EXPECT_EQ(own["title"], "T");
  EXPECT_EQ(own["leverage"], 2);
}

// Frozen tickers win over both the configuration's ["X"] and the argument ["Y"], and the frozen
// start date over the newer range. Leverage is overwritten in its place, 1 becoming 3; script and
// margin rate are added, the API key is dropped, and no defaults are filled in for title or
// provider.
TEST(ToolArguments, FrozenArgumentsKeepTheirRunAndTakeTheExecutionSettings) {
  const JsonValue cfg = j(R"({"backtest_arguments":{"tickers":["F"],"start_date":"2020-01-01","leverage":1,
                                                    "api_key":"k"},
                              "tickers":["X"],"dateRange":{"start":"2021-01-01"},"leverage":3,"margin_rate":0.2})");
  const JsonValue a = mcp_backtest_arguments("new script", cfg, {"Y"});
  EXPECT_EQ(a, j(R"({"tickers":["F"],"start_date":"2020-01-01","leverage":3,"script":"new script",
                     "margin_rate":0.2})"))
      << "a key set anew goes at the end";
}

// The input order does not matter: tickers precede script here and follow it in the result.
// Unknown names such as x are dropped, nested objects lose their credential members but keep the
// rest, and a value that is not an object gives an empty object.
TEST(ToolArguments, SavedArgumentsKeepTheKnownKeysInTableOrderWithoutCredentials) {
  EXPECT_EQ(keys_of(saved_backtest_arguments(j(R"({"tickers":[],"script":"s","password":"p","x":1})"))),
            (std::vector<std::string>{"script", "tickers"}));
  EXPECT_EQ(saved_backtest_arguments(j(R"({"futures_margin_config":{"X-API-Key":"k","mode":"m"}})")),
            j(R"({"futures_margin_config":{"mode":"m"}})"));
  EXPECT_EQ(saved_backtest_arguments(j(R"("text")")), JsonValue::object());
}

// Names are compared whole, ignoring case and the choice of dash or underscore, so "Access-Token"
// goes while "token_count" stays. The removal descends through objects and arrays alike, and a
// container stays even when members inside it are removed.
TEST(ToolArguments, CredentialNamedKeysGoAtEveryDepth) {
  const JsonValue value = j(R"({"Authorization":"b","a":{"Access-Token":"t","keep":1,"deeper":[{"refresh_token":"r",
    "X-API-Key":"k","tokens":3,"client_secret":"c","passwd":"p","CF_AIG_Authorization":"z","api-key":"q"}]},
    "list":[{"api_key":"k","n":1}],"token_count":2})");
  EXPECT_EQ(report_value_without_credentials(value),
            j(R"({"a":{"keep":1,"deeper":[{"tokens":3,"client_secret":"c","passwd":"p"}]},"list":[{"n":1}],
                  "token_count":2})"));
  for (const char* key : {"token", "Secret", "x_api_key", "PASSWORD", "accessToken"}) {
    EXPECT_TRUE(is_credential_key(key)) << key;
  }
  for (const char* key : {"tokens", "client_secret", "", "a-very-long-key-name-that-is-no-credential-at-all"}) {
    EXPECT_FALSE(is_credential_key(key)) << key;
  }
}

// The rerun inputs are the common first step: their configuration feeds both the backtest form and
// the replay form.
TEST(ToolArguments, SavedReportsTurnBackIntoRunConfigurations) {
  StrategyReportSnapshot snapshot;
  snapshot.report_id = "r";
  snapshot.scope = {"w", "p"};
  snapshot.script_source = "Buy = 1;";
  snapshot.arguments = j(R"({"start_date":"2020-01-01","timeframe":"weekly","tickers":["A"],"watchlist":"tech"})");
  const auto [script, config] = saved_report_rerun_inputs(snapshot);
  EXPECT_EQ(script, "Buy = 1;");
  EXPECT_EQ(config["report_scope"], j(R"({"workspace":"w","project":"p"})"));
  const JsonValue backtest = saved_report_backtest_config(config);
  // A missing end date is written as null beside the start, whereas a missing provider leaves no
  // key at all.
  EXPECT_EQ(backtest["dateRange"], j(R"({"start":"2020-01-01","end":null})"));
  EXPECT_EQ(backtest["timeframe"], "weekly");
  EXPECT_EQ(backtest["tickers"], j(R"(["A"])"));
  EXPECT_EQ(backtest["watchlistId"], "tech");
  EXPECT_FALSE(backtest.contains("provider"));
  // Backtest arguments that are not an object cannot be unfolded, so the configuration comes back
  // unchanged.
  EXPECT_EQ(saved_report_backtest_config(j(R"({"backtest_arguments":3,"x":1})")), j(R"({"backtest_arguments":3,"x":1})"));

  const JsonValue replay = saved_report_replay_config(config);
  const std::string id = replay["report_id"].get<std::string>();
  // This must stop the test on failure, because the next check cuts off the six characters of
  // "rerun-" and expects only the UUID to remain.
  ASSERT_EQ(id.rfind("rerun-", 0), 0u) << id;
  EXPECT_TRUE(is_uuid_v4_text(id.substr(6))) << id;
  // Each call draws a new id, so two replays of one saved report do not share a report id.
  EXPECT_NE(saved_report_replay_config(config)["report_id"], replay["report_id"]);
  EXPECT_FALSE(saved_report_replay_config(j(R"({"backtest_arguments":{}})")).contains("report_id"));
}

}  // namespace tool_arguments_test
}  // namespace quenlor::app
