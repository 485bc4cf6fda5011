// Optimisation runs: the grid's order and forms, the earliest failing
// combination, bars read once whatever the number of combinations, and the
// same bytes with one and with eight threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "common/codec/json_value_codec.h"
#include "common/parallel/parallel.h"
#include "run_fixtures.h"
#include "zir/runs/optimize_run.h"

namespace zir::testing {
namespace {

constexpr const char* kFastSlow =
    "fast = Optimize(\"fast\", 10, 5, 15, 5);\n"
    "slow = Optimize(\"slow\", 30, 20, 40, 10);\n"
    "Buy = Cross(MA(C, fast), MA(C, slow));\n"
    "Sell = Cross(MA(C, slow), MA(C, fast));\n";

std::shared_ptr<RecordingProvider> zigzag_provider(std::initializer_list<const char*> names) {
  auto provider = std::make_shared<RecordingProvider>();
  std::uint64_t seed = 0;
  for (const char* name : names) {
    provider->add(name, zigzag_bars(200, 50 + 10 * static_cast<double>(seed), seed, make_utc(2024, 1, 1, 14, 30)));
    ++seed;
  }
  return provider;
}

ItemRunSettings optimize_settings(std::string source, std::size_t workers = 4) {
  return ItemRunSettings{std::move(source), symbols({"AAA", "BBB", "CCC"}), BarSize::Kind::Daily,
                         make_utc(2024, 2, 1), make_utc(2024, 12, 31), workers};
}

std::string parameter_text(const OptimizeResult& result) {
  std::string text;
  for (const auto& [name, value] : result.parameters) {
    text += name + "=" + std::to_string(std::get<ParamValue::Integer>(value.value).value) + " ";
  }
  return text;
}

TEST(Optimize, FastSlowGivesNineResultsDefaultsFirst) {
  auto provider = zigzag_provider({"AAA", "BBB", "CCC"});
  auto interpreter = interpreter_over(provider);
  const auto result = run_optimize(*interpreter, optimize_settings(kFastSlow));
  ASSERT_TRUE(result.ok()) << result.error().text();
  std::vector<std::string> grid;
  for (const OptimizeResult& r : result.value()) grid.push_back(parameter_text(r));
  EXPECT_EQ(grid, (std::vector<std::string>{"fast=10 slow=30 ", "fast=5 slow=30 ", "fast=5 slow=40 ",
                                            "fast=10 slow=20 ", "fast=5 slow=20 ", "fast=10 slow=40 ",
                                            "fast=15 slow=20 ", "fast=15 slow=30 ", "fast=15 slow=40 "}));
  const std::string json = optimize_results_json(result.value());
  EXPECT_TRUE(json.starts_with("[{\"parameters\":{\"fast\":{\"Integer\":10},\"slow\":{\"Integer\":30}},\"metrics\":{"))
      << json.substr(0, 200);
  EXPECT_NE(json.find("\"InitialCapital\""), std::string::npos);
  // Each combination's values reach the script of every ticker.
  std::set<std::string> metrics;
  for (const OptimizeResult& r : result.value()) metrics.insert(backtest_result_json(r.metrics));
  EXPECT_GT(metrics.size(), 1U);

  // Bars are read once per run, not once per combination: the probe run
  // reads the first ticker, and the backtests share that read and one read
  // of each other ticker.
  const std::vector<DataRequest> requests = provider->requests();
  for (const char* name : {"AAA", "BBB", "CCC"}) {
    const auto reads = std::count_if(requests.begin(), requests.end(),
                                     [&](const DataRequest& request) { return request.ticker.to_string() == name; });
    EXPECT_EQ(reads, 1) << name;
  }
  // The caller's interpreter reads through its own provider again.
  EXPECT_EQ(interpreter->context().data().data_provider().get(), provider.get());
}

TEST(Optimize, KeysFollowTheOptimizeCallsAndNumberStepsAddUp) {
  auto interpreter = interpreter_over(zigzag_provider({"AAA", "BBB", "CCC"}));
  const auto result = run_optimize(*interpreter, optimize_settings("zeta = Optimize(\"zeta\", 2, 1, 2, 1);\n"
                                                              "t = Optimize(\"t\", 0.3, 0.1, 1.0, 0.1);\n"
                                                              "Buy = C > MA(C, 5) + t * 0 * zeta; Sell = C < MA(C, 5);"));
  ASSERT_TRUE(result.ok()) << result.error().text();
  ASSERT_EQ(result.value().size(), 20U);
  const std::string json = optimize_results_json(result.value());
  // 0.3 is not on the grid: nothing moves, zeta 1 with t 0.1 first.
  EXPECT_TRUE(json.starts_with("[{\"parameters\":{\"zeta\":{\"Integer\":1},\"t\":{\"Number\":0.1}}")) << json.substr(0, 120);
  EXPECT_NE(json.find("{\"zeta\":{\"Integer\":1},\"t\":{\"Number\":0.30000000000000004}}"), std::string::npos);
  EXPECT_NE(json.find("{\"zeta\":{\"Integer\":2},\"t\":{\"Number\":0.9999999999999999}}"), std::string::npos);
}

TEST(Optimize, TheEarliestFailingCombinationIsReported) {
  // The fourth combination (fast 10, slow 20) fails, and so does the
  // seventh, which runs quicker; nothing is returned but the fourth's error.
  auto interpreter = interpreter_over(zigzag_provider({"AAA", "BBB", "CCC"}));
  const auto result = run_optimize(
      *interpreter, optimize_settings(std::string(kFastSlow) +
                                     "if ((fast == 10 AND slow == 20) OR fast == 15) { x = NoSuchFunction(1); }\n",
                                 8));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().text().starts_with("Worker error processing ticker Parameter combination 4:\n"))
      << result.error().text();
}

TEST(Optimize, RefusedRunsAndEmptyGrids) {
  auto provider = zigzag_provider({"AAA", "BBB", "CCC"});
  auto interpreter = interpreter_over(provider);
  const auto zero = run_optimize(*interpreter, optimize_settings(kFastSlow, 0));
  ASSERT_FALSE(zero.ok());
  EXPECT_NE(zero.error().text().find("max_workers must be at least 1"), std::string::npos);
  EXPECT_TRUE(provider->requests().empty());

  const auto none = run_optimize(*interpreter, optimize_settings("Buy = C > O; Sell = C < O;"));
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_TRUE(none.value().empty());

  const auto empty_range =
      run_optimize(*interpreter, optimize_settings(std::string(kFastSlow) + "e = Optimize(\"e\", 5, 9, 1, 1);"));
  ASSERT_TRUE(empty_range.ok()) << empty_range.error().text();
  EXPECT_TRUE(empty_range.value().empty());
}

std::string optimize_bytes(std::size_t threads) {
  quenlor::parallel::ConcurrencyLimit limit(threads);
  auto interpreter = interpreter_over(zigzag_provider({"AAA", "BBB", "CCC"}));
  const auto result = run_optimize(*interpreter, optimize_settings(kFastSlow, threads));
  return result.ok() ? optimize_results_json(result.value()) : result.error().text();
}

TEST(Optimize, SameBytesWithOneAndWithEightThreads) {
  const std::string one = optimize_bytes(1);
  EXPECT_TRUE(one.starts_with("[{")) << one.substr(0, 200);
  EXPECT_EQ(one, optimize_bytes(8));
}

// The rows as a JSON value (for the tool server) are the value their text
// reads back as: the same members in the same order, numbers of the same
// value, null for what is not finite, so both print the same bytes.
TEST(Optimize, RowsAsAValueReadLikeTheirText) {
  auto provider = zigzag_provider({"AAA", "BBB", "CCC"});
  auto interpreter = interpreter_over(provider);
  auto run = run_optimize(*interpreter, optimize_settings(kFastSlow));
  ASSERT_TRUE(run.ok()) << run.error().text();
  std::vector<OptimizeResult> results = std::move(run).value();

  // Rows with what a run rarely shows: other kinds of parameter, numbers
  // that are not finite or are written with an exponent, a negative zero,
  // custom metrics, a corporate action, no statistics at all.
  OptimizeResult odd;
  odd.parameters = {{"n", ParamValue{ParamValue::Number{-0.0}}},
                    {"s", ParamValue{ParamValue::String{"a\"b\n\xc3\xa9"}}},
                    {"b", ParamValue{ParamValue::Boolean{true}}},
                    {"i", ParamValue{ParamValue::Integer{-7}}}};
  AppliedCorporateAction applied;
  applied.action.ticker = Ticker::symbol("AAA");
  applied.action.effective_at = make_utc(2024, 3, 1, 14, 30);
  applied.action.factor = 0.5;
  applied.action.source = "split";
  applied.shares_before = 200;
  applied.shares_after = 100;
  odd.metrics = BacktestResult::of(
      {{"A", std::numeric_limits<double>::quiet_NaN()}, {"B", -std::numeric_limits<double>::infinity()},
       {"C", 1e-7}, {"D", 2.5e20}, {"E", -0.0}, {"F", 5e-324}, {"G", 1.7976931348623157e308}},
      {{"m", CustomMetric{std::numeric_limits<double>::quiet_NaN(), 3}}, {"k", CustomMetric{0.1, 2}}}, {applied});
  results.push_back(odd);
  OptimizeResult empty;
  empty.metrics = BacktestResult::of({}, {}, {});
  results.push_back(empty);

  quenlor::codec::JsonValueSink sink;
  write_optimize_results(sink, results);
  const quenlor::codec::JsonValue value = sink.take();
  const auto read = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(optimize_results_json(results));
  using Json = quenlor::codec::JsonValue;
  EXPECT_EQ(value, read);
  EXPECT_EQ(value.dump(-1, ' ', false, Json::error_handler_t::replace),
            read.dump(-1, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(value.dump(2, ' ', false, Json::error_handler_t::replace),
            read.dump(2, ' ', false, Json::error_handler_t::replace));
}

}  // namespace
}  // namespace zir::testing
