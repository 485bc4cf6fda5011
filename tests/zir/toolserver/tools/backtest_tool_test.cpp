/*
 * These tests drive the backtest tool from JSON arguments to the finished payload, mostly by
 * direct call and once through the server. They pin the order of the payload's keys and compare
 * its metrics with a direct engine run on the same script, bars and dates. Refused arguments
 * surface as a ToolError, whose text or causes are compared. The fixture's context_ carries the
 * shared state of a call, including the watchlist resolver and the progress callback that one test
 * installs. The last two tests build temporary folders for a futures run with its replay and for a
 * day-trading watchlist.
 */
#include "zir/toolserver/tools/backtest_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "zir/history/csv_data_provider.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/server.h"
#include "zir/toolserver/tools/tool_definitions.h"
#include "zir/toolserver/tools/backtest_payload.h"
#include "zir/toolserver/tools/tool_test_support.h"

namespace zir::toolserver {
namespace {

using tool_testing::Json;
using tool_testing::parse;
using tool_testing::run_to_end;
using tool_testing::tool_error_of;

// The path is relative: it goes into the JSON as it stands and is joined to source_dir() where a
// test reads the file itself.
constexpr const char* kScript = "data/strategies/ma_crossover.zir";

// The keys come back in the object's own order, which the tests compare as a list. That makes a
// reordered payload fail even when its content is the same.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class BacktestTool : public tool_testing::SampleDataTest {
 protected:
  // Parsing, decoding and the run all happen inside this call, so an exception from any of them
  // reaches the caller.
  Json call(const std::string& arguments) { return run_to_end(run_backtest_call(parse(arguments), context_)); }
  // The extra text is pasted in just before the closing brace, so it must begin with a comma. It
  // may repeat a key: the later value wins, which is how a test replaces the csv provider.
  static std::string sample_call(const std::string& extra = "") {
    return std::string(R"({"script":")") + kScript +
           R"(","title":"MA","tickers":["SYM","ACME","BOLT"],"start_date":"2016-01-04","end_date":"2019-12-31",)"
           R"("provider":"csv","data_dir":"data/market")" +
           extra + "}";
  }
};

TEST_F(BacktestTool, PayloadOverTheSampleDataKeepsItsOrder) {
  const Json payload = call(sample_call());
  // Key order is part of the contract here, so a new field has to be added to this list at its
  // exact place.
  EXPECT_EQ(keys_of(payload),
            (std::vector<std::string>{"data_coverage", "metrics", "trades", "equity_curve", "ticker_count",
                                      "start_date", "end_date", "effective_script_config", "trading_costs",
                                      "execution_config"}));
  const Json& coverage = payload["data_coverage"];
  EXPECT_EQ(keys_of(coverage), (std::vector<std::string>{"basis", "requested_start", "requested_end",
                                                         "actual_first_bar", "actual_last_bar", "bar_count",
                                                         "limitation"}));
  EXPECT_GT(coverage["bar_count"].get<std::size_t>(), 0u);
  EXPECT_EQ(coverage["requested_start"], "2016-01-04T00:00:00+00:00");
  // The counted bars and the equity curve must match one to one, and the curve's two arrays must
  // be equally long.
  EXPECT_EQ(coverage["bar_count"], payload["equity_curve"]["dates"].size());
  EXPECT_EQ(payload["equity_curve"]["dates"].size(), payload["equity_curve"]["equity"].size());
  EXPECT_EQ(payload["ticker_count"], 3);
  EXPECT_FALSE(payload["trades"].empty());
  EXPECT_EQ(keys_of(payload["effective_script_config"]),
            (std::vector<std::string>{"portfolio_semantics", "applied_settings", "account_margin", "short_margin",
                                      "long_maintenance_margin", "short_maintenance_margin",
                                      "position_size_multiplier"}));
  EXPECT_EQ(payload["effective_script_config"]["portfolio_semantics"], true);
  // A stock universe: no futures block, the execution settings start with
  // the financing rate.
  EXPECT_EQ(keys_of(payload["execution_config"]),
            (std::vector<std::string>{"margin_rate", "borrowing_cost_model", "long_maintenance_margin",
                                      "short_maintenance_margin"}));
  // The script charges 5 basis points (mode 1).
  EXPECT_EQ(payload["trading_costs"]["effective_commission_mode"], 1);
  EXPECT_EQ(payload["trading_costs"]["effective_commission_amount"], 0.0005);
  EXPECT_EQ(payload["trading_costs"]["zero_commission"], false);
}

TEST_F(BacktestTool, MetricsAreTheEnginesOwn) {
  const Json payload = call(sample_call());
  // The engine call the command-line backtest makes, on the same script,
  // bars and window.
  std::ifstream file(tool_testing::source_dir() / kScript);
  std::stringstream text;
  text << file.rdbuf();
  // The interpreter gets a context and a provider of its own, so nothing set by the tool call
  // above can leak into the comparison run.
  ZirInterpreter interpreter{ZirContext(std::make_shared<CsvDataProvider>(tool_testing::source_dir() / "data/market"))};
  // The tickers are in the same order as in sample_call, and the default BarSize stands for the
  // timeframe that call leaves out.
  const std::vector<Ticker> tickers = {Ticker::symbol("SYM"), Ticker::symbol("ACME"), Ticker::symbol("BOLT")};
  const Outcome<BacktestResult> engine = run_portfolio_backtest(
      interpreter, text.str(), tickers, BarSize(), parse_date("2016-01-04"), parse_date("2019-12-31"));
  ASSERT_TRUE(engine) << engine.error().text();
  // The engine's result is written to JSON and parsed back, so both sides have passed through the
  // same number formatting before they are compared.
  EXPECT_EQ(payload["metrics"], parse(backtest_result_json(engine.value())));
  // A profit other than zero rules out that the two sides agree merely because neither traded.
  EXPECT_NE(metric_f64(payload["metrics"], "NetProfit"), 0.0);
}

TEST_F(BacktestTool, ThePublishedInitialCapitalDefaultIsWhatARunStartsWith) {
  // The default is read from the published schema rather than written here, so the schema and the
  // run can't drift apart unnoticed.
  const Json published = backtest_tool_def()["inputSchema"]["properties"]["initial_capital"]["default"];
  const std::string script = R"(Buy = Cross(MA(Close, 5), MA(Close, 20)); Sell = Cross(MA(Close, 20), MA(Close, 5));)";
  Json arguments = parse(R"({"title":"t","tickers":["SYM"],"start_date":"2018-01-02","end_date":"2018-12-31",
      "provider":"csv","data_dir":"data/market"})");
  arguments["script"] = script;
  // The first run leaves initial_capital out and must start with the published default. The second
  // sets 25000, which must take its place.
  const Json without = call(arguments.dump());
  EXPECT_EQ(metric_f64(without["metrics"], "InitialCapital"), published.get<double>());
  arguments["initial_capital"] = 25000;
  EXPECT_EQ(metric_f64(call(arguments.dump())["metrics"], "InitialCapital"), 25000);
}

TEST_F(BacktestTool, ValidationAddsTheRobustnessReport) {
  // An empty object is enough to switch validation on; the settings it leaves out take their
  // defaults.
  const Json payload = call(sample_call(R"(,"validation":{})"));
  // If the report is absent, the payload's robustness_error is printed as the reason.
  ASSERT_TRUE(payload.contains("robustness")) << payload.value("robustness_error", "");
  EXPECT_EQ(payload["robustness"]["schema_version"], "1.2");
  // The adjustment block appears when the requested validation had to be narrowed, which doesn't
  // happen for this daily run over a fixed ticker list.
  EXPECT_FALSE(payload.contains("validation_adjustment"));
  EXPECT_EQ(keys_of(payload).back(), "robustness");
}

TEST_F(BacktestTool, RefusalsBeforeAnyWork) {
  // The extra text names the provider a second time, and the later value, vesko, is the one
  // refused.
  EXPECT_EQ(tool_error_of([&] { call(sample_call(R"(,"timeframe":"5min","provider":"vesko")")); }),
            "Intraday timeframe '5min' was requested but no live intraday data provider is connected (the default "
            "'vesko' provider only serves daily bars). STOP and ask the user to connect IB TWS or Futu OpenD before "
            "retrying with provider=\"tws\" or provider=\"futu\" \u2014 do not fall back to daily data or another "
            "workaround without the user's explicit approval.");
  // Without a provider the default one refuses intraday bars too.
  EXPECT_NE(tool_error_of([&] {
              call(R"({"script":"Buy = 1; Sell = 0;","title":"t","tickers":["SYM"],"start_date":"2020-01-01",)"
                   R"("end_date":"2020-02-01","timeframe":"5min"})");
            }).find("Intraday timeframe '5min'"),
            std::string::npos);
  // A fold count without bound and costs that are not numbers are refused
  // before the backtest runs.
  EXPECT_EQ(tool_error_of([&] { call(sample_call(R"(,"validation":{"wf_folds":51})")); }),
            "wf_folds must be at most 50 (got 51)");
  // Zero is the boundary case: leverage has to be above it.
  EXPECT_EQ(tool_error_of([&] { call(sample_call(R"(,"leverage":0)")); }), "leverage must be positive and finite");
  // This case needs the error's causes as well as its text, so it catches the exception itself.
  // FAIL covers the path where nothing is thrown.
  try {
    call(R"({"title":5})");
    FAIL();
  } catch (const ToolError& error) {
    EXPECT_STREQ(error.what(), "Invalid arguments for zir_backtest");
    // The wrong type is reported although the script and the dates are missing too, so a bad value
    // is found before absent fields are.
    EXPECT_EQ(error.causes(), std::vector<std::string>{"invalid type: integer `5`, expected a string"});
  }
}

TEST_F(BacktestTool, DataAndHostsStayInsideTheAllowedPlaces) {
  // A data folder outside the working folder and ~/.quenlor.
  EXPECT_NE(tool_error_of([&] {
              // The rest of the call is valid, so the folder is the one thing left to refuse, and
              // the message has to name the argument.
              call(R"({"script":"Buy = 1; Sell = 0;","title":"t","tickers":["SYM"],"start_date":"2020-01-01",)"
                   R"("end_date":"2020-02-01","provider":"csv","data_dir":"/etc"})");
            }).find("data_dir"),
            std::string::npos);
  // A script file outside the allowed folders is not read: the name is
  // then neither a library script nor inline text.
  EXPECT_EQ(tool_error_of([&] {
              // The data folder is an accepted one here, which leaves the script path as the cause
              // of the error.
              call(R"({"script":"/etc/hostname","title":"t","tickers":["SYM"],"start_date":"2020-01-01",)"
                   R"("end_date":"2020-02-01","provider":"csv","data_dir":"data/market"})");
            }),
            "ZIR script not found: /etc/hostname. (tried file path, script library, and inline)");
  // A broker host that is not loopback.
  EXPECT_NE(tool_error_of([&] {
              // The host lies in a range reserved for documentation, so it belongs to no real
              // broker. The message must repeat the refused host.
              call(R"({"script":"Buy = 1; Sell = 0;","title":"t","tickers":["SYM"],"start_date":"2020-01-01",)"
                   R"("end_date":"2020-02-01","provider":"tws","tws_host":"203.0.113.7"})");
            }).find("203.0.113.7"),
            std::string::npos);
}

TEST_F(BacktestTool, OverTheServerTheTextParsesBackAndProgressComesFirst) {
  // The lock and both lists are declared before the server, so they outlive it and the sink can't
  // write to destroyed objects.
  std::mutex mutex;
  std::vector<std::string> lines;  // notifications, then the reply
  std::vector<std::string> messages;
  // Progress reports can arrive from several threads, so the sink takes the lock before it
  // appends. Each notification adds one entry to both lists.
  auto sink = [&](const Json& notification) {
    std::lock_guard lock(mutex);
    lines.push_back(notification["method"].get<std::string>());
    messages.push_back(notification["params"]["message"].get<std::string>());
  };
  const Zirserve server(config_, AuthGuard::disabled(), sink);
  // The progress token in _meta is how a client asks for progress notifications; the id makes this
  // a request that expects a reply.
  Json request = parse(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"zir_backtest",
      "_meta":{"progressToken":"bt"}}})");
  request["params"]["arguments"] = parse(sample_call(R"(,"validation":{"validation_mode":"single"})"));
  const std::optional<Json> reply = run_to_end(server.handle_request(std::move(request)));
  ASSERT_TRUE(reply && reply->contains("result")) << (reply ? reply->dump() : "no reply");
  // The marker is added once the request has run to its end, so a notification sent later would
  // land behind it and fail the order check.
  lines.push_back("reply");
  const Json& result = (*reply)["result"];
  // The result carries the payload twice, as text and as structured content, and the two must hold
  // the same data.
  EXPECT_EQ(parse(result["content"][0]["text"].get<std::string>()), result["structuredContent"]);
  ASSERT_GE(lines.size(), 3u);
  // Writing the bound as i + 1 < size leaves out the final marker without subtracting from an
  // unsigned size.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], "notifications/progress");
  EXPECT_EQ(lines.back(), "reply");
  // Fetching 3 tickers, the validation, and the end.
  EXPECT_EQ(messages.front(), "Fetching data 0/3 tickers");
  // The size is checked first because size() - 2 would wrap around on a shorter list.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "Running robustness validation");
  EXPECT_EQ(messages.back(), "Backtest complete");
}

TEST(ToolArguments, CountsAndFoldersAreReadWithTheirOwnWords) {
  // The helper returns the first cause, or the error's own text if it has none. An empty string
  // means the arguments decoded. The dates "a" and "b" pass, so decoding checks their type and not
  // their form.
  const auto error = [](const std::string& extra) {
    try {
      decode_arguments<BacktestArgs>("zir_backtest",
                                     parse(R"({"script":"s","title":"t","start_date":"a","end_date":"b")" + extra + "}"));
    } catch (const ToolError& e) {
      return e.causes().empty() ? std::string(e.what()) : e.causes().front();
    }
    return std::string();
  };
  // Zero is a valid count at this stage; the next two lines show that a negative or fractional
  // number is not.
  EXPECT_EQ(error(R"(,"max_positions":0)"), "");
  EXPECT_EQ(error(R"(,"max_positions":-1)"), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(error(R"(,"trade_delay_bars":2.5)"), "invalid type: floating point `2.5`, expected usize");
  // 65536 is one above the largest 16-bit port number, 65535.
  EXPECT_EQ(error(R"(,"tws_pub_port":65536)"), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(error(R"(,"data_dir":5)"), "invalid type: integer `5`, expected path string");
  // The margin mode doesn't take null as "not given", unlike validation further down. To get the
  // default, the key has to be left out.
  EXPECT_EQ(error(R"(,"futures_margin_mode":null)"), "invalid type: null, expected string or map");
  // Variant names are matched with their case, so AUTO is not auto.
  EXPECT_EQ(error(R"(,"futures_margin_mode":"AUTO")"),
            "unknown variant `AUTO`, expected one of `auto`, `broker_preview`, `full_notional`");
  EXPECT_EQ(error(R"(,"tickers":"SYM")"), "invalid type: string \"SYM\", expected a sequence");
  // Keys are matched with their case as well: Script is an unknown key and is ignored, even though
  // its value has the wrong type.
  EXPECT_EQ(error(R"(,"Script":1,"validation":null)"), "");
  // Arguments may also come as an array, read by position in the order of the struct's fields.
  // This helper takes the first cause unchecked, so it suits errors that have one.
  const auto array_error = [](const std::string& array) {
    try {
      decode_arguments<BacktestArgs>("zir_backtest", parse(array));
    } catch (const ToolError& e) {
      return e.causes().front();
    }
    return std::string();
  };
  // Three elements are given, yet the error says 5: the optional fields at positions 3 and 4 may
  // be absent, and the required start date at position 5 is the first that may not.
  EXPECT_EQ(array_error(R"(["s","t",null])"), "invalid length 5, expected struct BacktestArgs with 36 elements");
  std::string long_array = "[\"s\",\"t\",null,null,null,\"a\",\"b\"";
  // The loop adds positions 7 to 36, which makes 37 elements, one more than the struct has.
  // Position 15 gets "auto" because the margin mode refuses null, and that error would otherwise
  // come first.
  for (int i = 7; i < 37; ++i) long_array += i == 15 ? ",\"auto\"" : ",null";
  EXPECT_EQ(array_error(long_array + "]"), "invalid length 37, expected fewer elements in array");
  EXPECT_EQ(array_error("5"), "invalid type: integer `5`, expected struct BacktestArgs");
  // Seven elements reach just as far as the end date, the last required field; the fields after it
  // take their defaults.
  const BacktestArgs seven = decode_arguments<BacktestArgs>(
      "zir_backtest", parse(R"(["s","t",null,null,null,"2024-01-02","2024-02-01"])"));
  EXPECT_EQ(seven.end_date, "2024-02-01");
  EXPECT_EQ(seven.futures_margin_mode, FuturesMarginMode::Auto);
}

// A futures contract: its margin decision is disclosed, the per-contract
// commission applied, and the decisions can be replayed without a broker.
TEST_F(BacktestTool, FuturesRunsDiscloseAndReplayTheirMarginDecisions) {
  // mkdtemp writes the chosen name over the Xs, so the pattern must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/quenlor_futures_home_XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  const char* old_home = std::getenv("HOME");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable. Afterwards old_home serves just to tell whether there was a value.
  const std::string saved_home = old_home != nullptr ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  // The bars lie under the temporary home in the layout of the sample data, a 1_day folder with
  // one file per ticker. The stock's bars are copied under the futures symbol, so the test needs
  // no futures data.
  std::filesystem::create_directories(home / ".quenlor" / "fut" / "1_day");
  std::filesystem::copy_file(tool_testing::source_dir() / "data/market/1_day/SYM.csv",
                             home / ".quenlor" / "fut" / "1_day" / "ES=F.csv");
  Json arguments = parse(R"({"script":"Buy = Cross(MA(C, 5), MA(C, 20)); Sell = Cross(MA(C, 20), MA(C, 5)); SetPositionSize(1, spsShares);",
      "title":"t","tickers":["ES=F"],"start_date":"2018-01-02","end_date":"2019-12-31","provider":"csv",
      "data_dir":"~/.quenlor/fut","commission_per_contract":2.5})");
  const Json live = call(arguments.dump());
  // The margin decisions disclosed by the first run go back in unchanged as an argument, which
  // turns the second call into a replay.
  arguments["futures_margin_config"] = live["execution_config"]["futures_margin_config"];
  const Json replay = call(arguments.dump());
  // The replay still reads its bars from the temporary home, so the cleanup has to wait for it.
  // The checks below use the returned payloads alone.
  if (old_home != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
  std::filesystem::remove_all(home);

  EXPECT_EQ(keys_of(live).back(), "futures_margin");
  // Compared with a stock run, the currency and margin blocks come first and the per-contract
  // commission last.
  EXPECT_EQ(keys_of(live["execution_config"]),
            (std::vector<std::string>{"capital_currency", "futures_margin_config", "margin_rate", "borrowing_cost_model",
                                      "long_maintenance_margin", "short_maintenance_margin",
                                      "commission_per_contract"}));
  // A null decision stands for full notional: the replay below reports reusing exactly that.
  EXPECT_EQ(live["execution_config"]["futures_margin_config"].dump(),
            R"({"capital_currency":"USD","decisions":{"ES=F":null}})");
  EXPECT_EQ(keys_of(live["futures_margin"]),
            (std::vector<std::string>{"requested_mode", "capital_currency", "replayed", "assumption", "tickers"}));
  // The length stands in for the full wording, so an edit that changes the length of the
  // assumption text must update this number.
  EXPECT_EQ(live["futures_margin"]["assumption"].get<std::string>().size(), 306u);
  // The CSV provider can't preview margins. The run goes on all the same and gives the provider's
  // error as the reason for its decision.
  EXPECT_EQ(live["futures_margin"]["tickers"][0]["reason"],
            "Runtime error: This data provider does not support a futures margin preview");
  EXPECT_EQ(live["trading_costs"]["source"], "explicit_per_contract");
  // Giving commission_per_contract selects mode 3 and makes the arguments, not the script, the
  // source of the cost.
  EXPECT_EQ(live["trading_costs"]["effective_commission_mode"], 3);
  EXPECT_FALSE(live["trades"].empty());
  EXPECT_EQ(replay["futures_margin"]["replayed"], true);
  EXPECT_EQ(replay["futures_margin"]["tickers"][0]["reason"], "reused frozen full-notional decision; no broker query");
  // Equal metrics show that the replayed decision leads to the same run as the first one.
  EXPECT_EQ(replay["metrics"], live["metrics"]);
}

// A day-trading watchlist on 5-minute bars: each stock trades only on its
// in-play days, and deeper validation is narrowed to one window.
TEST_F(BacktestTool, DayTradingWatchlistsRunPerSessionAndNarrowTheirValidation) {
  char pattern[] = "/tmp/quenlor_daytrade_XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  const std::filesystem::path store = folder / "watchlists.json";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the resolver reads it. Each sectionId is the session on which its ticker may trade;
  // direction and score may be missing, as in the last item.
  std::ofstream(store) << R"({"watchlists":[{"id":"gappers","type":"day_trading","items":[
      {"sectionId":"2024-03-04","data":{"ticker":"SYM","direction":"long","in_play_score":2}},
      {"sectionId":"2024-03-05","data":{"ticker":"ACME","direction":"long"}},
      {"sectionId":"2024-03-06","data":{"ticker":"SYM"}}]}]})";
  WatchlistResolver resolver(store);
  // The context holds a plain pointer to a local object, so the resolver must stay alive until the
  // call below has finished.
  context_.resolver = &resolver;
  std::mutex mutex;  // fetch reports come from the I/O pool's threads at once
  std::vector<std::string> messages;
  context_.progress = std::make_shared<const ProgressCallback>([&](ZirExecutionProgress report) {
    std::lock_guard lock(mutex);
    messages.push_back(report.message);
  });
  // No tickers are passed: they come from the watchlist. Three walk-forward folds are requested so
  // that there is something to narrow.
  const Json payload = call(R"({"script":"Buy = Close > Open; Sell = Close < Open;","title":"t",
      "watchlist":"gappers","start_date":"2024-03-01","end_date":"2024-03-08","timeframe":"5min",
      "provider":"csv","data_dir":"data/market","validation":{"validation_mode":"walk_forward","wf_folds":3}})");
  std::filesystem::remove_all(folder);
  // Three items name two different tickers, since SYM appears on two days.
  EXPECT_EQ(payload["ticker_count"], 2);
  EXPECT_EQ(payload["effective_script_config"]["portfolio_semantics"], true);
  EXPECT_FALSE(payload["trades"].empty());
  for (const Json& trade : payload["trades"]) {
    // The first ten characters of the timestamp are its date, which is compared with the ticker's
    // sessions.
    const std::string day = trade["Date"].get<std::string>().substr(0, 10);
    const std::string symbol = trade["Symbol"].get<std::string>();
    EXPECT_TRUE((symbol == "SYM" && (day == "2024-03-04" || day == "2024-03-06")) ||
                (symbol == "ACME" && day == "2024-03-05"))
        << symbol << " " << day;
  }
  // The adjustment block keeps both sides: the request with its 3 folds and the single window that
  // was run in its place.
  ASSERT_TRUE(payload.contains("validation_adjustment")) << payload.value("robustness_error", "");
  EXPECT_EQ(keys_of(payload["validation_adjustment"]), (std::vector<std::string>{"reason", "requested", "effective"}));
  EXPECT_EQ(payload["validation_adjustment"]["effective"]["validation_mode"], "single");
  EXPECT_EQ(payload["validation_adjustment"]["requested"]["wf_folds"], 3);
  // The message is searched for anywhere in the list, since its position depends on how many fetch
  // reports came before it.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Using single-window validation for dynamic intraday day-trading"),
            messages.end());
  EXPECT_EQ(messages.back(), "Backtest complete");
}

}  // namespace
}  // namespace zir::toolserver
