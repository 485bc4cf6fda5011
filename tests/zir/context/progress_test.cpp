/*
 * Tests how fetch progress is counted per ticker and sent to a callback. A begin creates a state
 * and sends the 0/n report, each listed ticker then advances the count, and the one that completes
 * it also announces the evaluation. A snapshot restored in another context shares the same
 * counters, so workers on several threads advance one count. A later begin gives its own context a
 * new state and leaves the shared old one to its holders.
 */
#include <gtest/gtest.h>

#include <thread>

#include "context_fixtures.h"
#include "fake_provider.h"

namespace zir {
namespace {

using testing::symbols;

// The total is one unit per ticker plus one for the evaluation, so 3 + 1 = 4. The last fetch sends
// two reports, both with 3 units done, because the evaluation has only been announced.
TEST(FetchProgress, ThreeTickersCountToFourUnitsAndAnnounceTheEvaluationOnce) {
  testing::ProgressLog log;
  ZirContext context;
  context.data().set_progress_callback(log.callback());
  const std::vector<Ticker> tickers = symbols({"A", "B", "C"});
  context.data().begin_primary_fetch_progress(tickers);
  for (const Ticker& ticker : tickers) context.data().report_fetch_complete(ticker);
  context.data().report_fetch_complete(tickers[0]);  // a fourth report sends nothing
  EXPECT_EQ(log.reports(), (std::vector<ZirExecutionProgress>{{0, 4.0, "Fetching data 0/3 tickers"},
                                                                {1, 4.0, "Fetching data 1/3 tickers"},
                                                                {2, 4.0, "Fetching data 2/3 tickers"},
                                                                {3, 4.0, "Fetching data 3/3 tickers"},
                                                                {3, 4.0, "Interpreter inference"}}));
}

TEST(FetchProgress, ReportsForUnlistedTickersAndWithoutAStateSendNothing) {
  testing::ProgressLog log;
  ZirContext context;
  context.data().set_progress_callback(log.callback());
  // No begin has run yet, so there is no state to count in.
  context.data().report_fetch_complete(Ticker::symbol("A"));
  context.data().begin_primary_fetch_progress(symbols({"A"}));
  context.data().report_fetch_complete(Ticker::symbol("Z"));
  // Z is not on the list, so it must not use up the unit that belongs to A.
  EXPECT_EQ(context.data().fetch_progress()->completed->load(), 0u);
  // An empty list drops the earlier state instead of starting one with nothing to count, and it
  // sends no report.
  context.data().begin_primary_fetch_progress({});
  EXPECT_FALSE(context.data().fetch_progress().has_value());
  context.data().report_fetch_complete(Ticker::symbol("A"));
  EXPECT_EQ(log.reports().size(), 1u);  // only the 0/1 of the begin
}

// Finishing depends on the count alone, so it must work when nobody listens.
TEST(FetchProgress, TheStateFinishesWithoutACallback) {
  ZirContext context;
  context.data().begin_primary_fetch_progress(symbols({"A"}));
  context.data().report_fetch_complete(Ticker::symbol("A"));
  EXPECT_TRUE(context.data().fetch_progress()->finished->load());
}

TEST(FetchProgress, CopiesInOtherContextsAdvanceOneCountAndExactlyOneAnnounces) {
  // Many rounds make a lost race likely to show.
  constexpr int kTickers = 8;
  for (int round = 0; round < 50; ++round) {
    testing::ProgressLog log;
    ZirContext main;
    std::vector<Ticker> tickers;
    for (int i = 0; i < kTickers; ++i) tickers.push_back(Ticker::symbol(testing::numbered("T", i)));
    main.data().set_progress_callback(log.callback());
    main.data().begin_primary_fetch_progress(tickers);
    // Taken after the begin, so that it holds the running state.
    const auto [callback, state] = main.data().progress_snapshot();

    std::vector<std::thread> workers;
    for (int i = 0; i < kTickers; ++i) {
      // The index is captured by value because the loop changes it while threads run. The other
      // captures are references, which stay valid because the threads are joined within the same
      // round.
      workers.emplace_back([&, i] {
        ZirContext worker;
        worker.data().restore_progress_snapshot(callback, state);
        worker.data().report_fetch_complete(tickers[static_cast<std::size_t>(i)]);
      });
    }
    for (std::thread& worker : workers) worker.join();
    ASSERT_EQ(log.count("Interpreter inference"), 1u) << "round " << round;
    // For eight tickers that is 10 reports: the 0/8 start, eight fetches and one announcement.
    ASSERT_EQ(log.reports().size(), static_cast<std::size_t>(kTickers + 2));
    ASSERT_EQ(main.data().fetch_progress()->completed->load(), static_cast<std::uint64_t>(kTickers));
  }
}

TEST(FetchProgress, AnOldStateKeepsCountingAmongItsCopies) {
  ZirContext main;
  main.data().begin_primary_fetch_progress(symbols({"A", "B"}));
  ZirContext worker;
  const auto [callback, old_state] = main.data().progress_snapshot();
  worker.data().restore_progress_snapshot(callback, old_state);
  // Main moves to a new state while the worker still holds the old one. A is listed in both, so
  // only the state held by the reporting context may advance.
  main.data().begin_primary_fetch_progress(symbols({"A"}));
  worker.data().report_fetch_complete(Ticker::symbol("A"));
  EXPECT_EQ(old_state->completed->load(), 1u);
  EXPECT_EQ(main.data().fetch_progress()->completed->load(), 0u);
}

// The prefix keeps a symbol and a custom ticker with the same text apart. The contract is keyed by
// its number alone, the security by market and code.
TEST(ProgressKey, OneKeyPerKindOfTicker) {
  EXPECT_EQ(progress_key(Ticker::symbol("AAPL")), "sym:AAPL");
  EXPECT_EQ(progress_key(Ticker(IbContract{"ES", 495512563, "FUT", "CME", "USD", std::nullopt})), "ib:495512563");
  EXPECT_EQ(progress_key(Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt})), "futu:HK:00700");
  EXPECT_EQ(progress_key(Ticker::custom("basket")), "custom:basket");
}

}  // namespace
}  // namespace zir
