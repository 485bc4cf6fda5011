// Portfolio backtest runs: the result object and trade rows in their exact
// JSON forms, a fresh backtester every run, per-run state released when a
// run fails, and the same bytes whatever the number of threads.
#include "zir/runs/portfolio_backtest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "common/codec/json_text_writer.h"
#include "common/parallel/parallel.h"
#include "run_fixtures.h"
#include "zir/backtest/backtester.h"
#include "zir/composites/composite_store.h"
#include "zir/history/csv_data_provider.h"
#include "zir/runs/backtest_result.h"
#include "zir/runs/scan_run.h"
#include "zir/runs/shared_reads_provider.h"
#include "zir/runs/trades_table.h"
#include "zir/value/zir_object.h"

namespace zir::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(BacktestResultJson, StatisticsInByteOrderNullsAndCustomMetrics) {
  const BacktestResult result = BacktestResult::of(
      {{"ab", 2.5}, {"B", 1.0}, {"a", kNaN}, {"Z", std::numeric_limits<double>::infinity()}},
      {{"zeta", CustomMetric{kNaN, 4}}, {"Alpha", CustomMetric{0.125, 3}}}, {});
  EXPECT_EQ(backtest_result_json(result),
            "{\"B\":1.0,\"Z\":null,\"a\":null,\"ab\":2.5,"
            "\"customMetrics\":{\"Alpha\":{\"value\":0.125,\"decimals\":3},\"zeta\":{\"value\":null,\"decimals\":4}}}");
  EXPECT_EQ(backtest_result_json(BacktestResult::of({}, {}, {})), "{}");
}

// Rows made alike share their names: each keeps its own values, looks its
// names up and writes the same text as a result made from a table.
TEST(BacktestResultJson, RowsSharingTheirNames) {
  const auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"B", "CAR", "CAR/MDD", "a"});
  BacktestResult first;
  first.statistics = StatisticsRow(names, {1.0, 2.0, kNaN, 4.0});
  BacktestResult second;
  second.statistics = StatisticsRow(names, {5.0, 6.0, 7.0, 8.0});
  EXPECT_EQ(backtest_result_json(first),
            backtest_result_json(BacktestResult::of({{"a", 4.0}, {"CAR/MDD", kNaN}, {"B", 1.0}, {"CAR", 2.0}}, {}, {})));
  EXPECT_EQ(backtest_result_json(second), "{\"B\":5.0,\"CAR\":6.0,\"CAR/MDD\":7.0,\"a\":8.0}");
  // Each of the second row's values is the first row's plus 4.
  const struct {
    const char* name;
    bool present;
  } lookups[] = {{"B", true},  {"CAR", true},  {"a", true},  {"A", false},
                 {"CA", false}, {"CAR/", false}, {"b", false}, {"", false}};
  for (const auto& lookup : lookups) {
    SCOPED_TRACE(lookup.name);
    const double* found = second.statistic(lookup.name);
    ASSERT_EQ(found != nullptr, lookup.present);
    if (lookup.present) {
      EXPECT_EQ(*found, *first.statistic(lookup.name) + 4.0);
    }
  }
  EXPECT_EQ(BacktestResult{}.statistic("B"), nullptr);
}

// One writer over rows whose lists of names change (as the rows of an
// optimisation's workers take turns): each row is written as a writer of
// its own writes it, whatever lists the writer saw before;
// names of any length are copied whole (they are copied in pieces), and
// names that need escaping are escaped.
TEST(BacktestResultJson, OneWriterOverRowsOfChangingNames) {
  const auto names = [](std::vector<std::string> list) {
    return std::make_shared<const std::vector<std::string>>(std::move(list));
  };
  const auto row = [](std::shared_ptr<const std::vector<std::string>> list, std::vector<double> values) {
    BacktestResult result;
    result.statistics = StatisticsRow(std::move(list), std::move(values));
    return result;
  };
  const auto short_names = names({"B", "CAR"});
  const auto long_names = names({"A\"quote", "Fifteen_chars_x", "Sixteen_chars_xy", "Seventeen_chars_x",
                                 "b\tab\x01", "caf\xc3\xa9", std::string(40, 'z')});
  std::vector<BacktestResult> rows;
  rows.push_back(row(short_names, {1.0, -0.5}));
  rows.push_back(row(short_names, {kNaN, 1e-7}));
  rows.push_back(row(long_names, {1, 2, 3, 4, 5, 6, 7}));
  rows.push_back(row(names({"B", "CAR"}), {3.0, 4.0}));  // the same names in a list of their own
  rows.push_back(BacktestResult::of({}, {{"m", CustomMetric{1.5, 2}}}, {}));
  rows.push_back(BacktestResult::of({{"x", 1.0}}, {{"m", CustomMetric{1.5, 2}}}, {}));
  rows.push_back(row(short_names, {5.0, 6.0}));
  rows.push_back(row(long_names, {7, 6, 5, 4, 3, 2, 1}));
  // More lists in turn than the writer keeps the keys of, twice over.
  std::vector<std::shared_ptr<const std::vector<std::string>>> many;
  for (int i = 0; i < 40; ++i) many.push_back(names({"n" + std::to_string(i), "z"}));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) rows.push_back(row(many[static_cast<std::size_t>(i)], {1.0 * i, 0.5 * round}));
  }

  std::string together;
  quenlor::codec::JsonTextWriter out(together);
  BacktestResultWriter writer;
  std::string expected;
  out.begin_array();
  expected += '[';
  for (const BacktestResult& result : rows) {
    writer.write(out, result);
    if (expected.size() > 1) expected += ',';
    expected += backtest_result_json(result);
  }
  out.end_array();
  expected += ']';
  EXPECT_EQ(together, expected);
  EXPECT_EQ(backtest_result_json(rows[2]),
            "{\"A\\\"quote\":1.0,\"Fifteen_chars_x\":2.0,\"Sixteen_chars_xy\":3.0,\"Seventeen_chars_x\":4.0,"
            "\"b\\tab\\u0001\":5.0,\"caf\xc3\xa9\":6.0,\"" +
                std::string(40, 'z') + "\":7.0}");
  EXPECT_EQ(backtest_result_json(rows[5]), "{\"x\":1.0,\"customMetrics\":{\"m\":{\"value\":1.5,\"decimals\":2}}}");

  // A list that is gone and a new one made in its place: the writer still
  // holds the first, so the new one cannot take its address unnoticed.
  BacktestResultWriter reused;
  for (int i = 0; i < 3; ++i) {
    const BacktestResult result = row(names({"k" + std::to_string(i)}), {1.0});
    std::string text;
    quenlor::codec::JsonTextWriter second(text);
    reused.write(second, result);
    EXPECT_EQ(text, "{\"k" + std::to_string(i) + "\":1.0}");
  }
}

TEST(BacktestResultJson, CorporateActionsWithOffsetTimes) {
  AppliedCorporateAction applied;
  applied.action.ticker = Ticker::symbol("AAA");
  applied.action.effective_at = make_utc(2024, 3, 1, 14, 30, 0, 500'000'000);
  applied.action.factor = 2;
  applied.action.source = "split";
  applied.positions_adjusted = 1;
  applied.shares_before = 100;
  applied.shares_after = 200;
  EXPECT_EQ(backtest_result_json(BacktestResult::of({{"NetProfit", 10}}, {}, {applied})),
            "{\"NetProfit\":10.0,\"CorporateActions\":[{\"symbol\":\"AAA\",\"effectiveAt\":"
            "\"2024-03-01T14:30:00.500+00:00\",\"factor\":2.0,\"source\":\"split\",\"positionsAdjusted\":1,"
            "\"sharesBefore\":100,\"sharesAfter\":200}]}");
  EXPECT_EQ(rfc3339_with_offset(make_utc(2024, 3, 1, 14, 30)), "2024-03-01T14:30:00+00:00");
}

// Two tickers with the same rising bars, bought on bar 1 and sold on bar 3
// at the close, 100 shares, no commission.
constexpr const char* kTwoBarTrade =
    "SetTradeDelays(0, 0, 0, 0);\n"
    "BuyPrice = Close; SellPrice = Close;\n"
    "SetPositionSize(100, spsShares);\n"
    "Buy = BarIndex() == 1;\n"
    "Sell = BarIndex() == 3;\n";

std::shared_ptr<RecordingProvider> rising_provider() {
  auto provider = std::make_shared<RecordingProvider>();
  std::vector<Bar> bars;
  for (int i = 0; i < 8; ++i) {
    const double close = 10 + i;
    bars.push_back(Bar{close - 0.5, close + 1, close - 1, close, 1000, make_utc(2024, 1, 1 + i, 14, 30)});
  }
  provider->add("AAA", bars);
  provider->add("BBB", bars);
  return provider;
}

TEST(TradeRows, ExactRowsWithEqualEntryTimesInTickerOrder) {
  auto interpreter = interpreter_over(rising_provider());
  const auto result = run_portfolio_backtest(*interpreter, kTwoBarTrade, symbols({"BBB", "AAA"}), BarSize::Kind::Daily,
                                             make_utc(2024, 1, 1), make_utc(2024, 1, 31));
  ASSERT_TRUE(result.ok()) << result.error().text();
  const auto rows = get_trades_table_rows(*interpreter);
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  // Bought at 11, sold at 13: lows from 10 (-1/11) and highs to 14 (+3/11)
  // while held, two bars in the trade.
  const std::string row =
      "\"Trade\":\"Long\",\"Date\":\"2024-01-02T14:30:00+00:00\",\"Ex. date\":\"2024-01-04T14:30:00+00:00\","
      "\"Price\":11.0,\"Ex. Price\":13.0,\"%chg\":18.181818181818183,\"Profit\":200.0,"
      "\"%Profit\":18.181818181818183,\"Shares\":100,\"%MAE\":-9.090909090909092,\"%MFE\":27.27272727272727,"
      "\"#bars\":2,\"Leverage\":1.0,\"Open\":false}";
  EXPECT_EQ(trade_rows_json(rows.value()), "[{\"Symbol\":\"BBB\"," + row + ",{\"Symbol\":\"AAA\"," + row + "]");
  // Given the bar times the caller read, the same rows; appended after text
  // already there.
  const auto given = get_trades_table_rows(*interpreter, interpreter->context().data().get_dates());
  ASSERT_TRUE(given.ok()) << given.error().text();
  std::string appended = "rows=";
  append_trade_rows_json(appended, given.value());
  EXPECT_EQ(appended, "rows=" + trade_rows_json(rows.value()));
}

TEST(PortfolioBacktest, DynamicRunTradesOnlyTheTickersDays) {
  // Hourly bars over two days: three on the 2nd, five on the 3rd. AAA
  // belongs to the universe on the 2nd only, BBB never: AAA's position is
  // closed at the 2nd's last bar instead of the script's exit on the 3rd.
  auto provider = std::make_shared<RecordingProvider>();
  std::vector<Bar> bars;
  for (int i = 0; i < 8; ++i) {
    const double close = 10 + i;
    const UtcDateTime time = i < 3 ? make_utc(2024, 1, 2, 14 + i, 30) : make_utc(2024, 1, 3, 11 + i, 30);
    bars.push_back(Bar{close - 0.5, close + 1, close - 1, close, 1000, time});
  }
  provider->add("AAA", bars, BarSize::hours(1));
  provider->add("BBB", bars, BarSize::hours(1));
  auto interpreter = interpreter_over(provider);
  DynamicBacktestPlan plan;
  plan.tickers = symbols({"AAA", "BBB"});
  plan.day_sets[Ticker::symbol("AAA")] = {std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::month{1},
                                                                      std::chrono::day{2}}};
  const auto result = run_portfolio_backtest_dynamic(
      *interpreter,
      "SetOption(\"IntradayForceRTH\", False);\nSetTradeDelays(0, 0, 0, 0);\nBuyPrice = Close; SellPrice = Close;\n"
      "SetPositionSize(100, spsShares);\nBuy = BarIndex() == 1;\nSell = BarIndex() == 5;\n",
      plan, BarSize::hours(1), make_utc(2024, 1, 1), make_utc(2024, 1, 31));
  ASSERT_TRUE(result.ok()) << result.error().text();
  const auto rows = get_trades_table_rows(*interpreter);
  ASSERT_EQ(rows.value().size(), 1U);
  EXPECT_EQ(rows.value()[0].symbol, "AAA");
  EXPECT_EQ(rows.value()[0].exit_time, make_utc(2024, 1, 2, 16, 30));
  EXPECT_EQ(rows.value()[0].exit_price, 12);
}

TEST(PortfolioBacktest, DynamicRunWithoutATickersDaysTradesTheOthersOnTheirOwnBars) {
  // BBB, between the other two, never belongs to the universe: CCC must
  // still trade, be marked and measured on its own bars, exactly as in a
  // run whose plan never had BBB.
  auto provider = std::make_shared<RecordingProvider>();
  const auto add = [&](const char* symbol, double base) {
    std::vector<Bar> bars;
    for (int i = 0; i < 8; ++i) {
      const double close = base + i;
      const UtcDateTime time = i < 3 ? make_utc(2024, 1, 2, 14 + i, 30) : make_utc(2024, 1, 3, 11 + i, 30);
      bars.push_back(Bar{close - 0.5, close + 1, close - 1, close, 1000, time});
    }
    provider->add(symbol, bars, BarSize::hours(1));
  };
  add("AAA", 10);
  add("BBB", 2);
  add("CCC", 200);
  const std::chrono::year_month_day second{std::chrono::year{2024}, std::chrono::month{1}, std::chrono::day{2}};
  const char* const script =
      "SetOption(\"IntradayForceRTH\", False);\nSetTradeDelays(0, 0, 0, 0);\nBuyPrice = Close; SellPrice = Close;\n"
      "SetPositionSize(100, spsShares);\nBuy = BarIndex() == 1;\nSell = BarIndex() == 5;\n";
  const auto trades_of = [&](std::initializer_list<const char*> planned) {
    DynamicBacktestPlan plan;
    plan.tickers = symbols(planned);
    plan.day_sets[Ticker::symbol("AAA")] = {second};
    plan.day_sets[Ticker::symbol("CCC")] = {second};
    auto interpreter = interpreter_over(provider);
    const auto result = run_portfolio_backtest_dynamic(*interpreter, script, plan, BarSize::hours(1),
                                                       make_utc(2024, 1, 1), make_utc(2024, 1, 31));
    EXPECT_TRUE(result.ok()) << result.error().text();
    const auto rows = get_trades_table_rows(*interpreter);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? rows.value() : std::vector<TradeRow>{};
  };
  const std::vector<TradeRow> with_dropped = trades_of({"AAA", "BBB", "CCC"});
  ASSERT_EQ(with_dropped.size(), 2U);
  EXPECT_EQ(with_dropped[1].symbol, "CCC");
  EXPECT_EQ(with_dropped[1].exit_price, 202);  // CCC's close at the 2nd's last bar
  EXPECT_EQ(trade_rows_json(with_dropped), trade_rows_json(trades_of({"AAA", "CCC"})));
}

TEST(TradeRows, WithoutABacktesterTheRowsFailClearly) {
  auto interpreter = interpreter_over(rising_provider());
  const auto rows = get_trades_table_rows(*interpreter);
  ASSERT_FALSE(rows.ok());
  EXPECT_NE(rows.error().text().find("Backtester object not found"), std::string::npos);
}

// Six tickers of 400 bars, each traded every ten bars: some 240 rows, read
// and written in blocks across threads.
std::shared_ptr<RecordingProvider> many_trades_provider() {
  auto provider = std::make_shared<RecordingProvider>();
  for (int t = 0; t < 6; ++t) {
    std::vector<Bar> bars;
    for (int i = 0; i < 400; ++i) {
      const double close = 50 + 10 * std::sin(0.3 * i + t);
      bars.push_back(Bar{close, close + 1 + 0.1 * t, close - 1, close, 1000,
                         make_utc(2020, 1, 1) + std::chrono::days(i)});
    }
    provider->add("T" + std::to_string(t), bars);
  }
  return provider;
}

constexpr const char* kEveryTenBars =
    "SetTradeDelays(0, 0, 0, 0);\n"
    "SetOption(\"MaxOpenPositions\", 10);\n"
    "SetPositionSize(100, spsShares);\n"
    "Buy = BarIndex() % 10 == 1;\n"
    "Sell = BarIndex() % 10 == 6;\n";

std::unique_ptr<ZirInterpreter> many_trades_run() {
  auto interpreter = interpreter_over(many_trades_provider());
  const auto result = run_portfolio_backtest(*interpreter, kEveryTenBars, symbols({"T0", "T1", "T2", "T3", "T4", "T5"}),
                                             BarSize::Kind::Daily, make_utc(2020, 1, 1), make_utc(2021, 12, 31));
  EXPECT_TRUE(result.ok()) << result.error().text();
  return interpreter;
}

// The rows read and written side by side are those of one thread alone,
// in the same order, with the same text.
TEST(TradeRows, ManyRowsSideBySideAreTheRowsOfOneThread) {
  auto interpreter = many_trades_run();
  const auto rows = get_trades_table_rows(*interpreter);
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_GT(rows.value().size(), 200U);
  std::string serial;
  {
    quenlor::parallel::SerialScope one_thread;
    const auto alone = get_trades_table_rows(*interpreter);
    ASSERT_TRUE(alone.ok());
    serial = trade_rows_json(alone.value());
  }
  const std::string text = trade_rows_json(rows.value());
  EXPECT_EQ(text, serial);
  // One array of every row, each row's own text.
  const auto parsed = quenlor::codec::JsonValue::parse(text);
  ASSERT_EQ(parsed.size(), rows.value().size());
  for (std::size_t i : {std::size_t{0}, std::size_t{63}, std::size_t{64}, rows.value().size() - 1}) {
    EXPECT_EQ("[" + parsed[i].dump() + "]", trade_rows_json(std::span(rows.value()).subspan(i, 1))) << i;
  }
}

// A row that cannot be valued fails the table with no partial list; of
// several, the earliest row's reason is the one given, whichever thread
// met it first.
TEST(TradeRows, TheEarliestFailingRowGivesTheError) {
  auto interpreter = many_trades_run();
  const auto rows = get_trades_table_rows(*interpreter);
  ASSERT_TRUE(rows.ok());
  const std::vector<TradeRow>& all = rows.value();
  // The first row of T4 comes before the first of T5 (ties go in ticker
  // order), both within the table's first block.
  const auto first_of = [&](const std::string& symbol) {
    return std::find_if(all.begin(), all.end(), [&](const TradeRow& r) { return r.symbol == symbol; }) - all.begin();
  };
  ASSERT_LT(first_of("T4"), first_of("T5"));
  IbContract cash;
  cash.symbol = "EUR";
  cash.security_type = "CASH";
  const auto swap = [&](std::size_t index, const Ticker& ticker) {
    const ObjectHandle handle = interpreter->context().variables().get_object("*Backtester");
    SharedObject::Guard guard = handle->lock();
    (*guard).as_any_mut<Backtester>()->ticker_signals[index].ticker = ticker;
  };
  swap(5, Ticker(cash));
  const auto cash_rows = get_trades_table_rows(*interpreter);
  ASSERT_FALSE(cash_rows.ok());
  EXPECT_NE(cash_rows.error().text().find("Invalid ticker type"), std::string::npos) << cash_rows.error().text();
  swap(4, Ticker::symbol("ZZQ=F"));
  const auto futures_rows = get_trades_table_rows(*interpreter);
  ASSERT_FALSE(futures_rows.ok());
  EXPECT_NE(futures_rows.error().text().find("Point value not specified for futures contract"), std::string::npos)
      << futures_rows.error().text();
}

TEST(PortfolioBacktest, EveryRunFilesAFreshBacktester) {
  // The second run on the same interpreter trades once per ticker less: its
  // rows must not be the first run's.
  auto interpreter = interpreter_over(rising_provider());
  const std::vector<Ticker> tickers = symbols({"AAA", "BBB"});
  ASSERT_TRUE(run_portfolio_backtest(*interpreter, kTwoBarTrade, tickers, BarSize::Kind::Daily, make_utc(2024, 1, 1),
                                     make_utc(2024, 1, 31))
                  .ok());
  ASSERT_EQ(get_trades_table_rows(*interpreter).value().size(), 2U);
  const auto second = run_portfolio_backtest(*interpreter,
                                             "SetTradeDelays(0, 0, 0, 0);\nSetPositionSize(100, spsShares);\n"
                                             "Buy = BarIndex() == 2 AND Close > 100;\nSell = BarIndex() == 4;\n",
                                             tickers, BarSize::Kind::Daily, make_utc(2024, 1, 1), make_utc(2024, 1, 31));
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_TRUE(get_trades_table_rows(*interpreter).value().empty());
}

// A window that holds no bar fails as such, over one ticker as over
// several, on a fresh thread (whose kept arrays are still empty) as after a
// run.
TEST(PortfolioBacktest, AWindowWithoutBarsHasNoDates) {
  const auto run_in_empty_window = [](const std::vector<Ticker>& tickers) {
    auto interpreter = interpreter_over(rising_provider());
    const auto result = run_portfolio_backtest(*interpreter, kTwoBarTrade, tickers, BarSize::Kind::Daily,
                                               make_utc(2030, 1, 1), make_utc(2030, 1, 31));
    return result.ok() ? std::string("succeeded") : result.error().text();
  };
  for (const auto& tickers : {symbols({"AAA"}), symbols({"AAA", "BBB"})}) {
    std::string fresh;
    std::thread([&] { fresh = run_in_empty_window(tickers); }).join();
    const std::string after = run_in_empty_window(tickers);
    EXPECT_NE(fresh.find("No dates available"), std::string::npos) << tickers.size() << ": " << fresh;
    EXPECT_NE(after.find("No dates available"), std::string::npos) << tickers.size() << ": " << after;
  }
}

TEST(PortfolioBacktest, AFailedRunReleasesWhatItFiledUnderItsRunId) {
  const std::size_t before = composite_store().workspace_count();
  for (const auto& tickers : {symbols({"AAA"}), symbols({"AAA", "BBB"})}) {
    auto interpreter = interpreter_over(rising_provider());
    // Builds a composite, then fails for want of entries.
    const auto result =
        run_portfolio_backtest(*interpreter, "AddToComposite(Close, \"~held\", \"C\", atcFlagEnableInIndicator);\nx = 1;", tickers,
                               BarSize::Kind::Daily, make_utc(2024, 1, 1), make_utc(2024, 1, 31));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(composite_store().workspace_count(), before) << tickers.size();
  }
  // A run that succeeds keeps its composites until its interpreter goes.
  auto interpreter = interpreter_over(rising_provider());
  ASSERT_TRUE(run_portfolio_backtest(*interpreter, std::string("AddToComposite(Close, \"~held\", \"C\", atcFlagEnableInIndicator);\n") + kTwoBarTrade,
                                     symbols({"AAA"}), BarSize::Kind::Daily, make_utc(2024, 1, 1), make_utc(2024, 1, 31))
                  .ok());
  EXPECT_EQ(composite_store().workspace_count(), before + 1);
}

TEST(PortfolioBacktest, ReadsACompositeAnEarlierScanBuiltThroughForeign) {
  auto interpreter = interpreter_over(rising_provider());
  const auto scan =
      run_scan(*interpreter,
               ItemRunSettings{"AddToComposite(C, \"~rising\", \"C\"); Buy = C > 0; Sell = 0;", symbols({"AAA", "BBB"}),
                               BarSize::Kind::Daily, make_utc(2024, 1, 1), make_utc(2024, 1, 31), 2});
  ASSERT_TRUE(scan.ok()) << scan.error().text();
  // One ticker and two: the signals are evaluated in the caller and on workers.
  for (const auto& tickers : {symbols({"AAA"}), symbols({"AAA", "BBB"})}) {
    const auto result = run_portfolio_backtest(
        *interpreter, std::string(kTwoBarTrade) + "Buy = Buy AND Foreign(\"~rising\", \"C\") > 20;\n", tickers,
        BarSize::Kind::Daily, make_utc(2024, 1, 1), make_utc(2024, 1, 31));
    ASSERT_TRUE(result.ok()) << tickers.size() << ": " << result.error().text();
  }
}

TEST(PortfolioBacktest, EachTickerIsReadOnce) {
  // The ticker's own evaluation and the portfolio's batch ask for its bars
  // under one request, and the batch takes the bars the evaluation read:
  // one read per ticker, whether the provider caches or not.
  for (const auto& tickers : {symbols({"AAA"}), symbols({"AAA", "BBB"})}) {
    auto provider = rising_provider();
    for (const bool caching : {false, true}) {
      const std::size_t before = provider->requests().size();
      std::shared_ptr<DataProvider> source = provider;
      if (caching) source = std::make_shared<SharedReadsProvider>(provider);
      auto interpreter = interpreter_over(source);
      ASSERT_TRUE(run_portfolio_backtest(*interpreter, kTwoBarTrade, tickers, BarSize::Kind::Daily,
                                         make_utc(2024, 1, 1), make_utc(2024, 1, 31))
                      .ok());
      EXPECT_EQ(provider->requests().size() - before, tickers.size()) << tickers.size() << " " << caching;
    }
  }
}

TEST(SharedReadsProvider, LendingHandsOutTheReadBarsWithoutAShareInThem) {
  // A lending provider over the reads a run shares: one read per request,
  // the same series for every ask, whose arrays are the read ones (no copy
  // of the bars), handed out without a share; and a run over it makes the
  // same result as over the reads themselves.
  auto provider = rising_provider();
  const auto reads = std::make_shared<SharedReadsProvider>(provider);
  const auto lending = std::make_shared<SharedReadsProvider>(reads, true);
  const DataRequest request{Ticker::symbol("AAA"), make_utc(2024, 1, 1), make_utc(2024, 1, 31),
                            BarSize::Kind::Daily, AdjustType::Split, false, std::nullopt};
  const SharedTickerData owned = reads->get_ticker_data(request);
  const SharedTickerData lent = lending->get_ticker_data(request);
  ASSERT_NE(lent, nullptr);
  EXPECT_EQ(lent.use_count(), 0);
  EXPECT_EQ(lending->get_ticker_data(request).get(), lent.get());
  EXPECT_EQ(provider->requests().size(), 1U);
  for (const auto& [mine, theirs] : {std::pair{&lent->close, &owned->close}, std::pair{&lent->dates, &owned->dates},
                                     std::pair{&lent->open, &owned->open}, std::pair{&lent->volume, &owned->volume}}) {
    EXPECT_EQ(mine->raw_data(), theirs->raw_data());
    EXPECT_EQ(mine->shape(), theirs->shape());
  }
  EXPECT_EQ(lent->bar_count, owned->bar_count);

  std::string results[2];
  for (const bool lends : {false, true}) {
    auto interpreter = interpreter_over(lends ? std::shared_ptr<DataProvider>(lending) : reads);
    const auto result = run_portfolio_backtest(*interpreter, kTwoBarTrade, symbols({"AAA", "BBB"}),
                                               BarSize::Kind::Daily, make_utc(2024, 1, 1), make_utc(2024, 1, 31));
    ASSERT_TRUE(result.ok()) << result.error().text();
    results[lends ? 1 : 0] = backtest_result_json(result.value());
  }
  EXPECT_NE(results[0].find("NetProfit"), std::string::npos);
  EXPECT_EQ(results[0], results[1]);
}

TEST(SharedReadsProvider, ManyAsksAtOnceReadOnceAndASeedReplacesTheAnswer) {
  // Eight threads asking at once for each of several requests, as the
  // workers of an optimisation do: one read per request, and every ask of a
  // request gets the same series.
  auto provider = rising_provider();
  const auto reads = std::make_shared<SharedReadsProvider>(provider);
  const auto lending = std::make_shared<SharedReadsProvider>(reads, true);
  const std::vector<DataRequest> requests = {
      DataRequest{Ticker::symbol("AAA"), make_utc(2024, 1, 1), make_utc(2024, 1, 31), BarSize::Kind::Daily},
      DataRequest{Ticker::symbol("BBB"), make_utc(2024, 1, 1), make_utc(2024, 1, 31), BarSize::Kind::Daily},
      DataRequest{Ticker::symbol("AAA"), make_utc(2024, 1, 2), make_utc(2024, 1, 31), BarSize::Kind::Daily}};
  std::vector<std::vector<const TickerData*>> seen(8, std::vector<const TickerData*>(requests.size()));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t r = 0; r < requests.size(); ++r) {
          const TickerData* data = lending->get_ticker_data(requests[r]).get();
          if (round == 0) seen[t][r] = data;
          if (data != seen[t][r]) seen[t][r] = nullptr;  // a different series on a later ask
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(provider->requests().size(), requests.size());
  for (std::size_t r = 0; r < requests.size(); ++r) {
    ASSERT_NE(seen[0][r], nullptr) << r;
    for (std::size_t t = 1; t < seen.size(); ++t)
      EXPECT_EQ(seen[t][r], seen[0][r]) << "thread " << t << " request " << r;
  }
  // A seed answers its request from then on, the newest seed first.
  const SharedTickerData first = reads->get_ticker_data(requests[1]);
  const SharedTickerData second = reads->get_ticker_data(requests[2]);
  reads->seed(requests[0], first);
  EXPECT_EQ(reads->get_ticker_data(requests[0]), first);
  reads->seed(requests[0], second);
  EXPECT_EQ(reads->get_ticker_data(requests[0]), second);
  EXPECT_EQ(provider->requests().size(), requests.size());
}

TEST(SharedReadsProvider, EveryWaiterOfAFailedReadThrowsItsOwnCopy) {
  // Six threads ask for bars the inner provider fails to read, slowly
  // enough that five of them wait on the first one's read. Each handles
  // the failure as callers do, moving its text on (with_context): that is
  // sound only when every thread holds an error object of its own.
  auto provider = rising_provider();
  provider->delay("ZZZ", std::chrono::milliseconds(300));
  const auto reads = std::make_shared<SharedReadsProvider>(provider);
  const DataRequest request{Ticker::symbol("ZZZ"), make_utc(2024, 1, 1), make_utc(2024, 1, 31), BarSize::Kind::Daily};
  constexpr std::size_t kThreads = 6;
  std::vector<std::exception_ptr> held(kThreads);  // keeps each object alive, so addresses stay apart
  std::vector<const void*> objects(kThreads);
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        reads->get_ticker_data(request);
      } catch (InterpreterError& error) {
        held[t] = std::current_exception();
        objects[t] = &error;
        texts[t] = std::move(error).with_context("fetching ZZZ").cause().text();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(provider->requests().size(), 1U) << "the waiters shared the one read";
  for (std::size_t t = 0; t < kThreads; ++t) {
    EXPECT_EQ(texts[t], "Runtime error: No data for ZZZ") << t;
    for (std::size_t u = 0; u < t; ++u) EXPECT_NE(objects[t], objects[u]) << t << " and " << u << " shared one error";
  }
  // The failure is not kept: the next ask reads again.
  EXPECT_THROW(reads->get_ticker_data(request), InterpreterError);
  EXPECT_EQ(provider->requests().size(), 2U);
}

std::string backtest_bytes(std::size_t threads) {
  quenlor::parallel::ConcurrencyLimit limit(threads);
  auto provider = std::make_shared<CsvDataProvider>(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "market");
  auto interpreter = interpreter_over(provider);
  std::ifstream file(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "strategies" / "ma_crossover.zir");
  std::stringstream script;
  script << file.rdbuf();
  const auto result =
      run_portfolio_backtest(*interpreter, script.str(),
                             symbols({"ACME", "BOLT", "CRUX", "DYNA", "ECHO", "FLUX", "GRID", "HALO"}),
                             BarSize::Kind::Daily, make_utc(2016, 1, 1), make_utc(2023, 12, 31));
  if (!result.ok()) return result.error().text();
  const auto rows = get_trades_table_rows(*interpreter);
  return backtest_result_json(result.value()) + trade_rows_json(rows.value());
}

TEST(PortfolioBacktest, SameBytesWithOneAndWithEightThreads) {
  const std::string one = backtest_bytes(1);
  EXPECT_NE(one.find("\"Symbol\""), std::string::npos) << one.substr(0, 300);
  EXPECT_EQ(one, backtest_bytes(8));
}

}  // namespace
}  // namespace zir::testing

namespace zir::testing {
namespace {

// A backtester filed by hand with closed trades of a stock over three bars.
class HandFiledTrades : public ::testing::Test {
 protected:
  const UtcDateTime t0 = make_utc(2024, 3, 1, 14, 30);
  const UtcDateTime t1 = make_utc(2024, 3, 4, 14, 30);
  const UtcDateTime t2 = make_utc(2024, 3, 5, 14, 30);

  std::unique_ptr<ZirInterpreter> interpreter_with(std::vector<Trade> trades, bool keep_open) {
    install_function_library();
    ZirContext context;
    auto bars = std::make_shared<BarColumns>();
    bars->dates = Array::from_vector(std::vector<std::int64_t>{unix_seconds(t0), unix_seconds(t1), unix_seconds(t2)});
    bars->close = Array::from_vector(std::vector<double>{20, 19, 18});
    context.data().install_current_data(bars, std::nullopt);
    if (keep_open) context.set_option("__keep_open_positions", Value(true));
    auto backtester = std::make_unique<Backtester>(context);
    backtester->ticker_signals.emplace_back(Ticker::symbol("AAA"), 0);
    backtester->book.trades[0] = std::move(trades);
    context.variables().store_global_object(make_shared_object(std::move(backtester)), "*Backtester");
    return std::make_unique<ZirInterpreter>(std::move(context));
  }

  Trade closed(bool is_long, double entry, double exit, std::uint64_t shares, UtcDateTime exit_time) const {
    Trade trade;
    trade.symbol = "AAA";
    trade.is_long = is_long;
    trade.is_open = false;
    trade.entry_datetime = t0;
    trade.exit_datetime = exit_time;
    trade.entry_price = entry;
    trade.exit_price = exit;
    trade.shares = shares;
    trade.entered_shares = shares;
    trade.entered_cost = entry * static_cast<double>(shares);
    return trade;
  }
};

TEST_F(HandFiledTrades, ProfitsChangesAndTheOpenMark) {
  Trade short_trade = closed(false, 20, 18, 100, t1);
  short_trade.commission = 5;
  short_trade.realized_pnl = 1;
  Trade free_trade = closed(true, 10, 11, 1, t2);
  free_trade.entered_cost = 0;  // %Profit divides by the smallest double step instead
  Trade still_open = closed(true, 10, 12, 1, t2);
  still_open.is_open = true;
  for (const bool keep_open : {false, true}) {
    auto interpreter = interpreter_with({short_trade, free_trade, still_open}, keep_open);
    const auto rows = get_trades_table_rows(*interpreter);
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    ASSERT_EQ(rows.value().size(), 2U);
    const TradeRow& s = rows.value()[0];
    EXPECT_EQ(s.change_percent, 10);
    EXPECT_EQ(s.profit, 200 + 1 - 5);
    EXPECT_DOUBLE_EQ(s.profit_percent, 196.0 / 2000 * 100);
    EXPECT_EQ(s.leverage, 1);
    EXPECT_FALSE(s.open);
    const TradeRow& f = rows.value()[1];
    EXPECT_EQ(f.profit_percent, 1 / std::numeric_limits<double>::epsilon() * 100);
    EXPECT_EQ(f.open, keep_open) << keep_open;
  }
}

}  // namespace
}  // namespace zir::testing
