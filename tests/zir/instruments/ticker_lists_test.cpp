/*
 * Checks the helpers that work on whole lists of tickers: one text and one data request per entry,
 * a concurrent fetch, the folding of single outcomes into one result, and the pairing of two
 * lists. What ties them together is position, so most expectations compare entry i of the output
 * with entry i of the input. The fetch tests pass lambdas that block, fail or throw on chosen
 * elements. One test works a level lower, on run_indexed_concurrently, and makes a helper start
 * fail through a process-wide hook steered by two file-level atomics.
 */
#include "zir/instruments/ticker_lists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

// AAPL stands at both ends so that dropping repeated tickers would change the size. The order
// matters: the zones array in the request test is matched to this list by index.
const std::vector<Ticker> kMixed = {
    Ticker::symbol("AAPL"),
    Ticker::symbol("ES=F"),
    Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt}),
    Ticker(IbContract{"ZB", 5, "FUT", "CBOT", "USD", std::nullopt}),
    Ticker::symbol("AAPL"),
};

TEST(TickerLists, TextsInListOrder) {
  EXPECT_EQ(ticker_texts(kMixed), (std::vector<std::string>{"AAPL", "ES=F", "HK.00700", "ZB", "AAPL"}));
  EXPECT_TRUE(ticker_texts({}).empty());
}

TEST(TickerLists, SplitAdjustedRequestsWithTheContractZone) {
  const TickerListRequestSettings settings{make_utc(2024, 1, 2), make_utc(2024, 6, 28), BarSize::Kind::Minute5, true};
  const std::vector<DataRequest> requests = per_ticker_requests(kMixed, settings);
  // One entry per ticker of kMixed: a plain AAPL gets no zone, ES=F gets US/Eastern, the HK
  // security Asia/Hong_Kong and the CBOT contract US/Central.
  const std::optional<std::string> zones[] = {std::nullopt, "US/Eastern", "Asia/Hong_Kong", "US/Central",
                                              std::nullopt};
  ASSERT_EQ(requests.size(), kMixed.size());  // the repeated ticker too
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].ticker, kMixed[i]);
    EXPECT_EQ(requests[i].adjust_type, AdjustType::Split);
    EXPECT_EQ(requests[i].timezone, zones[i]);
    EXPECT_EQ(requests[i].start_date, settings.start);
    EXPECT_EQ(requests[i].end_date, settings.end);
    EXPECT_EQ(requests[i].bar_size, BarSize::Kind::Minute5);
    EXPECT_TRUE(requests[i].use_rth);
  }
  EXPECT_TRUE(per_ticker_requests({}, settings).empty());
}

TEST(OrderedFetch, ResultsInInputOrderWhateverFinishesFirst) {
  // The first element waits until every later one has finished.
  std::mutex mutex;
  std::condition_variable finished;
  int done = 0;
  const std::vector<int> elements = {0, 1, 2, 3};
  const std::vector<std::string> results = ordered_fetch(
      std::span<const int>(elements),
      [&](const int& element) {
        std::unique_lock lock(mutex);
        if (element == 0) {
          // Waiting releases the mutex, so the other elements can count up to 3; the predicate
          // also covers the case where they were done before this wait began. It needs a second
          // worker: a single one that started with element 0 would wait forever.
          finished.wait(lock, [&] { return done == 3; });
        } else {
          ++done;
          finished.notify_all();
        }
        return "r" + std::to_string(element);
      },
      4);
  EXPECT_EQ(results, (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
}

TEST(OrderedFetch, EveryElementIsFetchedOnceAndFailuresStayInTheirPlace) {
  std::vector<int> elements(50);
  for (int i = 0; i < 50; ++i) elements[i] = i;
  std::atomic<int> calls{0};
  const auto results = ordered_fetch(
      std::span<const int>(elements),
      [&](const int& element) -> OutcomeOrError<int> {
        ++calls;
        // Index 1 of the outcome is the error and index 0 the value. The condition picks 3, 10,
        // 17, 24, 31, 38 and 45, so failures lie scattered between successes and a shifted result
        // would show up.
        if (element % 7 == 3) return OutcomeOrError<int>(std::in_place_index<1>, "failed " + std::to_string(element));
        return element * 2;
      },
      3);
  EXPECT_EQ(calls.load(), 50);
  ASSERT_EQ(results.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    if (i % 7 == 3) {
      EXPECT_EQ(std::get<1>(results[i]), "failed " + std::to_string(i));
    } else {
      EXPECT_EQ(std::get<0>(results[i]), i * 2);
    }
  }

  // A plain int is enough here, unlike the atomic above, because the lambda must not run at all.
  int none = 0;
  EXPECT_TRUE(ordered_fetch(std::span<const int>(), [&](const int&) { return ++none; }, 4).empty());
  EXPECT_EQ(none, 0);  // no fetch for an empty list
}

TEST(OrderedFetch, AnEscapedExceptionComesBackAfterEveryFetchEnded) {
  const std::vector<int> elements = {0, 1, 2};
  std::atomic<int> finished{0};
  EXPECT_THROW(ordered_fetch(
                   std::span<const int>(elements),
                   [&](const int& element) {
                     // Counted before the throw, so the failing call is included. A total of 3
                     // shows that element 2 was still fetched although element 1 threw.
                     ++finished;
                     if (element == 1) throw std::runtime_error("boom");
                     return element;
                   },
                   2),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);
}

// Which helper start fails, and how; read by a hook that cannot capture.
std::atomic<std::size_t> failing_helper{0};
std::atomic<bool> fail_with_bad_alloc{false};

// Called with the number of the helper about to start; throwing stands in for a failed start,
// returning lets it go on. The system_error carries the code std::thread reports when the system
// can't create another thread.
void failing_start(std::size_t helper) {
  if (helper != failing_helper.load()) return;
  if (fail_with_bad_alloc.load()) throw std::bad_alloc();
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(RunIndexedConcurrently, AFailedHelperStartLeavesTheWorkToTheOthersAndJoinsThem) {
  struct Case {
    const char* name;
    std::size_t failing_helper;
    bool bad_alloc;
  };
  const Case cases[] = {
      {"first helper, no resources", 1, false},
      {"third helper, no resources", 3, false},
      {"first helper, out of memory", 1, true},
      {"third helper, out of memory", 3, true},
  };
  ticker_lists_testing::set_helper_start_hook(&failing_start);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failing_helper = c.failing_helper;
    fail_with_bad_alloc = c.bad_alloc;
    std::vector<std::atomic<int>> runs(40);
    const auto run = [&] {
      run_indexed_concurrently(runs.size(), 4, [&](std::size_t i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // keeps the started helpers busy
        ++runs[i];
      });
    };
    // A lack of threads is absorbed, while bad_alloc reaches the caller. Either way the loop below
    // expects each of the 40 items to have run exactly once, so the exception may only leave after
    // the work is finished.
    if (c.bad_alloc) {
      EXPECT_THROW(run(), std::bad_alloc);
    } else {
      EXPECT_NO_THROW(run());
    }
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;
  }
  // The hook is global to the process, so leaving it set would let it act on later tests too.
  ticker_lists_testing::set_helper_start_hook(nullptr);
}

TEST(AllOrNothing, FirstErrorOrEveryValue) {
  using Result = OutcomeOrError<int>;
  // Two errors are given, at positions 1 and 3; the one earlier in the list wins, and the values
  // around it are dropped.
  const auto collected = collect_all_or_nothing<int>(
      {Result(1), Result(std::in_place_index<1>, "second"), Result(3), Result(std::in_place_index<1>, "fourth")});
  EXPECT_EQ(std::get<1>(collected), "second");
  EXPECT_EQ(std::get<0>(collect_all_or_nothing<int>({Result(1), Result(2)})), (std::vector<int>{1, 2}));
  EXPECT_TRUE(std::get<0>(collect_all_or_nothing<int>({})).empty());

  std::vector<OutcomeOrError<SeamBars>> seams;
  seams.emplace_back(SeamBars{Ticker::symbol("A"), make_utc(2024, 1, 2), {}});
  seams.emplace_back(std::in_place_index<1>, "no bars for B");
  EXPECT_EQ(std::get<1>(collect_all_or_nothing(std::move(seams))), "no bars for B");
}

TEST(DeclaredResolvedPairs, KeepThePosition) {
  // The second ticker is declared as 0700.HK but resolved as a security with code 00700, so the
  // two can't be matched by equal text, only by position.
  const std::vector<std::pair<Ticker, std::string>> declared = {{Ticker::symbol("AAPL"), "chart 1"},
                                                                {Ticker::symbol("0700.HK"), "chart 2"}};
  const std::vector<Ticker> resolved = {Ticker(IbContract{"AAPL", 265598, "STK", "NASDAQ", "USD", std::nullopt}),
                                        Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt})};
  const auto pairs = pair_declared_with_resolved(declared, resolved);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], std::make_pair(declared[0].first, resolved[0]));
  EXPECT_EQ(pairs[1], std::make_pair(declared[1].first, resolved[1]));

  // Two declared tickers against one resolved. A try block is used instead of EXPECT_THROW so that
  // the message can be compared as well.
  try {
    (void)pair_declared_with_resolved(declared, {resolved[0]});
    ADD_FAILURE() << "lists of different lengths were paired";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: could not map every chart ticker to the selected execution provider");
  }
}

}  // namespace
}  // namespace zir
