/*
 * These tests check the adapter that lets the robustness protocol run real backtests, together
 * with the helpers that shape a backtest's plan and payload. The fixture builds a fresh set of
 * parts over the CSV sample data, a test changes what it needs, and the parts then move into a
 * runner. One test runs the same window through the tool and expects equal results, and another
 * hands the runner to the whole protocol. The later tests need no market data: they feed small
 * hand-made inputs to the day plan, the validation narrowing, the coverage and trade readers and
 * the cost base.
 */
#include "zir/toolserver/tools/tool_backtest_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zir/history/csv_data_provider.h"
#include "zir/runs/backtest_result.h"
#include "zir/toolserver/robustness/protocol.h"
#include "zir/toolserver/tools/backtest_payload.h"
#include "zir/toolserver/tools/backtest_tool.h"
#include "zir/toolserver/tools/dynamic_plan.h"
#include "zir/toolserver/tools/tool_test_support.h"

namespace zir::toolserver {
namespace {

using robustness::make_date;
using tool_testing::Json;
using tool_testing::parse;
using tool_testing::run_to_end;

// A stock strategy with a script-set cost of 5 basis points.
constexpr std::string_view kStrategy =
    "SetOption(\"CommissionMode\", 1); SetOption(\"CommissionAmount\", 0.0005);\n"
    "SetOption(\"MaxOpenPositions\", 3); SetPositionSize(30, spsPercentOfEquity);\n"
    "Buy = Cross(MA(Close, 10), MA(Close, 30)); Sell = Cross(MA(Close, 30), MA(Close, 10));\n";

class ToolRunner : public tool_testing::SampleDataTest {
 protected:
  // The default cost has to agree with kStrategy and with base_bps below: mode 1 with 0.0005 is
  // 0.0005 * 10000 = 5 basis points. Changing one of the three alone makes the cost tests compare
  // unlike things.
  ToolBacktestRunnerParts parts(std::optional<robustness::NativeCost> native = robustness::NativeCost{1, 0.0005}) {
    ToolBacktestRunnerParts p;
    p.universe.value = std::vector<std::string>{"SYM", "ACME", "BOLT"};
    p.native_cost = native;
    p.provider_name = "csv";
    p.script = std::string(kStrategy);
    p.cost_source = "script";
    p.provider = std::make_shared<CsvDataProvider>(tool_testing::source_dir() / "data/market");
    p.base_bps = 5;
    return p;
  }
};

TEST_F(ToolRunner, AWindowRunIsTheToolsBacktestOfThatWindow) {
  ToolBacktestRunner runner(parts());
  // The first date must equal the requested start, so the window has to begin on a day that has a
  // bar in the sample data.
  const robustness::Fallible<robustness::RunOutcome> window =
      runner.run_window(make_date(2017, 1, 3), make_date(2018, 12, 31), 1.0);
  ASSERT_TRUE(window) << window.error();
  EXPECT_FALSE(window->dates.empty());
  EXPECT_EQ(window->dates.front(), make_date(2017, 1, 3));
  EXPECT_EQ(window->dates.size(), window->equity.size());

  // The same strategy and dates through the tool.
  Json arguments = parse(R"({"title":"t","tickers":["SYM","ACME","BOLT"],"start_date":"2017-01-03",
      "end_date":"2018-12-31T23:59:59Z","provider":"csv","data_dir":"data/market"})");
  // The script is set after parsing because its quotes and line breaks would need escaping inside
  // the JSON literal.
  arguments["script"] = std::string(kStrategy);
  const Json payload = run_to_end(run_backtest_call(arguments, context_));
  // Bar count, Sharpe ratio and trade count together show that both paths saw the same bars,
  // equity and fills.
  EXPECT_EQ(window->dates.size(), payload["data_coverage"]["bar_count"].get<std::size_t>());
  EXPECT_DOUBLE_EQ(window->sharpe, metric_f64(payload["metrics"], "SharpeRatio"));
  EXPECT_EQ(window->num_trades, payload["trades"].size());
}

TEST_F(ToolRunner, CostMultipliersScaleTheNativeCommission) {
  ToolBacktestRunner runner(parts());
  // The lambda returns a value, so it can't use ASSERT, which needs a void function. A failed run
  // is recorded by EXPECT and yields 0.0 instead of reading an empty outcome.
  const auto net = [&](double multiplier) {
    const auto outcome = runner.run_window(make_date(2016, 1, 4), make_date(2019, 12, 31), multiplier);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? outcome->net_profit : 0.0;
  };
  const double base = net(1.0);
  EXPECT_DOUBLE_EQ(net(1.0000000001), base);  // counts as 1
  EXPECT_LT(net(3.0), base);                  // three times the cost
  EXPECT_TRUE(runner.has_nonzero_costs());
  EXPECT_EQ(runner.base_bps().bps, 5);
  EXPECT_EQ(runner.base_bps().source, "script");

  // Both runners still carry base_bps 5, so the answer has to come from the native cost: a zero
  // amount and an absent cost both count as no costs.
  ToolBacktestRunner free(parts(robustness::NativeCost{2, 0}));
  EXPECT_FALSE(free.has_nonzero_costs());
  ToolBacktestRunner none(parts(std::nullopt));
  EXPECT_FALSE(none.has_nonzero_costs());
}

TEST_F(ToolRunner, BenchmarkWindowsNeedTheAuthoritativeTiming) {
  ToolBacktestRunner runner(parts());
  // parts() leaves the timing settings alone, and without an explicit scenario and delay the
  // benchmark run is refused rather than run on assumed timing.
  const auto refused = runner.run_benchmark_window("SYM", make_date(2017, 1, 3), make_date(2017, 12, 29));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "benchmark_relative requires authoritative trade_scenario and trade_delay_bars");

  // Both timing fields are set before the move, since the runner takes over the parts when it is
  // built.
  ToolBacktestRunnerParts timed = parts();
  timed.settings.trade_delay_bars = 0;
  timed.settings.trade_scenario = "current_bar_close_stops_intraday";
  ToolBacktestRunner with_timing(std::move(timed));
  const auto hold = with_timing.run_benchmark_window("SYM", make_date(2017, 1, 3), make_date(2017, 12, 29));
  ASSERT_TRUE(hold) << hold.error();
  EXPECT_FALSE(hold->equity.empty());
  EXPECT_EQ(hold->num_trades, 1u);  // bought once and held
}

TEST_F(ToolRunner, RegimeProxyAndMarketCloses) {
  // Each call builds a runner for one universe, so the results can't influence each other.
  const auto proxy = [&](std::vector<std::string> symbols) {
    ToolBacktestRunnerParts p = parts();
    p.universe.value = std::move(symbols);
    return ToolBacktestRunner(std::move(p)).regime_proxy_symbol();
  };
  // The suffix and the prefix spelling both count as Hong Kong symbols, in lower case too. One
  // symbol from elsewhere switches the whole universe to SPY, and so does an empty list.
  EXPECT_EQ(proxy({"0700.hk", "hk.00005"}), "2800.HK");
  EXPECT_EQ(proxy({"0700.hk", "hk.00005", "AAPL"}), "SPY");
  EXPECT_EQ(proxy({}), "SPY");

  const std::vector<robustness::Date> dates = {make_date(2024, 1, 2), make_date(2024, 6, 28)};
  // The span starts 400 calendar days before the first date, here 2022-11-28 for 2024-01-02, and
  // ends at the last second of the last date.
  const auto [from, to] = ToolBacktestRunner::closes_request_span(dates);
  EXPECT_EQ(rfc3339_with_offset(from), "2022-11-28T00:00:00+00:00");
  EXPECT_EQ(rfc3339_with_offset(to), "2024-06-28T23:59:59+00:00");

  ToolBacktestRunner runner(parts());
  // A single date is not an error: the call succeeds but holds no series. Callers therefore have
  // two things to check, the outer result and then the optional inside it.
  const std::vector<robustness::Date> one = {make_date(2020, 1, 2)};
  const auto nothing = runner.market_closes("SYM", one);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing.value().has_value());
  const std::vector<robustness::Date> span = {make_date(2020, 1, 2), make_date(2020, 6, 30)};
  const auto closes = runner.market_closes("SYM", span);
  ASSERT_TRUE(closes) << closes.error();
  ASSERT_TRUE(closes.value().has_value());
  EXPECT_EQ(closes.value()->symbol, "SYM");
  EXPECT_EQ(closes.value()->dates.size(), closes.value()->closes.size());
  EXPECT_GT(closes.value()->dates.size(), 100u);
}

// The protocol over a real backtest of the sample data, through the runner.
TEST_F(ToolRunner, TheProtocolRunsOverTheSampleDataThroughTheRunner) {
  ToolBacktestRunner runner(parts());
  // The protocol takes the full-period outcome as an input, so this run has to succeed before the
  // folds can be tested.
  const auto full = runner.run_window(make_date(2016, 1, 4), make_date(2019, 12, 31), 1.0);
  ASSERT_TRUE(full) << full.error();
  robustness::ValidationConfig config;
  config.validation_mode = robustness::ValidationMode::WalkForward;
  config.wf_folds = 3;
  config.wf_scheme = robustness::WfScheme::Anchored;
  // The config goes in twice, as JSON and as the struct, and both must describe the same settings.
  const auto report =
      robustness::run_protocol(robustness::validation_config_json(config), full.value(), config, runner);
  ASSERT_TRUE(report) << report.error();
  const Json written = robustness::report_json(report.value());
  EXPECT_EQ(written["schema_version"], "1.2");
  EXPECT_EQ(written["walk_forward"]["folds"], 3);
  EXPECT_EQ(written["walk_forward"]["fold_metrics"].size(), 3u);
}

TEST(DynamicPlan, EachTickerTradesOnlyItsDays) {
  DayUniverse universe;
  const CalendarDate d1 = make_date(2024, 3, 1), d2 = make_date(2024, 3, 4), d3 = make_date(2024, 3, 5);
  universe.days[d1] = {InplayEntry{"AAA", InplayDirection::Long, 2.5}};
  // BBB is listed twice on one day to show what a duplicate does: it adds neither a second ticker
  // nor a second day, but its details win.
  universe.days[d2] = {InplayEntry{"BBB", std::nullopt, std::nullopt}, InplayEntry{"BBB", InplayDirection::Short, 1}};
  universe.days[d3] = {InplayEntry{"AAA", std::nullopt, std::nullopt}};
  const DynamicBacktestPlan plan = dynamic_plan_for_provider("csv", universe);
  // The size is asserted first because the next line indexes both tickers.
  ASSERT_EQ(plan.tickers.size(), 2u);
  const Ticker aaa = plan.tickers[0], bbb = plan.tickers[1];
  EXPECT_EQ(aaa.to_string(), "AAA");
  EXPECT_EQ(plan.day_sets.at(aaa), (std::set<CalendarDate>{d1, d3}));
  EXPECT_EQ(plan.day_sets.at(bbb), (std::set<CalendarDate>{d2}));
  // A later entry of the same day replaces the details.
  EXPECT_EQ(plan.inplay_meta.at(bbb).at(d2).direction, zir::InplayDirection::Short);
  EXPECT_EQ(plan.inplay_meta.at(aaa).at(d1).in_play_score, 2.5);
  EXPECT_FALSE(plan.inplay_meta.at(aaa).at(d3).in_play_score.has_value());
  EXPECT_TRUE(dynamic_plan_for_provider("csv", DayUniverse{}).tickers.empty());
}

TEST(DynamicPlan, IntradayValidationIsNormalisedToOneWindow) {
  robustness::ValidationConfig config;  // walk-forward, 5 folds
  // The return value tells whether anything changed. The first call rewrites the config, the
  // second finds it already normalised and returns false, and switching on cost_sensitivity gives
  // the third call something to change again.
  EXPECT_TRUE(normalize_dynamic_intraday_validation(config));
  EXPECT_EQ(config.validation_mode, robustness::ValidationMode::Single);
  EXPECT_EQ(config.wf_folds, 0u);
  EXPECT_EQ(config.benchmark_mode, robustness::BenchmarkMode::NoneWithReason);
  EXPECT_EQ(config.benchmark_reason, std::string(kDynamicIntradayValidationReason));
  EXPECT_FALSE(normalize_dynamic_intraday_validation(config));
  config.cost_sensitivity = true;
  EXPECT_TRUE(normalize_dynamic_intraday_validation(config));
}

TEST(BacktestPayload, CoverageMetricsAndTrades) {
  const Json empty = data_coverage(make_utc(2024, 1, 2), make_utc(2024, 2, 1), {});
  EXPECT_TRUE(empty["actual_first_bar"].is_null());
  EXPECT_EQ(empty["bar_count"], 0);
  // The first bar is taken by position, not by the smallest time: with 5 January ahead of 3
  // January, the 5th is reported. Callers must pass the bars in time order.
  const std::vector<UtcDateTime> out_of_order = {make_utc(2024, 1, 5), make_utc(2024, 1, 3)};
  EXPECT_EQ(data_coverage(make_utc(2024, 1, 2), make_utc(2024, 2, 1), out_of_order)["actual_first_bar"],
            "2024-01-05T00:00:00+00:00");

  // A metric that is text reads as 0, even when the text looks like a number, and so does a lookup
  // in something that is not an object.
  EXPECT_EQ(metric_f64(parse(R"({"CAR":"12.5"})"), "CAR"), 0);
  EXPECT_EQ(metric_f64(parse(R"({"CAR":12})"), "CAR"), 12);
  EXPECT_EQ(metric_f64(parse("[1]"), "CAR"), 0);

  // Dates are taken in UTC: 23:30 at -05:00 on 1 March is 04:30 on 2 March. The entry without a
  // time and the one with a null profit are dropped, so two of the four remain.
  const std::vector<robustness::TradeLite> lite = trades_lite(parse(R"([
      {"Date":"2024-03-01T23:30:00-05:00","Profit":10},
      {"Date":"2024-03-01","Profit":5},
      {"Date":"2024-03-04T10:00:00+00:00","Profit":null},
      {"Date":"2024-03-05T10:00:00+00:00","Profit":-2.5}])"));
  ASSERT_EQ(lite.size(), 2u);
  EXPECT_EQ(lite[0].date, make_date(2024, 3, 2));
  EXPECT_EQ(lite[1].profit, -2.5);
}

TEST(BacktestPayload, CostBaseByItsSource) {
  ZirContext context;
  EXPECT_EQ(resolve_cost_base(context, false, std::nullopt, std::nullopt).source, "default");
  context.set_option("CommissionMode", Value(std::int64_t{1}));
  context.set_option("CommissionAmount", Value(0.0005));
  CostBase script = resolve_cost_base(context, false, std::nullopt, std::nullopt);
  EXPECT_EQ(script.source, "script");
  EXPECT_EQ(script.commission_mode, 1);
  EXPECT_DOUBLE_EQ(script.base_bps, 5);
  // The two explicit costs add up: 3 + 2 = 5 basis points, stored as 0.0005. The script's own
  // setting gives the same figure, so the source is what shows which one was used.
  CostBase explicit_costs = resolve_cost_base(context, true, 3.0, 2.0);
  EXPECT_EQ(explicit_costs.source, "override");
  EXPECT_DOUBLE_EQ(explicit_costs.commission_amount, 0.0005);
  EXPECT_DOUBLE_EQ(explicit_costs.base_bps, 5);
  // A script that sets a mode but a zero amount counts as having set no cost.
  context.set_option("CommissionMode", Value(std::int64_t{3}));
  context.set_option("CommissionAmount", Value(std::int64_t{0}));
  EXPECT_EQ(resolve_cost_base(context, false, std::nullopt, std::nullopt).source, "default");
}

TEST(BacktestPayload, HygieneListsErrorFindingsOnly) {
  // A script that doesn't parse yields no flags rather than an error.
  EXPECT_TRUE(run_doctor_hygiene("Buy = (;").flags.empty());
  // A positive shift in Ref reads a later bar, so this condition looks into the future.
  const HygieneResult leak = run_doctor_hygiene("Buy = Ref(Close, 1) > Close;\nSell = 0;");
  ASSERT_EQ(leak.flags.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(leak.flags[0].rfind("future.ref.", 0), 0u) << leak.flags[0];
  EXPECT_NE(leak.flags[0].find("(line 1)"), std::string::npos);
  EXPECT_FALSE(leak.missing_stop_loss);
}

}  // namespace
}  // namespace zir::toolserver
