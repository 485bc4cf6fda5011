// The cross-symbol kernels against the plain loops a good engineer would
// write for the same job on clean, sorted input:
//   Synchronize     a foreign close laid on the current bars (fix-up 1)
//                   beside a two-pointer merge;
//   CompositeAdd    one ticker's contribution to a composite (lock, axis
//                   check, add) beside adding into a vector;
//   Compress        5-minute bars to hourly last values beside a loop over
//                   precomputed hour keys;
//   Breadth         advancing/declining counts of a universe beside a loop
//                   over tickers that share one axis.
// Read each benchmark's time beside its *_PlainLoop twin: the ratio is what
// the general handling (unsorted or misaligned input, missing bars, the
// store's lock and checks) costs on the common case.
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "zir/composites/composite_store.h"
#include "zir/functions/foreign/foreign_sync.h"
#include "zir/functions/time_frames/time_frame_periods.h"

namespace {

// Each pair generates its inputs from the same seeds before the timed loop, so the kernel and its
// plain loop see identical data in every run. Synchronization writes into a buffer reused across
// iterations, and the plain composite loop keeps adding to one vector, whereas compression and
// breadth build fresh results each time. Both halves of a pair report the same number of items per
// iteration, so their rates compare directly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kDay = 86'400;

// n daily dates from 2010 with about one bar in twenty missing.
std::vector<std::int64_t> gappy_dates(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::int64_t> dates;
  std::int64_t t = 1'262'304'000;
  // Runs until n dates are kept, so dropped days lengthen the span instead of shortening the
  // result: 100,000 dates cover roughly 105,000 days. The dates strictly ascend, as the merge
  // requires.
  while (dates.size() < n) {
    if (rng() % 20 != 0) dates.push_back(t);
    t += kDay;
  }
  return dates;
}

std::vector<double> walk(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0, 1);
  std::vector<double> v(n);
  double x = 100;
  for (double& e : v) e = x += step(rng);
  return v;
}

constexpr std::size_t kBars = 100'000;

void BM_Synchronize(benchmark::State& state) {
  // Different seeds drop different days, so the two axes have equal length but do not line up
  // index by index.
  const std::vector<std::int64_t> fd = gappy_dates(kBars, 1), cd = gappy_dates(kBars, 2);
  const std::vector<double> close = walk(kBars, 3);
  // Whether the dates ascend is determined once here, outside the timed loop, and passed along
  // with the series.
  const zir::ForeignSeries foreign{fd, close, close, zir::ForeignSeries::strictly_ascending(fd)};
  std::vector<double> out(cd.size());
  for (auto _ : state) {
    zir::synchronize_row(foreign, cd, zir::FixUp::PreviousClose, 'C', out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cd.size()));
}
BENCHMARK(BM_Synchronize);

void BM_Synchronize_PlainLoop(benchmark::State& state) {
  const std::vector<std::int64_t> fd = gappy_dates(kBars, 1), cd = gappy_dates(kBars, 2);
  const std::vector<double> close = walk(kBars, 3);
  std::vector<double> out(cd.size());
  for (auto _ : state) {
    std::size_t j = 0;
    // NaN fills the bars before the first shared date.
    double last = kNaN;
    for (std::size_t i = 0; i < cd.size(); ++i) {
      while (j < fd.size() && fd[j] < cd[i]) ++j;
      // Only an exact date match updates the held close; foreign dates missing from cd are passed
      // over. With foreign days 4 and 5 and current days 4 and 6, the bar of day 6 keeps the close
      // of day 4.
      if (j < fd.size() && fd[j] == cd[i]) last = close[j];
      out[i] = last;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cd.size()));
}
BENCHMARK(BM_Synchronize_PlainLoop);

constexpr std::size_t kCompositeBars = 5'000;

void BM_CompositeAdd(benchmark::State& state) {
  const std::vector<std::int64_t> dates = gappy_dates(kCompositeBars, 4);
  const std::vector<double> values = walk(kCompositeBars, 5);
  // The store outlives the iterations and gets the same key and dates each time, so the repeated
  // adds do not measure building a new store.
  zir::CompositeStore store;
  const zir::CompositeKey key{"~BENCH", zir::BarSize::Kind::Daily, 0, 1};
  const zir::CompositeRow row{dates, values};
  for (auto _ : state) store.upsert(1, key, std::span<const zir::CompositeRow>(&row, 1), "C", 0);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCompositeBars));
}
BENCHMARK(BM_CompositeAdd);

void BM_CompositeAdd_PlainLoop(benchmark::State& state) {
  const std::vector<double> values = walk(kCompositeBars, 5);
  std::vector<double> sums(kCompositeBars, 0.0);
  for (auto _ : state) {
    // Position alone pairs a value with its sum; no dates are compared. The sums keep growing from
    // one iteration to the next, which does not change the work done.
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += values[i];
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCompositeBars));
}
BENCHMARK(BM_CompositeAdd_PlainLoop);

std::vector<std::int64_t> five_minute_dates(std::size_t n) {
  std::vector<std::int64_t> dates(n);
  // The start lies 1200 s past a full hour, so the first hour is partial and holds eight bars;
  // each later full hour holds twelve. There are no nights or gaps.
  for (std::size_t i = 0; i < n; ++i) dates[i] = 1'704'187'200 + static_cast<std::int64_t>(i) * 300;
  return dates;
}

void BM_Compress(benchmark::State& state) {
  const std::vector<std::int64_t> dates = five_minute_dates(kBars);
  const std::vector<double> values = walk(kBars, 6);
  for (auto _ : state) {
    std::vector<double> out = zir::compress_to_periods(dates, values, zir::BarSize::Kind::Hour1, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBars));
}
BENCHMARK(BM_Compress);

void BM_Compress_PlainLoop(benchmark::State& state) {
  const std::vector<std::int64_t> dates = five_minute_dates(kBars);
  const std::vector<double> values = walk(kBars, 6);
  for (auto _ : state) {
    std::vector<double> last;
    // Room for 8334 values. The series yields 8333 hours, so push_back never reallocates inside
    // the timed loop.
    last.reserve(kBars / 12 + 1);
    std::int64_t hour = dates[0] / 3600 * 3600;
    for (std::size_t i = 0; i < kBars; ++i) {
      const std::int64_t key = dates[i] / 3600 * 3600;
      // An hour that began before the data is dropped, here the first eight bars. A NaN is skipped
      // before hour is updated, so it can neither open an hour nor replace its last valid value.
      if (key < dates[0] || std::isnan(values[i])) continue;
      // The first value of an hour appends and later ones overwrite it, leaving the hour's last.
      // The empty test covers the very first value, when there is no back() to overwrite.
      if (last.empty() || key != hour) last.push_back(values[i]);
      else last.back() = values[i];
      hour = key;
    }
    std::vector<double> out(kBars, kNaN);
    // Hourly values are packed against the end of a full-length result: 8333 values follow 91,667
    // NaNs.
    std::copy(last.begin(), last.end(), out.end() - static_cast<std::ptrdiff_t>(last.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBars));
}
BENCHMARK(BM_Compress_PlainLoop);

constexpr std::size_t kTickers = 200;
constexpr std::size_t kTickerBars = 2'500;

std::vector<zir::SharedTickerData> universe() {
  std::vector<std::int64_t> dates(kTickerBars);
  // All tickers share this unbroken daily axis, which is what lets the plain loop use one index i
  // for the same day across them.
  for (std::size_t i = 0; i < kTickerBars; ++i) dates[i] = 1'262'304'000 + static_cast<std::int64_t>(i) * kDay;
  std::vector<zir::SharedTickerData> series;
  for (std::size_t t = 0; t < kTickers; ++t) {
    // Each ticker has its own seed and so its own walk. That one series fills all five double
    // columns, so the volumes summed below are close values too.
    const std::vector<double> close = walk(kTickerBars, 100 + t);
    series.push_back(zir::TickerData::from_tensors(
        zir::Array::from_span<double>(close, zir::Shape::vector(kTickerBars)),
        zir::Array::from_span<double>(close, zir::Shape::vector(kTickerBars)),
        zir::Array::from_span<double>(close, zir::Shape::vector(kTickerBars)),
        zir::Array::from_span<double>(close, zir::Shape::vector(kTickerBars)),
        zir::Array::from_span<double>(close, zir::Shape::vector(kTickerBars)),
        zir::Array::from_span<std::int64_t>(dates, zir::Shape::vector(kTickerBars)), zir::BarSize::Kind::Daily,
        zir::AdjustType::Split));
  }
  return series;
}

void BM_Breadth(benchmark::State& state) {
  const std::vector<zir::SharedTickerData> series = universe();
  for (auto _ : state) {
    zir::BreadthData breadth = zir::compute_breadth(series);
    benchmark::DoNotOptimize(breadth.adv_issues.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTickers * kTickerBars));
}
BENCHMARK(BM_Breadth);

void BM_Breadth_PlainLoop(benchmark::State& state) {
  const std::vector<zir::SharedTickerData> series = universe();
  for (auto _ : state) {
    // Zero-filled on each iteration because the counts accumulate over tickers. Element 0 stays 0,
    // as the first bar has no earlier close to compare with.
    std::vector<double> adv(kTickerBars, 0), dec(kTickerBars, 0), unc(kTickerBars, 0);
    std::vector<double> adv_v(kTickerBars, 0), dec_v(kTickerBars, 0), unc_v(kTickerBars, 0);
    for (const zir::SharedTickerData& data : series) {
      const std::span<const double> close = data->close.values<double>();
      const std::span<const double> volume = data->volume.values<double>();
      for (std::size_t i = 1; i < kTickerBars; ++i) {
        // A change needs both closes, so one NaN removes two comparisons, its own bar and the
        // next, from all three groups.
        if (std::isnan(close[i]) || std::isnan(close[i - 1])) continue;
        // Closes of 100, 101, 101, 99 count as advancing at bar 1, unchanged at bar 2 and
        // declining at bar 3, each adding that bar's volume to its group.
        if (close[i] > close[i - 1]) {
          adv[i] += 1;
          adv_v[i] += volume[i];
        } else if (close[i] < close[i - 1]) {
          dec[i] += 1;
          dec_v[i] += volume[i];
        } else {
          unc[i] += 1;
          unc_v[i] += volume[i];
        }
      }
    }
    benchmark::DoNotOptimize(adv.data());
    benchmark::DoNotOptimize(unc_v.data());
  }
  // One item is one bar of one ticker, 500,000 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTickers * kTickerBars));
}
BENCHMARK(BM_Breadth_PlainLoop);

}  // namespace
