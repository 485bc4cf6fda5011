/*
 * Tests the tool that probes how a script sizes its positions and reports on the capital involved:
 * first the date window of the probe, then whole calls. The window tests call probe_window
 * directly and need no data. The others send JSON arguments through run_min_capital_call over the
 * sample data and look at the result object or the outermost error message. The fixture's context_
 * points at its config_, so a test can change config_ before a call and the tool sees the new
 * value.
 */
#include "zir/toolserver/tools/min_capital_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zir/market/utc_time.h"
#include "zir/toolserver/watchlist_resolver.h"
#include "zir/toolserver/tools/tool_test_support.h"

namespace zir::toolserver {
namespace {

using tool_testing::Json;
using tool_testing::parse;
using tool_testing::run_to_end;
using tool_testing::tool_error_of;

// floor rounds towards the earlier day for times before 1970 as well, where a plain cast would
// round towards zero and name the next day. The windows in 1677 depend on that.
std::string day(UtcDateTime t) {
  return format_calendar_date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

TEST(MinCapitalWindow, EndDateIsIncludedAndTheLookbackCountsBack) {
  // The window's end is exclusive: midnight after end_date, so that 30 June is covered in full.
  // Thirty days back from 1 July is 1 June.
  const ProbeWindow window = probe_window("2024-06-30", 30, false);
  EXPECT_EQ(day(window.start), "2024-06-01");
  EXPECT_EQ(day(window.end), "2024-07-01");
  EXPECT_EQ(window.lookback_days, 30);
  // Without a lookback the last argument picks the default, 400 days for false and 10 for true.
  EXPECT_EQ(probe_window("2024-06-30", std::nullopt, false).lookback_days, 400);
  EXPECT_EQ(probe_window("2024-06-30", std::nullopt, true).lookback_days, 10);
}

TEST(MinCapitalWindow, LookbackBounds) {
  for (const std::int64_t bad : {0L, -5L}) {
    EXPECT_EQ(tool_error_of([&] { probe_window("2024-06-30", bad, false); }), "lookback_days must be at least 1");
  }
  // A count this large would overflow once converted to a finer unit of time, so it has to be
  // caught before the start is worked out.
  EXPECT_EQ(tool_error_of([] { probe_window("2024-06-30", INT64_MAX, false); }),
            "lookback_days is too large for the probe window");
}

// An instant holds about 1677-09-21 to 2262-04-11: a window reaching past
// either end would wrap round to a time centuries away.
TEST(MinCapitalWindow, WindowsPastTheSpanOfAnInstantAreRefused) {
  // The date itself can be held, but its exclusive end would be midnight of 12 April, past the
  // last instant. Giving a time of day makes no difference.
  EXPECT_EQ(tool_error_of([] { probe_window("2262-04-11", 10, false); }), "end_date is too late for the probe window");
  EXPECT_EQ(tool_error_of([] { probe_window("2262-04-11T23:00:00Z", 10, false); }),
            "end_date is too late for the probe window");
  // The end, 26 September, fits. Thirty days before it is 27 August 1677, ahead of the first
  // instant, so the lookback is blamed and not the date.
  EXPECT_EQ(tool_error_of([] { probe_window("1677-09-25", 30, false); }),
            "lookback_days is too large for the probe window");
  // The latest end_date that fits: the window ends at midnight of 11 April, and ten days back is 1
  // April.
  const ProbeWindow last = probe_window("2262-04-10", 10, false);
  EXPECT_EQ(day(last.start), "2262-04-01");
  EXPECT_EQ(day(last.end), "2262-04-11");
  // Near the other limit, 2 October less 5 days is 27 September, still after the first instant.
  const ProbeWindow first = probe_window("1677-10-01", 5, false);
  EXPECT_EQ(day(first.start), "1677-09-27");
}

class MinCapitalTool : public tool_testing::SampleDataTest {
 protected:
  // Runs the coroutine to its end on the calling thread, so a failure leaves as an ordinary
  // exception that tool_error_of can catch.
  Json call(const std::string& arguments) {
    return run_to_end(run_min_capital_call(parse(arguments), context_));
  }
};

TEST_F(MinCapitalTool, AllocatedCapitalMustBePositiveAndFinite) {
  // The amount is spliced in without quotes, so the tool receives a JSON number and the range
  // check is what refuses it.
  for (const std::string amount : {"0", "-100"}) {
    EXPECT_EQ(tool_error_of([&] {
                call(R"({"script":"Buy = 1; Sell = 0;","tickers":["SYM"],"provider":"csv","data_dir":"data/market",)"
                     R"("allocated_capital":)" + amount + "}");
              }),
              "allocated_capital must be a positive finite amount");
  }
  EXPECT_EQ(tool_error_of([&] {
              call(R"({"script":"Buy = 1; Sell = 0;","tickers":["SYM"],"lookback_days":0})");
            }),
            "lookback_days must be at least 1");
  EXPECT_EQ(tool_error_of([&] { call(R"({"script":"Buy = 1; Sell = 0;"})"); }),
            "Must provide one of 'index', 'watchlist', or 'tickers'");
}

TEST_F(MinCapitalTool, EstimatesOverTheSampleStocks) {
  // The currency " usd " must be trimmed and put in capitals, and the window must match the one
  // probe_window gives for the same date and lookback.
  const Json result = call(R"({"script":"Buy = Close > MA(Close, 5); Sell = 0; SetPositionSize(20, spsPercentOfEquity);",
      "tickers":["SYM","ACME"],"provider":"csv","data_dir":"data/market","end_date":"2024-06-30",
      "lookback_days":30,"allocated_capital":50000,"capital_currency":" usd "})");
  EXPECT_EQ(result["currency"], "USD");
  EXPECT_EQ(result["instruments"].size(), 2u);
  EXPECT_EQ(result["timeframe"], "daily");
  EXPECT_EQ(result["window"].dump(), R"({"start":"2024-06-01","end":"2024-07-01","lookback_days":30})");
  EXPECT_TRUE(result["probe_failures"].empty());
  // Two instruments stay within the limit, so the key is absent altogether instead of reporting
  // that nothing was left out.
  EXPECT_FALSE(result.contains("probe_limit"));
  EXPECT_EQ(result["futures_margin"]["requested_mode"], "auto");
  EXPECT_TRUE(result["futures_margin"]["decisions"].empty());
  EXPECT_TRUE(result.contains("assessment"));
  // Collects the keys from timeframe onwards, which fixes the order of the closing part and leaves
  // the keys before it free to change.
  std::vector<std::string> tail;
  bool after = false;
  for (const auto& item : result.items()) {
    after = after || item.key() == "timeframe";
    if (after) tail.push_back(item.key());
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"timeframe", "window", "probe_failures", "futures_margin", "trading_costs",
                                            "effective_script_config", "assessment"}));
}

TEST_F(MinCapitalTool, TheProbeIsCappedAndSaysWhatItLeftOut) {
  // With a limit of 2, the tickers are taken in the order given: SYM and ACME are probed, BOLT and
  // CRUX are named as left out, and the instruments count still covers all 4.
  config_.min_capital_probe_limit = 2;
  const Json result = call(R"({"script":"Buy = 1; Sell = 0;","tickers":["SYM","ACME","BOLT","CRUX"],
      "provider":"csv","data_dir":"data/market","end_date":"2024-06-30","lookback_days":30})");
  EXPECT_EQ(result["instruments"].size(), 2u);
  ASSERT_TRUE(result.contains("probe_limit"));
  EXPECT_EQ(result["probe_limit"]["limit"], 2);
  EXPECT_EQ(result["probe_limit"]["instruments"], 4);
  EXPECT_EQ(result["probe_limit"]["left_out"].dump(), R"(["BOLT","CRUX"])");
  EXPECT_FALSE(result.contains("assessment"));
}

TEST_F(MinCapitalTool, EveryInstrumentFailingFailsTheCall) {
  // No bars in the window.
  const std::string error = tool_error_of([&] {
    call(R"({"script":"Buy = 1; Sell = 0;","tickers":["SYM"],"provider":"csv","data_dir":"data/market",
        "end_date":"1990-06-30","lookback_days":30})");
  });
  // rfind from position 0 can match at the very start or not at all, so this is a prefix test.
  // What follows the prefix is the instrument's own error.
  EXPECT_EQ(error.rfind("Sizing probe failed: Sizing probe failed for every instrument: SYM: ", 0), 0u) << error;
}

TEST_F(MinCapitalTool, AnInstrumentWithoutAKnownCurrencyIsRefused) {
  // SYM has a currency in the sample index, yet the one ticker without it refuses the whole call.
  EXPECT_EQ(tool_error_of([&] {
              call(R"({"script":"Buy = 1; Sell = 0;","tickers":["SYM","NOPE"],"provider":"csv",
                  "data_dir":"data/market"})");
            }),
            "Runtime error: currency of NOPE could not be established; use a currency-qualified contract");
}

TEST_F(MinCapitalTool, DataFoldersOutsideTheAllowedRootsAreRefused) {
  const std::string error = tool_error_of([&] {
    call(R"({"script":"Buy = 1; Sell = 0;","tickers":["SYM"],"provider":"csv","data_dir":"/etc"})");
  });
  EXPECT_NE(error.find("data_dir"), std::string::npos) << error;
}

}  // namespace
}  // namespace zir::toolserver
