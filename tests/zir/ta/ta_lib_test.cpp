// The array-facing engine: shapes and errors, the short-series rule, batches
// and layouts, and the mended faults.
#include "zir/ta/ta_lib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common/parallel/parallel.h"
#include "test_support.h"
#include "zir/error/interpreter_error.h"

namespace zir::ta {
namespace {

using test::kNaN;
using test::series_near;
using Vec = std::vector<double>;

Array series_of(Vec v) { return Array::from_vector(std::move(v)); }
// A batch is row-major with size / rows bars in each row: 30 values in 3 rows give 3 x 10. The
// check for zero rows avoids a division by zero and yields the shape 0 x 0.
Array batch_of(Vec v, std::size_t rows) {
  const std::size_t bars = rows == 0 ? 0 : v.size() / rows;
  return Array::from_vector(std::move(v), Shape{rows, bars});
}
Vec values(const Array& a) { return a.to_f64_vector(); }

// A random walk that repeats for the same seed, so two calls with equal arguments give equal
// series. Each value is held at 1.0 or above before the next step builds on it, which keeps prices
// positive.
Vec walk(std::size_t n, std::uint64_t seed, double start = 100) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0, 1);
  Vec x(n);
  double v = start;
  for (double& e : x) e = v = std::max(1.0, v + step(rng));
  return x;
}

Vec row_of(const Array& batch, std::size_t row) { return values(batch.row(row)); }

std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const InterpreterError& e) {
    return e.text();
  }
  return "";
}

TEST(TaEngine, ShapesAreCheckedBeforeAnythingElse) {
  const TaLib ta;
  const Array series = series_of(walk(20, 1));
  const Array one_row = batch_of(walk(20, 1), 1);
  EXPECT_EQ(error_text([&] { ta.obv(series, one_row); }),
            "Runtime error: All input tensors must have the same dimensions");
  EXPECT_EQ(error_text([&] { ta.obv(batch_of(walk(6, 1), 2), batch_of(walk(6, 1), 3)); }),
            "Runtime error: All input tensors must have the same dimensions");
  // Two equal cubes report the rank and two unequal cubes report the mismatch, so the shapes are
  // compared with each other before the rank is looked at.
  const Array cube = Array::from_vector(walk(8, 1), Shape{2, 2, 2});
  const Array other_cube = Array::from_vector(walk(8, 1), Shape{2, 4, 1});
  EXPECT_EQ(error_text([&] { ta.obv(cube, cube); }), "Runtime error: Data must be 1D or 2D tensor");
  EXPECT_EQ(error_text([&] { ta.obv(cube, other_cube); }),
            "Runtime error: All input tensors must have the same dimensions");
  EXPECT_EQ(error_text([&] { ta.ema(Array::scalar(1.0), 3); }),
            "Runtime error: Data must be 1D or 2D tensor");
}

TEST(TaEngine, ShortSeriesGiveMissingValuesOfTheInputShape) {
  const TaLib ta;
  const Array short_series = ta.rsi(series_of(walk(10, 2)), 14);
  EXPECT_EQ(short_series.shape(), Shape{10});
  EXPECT_EQ(short_series.dtype(), DType::F64);
  EXPECT_TRUE(series_near(values(short_series), test::nan_vector(10)));
  const Array short_batch = ta.rsi(batch_of(walk(30, 2), 3), 14);
  EXPECT_EQ(short_batch.shape(), (Shape{3, 10}));
  EXPECT_TRUE(series_near(values(short_batch), test::nan_vector(30)));
  // Zero rows or zero bars are no error, and the width survives: 0 x 5 comes back as 0 x 5.
  EXPECT_EQ(ta.ema(batch_of({}, 0), 3).shape(), (Shape{0, 0}));
  EXPECT_EQ(ta.ema(Array::from_vector(Vec{}, Shape{0, 5}), 3).shape(), (Shape{0, 5}));
  EXPECT_EQ(ta.ema(series_of({}), 3).shape(), Shape{0});
  // A one-bar series still reaches indicators without a minimum length.
  EXPECT_TRUE(series_near(values(ta.nvi(series_of({5}), series_of({1}))), Vec{1000}));
}

TEST(TaEngine, IntegerInputGivesFloatResult) {
  const TaLib ta;
  const Array x = Array::from_vector(std::vector<std::int64_t>{1, 2, 3, 4});
  const Array r = ta.sma(x, 2);
  EXPECT_EQ(r.dtype(), DType::F64);
  EXPECT_TRUE(series_near(values(r), Vec{kNaN, 1.5, 2.5, 3.5}));
}

TEST(TaEngine, BatchRowsMatchSingleSeries) {
  const TaLib ta;
  Vec all;
  std::vector<Vec> rows;
  for (std::uint64_t r = 0; r < 5; ++r) {
    rows.push_back(walk(200, 10 + r));
    all.insert(all.end(), rows.back().begin(), rows.back().end());
  }
  const Array batch = batch_of(all, 5);
  const Array ema = ta.ema(batch, 20);
  const auto bands = ta.bollinger_bands(batch, 20, 2.0);
  const auto k_d = ta.stoch(batch, batch, batch, 14, 3, 3);
  EXPECT_EQ(ema.shape(), (Shape{5, 200}));
  // The tolerances are zero: a row taken from a batch must equal the result of the series alone
  // exactly, not just closely.
  for (std::size_t r = 0; r < 5; ++r) {
    EXPECT_TRUE(series_near(row_of(ema, r), values(ta.ema(series_of(rows[r]), 20)), 0, 0));
    EXPECT_TRUE(series_near(row_of(bands[0], r),
                            values(ta.bollinger_bands(series_of(rows[r]), 20, 2.0)[0]), 0, 0));
    EXPECT_TRUE(series_near(row_of(k_d[1], r),
                            values(ta.stoch(series_of(rows[r]), series_of(rows[r]),
                                            series_of(rows[r]), 14, 3, 3)[1]),
                            0, 0));
  }
}

TEST(TaEngine, ShortRowsAreDecidedPerRowNotByRowZero) {
  // Stochastic (3, 2, 2) needs 7 bars by its minimum length, though its
  // values exist from 5 bars. Rows of 6 bars: row 0 split into sessions,
  // row 1 not.
  const Vec high = {10, 11, 12, 11, 13, 14, 10, 11, 12, 11, 13, 14};
  const Vec low = {9, 9.5, 10, 10, 11, 12, 9, 9.5, 10, 10, 11, 12};
  const Vec close = {9.5, 10.5, 11, 10.5, 12.5, 13, 9.5, 10.5, 11, 10.5, 12.5, 13};
  TaLib ta;
  // The arguments are the bar count, the shared starts and one list per row. Both rows hold the
  // same six bars, so the restart at bar 3 in row 0 is the sole difference between them.
  ta.set_segment_layout(std::make_shared<const SegmentLayout>(
      6, std::vector<SegmentBoundary>{},
      std::vector<std::vector<SegmentBoundary>>{{{3, true}}, {}}));
  const auto batch = ta.stoch(batch_of(high, 2), batch_of(low, 2), batch_of(close, 2), 3, 2, 2);
  const Vec row1(high.begin() + 6, high.end());
  TaLib alone;
  const auto single = alone.stoch(series_of(row1), series_of(Vec(low.begin() + 6, low.end())),
                                  series_of(Vec(close.begin() + 6, close.end())), 3, 2, 2);
  EXPECT_TRUE(series_near(row_of(batch[0], 1), values(single[0])));
  // Pins the agreement above to missing values: 6 bars are fewer than 3 + 2 + 2 = 7. Had the
  // sessions of row 0 lifted the minimum for the whole batch, row 1 would show numbers.
  EXPECT_TRUE(series_near(row_of(batch[0], 1), test::nan_vector(6)));
}

TEST(TaEngine, RowsWithTheirOwnSessionsRestart) {
  Vec all = walk(30, 3);
  TaLib ta;
  // Row 1 is cut into bars 0 to 3, 4 to 6 and 7 to 9. Bar 0 is not listed but still opens the
  // first segment.
  ta.set_segment_layout(std::make_shared<const SegmentLayout>(
      10, std::vector<SegmentBoundary>{},
      std::vector<std::vector<SegmentBoundary>>{{}, {{4, true}, {7, true}}, {}}));
  const Array r = ta.sma(batch_of(all, 3), 3);
  const TaLib plain;
  const Vec row1(all.begin() + 10, all.begin() + 20);
  EXPECT_TRUE(series_near(row_of(r, 0), values(plain.sma(series_of(Vec(all.begin(), all.begin() + 10)), 3))));
  Vec expected = test::nan_vector(10);
  // A three-bar average needs three bars of its own segment, so values exist at bars 2, 3, 6 and
  // 9. Carrying over a cut would also fill bars 4, 5, 7 and 8.
  for (std::size_t i = 6; i < 7; ++i) expected[i] = (row1[4] + row1[5] + row1[6]) / 3;
  for (std::size_t i = 9; i < 10; ++i) expected[i] = (row1[7] + row1[8] + row1[9]) / 3;
  expected[2] = (row1[0] + row1[1] + row1[2]) / 3;
  expected[3] = (row1[1] + row1[2] + row1[3]) / 3;
  EXPECT_TRUE(series_near(row_of(r, 1), expected));
  // A series uses the shared starts only.
  EXPECT_TRUE(series_near(values(ta.sma(series_of(row1), 3)), values(plain.sma(series_of(row1), 3))));
  // A layout for another bar count is ignored.
  EXPECT_TRUE(series_near(values(ta.sma(series_of(walk(11, 4)), 3)),
                          values(plain.sma(series_of(walk(11, 4)), 3))));
}

TEST(TaEngine, StopAndReverseRestartsInEachSession) {
  const Vec high = walk(20, 5);
  Vec low(high.size());
  for (std::size_t i = 0; i < high.size(); ++i) low[i] = high[i] - 1;
  TaLib ta;
  ta.set_segment_layout(std::make_shared<const SegmentLayout>(
      20, std::vector<SegmentBoundary>{{10, true}}));
  const Vec r = values(ta.sar(series_of(high), series_of(low), 0.02, 0.2));
  EXPECT_TRUE(std::isnan(r[0]));
  EXPECT_TRUE(std::isnan(r[10]));
  const TaLib plain;
  const Vec second = values(plain.sar(series_of(Vec(high.begin() + 10, high.end())),
                                      series_of(Vec(low.begin() + 10, low.end())), 0.02, 0.2));
  // The second session must equal a run over those ten bars alone, exactly; state carried over
  // from bar 9 would show here.
  EXPECT_TRUE(series_near(Vec(r.begin() + 10, r.end()), second, 0, 0));
  EXPECT_TRUE(series_near(values(plain.sar(series_of({1}), series_of({0}), 0.02, 0.2)), Vec{kNaN}));
}

TEST(TaEngine, AccumulationsIgnoreTheLayout) {
  const Vec close = walk(40, 6);
  const Vec volume = walk(40, 7, 1000);
  TaLib segmented;
  segmented.set_segment_layout(std::make_shared<const SegmentLayout>(
      40, std::vector<SegmentBoundary>{{10, true}, {25, true}}));
  const TaLib plain;
  const Array c = series_of(close), v = series_of(volume);
  EXPECT_TRUE(series_near(values(segmented.obv(c, v)), values(plain.obv(c, v)), 0, 0));
  EXPECT_TRUE(series_near(values(segmented.nvi(c, v)), values(plain.nvi(c, v)), 0, 0));
  EXPECT_TRUE(series_near(values(segmented.pvi(c, v)), values(plain.pvi(c, v)), 0, 0));
  EXPECT_TRUE(series_near(values(segmented.accdist(c, c, c, v)), values(plain.accdist(c, c, c, v)), 0, 0));
  EXPECT_TRUE(series_near(values(segmented.sum_since(v, c, true)), values(plain.sum_since(v, c, true)), 0, 0));
  // The moving average does restart.
  EXPECT_FALSE(series_near(values(segmented.sma(c, 5)), values(plain.sma(c, 5))));
}

TEST(TaEngine, AtrIgnoresOpenValues) {
  const TaLib ta;
  const Array high = series_of(walk(50, 8)), close = series_of(walk(50, 8));
  const Array low = series_of(walk(50, 9, 90));
  const Vec a = values(ta.atr(series_of(walk(50, 1)), high, low, close, 14));
  const Vec b = values(ta.atr(series_of(walk(50, 2)), high, low, close, 14));
  EXPECT_TRUE(series_near(a, b, 0, 0));
  // A true range needs the previous close, so 14 of them span bars 1 to 14 and the first average
  // falls at index 14.
  EXPECT_TRUE(std::isnan(a[13]));
  EXPECT_FALSE(std::isnan(a[14]));
}

TEST(TaEngine, ParameterErrors) {
  const TaLib ta;
  const Array x = series_of(walk(40, 11));
  for (auto f : {&TaLib::hma, &TaLib::prod, &TaLib::wilders}) {
    EXPECT_EQ(error_text([&] { (ta.*f)(x, 0); }), "Runtime error: Period must be positive");
  }
  EXPECT_EQ(error_text([&] { ta.sum(x, 0); }),
            "Runtime error: Sum period must be between 1 and 100000");
  EXPECT_EQ(error_text([&] { ta.sum(series_of({1, 2}), 100001); }),
            "Runtime error: Sum period must be between 1 and 100000");
  EXPECT_EQ(error_text([&] { ta.macd(x, 12, 26, 0); }), "Runtime error: Periods must be positive");
  // The limit is slow plus signal, 26 + 9 = 35, although the message speaks of the slow period: 34
  // bars fail and 35 pass.
  EXPECT_EQ(error_text([&] { ta.macd(series_of(walk(34, 1)), 12, 26, 9); }),
            "Runtime error: Data length less than slow period");
  EXPECT_NO_THROW(ta.macd(series_of(walk(35, 1)), 12, 26, 9));
  EXPECT_EQ(error_text([&] { ta.rmi(x, 20, 0); }), "Runtime error: Momentum must be positive");
  // Both the length and the momentum are bad here. The length is reported, so it is checked first,
  // whereas the 40 bars above get as far as the momentum.
  EXPECT_EQ(error_text([&] { ta.rmi(series_of(walk(10, 1)), 20, 0); }),
            "Runtime error: Data length less than required period");
  // A long enough layout lets a short series through, without the error.
  TaLib segmented;
  segmented.set_segment_layout(std::make_shared<const SegmentLayout>(
      30, std::vector<SegmentBoundary>{{15, true}}));
  // Each session has 15 bars, short of 35, and gives missing values; without the layout the same
  // 30 bars would raise the length error.
  const auto split = segmented.macd(series_of(walk(30, 1)), 12, 26, 9);
  EXPECT_TRUE(series_near(values(split[0]), test::nan_vector(30)));
}

TEST(TaEngine, SumOfPeriodOneHandsBackTheInput) {
  const TaLib ta;
  const Array x = Array::from_vector(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}, Shape{2, 2, 2});
  const Array same = ta.sum(x, 1);
  // Period 1 returns the same buffer, not a copy. The integers stay integers and a rank of three
  // passes, though sma gives floats for integers and obv rejects a cube.
  EXPECT_EQ(same.raw_data(), x.raw_data());
  EXPECT_EQ(same.dtype(), DType::I64);
  EXPECT_EQ(same.shape(), x.shape());
}

TEST(TaEngine, PeriodsAreNeverNarrowed) {
  const TaLib ta;
  const Array x = series_of(walk(100, 12));
  // Cut to 32 bits this value would become 12, and the result would be an ordinary MACD instead of
  // missing values.
  const std::uint64_t wraps_to_twelve = (std::uint64_t{1} << 32) + 12;
  // As a signed 32-bit integer this would turn into the smallest int. Kept whole, it is a period
  // far longer than 100 bars, so no value can be formed.
  const std::uint64_t default_sentinel = std::uint64_t{1} << 31;
  for (std::uint64_t fast : {wraps_to_twelve, default_sentinel}) {
    for (const Array& line : ta.macd(x, fast, 26, 9))
      EXPECT_TRUE(series_near(values(line), test::nan_vector(100))) << fast;
  }
  EXPECT_TRUE(series_near(values(ta.ultimate(x, x, x, (std::uint64_t{1} << 32) + 7, 14, 28)),
                          test::nan_vector(100)));
  EXPECT_TRUE(series_near(values(ta.sma(x, (std::uint64_t{1} << 32) + 14)), test::nan_vector(100)));
}

TEST(TaEngine, WeightedAverageOfAVeryLongPeriod) {
  const TaLib ta;
  // The product p(p+1) before halving is 2,147,534,622, just above the signed 32-bit maximum of
  // 2,147,483,647; for 46340 it still fits.
  const std::size_t p = 46341;  // p(p+1)/2 no longer fits 32 bits
  Vec x(p + 3, 7.5);
  const Vec r = values(ta.wma(series_of(x), p));
  EXPECT_TRUE(std::isnan(r[p - 2]));
  EXPECT_NEAR(r[p - 1], 7.5, 1e-9);
  EXPECT_NEAR(r[p + 2], 7.5, 1e-9);
}

TEST(TaEngine, BatchesNestInsideThePool) {
  const TaLib ta;
  Vec all;
  for (std::uint64_t r = 0; r < 64; ++r) {
    const Vec row = walk(300, 100 + r);
    all.insert(all.end(), row.begin(), row.end());
  }
  const Array batch = batch_of(all, 64);
  const Vec expected = values(ta.rsi(batch, 14));
  std::atomic<int> matching{0};
  // Each of the 16 tasks makes a batch call of its own from within the pool, so an inner call that
  // waited for a free worker could stall. The counter is atomic because tasks may run at the same
  // time.
  quenlor::parallel::for_each_index(0, 16, [&](std::size_t) {
    if (series_near(values(ta.rsi(batch, 14)), expected, 0, 0)) ++matching;
  });
  EXPECT_EQ(matching.load(), 16);
}

TEST(TaEngine, KeptAveragesServeTheSameCallOverTheSameArray) {
  const Array x = series_of(walk(60, 3));
  const Array copy = series_of(values(x));  // the same values in another buffer
  auto memo = std::make_shared<IndicatorMemo>();
  TaLib ta;
  ta.set_memo(memo);
  TaLib plain;
  const Array first = ta.sma(x, 5);
  // The array first is still alive, so no new buffer can have its address: an equal pointer means
  // that the kept average was handed out.
  EXPECT_EQ(ta.sma(x, 5).raw_data(), first.raw_data());                // taken
  EXPECT_NE(ta.sma(x, 6).raw_data(), first.raw_data());                // another period
  EXPECT_NE(ta.ema(x, 5).raw_data(), first.raw_data());                // another indicator
  EXPECT_NE(ta.sma(copy, 5).raw_data(), first.raw_data());             // another array
  EXPECT_TRUE(series_near(values(ta.ema(x, 5)), values(plain.ema(x, 5))));
  // A slice of 59 bars from bar 1 must not be served the average kept for the whole of x.
  EXPECT_TRUE(series_near(values(ta.sma(x.narrow(0, 1, 59), 5)), values(plain.sma(x.narrow(0, 1, 59), 5))));
  EXPECT_THROW(ta.hma(x, 0), InterpreterError);                        // errors are not kept
  EXPECT_THROW(ta.hma(x, 0), InterpreterError);

  // Averages that restart at segments are worked out each time.
  TaLib segmented;
  // The memo already holds the plain average of x for period 5. An engine with a layout must pass
  // it by, as its own bars 30 to 33 are missing after the cut.
  segmented.set_memo(memo);
  segmented.set_segment_layout(std::make_shared<const SegmentLayout>(60, std::vector<SegmentBoundary>{{30, true}}));
  TaLib plain_segmented;
  plain_segmented.set_segment_layout(
      std::make_shared<const SegmentLayout>(60, std::vector<SegmentBoundary>{{30, true}}));
  const Array restarted = segmented.sma(x, 5);
  EXPECT_NE(restarted.raw_data(), first.raw_data());
  EXPECT_TRUE(series_near(values(restarted), values(plain_segmented.sma(x, 5))));
  EXPECT_FALSE(series_near(values(restarted), values(first)));

  // Nothing is kept beyond the memo's bytes.
  auto small = std::make_shared<IndicatorMemo>(60 * sizeof(double));
  TaLib bounded;
  bounded.set_memo(small);
  const Array kept = bounded.sma(x, 5);
  // Held in a variable so that its address cannot be reused by the repeat call below, which must
  // get another buffer.
  const Array beyond = bounded.sma(x, 7);
  EXPECT_EQ(bounded.sma(x, 5).raw_data(), kept.raw_data());
  EXPECT_NE(bounded.sma(x, 7).raw_data(), beyond.raw_data());
}

TEST(TaEngine, KeptAveragesAreLentOnlyToReadersThatEndFirst) {
  // Counted, a kept average found is the caller's too: it outlives the
  // memo. Lent, it is the memo's buffer without a share in it, the same
  // values: for readers that end before the memo does.
  const Array x = series_of(walk(60, 3));
  TaLib plain;
  const std::vector<double> expected = values(plain.sma(x, 5));
  for (const bool lent : {false, true}) {
    auto memo = std::make_shared<IndicatorMemo>(IndicatorMemo::kDefaultMaxBytes, lent);
    TaLib ta;
    ta.set_memo(memo);
    // The returned array dies at the end of this statement, so from here on the memo is what keeps
    // the buffer alive.
    const void* buffer = ta.sma(x, 5).raw_data();  // worked out and kept
    const Array found = ta.sma(x, 5);
    EXPECT_EQ(found.raw_data(), buffer) << lent;
    EXPECT_TRUE(series_near(values(found), expected)) << lent;
    // In lent mode the read below would touch a freed buffer. There the found array must end
    // before the memo, and it does, since locals are destroyed in reverse order of declaration.
    if (!lent) {
      ta.set_memo(nullptr);
      memo.reset();  // the found average holds the buffer alone now
      EXPECT_TRUE(series_near(values(found), expected));
    }
  }
}

TEST(TaEngine, KeptAveragesAreSharedByThreadsAtOnce) {
  // Threads keep and find the same averages at once: each gets the values a
  // memo-less call gives, and the first one kept is the one every later
  // look-up finds, whichever thread kept it.
  const Array x = series_of(walk(80, 5));
  TaLib plain;
  std::vector<std::vector<double>> expected;
  for (std::uint64_t period = 1; period <= 12; ++period) expected.push_back(values(plain.sma(x, period)));
  auto memo = std::make_shared<IndicatorMemo>();
  constexpr int kThreads = 8;
  std::atomic<int> wrong{0};
  // Sized before the threads start, and each thread appends to its own slot, so no lock is needed.
  std::vector<std::vector<const void*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TaLib ta;
      ta.set_memo(memo);
      for (int round = 0; round < 20; ++round) {
        for (std::uint64_t period = 1; period <= 12; ++period) {
          const Array found = ta.sma(x, period);
          if (!series_near(values(found), expected[period - 1], 0, 0)) ++wrong;
          // By the last round this thread has asked for each period 19 times, so the addresses
          // recorded are those of kept averages, not of one it worked out while another thread was
          // storing its own.
          if (round == 19) seen[t].push_back(found.raw_data());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]) << t;
}

}  // namespace
}  // namespace zir::ta
