// What the first look-up of a process finds. ctest runs each test in a
// process of its own; run by hand, only the first test of the process can
// see a first build, so the others skip.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "index_fixture.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/instruments/market_calendar.h"
#include "zir/instruments/reference_tables.h"
#include "zir/instruments/warnings.h"
#include "zir/market/ticker.h"

namespace zir {
namespace {

using testing_support::fresh_folder;
using testing_support::write_text;

bool first_test_of_process() {
  static int tests = 0;
  return tests++ == 0;
}

#define REQUIRE_FRESH_PROCESS() \
  if (!first_test_of_process()) GTEST_SKIP() << "needs a process of its own (ctest gives each test one)"

struct Captured {
  std::mutex mutex;
  std::vector<std::string> messages;
};

Captured& capture_warnings() {
  static Captured captured;
  set_instrument_warning_sink([](std::string_view message) {
    const std::lock_guard lock(captured.mutex);
    captured.messages.emplace_back(message);
  });
  return captured;
}

TEST(FirstUse, NoIndexFileMeansEmptyTablesWithoutAWord) {
  REQUIRE_FRESH_PROCESS();
  const std::filesystem::path path = fresh_folder() / "symbol_search_index.json";
  ::setenv("QUENLOR_SYMBOL_INDEX_FILE", path.c_str(), 1);
  Captured& warnings = capture_warnings();
  EXPECT_EQ(lot_size(Ticker::symbol("AAPL")), 1u);
  EXPECT_TRUE(local_symbol_index_lot_sizes().empty());
  EXPECT_TRUE(local_symbol_index_tick_rules().empty());
  EXPECT_TRUE(local_symbol_index_currencies().empty());
  EXPECT_TRUE(local_symbol_index_futures().empty());
  EXPECT_TRUE(futures_index_entries().empty());
  EXPECT_TRUE(warnings.messages.empty());
}

TEST(FirstUse, AnUnparsableIndexIsReportedNotSilentlyEmpty) {
  REQUIRE_FRESH_PROCESS();
  const std::filesystem::path path = fresh_folder() / "symbol_search_index.json";
  write_text(path, R"({"symbols":[{"symbol":"AAPL","lot_size":"100"}]})");
  ::setenv("QUENLOR_SYMBOL_INDEX_FILE", path.c_str(), 1);
  Captured& warnings = capture_warnings();
  EXPECT_EQ(lot_size(Ticker::symbol("AAPL")), 1u);
  EXPECT_EQ(lot_size(Ticker::symbol("AAPL")), 1u);
  ASSERT_EQ(warnings.messages.size(), 1u);  // once, not per look-up
  EXPECT_EQ(warnings.messages[0],
            "Symbol index " + path.string() +
                " could not be used (it does not parse: invalid type: string \"100\", expected u64 at line 1 "
                "column 48); instruments get lot size 1, no tick rule, no futures terms and no listed currency");
}

TEST(FirstUse, ReadsTheIndexOnceForEveryThread) {
  REQUIRE_FRESH_PROCESS();
  const std::filesystem::path path = fresh_folder() / "symbol_search_index.json";
  write_text(path, R"({"symbols":[{"symbol":"AAPL","lot_size":100,"ib":{"currency":"USD"}}]})");
  ::setenv("QUENLOR_SYMBOL_INDEX_FILE", path.c_str(), 1);
  std::vector<const InstrumentTables*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &local_instrument_tables(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const InstrumentTables* tables : seen) EXPECT_EQ(tables, seen.front());
  EXPECT_EQ(seen.front()->lot_sizes.at("symbol:AAPL"), 100u);
  EXPECT_EQ(seen.front()->currencies.at("AAPL"), "USD");
}

// The workers of one loop each look up their ticker's zone, and the first
// of them builds the zone database. Nothing but the library orders that
// build before another worker's look-up: the hand-over here is relaxed, as
// two workers of a loop share no lock. Under ThreadSanitizer the library's
// own check that the database is built is a load the sanitizer cannot see,
// so this also holds the suppression file to that library.
TEST(FirstUse, ZonesBuiltOnOneThreadAreFoundOnAnother) {
  REQUIRE_FRESH_PROCESS();
  std::atomic<int> step{0};
  bool first_found = false;
  std::thread first([&] {
    first_found = is_known_timezone("US/Eastern");
    step.store(1, std::memory_order_relaxed);
    while (step.load(std::memory_order_relaxed) != 2) std::this_thread::yield();
  });
  while (step.load(std::memory_order_relaxed) != 1) std::this_thread::yield();
  EXPECT_TRUE(is_known_timezone("Asia/Tokyo"));
  EXPECT_FALSE(is_known_timezone("Nowhere/Atlantis"));
  step.store(2, std::memory_order_relaxed);
  first.join();
  EXPECT_TRUE(first_found);
}

}  // namespace
}  // namespace zir
