// The tools that run scripts over market data (zir_scan, zir_explore,
// zir_analyze, zir_optimize), called through the server on the bundled CSV
// bars: their payloads, their argument checks, their bounds and their
// progress notifications.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "toolserver_test_support.h"
#include "zir/toolserver/server.h"

namespace {

using namespace zir::toolserver;
using toolserver_testing::parse;
using toolserver_testing::run_to_end;

// The bundled daily bars of three symbols, copied below the working folder
// (the csv provider reads only there or under ~/.quenlor).
class ScriptTools : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one gets its own copy of the bars. The
  // process id in the folder name keeps test processes running side by side in one working folder
  // apart, and overwriting copes with a folder left behind by an earlier process with the same id.
  // A missing source file throws here, before the test body starts.
  ScriptTools() {
    folder = std::filesystem::current_path() / ("script_tools_data_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "1_day");
    for (const char* symbol : {"ACME", "BOLT", "CRUX"}) {
      std::filesystem::copy_file(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data/market/1_day" / (std::string(symbol) + ".csv"),
                                 folder / "1_day" / (std::string(symbol) + ".csv"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  // Runs after each test, whether it passed or failed, so no copied bars stay in the working
  // folder.
  ~ScriptTools() override { std::filesystem::remove_all(folder); }

  // The reply to one tools/call, with the notifications sent before it.
  Json call(const std::string& tool, const std::string& arguments, ServerConfig config = {}) {
    // Keeps only the notifications of the latest call. A test must look at them before it calls
    // again.
    notifications.clear();
    // Each call has its own server, so a test can pass a different configuration without affecting
    // later calls. The callback captures this, which is fine because the server does not outlive
    // the call.
    const Zirserve server(std::move(config), AuthGuard::disabled(), [this](const Json& notification) {
      // Tickers are read concurrently, so progress may be reported from several threads; push_back
      // without the lock could corrupt the vector.
      const std::lock_guard<std::mutex> lock(mutex);
      notifications.push_back(notification);
    });
    // The request is joined as text, so arguments must already be a complete JSON object. The
    // progress token "p" asks for progress notifications, and the scan test expects it back in
    // them.
    const std::string request = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":")" + tool +
                                R"(","arguments":)" + arguments + R"(,"_meta":{"progressToken":"p"}}})";
    // Dereferenced without a check: the request carries an id, so a reply is due.
    return *run_to_end(server.handle_request(parse(request)));
  }

  // A common argument tail: the csv provider over the copied folder.
  std::string csv() const { return R"("provider":"csv","data_dir":")" + folder.string() + R"(")"; }

  std::filesystem::path folder;
  // Guards notifications while a call is running. The tests read the vector without it, after
  // call() has returned.
  std::mutex mutex;
  std::vector<Json> notifications;
};

// A JSON string with its own quotes, ready to be put after "script":. In the raw literal, \n and
// \" stay as two characters each, and the JSON parser decodes them.
const char* kCrossing = R"("Buy = Cross(C, MA(C, 20));\nSell = Cross(MA(C, 20), C);\nPlot(C, \"Close\", colorRed);")";

TEST_F(ScriptTools, ScanReportsEverySignalWithProgressBeforeTheReply) {
  const Json reply = call("zir_scan", std::string(R"({"script":)") + kCrossing +
                                          R"(,"title":"Cross","tickers":["ACME","BOLT"],"start_date":"2023-01-01","end_date":"2023-06-30",)" +
                                          csv() + "}");
  const Json& payload = reply["result"]["structuredContent"];
  // Stops here with the whole reply printed if the tool answered with an error, as the checks
  // below need a payload.
  ASSERT_TRUE(payload.is_object()) << reply.dump();
  EXPECT_EQ(payload["scanned_count"], 2);
  EXPECT_EQ(payload["signal_count"], payload["signals"].size());
  // An assertion, not an expectation, because the next line reads the first row.
  ASSERT_GT(payload["signals"].size(), 0u);
  const Json& first = payload["signals"][0];
  EXPECT_EQ(first["symbol"], "ACME");
  EXPECT_TRUE(first["trade"] == "Buy" || first["trade"] == "Sell");
  EXPECT_TRUE(first["date"].get<std::string>().ends_with("Z"));
  // Rows come grouped by ticker in universe order.
  bool seen_bolt = false;
  for (const Json& row : payload["signals"]) {
    if (row["symbol"] == "BOLT") seen_bolt = true;
    if (seen_bolt) {
      EXPECT_EQ(row["symbol"], "BOLT");
    }
  }
  // One opening message, one or two ticker reports and one closing message. The lower count occurs
  // when a ticker's report arrives late and is dropped.
  ASSERT_GE(notifications.size(), 3u);
  ASSERT_LE(notifications.size(), 4u);
  EXPECT_EQ(notifications[0]["params"]["message"], "Fetching data 0/2 tickers");
  // Two tickers plus one step for the interpreter.
  EXPECT_EQ(notifications[0]["params"]["total"], 3.0);
  EXPECT_EQ(notifications[0]["params"]["progressToken"], "p");
  // The tickers are read at once, so their reports may come in any order: a
  // late one is left out, and the stream still rises. "Interpreter
  // inference" comes once, last, just above progress 2 of 3.
  for (std::size_t i = 1; i < notifications.size(); ++i) {
    EXPECT_GT(notifications[i]["params"]["progress"].get<double>(),
              notifications[i - 1]["params"]["progress"].get<double>());
  }
  const Json& last = notifications.back()["params"];
  EXPECT_EQ(last["message"], "Interpreter inference");
  EXPECT_GT(last["progress"].get<double>(), 2.0);
  EXPECT_LT(last["progress"].get<double>(), 2.001);
}

TEST_F(ScriptTools, ExploreAnalyzeAndOptimizeAnswer) {
  const Json explore = call("zir_explore", R"({"script":"AddColumn(C, \"Close\", 1.2);","title":"T","tickers":["ACME","CRUX"],"start_date":"2023-01-01","end_date":"2023-03-31",)" + csv() + "}");
  const Json& rows = explore["result"]["structuredContent"];
  ASSERT_TRUE(rows.is_object()) << explore.dump();
  EXPECT_EQ(rows["ticker_count"], 2);
  ASSERT_EQ(rows["data"].size(), 2u);
  // The second row is CRUX because rows keep the order in which the tickers were requested, not
  // the order in which they finish.
  EXPECT_EQ(rows["data"][1]["Ticker"], "CRUX");
  EXPECT_TRUE(rows["data"][0]["Close"].contains("data"));
  // A bookkeeping key that must not reach the caller.
  EXPECT_FALSE(rows["data"][0].contains("__exploreMeta"));
  EXPECT_NE(rows["data"][0]["Close"]["width"], -1);
  // The table settings a script leaves shape the finished table.
  const Json ranked = call("zir_explore", R"({"script":"AddColumn(C, \"Close\", 1.2);\nSetSortColumns(-1);\nAddRankColumn();","title":"T","tickers":["ACME","BOLT","CRUX"],"start_date":"2023-01-01","end_date":"2023-03-31",)" + csv() + "}");
  const Json& table = ranked["result"]["structuredContent"]["data"];
  ASSERT_EQ(table.size(), 3u) << ranked.dump();
  EXPECT_EQ(table[0]["Rank"]["data"], "1");
  // Cells hold text, so they are converted before comparing; as text, "9.5" would rank above
  // "10.2".
  EXPECT_GE(std::stod(table[0]["Close"]["data"].get<std::string>()), std::stod(table[1]["Close"]["data"].get<std::string>()));

  // The colour depends on the bar: 255 sets only the lowest byte, which comes out as blue #0000FF,
  // and -1 sets every bit, which comes out as white #FFFFFF.
  const Json chart = call("zir_analyze", R"({"script":"r = RSI(14);\nPlot(r, \"RSI\", IIf(r > 50, 255, -1));","title":"RSI","ticker":"ACME","start_date":"2023-01-01","end_date":"2023-03-31",)" + csv() + "}");
  const Json& analysis = chart["result"]["structuredContent"];
  ASSERT_TRUE(analysis.is_object()) << chart.dump();
  EXPECT_EQ(analysis["title"], "RSI");
  EXPECT_EQ(analysis["symbol"], "ACME");
  EXPECT_EQ(analysis["provider"], "csv");
  EXPECT_EQ(analysis["timezone"], "UTC");
  EXPECT_EQ(analysis["dates"].size(), analysis["data"].size());
  bool blue = false;
  bool white = false;
  for (const Json& row : analysis["data"]) {
    // The default of "" lets rows without a colour pass. Both colours must turn up somewhere,
    // which shows that each bar gets its own colour and not one for the whole series.
    blue = blue || row.value("RSI_color", "") == "#0000FF";
    white = white || row.value("RSI_color", "") == "#FFFFFF";
  }
  EXPECT_TRUE(blue && white);
  const std::vector<std::string> keys = [&] {
    std::vector<std::string> out;
    for (const auto& member : analysis.items()) out.push_back(member.key());
    return out;
  }();
  // Compares a sequence, not a set, so the order of the keys in the payload is fixed as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "ticker", "dates", "plots", "symbol", "provider", "timezone",
                                            "data", "config"}));
  EXPECT_EQ(notifications.front()["params"]["message"], "Fetching data 0/1 tickers");

  // A valid script that runs but plots nothing is an error, not an empty chart.
  const Json nothing = call("zir_analyze", R"({"script":"x = C;","title":"T","ticker":"ACME","start_date":"2023-01-01","end_date":"2023-03-31",)" + csv() + "}");
  EXPECT_EQ(nothing["error"]["message"],
            "zir_analyze produced no chart series; add at least one Plot(), PlotOHLC(), or PlotShapes() call");

  // Default 10, from 5 to 15 in steps of 5, which makes three combinations: 5, 10 and 15.
  const std::string optimize_script =
      R"("fast = Optimize(\"fast\", 10, 5, 15, 5);\nBuy = Cross(C, MA(C, fast));\nSell = Cross(MA(C, fast), C);")";
  const Json optimized = call("zir_optimize", R"({"script":)" + optimize_script +
                                                  R"(,"tickers":["ACME","BOLT"],"start_date":"2022-01-01","end_date":"2023-06-30","max_workers":2,)" + csv() + "}");
  const Json& grid = optimized["result"]["structuredContent"];
  ASSERT_TRUE(grid.is_object()) << optimized.dump();
  EXPECT_EQ(grid["ticker_count"], 2);
  ASSERT_EQ(grid["result"].size(), 3u);
  // The value is tagged with its type. The first row holds 10 although the range starts at 5, so
  // rows do not simply follow the grid in ascending order.
  EXPECT_EQ(grid["result"][0]["parameters"]["fast"], parse(R"({"Integer":10})"));
  // Only the discovery run over the first ticker reports progress.
  std::vector<std::string> messages;
  for (const Json& notification : notifications) messages.push_back(notification["params"]["message"]);
  // The full list can be compared here, unlike in the scan test, because with a single ticker no
  // reports can overtake each other. The second ticker and the three combinations must add
  // nothing.
  EXPECT_EQ(messages, (std::vector<std::string>{"Fetching data 0/1 tickers", "Fetching data 1/1 tickers",
                                                "Interpreter inference"}));
  EXPECT_TRUE(grid["result"][0]["metrics"].is_object());
}

TEST_F(ScriptTools, BoundsAndArgumentChecks) {
  const std::string universe = R"("title":"T","tickers":["ACME"],"start_date":"2023-01-01","end_date":"2023-03-31",)" + csv();
  // arguments is a std::string because most cases are joined at run time with the folder of this
  // fixture.
  struct Case {
    const char* tool;
    std::string arguments;
    std::string error;
  };
  // Each case breaks one rule. An empty tickers list counts as no tickers at all, and naming both
  // a watchlist and tickers is refused instead of one silently winning. The last case passes the
  // argument checks and fails only while the script runs, so its message names the ticker.
  const Case cases[] = {
      {"zir_scan", R"({"script":"Buy = C > O; Sell = 0;",)" + universe + R"(,"max_workers":0})",
       "max_workers must be at least 1"},
      {"zir_explore", R"({"script":"Filter = 1;",)" + universe + R"(,"max_workers":0})", "max_workers must be at least 1"},
      {"zir_optimize", R"({"script":"Buy = C > O; Sell = 0;","tickers":["ACME"],"start_date":"2023-01-01","end_date":"2023-03-31","max_workers":0})",
       "max_workers must be at least 1"},
      {"zir_scan", R"({"script":"Buy = C > O; Sell = 0;",)" + universe + R"(,"timeframe":"2h"})",
       "Invalid timeframe '2h'. Try one of: 1min, 5min, 15min, 30min, 1h, 4h, daily, weekly, monthly"},
      {"zir_analyze", R"({"script":"Plot(C, \"C\");","title":"T","ticker":"ACME","start_date":"05/03/2024","end_date":"2024-06-01"})",
       "Invalid date '05/03/2024'. Expected YYYY-MM-DD or RFC3339."},
      {"zir_explore", R"({"script":"Filter = 1;",)" + universe + R"(,"ticker":"ACME"})", "Invalid arguments for zir_explore"},
      {"zir_scan", R"({"script":"Buy = C > O; Sell = 0;","title":"T","start_date":"2023-01-01","end_date":"2023-03-31"})",
       "Must provide one of 'index', 'watchlist', or 'tickers'"},
      {"zir_optimize", R"({"script":"Buy = C > O; Sell = 0;","tickers":["ACME"],"watchlist":"w","start_date":"2023-01-01","end_date":"2023-03-31"})",
       "Provide either 'watchlist' or 'tickers', not both"},
      {"zir_optimize", R"({"script":"Buy = C > O; Sell = 0;","tickers":[],"start_date":"2023-01-01","end_date":"2023-03-31"})",
       "Must provide either 'watchlist' or 'tickers'"},
      {"zir_scan", R"({"script":"Buy = C > O; Sell = 0;",)" + universe + R"(,"timeframe":"5m","provider":null})",
       "Intraday timeframe '5m' was requested"},
      {"zir_scan", R"({"script":"Buy = C > O;",)" + universe + "}",
       "Worker error processing ticker ACME:\nRuntime error: No sell and stop signal, but buy signal is present"},
  };
  for (const Case& c : cases) {
    const Json reply = call(c.tool, c.arguments);
    const std::string message = reply["error"].value("message", std::string("<no error>"));
    // Only the beginning is compared, so a case can leave out the tail of a long message, such as
    // the list of fields zir_explore accepts.
    EXPECT_TRUE(message.starts_with(c.error)) << c.tool << " " << c.arguments << "\n" << message;
  }
}

TEST_F(ScriptTools, TheOptimisationGridIsCappedAndTheEarliestFailingCombinationReported) {
  ServerConfig small;
  // The first script below spans 3 values of a times 2 of b, which is 6 combinations and over this
  // cap.
  small.max_optimize_combinations = 4;
  const std::string tail = R"(,"tickers":["ACME"],"start_date":"2023-01-01","end_date":"2023-06-30",)" + csv() + "}";
  const Json capped = call("zir_optimize",
                           R"({"script":"a = Optimize(\"a\", 1, 1, 3, 1);\nb = Optimize(\"b\", 1, 1, 2, 1);\nBuy = C > O; Sell = C < O;")" + tail,
                           small);
  EXPECT_NE(capped["error"].value("message", "").find("Optimization grid too large: more than 4 combinations"),
            std::string::npos)
      << capped.dump();

  // With a step of 0 the range from 1 to 3 would never reach its end, and with -1 it would move
  // away from it, so both must be refused before the grid is expanded.
  const Json no_step = call("zir_optimize", R"({"script":"a = Optimize(\"a\", 1, 1, 3, 0);\nBuy = C > O; Sell = C < O;")" + tail);
  EXPECT_NE(no_step["error"].value("message", "").find("step"), std::string::npos) << no_step.dump();
  const Json negative_step =
      call("zir_optimize", R"({"script":"a = Optimize(\"a\", 1, 1, 3, -1);\nBuy = C > O; Sell = C < O;")" + tail);
  EXPECT_NE(negative_step["error"].value("message", "").find("step"), std::string::npos) << negative_step.dump();

  // Combination 2 (a = 2) and every later one fail; the second is reported.
  const Json failing = call("zir_optimize",
                            R"({"script":"a = Optimize(\"a\", 1, 1, 5, 1);\nBuy = C > O; Sell = C < O;\nif (a > 1) { Buy = 0; Short = 0; }")" + tail);
  const std::string message = failing["error"].value("message", "");
  EXPECT_TRUE(message.starts_with("Worker error processing ticker Parameter combination 2:\n")) << failing.dump();
}

}  // namespace
