// The composite store: contributions, keys, resets, normalisation,
// publishing, who sees what, clean-up, and runs working at once.
#include "zir/composites/composite_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
const std::vector<std::int64_t> kDates = {100, 200, 300};

// The range 0 to 1000 is in seconds and encloses `kDates`. Tests that read a composite through
// date-times must arrive at these same two numbers.
CompositeKey key(std::string symbol = "~C", BarSize bar_size = BarSize::Kind::Daily) {
  return CompositeKey{std::move(symbol), bar_size, 0, 1000};
}

// One ticker's contribution on the given dates.
void add(CompositeStore& store, std::uint64_t run, const CompositeKey& k, const std::vector<double>& values,
         std::string_view field, std::int64_t flags = 0, const std::vector<std::int64_t>& dates = kDates) {
  // The row is a local lent to the store as a span of one element, so it has to stay alive until
  // `upsert` returns.
  const CompositeRow row{dates, values};
  store.upsert(run, k, std::span<const CompositeRow>(&row, 1), field, flags);
}

// Returns the text so that tests can compare the whole message. Only `InterpreterError` is caught;
// another exception type escapes and fails the test.
std::string error_of(auto&& action) {
  try {
    action();
  } catch (const InterpreterError& error) {
    return error.text();
  }
  return "(no error)";
}

// Each of the six single letters feeds one series, while `X` feeds open, high, low and close
// together and leaves volume and open interest at zero. Series that a contribution does not name
// still exist, filled with zeros.
TEST(CompositeStore, FieldsAddIntoTheirSeries) {
  struct Case {
    const char* field;
    std::vector<double> open, high, low, close, volume, open_interest;
  };
  const std::vector<double> z = {0, 0, 0}, v = {1, 2, 3};
  const Case cases[] = {
      {"O", v, z, z, z, z, z}, {"H", z, v, z, z, z, z}, {"L", z, z, v, z, z, z}, {"C", z, z, z, v, z, z},
      {"V", z, z, z, z, v, z}, {"I", z, z, z, z, z, v}, {"X", v, v, v, v, z, z},
  };
  for (const Case& c : cases) {
    // A new store for each field keeps the sums of one case out of the next.
    CompositeStore store;
    add(store, 1, key(), v, c.field);
    const std::optional<CompositeData> data = store.get(1, key());
    ASSERT_TRUE(data) << c.field;
    EXPECT_EQ(data->dates, kDates);
    EXPECT_EQ(data->open, c.open) << c.field;
    EXPECT_EQ(data->high, c.high) << c.field;
    EXPECT_EQ(data->low, c.low) << c.field;
    EXPECT_EQ(data->close, c.close) << c.field;
    EXPECT_EQ(data->volume, c.volume) << c.field;
    EXPECT_EQ(data->open_interest, c.open_interest) << c.field;
  }
}

// The outer bars sum to 1 + 10 + 100 = 111 and 3 + 30 + 300 = 333. The middle bar gets a null from
// the second ticker, and the 200 that follows must not revive it, so the order of contributions
// does not matter.
TEST(CompositeStore, TickersAddIntoOneSeriesAndANullStaysNull) {
  CompositeStore store;
  add(store, 1, key(), {1, 2, 3}, "C");
  add(store, 1, key(), {10, kNan, 30}, "C");
  add(store, 1, key(), {100, 200, 300}, "C");
  const std::vector<double> close = store.get(1, key())->close;
  EXPECT_EQ(close[0], 111);
  EXPECT_TRUE(std::isnan(close[1]));
  EXPECT_EQ(close[2], 333);
}

TEST(CompositeStore, ANameIsOneCompositePerBarSizeAndRange) {
  CompositeStore store;
  add(store, 1, key("~C", BarSize::Kind::Minute5), {1, 1, 1}, "C");
  add(store, 1, key("~C", BarSize::minutes(5)), {1, 1, 1}, "C");  // the same size spelt otherwise
  add(store, 1, key("~C", BarSize::Kind::Daily), {5, 5, 5}, "C");
  add(store, 1, CompositeKey{"~C", BarSize::Kind::Daily, 0, 2000}, {7, 7, 7}, "C");
  add(store, 1, key("~c", BarSize::Kind::Daily), {9, 9, 9}, "C");  // case counts
  // Both spellings of five minutes landed in one composite, giving 1 + 1 = 2. The daily one keeps
  // its 5, as neither the longer range nor the lower-case name shares its key.
  EXPECT_EQ(store.get(1, key("~C", BarSize::Kind::Minute5))->close[0], 2);
  EXPECT_EQ(store.get(1, key("~C", BarSize::Kind::Daily))->close[0], 5);
  EXPECT_EQ(store.get(1, (CompositeKey{"~C", BarSize::Kind::Daily, 0, 2000}))->close[0], 7);
  EXPECT_EQ(store.get(1, key("~c"))->close[0], 9);
}

// Both start times lie within the first second of 2 January, so they round down to the same key.
// Keys built from unrounded times would split one composite in two whenever the requests differed
// by a fraction of a second.
TEST(CompositeStore, RequestsThatDifferBelowOneSecondGiveOneKey) {
  DataRequest a;
  a.bar_size = BarSize::Kind::Daily;
  a.start_date = make_utc(2024, 1, 2, 0, 0, 0, 100);
  a.end_date = make_utc(2024, 6, 1);
  DataRequest b = a;
  b.start_date = make_utc(2024, 1, 2, 0, 0, 0, 999'999'999);
  b.timezone = "US/Central";  // the request's other settings are not part of the key
  EXPECT_EQ(composite_key_from_request("~C", a), composite_key_from_request("~C", b));
  EXPECT_EQ(composite_key_from_request("~C", a).start, unix_seconds(make_utc(2024, 1, 2)));
}

// Every rejected contribution leaves the store as it was, also when it
// carried a reset flag that would have emptied the composite first.
TEST(CompositeStore, ARejectedContributionChangesNothing) {
  struct Case {
    std::vector<double> values;
    std::vector<std::int64_t> dates;
    const char* field;
    std::int64_t flags;
    const char* error;
  };
  // The first two cases break the row's own rule, as many values as dates, once too short and once
  // too long. The next two rows are consistent in themselves but do not match the dates the
  // composite already has, by count and then by one differing date. The rest fail on the field or
  // on the flag that goes with it.
  const Case cases[] = {
      {{1, 2}, kDates, "C", 0,
       "Invalid arguments for function ADDTOCOMPOSITE: Input array length does not match date series length"},
      {{1, 2, 3, 4}, kDates, "C", 1,
       "Invalid arguments for function ADDTOCOMPOSITE: Input array length does not match date series length"},
      {{1, 2}, {100, 200}, "C", 0,
       "Runtime error: Composite date series mismatch (composite created with different range)"},
      {{1, 2, 3}, {100, 200, 301}, "C", 0,
       "Runtime error: Composite date series mismatch (composite created with different range)"},
      {{1, 2, 3}, kDates, "C", 256,
       "Runtime error: atcFlagNormalize is only supported with field \"I\" in this interpreter"},
      {{1, 2, 3}, kDates, "Z", 0,
       "Invalid arguments for function ADDTOCOMPOSITE: Invalid field code (expected O,H,L,C,V,I,X)"},
      {{1, 2, 3}, kDates, "Z", 32,
       "Invalid arguments for function ADDTOCOMPOSITE: Invalid field code (expected O,H,L,C,V,I,X)"},
      {{1, 2, 3}, kDates, "CC", 0,
       "Invalid arguments for function ADDTOCOMPOSITE: Invalid field code (expected O,H,L,C,V,I,X)"},
  };
  for (const Case& c : cases) {
    CompositeStore store;
    // Seeds the composite with fives and no flags, so that an added value, a reset or a recorded
    // flag would show up below.
    add(store, 1, key(), {5, 5, 5}, "C");
    EXPECT_EQ(error_of([&] { add(store, 1, key(), c.values, c.field, c.flags, c.dates); }), c.error);
    const std::optional<CompositeData> data = store.get(1, key());
    ASSERT_TRUE(data) << c.error;
    EXPECT_EQ(data->close, (std::vector<double>{5, 5, 5})) << c.error;
    // The flags of a refused call are not recorded either, so a later reader cannot take the
    // composite for reset or normalised.
    EXPECT_EQ(data->flags, 0) << c.error;
    // A reset refused once still happens at the run's first accepted reset.
    add(store, 1, key(), {1, 1, 1}, "C", 1);
    // Ones and not sixes: the reset was still available. Had the refused call used up the run's
    // single reset, this contribution would have been added to the fives.
    EXPECT_EQ(store.get(1, key())->close, (std::vector<double>{1, 1, 1})) << c.error;
  }
}

// All rows of a batch have to be checked before the first is added. In the refused batch row one
// is valid and row two carries a foreign date; adding while checking would leave 12, 24, 36
// instead of 11, 22, 33.
TEST(CompositeStore, ABatchContributionIsAcceptedOrRefusedWhole) {
  CompositeStore store;
  const std::vector<double> a = {1, 2, 3}, b = {10, 20, 30}, short_row = {1};
  const std::vector<CompositeRow> good = {{kDates, a}, {kDates, b}};
  store.upsert(1, key(), good, "C", 0);
  EXPECT_EQ(store.get(1, key())->close, (std::vector<double>{11, 22, 33}));
  const std::vector<std::int64_t> other_dates = {100, 200, 400};
  const std::vector<CompositeRow> bad = {{kDates, a}, {other_dates, b}};
  EXPECT_NE(error_of([&] { store.upsert(1, key(), bad, "C", 0); }), "(no error)");
  EXPECT_EQ(store.get(1, key())->close, (std::vector<double>{11, 22, 33}));
}

// Trace: 1 is dropped by the reset that comes with the 2, then 3 and 4 are added, giving 9. The
// last call carries a different reset flag but finds the run's reset already spent.
TEST(CompositeStore, AResetEmptiesWhatTheRunBuiltOnlyAtItsFirstResettingContribution) {
  CompositeStore store;
  add(store, 1, key(), {1, 1, 1}, "C", 0);
  add(store, 1, key(), {2, 2, 2}, "C", 7);   // first reset: what run 1 built so far goes
  add(store, 1, key(), {3, 3, 3}, "C", 7);   // later resets of the run add
  add(store, 1, key(), {4, 4, 4}, "C", 32);  // atcFlagResetValues resets alike, once
  EXPECT_EQ(store.get(1, key())->close, (std::vector<double>{9, 9, 9}));
  // Flags gather by bitwise or over the contributions: 7 | 32 = 39, even though the 32 emptied
  // nothing.
  EXPECT_EQ(store.get(1, key())->flags, 7 | 32);
}

// A run builds apart from the published composite, and `finalize_run` merges the two. Run 2 reset,
// so its 2 replaces the published 1; run 3 did not, so its 5 is added and 7 is published.
TEST(CompositeStore, SuccessiveRunsReplaceWithResetFlagsAndAccumulateWithout) {
  CompositeStore store;
  add(store, 1, key(), {1, 1, 1}, "C", 7);
  store.finalize_run(1);
  add(store, 2, key(), {2, 2, 2}, "C", 7);
  store.finalize_run(2);
  EXPECT_EQ(store.get_published(key())->close, (std::vector<double>{2, 2, 2}));
  add(store, 3, key(), {5, 5, 5}, "C", 0);
  store.finalize_run(3);
  EXPECT_EQ(store.get_published(key())->close, (std::vector<double>{7, 7, 7}));
}

// With atcFlagNormalize a run adds weights to I and sums to the other
// fields; readers of the published composite see averages, divided once.
TEST(CompositeStore, NormalisationDividesOnceWhenRead) {
  CompositeStore store;
  const std::vector<std::int64_t> dates = {100, 200};
  // Three tickers each add a close and a weight. The second bar gets weight 0 throughout, to
  // exercise the division by a zero total.
  for (const double close : {10.0, 20.0, 30.0}) {
    add(store, 1, key(), {close, close}, "C", 0, dates);
    add(store, 1, key(), {1, 0}, "I", 256, dates);
  }
  // While the run is still building, its own read returns the raw sums, 10 + 20 + 30 = 60, and the
  // raw weights. The division belongs to published composites only.
  const CompositeData building = *store.get(1, key());
  EXPECT_EQ(building.close, (std::vector<double>{60, 60}));
  EXPECT_EQ(building.open_interest, (std::vector<double>{3, 0}));
  EXPECT_EQ(building.normalize_field, std::optional<std::string>("I"));

  store.finalize_run(1);
  // Finalising a second time must have no effect. Merging again would double both the sums and the
  // weights, and the unchanged weight of 3 below shows that it does not happen.
  store.finalize_run(1);
  // After finalising, the same call reads the published composite: 60 / 3 = 20 on the first bar.
  // The weights themselves are returned undivided.
  const CompositeData published = *store.get(1, key());
  EXPECT_EQ(published.close, (std::vector<double>{20, 60}));  // a bar without weight keeps its sum
  EXPECT_EQ(published.open_interest, (std::vector<double>{3, 0}));
  EXPECT_EQ(store.get(1, key())->close, (std::vector<double>{20, 60}));  // reading again divides nothing twice
}

// The published composite has to keep sums and weights, not averages, so that a later run can
// still add to it. If finalising run 1 had stored 60 / 3 = 20, run 2 would lead to (20 + 30) / 6,
// about 8.3, instead of 90 / 6 = 15.
TEST(CompositeStore, OverlappingRunsNormaliseTheirCommonSumsOnce) {
  CompositeStore store;
  const std::vector<std::int64_t> dates = {100};
  add(store, 1, key(), {60}, "C", 0, dates);
  add(store, 1, key(), {3}, "I", 256, dates);
  add(store, 2, key(), {30}, "C", 0, dates);
  add(store, 2, key(), {3}, "I", 256, dates);
  store.finalize_run(1);
  store.finalize_run(2);
  // (60 + 30) / (3 + 3), not 60 / 3 / 6 or the like.
  EXPECT_EQ(store.get_published(key())->close, (std::vector<double>{15}));
}

// The leading `~` decides visibility. Without it a composite is readable only by the run that
// built it, even after publishing, since other runs would otherwise get computed values in place
// of market data. With it, publishing opens the composite to other runs.
TEST(CompositeStore, ACompositeNeverStandsInForARealSymbolInAnotherRun) {
  CompositeStore store;
  add(store, 1, key("SPY"), {1, 2, 3}, "C");
  add(store, 1, key("~SPY"), {1, 2, 3}, "C");
  EXPECT_TRUE(store.get(1, key("SPY")));    // the run that builds it reads it
  EXPECT_FALSE(store.get(2, key("SPY")));   // nobody else, while it is being built
  EXPECT_FALSE(store.get(2, key("~SPY")));  // not even under a composite's name
  store.finalize_run(1);
  EXPECT_TRUE(store.get(1, key("SPY")));
  EXPECT_FALSE(store.get(2, key("SPY")));  // run 2 gets the real SPY from its provider
  EXPECT_TRUE(store.get(2, key("~SPY")));  // a run naming it as a composite reads it
}

// `cleanup_run` must work from any stage, as a failing run may never reach `finalize_run`. It
// drops the run's unpublished composites and its breadth series together, and the two counts
// confirm that neither stays in memory.
TEST(CompositeStore, ARunThatFailsReleasesItsComposites) {
  CompositeStore store;
  add(store, 1, key(), {1, 1, 1}, "C");
  store.put_breadth(1, BarSize::Kind::Daily, 0, 1000, BreadthData{});
  store.cleanup_run(1);  // cleaned up without being finalised
  EXPECT_FALSE(store.get(1, key()));
  EXPECT_FALSE(store.get_published(key()));
  EXPECT_EQ(store.workspace_count(), 0u);
  EXPECT_EQ(store.breadth_count(), 0u);
}

// The published composite is held by the runs that contributed to it. Cleaning up run 1 does not
// subtract its share, so the sum stays 2; once run 2 goes as well, nobody holds the composite and
// it is removed.
TEST(CompositeStore, APublishedCompositeLivesUntilItsLastRunIsCleanedUp) {
  CompositeStore store;
  add(store, 1, key(), {1, 1, 1}, "C");
  store.finalize_run(1);
  add(store, 2, key(), {1, 1, 1}, "C");
  store.finalize_run(2);
  store.cleanup_run(1);
  EXPECT_EQ(store.get_published(key())->close, (std::vector<double>{2, 2, 2}));
  store.cleanup_run(2);
  EXPECT_FALSE(store.get_published(key()));
  // Zero and 1000 seconds after the epoch give the range of `key()`, so the null result comes from
  // the removal and not from a mismatched range.
  EXPECT_EQ(try_get_composite_ticker_data(store, 3, "~C", BarSize::Kind::Daily, UtcDateTime{} ,
                                          UtcDateTime{} + std::chrono::seconds(1000)),
            nullptr);
}

// Zero is an ordinary run id, and also the one `run_id_from_option` falls back to. A store that
// took it for "no run" would drop the composite when run 5 is cleaned up, or would never release
// it.
TEST(CompositeStore, RunZeroIsCleanedLikeAnyOtherRun) {
  CompositeStore store;
  add(store, 0, key(), {1, 1, 1}, "C");
  store.finalize_run(0);
  add(store, 5, key(), {1, 1, 1}, "C");
  store.finalize_run(5);
  store.cleanup_run(5);
  EXPECT_TRUE(store.get_published(key()));
  store.cleanup_run(0);
  EXPECT_FALSE(store.get_published(key()));
  EXPECT_EQ(store.published_count(), 0u);
}

TEST(CompositeStore, ACompositeReadsAsASeries) {
  CompositeStore store;
  add(store, 4, key(), {1, 2, 3}, "X");
  add(store, 4, key(), {7, 8, 9}, "I");
  // The end lies 400 milliseconds past second 1000. It still finds the composite, because the
  // lookup drops the fraction just as the keys do.
  const SharedTickerData series = try_get_composite_ticker_data(
      store, 4, "~C", BarSize::Kind::Daily, UtcDateTime{}, UtcDateTime{} + std::chrono::milliseconds(1'000'400));
  ASSERT_NE(series, nullptr);
  EXPECT_EQ(series->bar_count, 3u);
  EXPECT_EQ(series->dates.to_i64_vector(), kDates);
  EXPECT_EQ(series->close.to_f64_vector(), (std::vector<double>{1, 2, 3}));
  // Volume is zero and not missing: `X` fills only the four price series, and nothing was added
  // under `V`.
  EXPECT_EQ(series->volume.to_f64_vector(), (std::vector<double>{0, 0, 0}));
  ASSERT_TRUE(series->open_int);
  EXPECT_EQ(series->open_int->to_f64_vector(), (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(series->adjust_type, AdjustType::Split);
  EXPECT_EQ(series->bar_size, BarSize(BarSize::Kind::Daily));
}

TEST(CompositeStore, RunIdsFromTheOption) {
  struct Case {
    Value option;
    std::uint64_t run;
  };
  // Fractions are cut off, so 12.9 gives run 12, and a number too large for the type ends at its
  // maximum instead of wrapping. Negative numbers, null, text and booleans all give run 0, as does
  // an absent option below.
  const Case cases[] = {
      {Value(7), 7},       {Value(-3), 0},    {Value(12.9), 12},         {Value(-0.5), 0},
      {Value(kNan), 0},    {Value("7"), 0},   {Value(true), 0},          {Value(1e30), UINT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(run_id_from_option(&c.option), c.run) << c.option.debug_string();
  EXPECT_EQ(run_id_from_option(nullptr), 0u);
}

// Runs at once, each with several threads adding into a composite of the
// same name: every run sees exactly its own sums.
TEST(CompositeStore, RunsAtOnceDoNotSeeEachOthersSums) {
  // Several threads of one run share a composite, so this covers lost additions within a run as
  // well as mixing between runs. The store outlives the threads because each is joined before the
  // test ends.
  CompositeStore store;
  constexpr int kRuns = 4;
  constexpr int kThreadsPerRun = 4;
  constexpr int kAdds = 200;
  std::vector<std::thread> threads;
  for (int r = 1; r <= kRuns; ++r) {
    for (int t = 0; t < kThreadsPerRun; ++t) {
      threads.emplace_back([&store, r] {
        for (int i = 0; i < kAdds; ++i) {
          // Each call carries the reset flags, yet only the first of the run may empty the
          // composite. A reset decided per thread, or outside the store's locking, would lose sums
          // already added and miss the expected total.
          add(store, static_cast<std::uint64_t>(r), key(), {1.0 * r, 1.0 * r, 1.0 * r}, "C", 7);
          (void)store.get(static_cast<std::uint64_t>(r), key());
        }
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (int r = 1; r <= kRuns; ++r) {
    // For run 3 this is 3 x 4 x 200 = 2400. The sums are small whole numbers, which a double holds
    // exactly, so the order of additions cannot change them and exact comparison is sound.
    const double expected = 1.0 * r * kThreadsPerRun * kAdds;
    EXPECT_EQ(store.get(static_cast<std::uint64_t>(r), key())->close,
              (std::vector<double>{expected, expected, expected}));
  }
  // Publishing and cleaning up concurrently with readers leaves nothing.
  threads.clear();
  for (int r = 1; r <= kRuns; ++r) {
    threads.emplace_back([&store, r] {
      // The runs merge into one published composite at the same time, and each lets go of it right
      // after. Which run finishes last varies, so the counts are checked only after the join, when
      // that last clean-up must have removed it.
      store.finalize_run(static_cast<std::uint64_t>(r));
      (void)store.get_published(key());
      store.cleanup_run(static_cast<std::uint64_t>(r));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(store.published_count(), 0u);
  EXPECT_EQ(store.workspace_count(), 0u);
}

}  // namespace
}  // namespace zir
