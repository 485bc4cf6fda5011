/*
 * Checks how the context's data side turns single and batch ticker loads into provider requests,
 * cached series and current bars. Most tests script a FakeProvider, load through the fixture's
 * helpers, then compare the provider's request record with the state the context reports. A load
 * looks in the request cache first, fetches the misses, a batch's concurrently up to a limit, and
 * changes the current ticker, request and bars only if it succeeds. Batches stack their tickers as
 * rows of one two-dimensional table, while a single ticker stays one-dimensional. The last tests
 * take the request cache and the run-setting resolvers on their own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "context_fixtures.h"
#include "zir/context/concurrent_fetch.h"
#include "fake_provider.h"
#include "zir/instruments/instrument_hours.h"

namespace zir {
namespace {

using testing::error_text;
using testing::FakeProvider;
using testing::run_end;
using testing::run_start;
using testing::series;
using testing::symbols;

// Both helpers load the same window at the daily bar size, so a ticker loaded by one is a cache
// hit for the other. The fixture shares ownership of the provider with the context, which lets a
// test script failures and read the request record between loads.
class Fetching : public ::testing::Test {
 protected:
  Fetching() : provider_(std::make_shared<FakeProvider>()), context_(provider_) {}

  void load(const char* symbol) { context_.data().set_current_ticker(Ticker::symbol(symbol), run_start(), run_end(), BarSize::Kind::Daily); }
  void load_batch(std::vector<Ticker> tickers) {
    context_.data().set_current_tickers(std::move(tickers), run_start(), run_end(), BarSize::Kind::Daily);
  }
  std::vector<std::string> cached_symbols() const {
    std::vector<std::string> out;
    for (const auto& [request, data] : context_.data().ticker_cache_entries()) out.push_back(request.ticker.to_string());
    return out;
  }

  std::shared_ptr<FakeProvider> provider_;
  ZirContext context_;
};

TEST_F(Fetching, ASingleTickerIsFetchedOnceThenServedFromTheCache) {
  provider_->add("AAPL", series(5));
  load("AAPL");
  load("AAPL");
  EXPECT_EQ(provider_->calls(), 1u);
  const DataRequest& request = *context_.data().current_request();
  // The zone a batch asks under too, so that both share one cache entry.
  EXPECT_EQ(request.timezone, request_zone(Ticker::symbol("AAPL")));
  // Nothing set an option here, so these are the defaults for daily bars: regular hours on and
  // prices adjusted for splits.
  EXPECT_TRUE(request.use_rth);
  EXPECT_EQ(request.adjust_type, AdjustType::Split);
  EXPECT_EQ(context_.data().current_data()->close.rank(), 1u);
  EXPECT_EQ(context_.data().current_data()->bar_count(), 5u);
  EXPECT_EQ(context_.data().current_ticker_text(), std::optional<std::string>("AAPL"));
}

TEST_F(Fetching, AFailedFetchLeavesTickerRequestAndBarsAsTheyWere) {
  provider_->add("AAPL", series(5));
  provider_->fail("BAD", "feed down");
  load("AAPL");
  // Leaves one price shadow behind. The count of 1 further down shows that the failed load did not
  // clear it.
  context_.set_reserved_variable(ReservedVariable::Close, Value(1.0));
  // Kept as a pointer, so the later comparisons ask for the very same bars object and not merely
  // for equal values.
  const auto bars = context_.data().current_data();
  const DataRequest request = *context_.data().current_request();

  EXPECT_EQ(error_text([&] { load("BAD"); }), "Runtime error: feed down");
  EXPECT_EQ(context_.data().current_ticker(), std::optional<Ticker>(Ticker::symbol("AAPL")));
  EXPECT_EQ(context_.data().current_request(), std::optional<DataRequest>(request));
  EXPECT_EQ(context_.data().current_data(), bars);
  EXPECT_EQ(context_.data().price_shadows().size(), 1u);

  // AAPL is already cached and only BAD has to be fetched, yet the batch fails as a whole. No
  // batch has succeeded in this context, so the ticker list is still unset.
  EXPECT_EQ(error_text([&] { load_batch(symbols({"AAPL", "BAD"})); }), "Runtime error: feed down");
  EXPECT_EQ(context_.data().current_tickers(), std::nullopt);
  EXPECT_EQ(context_.data().current_data(), bars);
}

TEST_F(Fetching, AnEmptyBatchIsRefusedAndChangesNothing) {
  provider_->add("AAPL", series(5));
  load("AAPL");
  const auto bars = context_.data().current_data();
  // The refusal is an argument error naming the function, raised even though a provider is there.
  // AAPL's earlier load has to survive it untouched.
  EXPECT_EQ(error_text([&] { load_batch({}); }), "Invalid arguments for function set_current_tickers: Empty ticker list");
  EXPECT_EQ(context_.data().current_ticker(), std::optional<Ticker>(Ticker::symbol("AAPL")));
  EXPECT_EQ(context_.data().current_tickers(), std::nullopt);
  EXPECT_EQ(context_.data().current_data(), bars);
}

TEST_F(Fetching, BatchRowsArePaddedToTheLongestTicker) {
  provider_->add("TEN", series(10));
  provider_->add("SEVEN", series(7));
  provider_->add("NONE", series(0));
  load_batch(symbols({"TEN", "SEVEN", "NONE"}));

  const BarColumns& bars = *context_.data().current_data();
  // Three rows as wide as the longest series. A ticker with no bars at all keeps its row, so row
  // numbers still match the order of the tickers asked for.
  ASSERT_EQ(bars.close.shape(), (Shape{3, 10}));
  EXPECT_EQ(bars.bar_count(), 10u);
  const std::vector<double> close = bars.close.to_f64_vector();
  const std::vector<std::int64_t> volume = bars.volume.to_i64_vector();
  const std::vector<std::int64_t> dates = bars.dates.to_i64_vector();
  // The flat vector is row-major with ten columns, so 10 + 6 is the seventh and last real bar of
  // SEVEN, whose close is 100 + 6. Indexes 17 to 19 are the padding of SEVEN and 20 to 29 the
  // whole row of NONE.
  EXPECT_EQ(close[10 + 6], 106.0);
  for (std::size_t i = 17; i < 30; ++i) {
    EXPECT_TRUE(std::isnan(close[i])) << i;
    EXPECT_TRUE(std::isnan(bars.open.to_f64_vector()[i])) << i;
    // Volume and dates are integer columns and cannot hold NaN, so their padding is 0. A date of 0
    // therefore marks a padded cell here, not a bar in 1970.
    EXPECT_EQ(volume[i], 0) << i;
    EXPECT_EQ(dates[i], 0) << i;
  }
  EXPECT_EQ(bars.volume.dtype(), DType::I64);
  // Padding brings no presence mask with it; readers of the batch have to recognise padded cells
  // by their values.
  EXPECT_FALSE(bars.average || bars.open_interest || bars.buy || bars.presence_mask);
}

TEST_F(Fetching, BatchCarriesTheCallsBarSizeAndSplitWhateverTheRequestsAsked) {
  provider_->add("A", series(3));
  // The override reaches the request sent to the provider, but the combined bars are still
  // labelled Split. The bar size follows the call as well: the fake series is labelled Daily and
  // the result says five minutes.
  context_.set_option("__adjust_type_override", Value(2));
  context_.data().set_current_tickers(symbols({"A"}), run_start(), run_end(), BarSize::minutes(5));
  EXPECT_EQ(provider_->requests().at(0).adjust_type, AdjustType::SplitAndDividend);
  EXPECT_EQ(context_.data().current_data()->adjust_type, AdjustType::Split);
  EXPECT_EQ(context_.data().current_data()->bar_size, BarSize(BarSize::Kind::Minute5));
}

TEST_F(Fetching, ABatchOfOneIsTwoDimensionalUnlikeASingleTicker) {
  provider_->add("A", series(4));
  load_batch(symbols({"A"}));
  // Even one row keeps its ticker dimension, so the rank tells code whether the bars came from a
  // batch or from a single load.
  EXPECT_EQ(context_.data().current_data()->close.shape(), (Shape{1, 4}));
  load("A");
  EXPECT_EQ(context_.data().current_data()->close.shape(), (Shape{4}));
}

TEST_F(Fetching, ACachedBatchCallsNoProviderButStillReportsEveryTicker) {
  provider_->add("A", series(3));
  provider_->add("B", series(4));
  load_batch(symbols({"A", "B"}));
  testing::ProgressLog log;
  context_.data().set_progress_callback(log.callback());
  // Starts a new progress count for the second load; the first ran before a callback was installed
  // and reported nothing to this log. The callback holds a plain pointer to log, so log has to
  // outlive the loads that report.
  context_.data().begin_primary_fetch_progress(symbols({"A", "B"}));
  load_batch(symbols({"A", "B"}));
  // Still the two fetches of the first load. The cached tickers count towards 2/2 all the same, so
  // progress reaches its end without a provider call.
  EXPECT_EQ(provider_->calls(), 2u);
  EXPECT_EQ(context_.data().current_data()->close.shape(), (Shape{2, 4}));
  EXPECT_EQ(log.count("Fetching data 2/2 tickers"), 1u);
  EXPECT_EQ(log.count("Interpreter inference"), 1u);
}

TEST_F(Fetching, ABatchLargerThanTheCacheLoadsEveryTicker) {
  std::vector<Ticker> tickers;
  for (int i = 0; i < 150; ++i) {
    const std::string name = testing::numbered("T", i);
    // Bases 1000 apart give each row its own values: the first close of T7 is 7000, so a swapped
    // or missing row shows up below.
    provider_->add(name, series(3, 1'704'153'600, 86'400, 1000.0 * i));
    tickers.push_back(Ticker::symbol(name));
  }
  // Foreign symbols fetched before the batch take cache room too.
  provider_->add("SPY", series(3));
  const std::string foreign[] = {"SPY"};
  context_.data().preload_foreign_symbols(foreign, BarSize::Kind::Daily, run_start(), run_end());

  load_batch(tickers);
  const BarColumns& bars = *context_.data().current_data();
  ASSERT_EQ(bars.close.shape(), (Shape{150, 3}));
  const std::vector<double> close = bars.close.to_f64_vector();
  for (std::size_t i = 0; i < 150; ++i) EXPECT_EQ(close[i * 3], 1000.0 * static_cast<double>(i)) << i;
  // The cache holds 100 entries, fewer than the 150 rows just checked. A batch therefore cannot be
  // assembled by reading its tickers back from the cache after the fetches, because some would
  // already have been dropped.
  EXPECT_EQ(context_.data().request_cache().size(), 100u);
  // After a batch the current ticker is the first one listed, while the current request is that of
  // the last.
  EXPECT_EQ(context_.data().current_ticker(), std::optional<Ticker>(Ticker::symbol("T0")));
  EXPECT_EQ(context_.data().current_request()->ticker, Ticker::symbol("T149"));
}

TEST_F(Fetching, TheFirstFailureInMissOrderWinsAndOnlyTheSuccessesBeforeItAreCached) {
  for (int i = 0; i < 8; ++i) provider_->add(testing::numbered("T", i), series(2));
  // Puts five tickers in the cache, so the larger batch below misses only T2, T5 and T7, in that
  // order.
  load_batch(symbols({"T0", "T1", "T3", "T4", "T6"}));
  provider_->fail("T5", "five is down");
  // T5 fails late, which gives the undelayed T7 time to finish first. T7 must stay out of the
  // cache even so, because it comes after the failure in request order; T2 comes before it and is
  // kept.
  provider_->delay("T5", std::chrono::milliseconds(30));
  provider_->delay("T2", std::chrono::milliseconds(30));
  const auto bars = context_.data().current_data();

  EXPECT_EQ(error_text([&] { load_batch(symbols({"T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7"})); }),
            "Runtime error: five is down");
  const std::vector<std::string> cached = cached_symbols();
  EXPECT_NE(std::find(cached.begin(), cached.end(), "T2"), cached.end());
  EXPECT_EQ(std::find(cached.begin(), cached.end(), "T7"), cached.end());
  EXPECT_EQ(context_.data().current_data(), bars);
  // Five is the size of the earlier batch; the failed batch of eight did not replace the list.
  EXPECT_EQ(context_.data().current_tickers()->size(), 5u);
}

TEST_F(Fetching, BatchThenSingleKeepsTheBatchList) {
  for (const char* name : {"A", "B", "C"}) provider_->add(name, series(2));
  load_batch(symbols({"A", "B", "C"}));
  EXPECT_EQ(context_.data().current_ticker(), std::optional<Ticker>(Ticker::symbol("A")));
  EXPECT_EQ(context_.data().current_request()->ticker, Ticker::symbol("C"));
  // A single load moves the current ticker to B but leaves the batch's list alone, so the two can
  // disagree about what was loaded last.
  load("B");
  EXPECT_EQ(context_.data().current_tickers(), std::optional<std::vector<Ticker>>(symbols({"A", "B", "C"})));
  EXPECT_EQ(context_.data().current_ticker(), std::optional<Ticker>(Ticker::symbol("B")));
}

TEST_F(Fetching, AFuturesFirstTickerTurnsRegularHoursOffForTheWholeBatch) {
  for (const char* name : {"ES=F", "AAPL"}) provider_->add(name, series(2));
  load_batch(symbols({"ES=F", "AAPL"}));
  // AAPL alone would ask for regular hours at this bar size, as the first test shows. Here it
  // follows ES=F, since the setting is resolved once from the first ticker, so the order of the
  // list matters.
  for (const DataRequest& request : provider_->requests()) EXPECT_FALSE(request.use_rth) << request.ticker.to_string();
}

TEST_F(Fetching, ATickerListedTwiceIsFetchedTwiceAndCountedTwice) {
  provider_->add("A", series(2));
  testing::ProgressLog log;
  context_.data().set_progress_callback(log.callback());
  context_.data().begin_primary_fetch_progress(symbols({"A", "A"}));
  load_batch(symbols({"A", "A"}));
  // Both entries are looked up before either is fetched, so the second A is a miss too. The
  // progress total counts list entries, not distinct symbols, which is why it ends at 2/2.
  EXPECT_EQ(provider_->calls(), 2u);
  EXPECT_EQ(log.count("Fetching data 2/2 tickers"), 1u);
  EXPECT_EQ(log.count("Interpreter inference"), 1u);
}

TEST_F(Fetching, SingleAndBatchRequestsOfATokyoTickerShareOneCacheEntry) {
  const Ticker toyota = FutuSecurity{FutuMarket::JP, "7203", std::nullopt};
  // The fake looks series up by the ticker's text, so this key has to be spelled exactly as
  // to_string() writes the security.
  provider_->add("JP.7203", series(2));
  context_.data().set_current_ticker(toyota, run_start(), run_end(), BarSize::Kind::Daily);
  context_.data().set_current_tickers({toyota}, run_start(), run_end(), BarSize::Kind::Daily);
  // The time zone is part of the request that keys the cache. If the single and batch paths chose
  // different zones, the second load would miss and there would be two calls and two entries.
  EXPECT_EQ(provider_->calls(), 1u);
  EXPECT_EQ(context_.data().request_cache().size(), 1u);
  EXPECT_EQ(context_.data().current_request()->timezone, std::optional<std::string>("Asia/Tokyo"));
}

TEST_F(Fetching, ProgressOnlyForAFetchAndOnlyOnceTheBarsAreCurrent) {
  provider_->add("A", series(2));
  testing::ProgressLog log;
  context_.data().set_progress_callback(log.callback());
  context_.data().begin_primary_fetch_progress(symbols({"A"}));
  load("A");
  load("A");
  // The whole list is compared, so the second load, a cache hit after progress has finished, must
  // not add a fourth report.
  EXPECT_EQ(log.reports(), (std::vector<ZirExecutionProgress>{{0, 2.0, "Fetching data 0/1 tickers"},
                                                                {1, 2.0, "Fetching data 1/1 tickers"},
                                                                {1, 2.0, "Interpreter inference"}}));
}

TEST_F(Fetching, MissesAreFetchedConcurrentlyWithinTheBound) {
  std::vector<Ticker> tickers;
  for (int i = 0; i < 9; ++i) {
    provider_->add(testing::numbered("T", i), series(2));
    tickers.push_back(Ticker::symbol(testing::numbered("T", i)));
  }
  EXPECT_EQ(context_.data().max_concurrent_fetches(), 8u);
  context_.data().set_max_concurrent_fetches(3);
  // Makes the overlap certain instead of a matter of timing: each fetch waits until three have
  // been in flight together. The peak never falls, so the other six pass straight through. With a
  // limit below 3 the waits would run out after two seconds and the peak stay too low; with a
  // higher one it could exceed 3.
  provider_->rendezvous(3);
  load_batch(tickers);
  EXPECT_EQ(provider_->max_in_flight(), 3);
  EXPECT_EQ(context_.data().current_data()->close.shape(), (Shape{9, 2}));
}

TEST_F(Fetching, RunningOutOfMemoryIsNoTickersErrorButReachesTheProgram) {
  // A provider's failure becomes that ticker's error; running out of memory
  // does not: it goes on to the program, which ends with its out-of-memory
  // status, after every concurrent fetch has ended.
  std::vector<DataRequest> requests;
  for (int i = 0; i < 6; ++i) {
    const std::string symbol = testing::numbered("T", i);
    provider_->add(symbol, series(2));
    requests.push_back(DataRequest{Ticker::symbol(symbol), run_start(), run_end(), BarSize::Kind::Daily,
                                   AdjustType::None, false, std::nullopt});
  }
  provider_->fail("T1", "service down");
  std::vector<FetchOutcome> outcomes = fetch_concurrently(*provider_, requests, 3);
  ASSERT_EQ(outcomes.size(), 6u);
  // Outcomes stand in the order of the requests, so index 1 is T1. Its failure is stored there as
  // a value and does not stop the call from returning all six.
  EXPECT_EQ(error_text([&] { throw *outcomes[1].error; }), "Runtime error: service down");
  provider_->exhaust("T4");
  // T1 still fails as well, and comes earlier in the list, but running out of memory takes
  // precedence over a ticker's ordinary error.
  EXPECT_THROW(fetch_concurrently(*provider_, requests, 3), std::bad_alloc);
  EXPECT_THROW(fetch_one(*provider_, requests[4]), std::bad_alloc);
  EXPECT_THROW(load_batch({Ticker::symbol("T0"), Ticker::symbol("T4")}), std::bad_alloc);
  // A foreign symbol fetched on first use: no "not available", the same end.
  EXPECT_THROW(context_.data().get_or_fetch_foreign_data("T4", BarSize::Kind::Daily, run_start(), run_end()),
               std::bad_alloc);
}

TEST(FetchingWithoutProvider, FailsAndChangesNothing) {
  // Built without a provider, the context can still be used; only the load fails, and it leaves
  // neither a ticker nor bars behind.
  ZirContext context;
  EXPECT_EQ(error_text([&] { context.data().set_current_ticker(Ticker::symbol("A"), run_start(), run_end(), BarSize::Kind::Daily); }),
            "Runtime error: No data provider");
  EXPECT_EQ(context.data().current_ticker(), std::nullopt);
  EXPECT_EQ(context.data().current_data(), nullptr);
}

TEST(RequestCache, UsesRefreshRecencyAndPutsReplace) {
  // With room for two, the order from most to least recent goes B A, then A B after the find, C A
  // after C is put, and A C after A is put again. Replacing a key moves it to the front and leaves
  // the size at 2.
  RequestCache cache(2);
  auto request = [](const char* symbol) {
    DataRequest r;
    r.ticker = Ticker::symbol(symbol);
    return r;
  };
  const SharedTickerData one = series(1), two = series(2), three = series(3);
  cache.put(request("A"), one);
  cache.put(request("B"), two);
  EXPECT_EQ(cache.find(request("A")), one);  // A is now the most recent
  cache.put(request("C"), three);            // drops B
  EXPECT_FALSE(cache.contains(request("B")));
  cache.put(request("A"), two);
  EXPECT_EQ(cache.find(request("A")), two);
  const auto entries = cache.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first.ticker, Ticker::symbol("A"));
  EXPECT_EQ(entries[1].first.ticker, Ticker::symbol("C"));
}

TEST(RunSettings, RegularHoursAndAdjustmentResolvers) {
  ZirContext context;
  EXPECT_TRUE(context.data().resolve_use_rth(BarSize::Kind::Daily));
  EXPECT_FALSE(context.data().resolve_use_rth(BarSize::Kind::Hour1));
  context.set_option("__use_rth_override", Value(false));
  EXPECT_FALSE(context.data().resolve_use_rth(BarSize::Kind::Daily));
  context.set_option("__use_rth_override", Value(true));
  EXPECT_TRUE(context.data().resolve_use_rth(BarSize::Kind::Hour1));
  // Makes a future the current ticker. The override is still true from the step above, yet the
  // answer is false, so the futures rule outranks the option.
  context.data().install_current_data(testing::five_bars(), "ES=F");
  EXPECT_FALSE(context.data().resolve_use_rth(BarSize::Kind::Daily));

  struct Case {
    std::optional<Value> value;
    AdjustType expected;
  };
  // An unset option, an unknown number such as 7 and a floating-point 2.0 all fall back to Split.
  // The last case shows that only an integer 2 selects SplitAndDividend.
  for (const Case& c : {Case{std::nullopt, AdjustType::Split}, Case{Value(0), AdjustType::None},
                        Case{Value(1), AdjustType::Split}, Case{Value(2), AdjustType::SplitAndDividend},
                        Case{Value(7), AdjustType::Split}, Case{Value(2.0), AdjustType::Split}}) {
    // A new context for each case keeps one case's option from reaching the next, which matters
    // most for the case that sets none.
    ZirContext fresh;
    if (c.value) fresh.set_option("__adjust_type_override", *c.value);
    EXPECT_EQ(fresh.data().backtest_adjust_type(), c.expected);
  }
}

}  // namespace
}  // namespace zir
