// What must hold across the whole indicator table: a ticker gets the same
// values in a batch as on its own, whatever the other rows hold and however
// the rows are cut into sessions; running sums stay within rounding of a sum
// taken afresh; kept averages answer only for the very array they were
// worked out from.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "zir/ta/ta_lib.h"

namespace zir::ta {
namespace batch_consistency {

using test::kNaN;
using test::series_near;
using Vec = std::vector<double>;

Vec walk(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0, 1);
  Vec x(n);
  double v = 100;
  for (double& e : x) e = v = std::max(1.0, v + step(rng));
  return x;
}

struct Indicator {
  const char* name;
  std::function<Array(const TaLib&, const Array&)> run;
};

// Every operation, the multi-input ones fed the same series in every input.
const std::vector<Indicator>& indicators() {
  static const std::vector<Indicator> table = {
      {"ema", [](const TaLib& t, const Array& x) { return t.ema(x, 5); }},
      {"sma", [](const TaLib& t, const Array& x) { return t.sma(x, 5); }},
      {"wma", [](const TaLib& t, const Array& x) { return t.wma(x, 5); }},
      {"dema", [](const TaLib& t, const Array& x) { return t.dema(x, 4); }},
      {"tema", [](const TaLib& t, const Array& x) { return t.tema(x, 3); }},
      {"hma", [](const TaLib& t, const Array& x) { return t.hma(x, 9); }},
      {"sum", [](const TaLib& t, const Array& x) { return t.sum(x, 4); }},
      {"prod", [](const TaLib& t, const Array& x) { return t.prod(x, 3); }},
      {"wilders", [](const TaLib& t, const Array& x) { return t.wilders(x, 4); }},
      {"rsi", [](const TaLib& t, const Array& x) { return t.rsi(x, 5); }},
      {"rmi", [](const TaLib& t, const Array& x) { return t.rmi(x, 5, 2); }},
      {"roc", [](const TaLib& t, const Array& x) { return t.roc(x, 3, false); }},
      {"trix", [](const TaLib& t, const Array& x) { return t.trix(x, 3); }},
      {"macd signal", [](const TaLib& t, const Array& x) { return t.macd(x, 3, 6, 3)[1]; }},
      {"stoch %K", [](const TaLib& t, const Array& x) { return t.stoch(x, x, x, 5, 3, 3)[0]; }},
      {"stoch %D", [](const TaLib& t, const Array& x) { return t.stoch(x, x, x, 5, 3, 3)[1]; }},
      {"ultimate", [](const TaLib& t, const Array& x) { return t.ultimate(x, x, x, 3, 5, 7); }},
      {"adx", [](const TaLib& t, const Array& x) { return t.adx(x, x, x, 4); }},
      {"cci", [](const TaLib& t, const Array& x) { return t.cci(x, x, x, 4); }},
      {"pdi", [](const TaLib& t, const Array& x) { return t.pdi(x, x, x, 4); }},
      {"mdi", [](const TaLib& t, const Array& x) { return t.mdi(x, x, x, 4); }},
      {"mfi", [](const TaLib& t, const Array& x) { return t.mfi(x, x, x, x, 4); }},
      {"upper band", [](const TaLib& t, const Array& x) { return t.bollinger_bands(x, 5, 2)[0]; }},
      {"atr", [](const TaLib& t, const Array& x) { return t.atr(x, x, x, x, 4); }},
      {"sar", [](const TaLib& t, const Array& x) { return t.sar(x, x, 0.02, 0.2); }},
      {"obv", [](const TaLib& t, const Array& x) { return t.obv(x, x); }},
      {"nvi", [](const TaLib& t, const Array& x) { return t.nvi(x, x); }},
      {"accdist", [](const TaLib& t, const Array& x) { return t.accdist(x, x, x, x); }},
      {"ama", [](const TaLib& t, const Array& x) { return t.ama_scalar(x, 0.3); }},
      {"ama2", [](const TaLib& t, const Array& x) { return t.ama2(x, x, x); }},
      {"sumsince", [](const TaLib& t, const Array& x) { return t.sum_since(x, x, true); }},
  };
  return table;
}

// Rows that differ in where their values are missing or infinite.
std::vector<Vec> rows_of(std::size_t n) {
  std::vector<Vec> rows;
  rows.push_back(walk(n, 1));
  Vec leading = walk(n, 2);
  for (std::size_t i = 0; i < 3 && i < n; ++i) leading[i] = kNaN;
  rows.push_back(leading);
  Vec middle = walk(n, 3);
  if (n > 0) middle[n / 2] = kNaN;
  rows.push_back(middle);
  Vec last = walk(n, 4);
  if (n > 0) last[n - 1] = kNaN;
  rows.push_back(last);
  rows.push_back(Vec(n, kNaN));
  Vec infinite = walk(n, 5);
  if (n > 7) infinite[7] = INFINITY;
  if (n > 9) infinite[9] = -INFINITY;
  rows.push_back(infinite);
  return rows;
}

struct Outcome {
  bool failed = false;
  Vec values;
};

Outcome run(const Indicator& indicator, const TaLib& ta, const Array& x, std::optional<std::size_t> row = {}) {
  Outcome outcome;
  try {
    const Array result = indicator.run(ta, x);
    outcome.values = (row ? result.row(*row) : result).to_f64_vector();
  } catch (const std::exception&) {
    outcome.failed = true;
  }
  return outcome;
}

// Row r of the batch against the row alone, under layouts that cut the
// batch's rows (`batch_ta`) and the row alone (`alone_ta(r)`) alike.
void expect_rows_alike(const std::vector<Vec>& rows, std::size_t n, const TaLib& batch_ta,
                       const std::function<const TaLib&(std::size_t)>& alone_ta, const std::string& setting) {
  Vec all;
  for (const Vec& row : rows) all.insert(all.end(), row.begin(), row.end());
  const Array batch = Array::from_vector(std::move(all), Shape{rows.size(), n});
  for (const Indicator& indicator : indicators()) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Outcome together = run(indicator, batch_ta, batch, r);
      const Outcome alone = run(indicator, alone_ta(r), Array::from_vector(Vec(rows[r])));
      const std::string what =
          std::string(indicator.name) + ", row " + std::to_string(r) + ", " + std::to_string(n) + " bars, " + setting;
      // Too short for RMI or MACD is an error of the whole call; a batch
      // that goes ahead leaves such a row missing.
      if (alone.failed) {
        if (!together.failed) {
          EXPECT_TRUE(series_near(together.values, test::nan_vector(n))) << what;
        }
        continue;
      }
      ASSERT_FALSE(together.failed) << what;
      EXPECT_TRUE(series_near(together.values, alone.values, 0, 0)) << what;
    }
  }
}

TEST(TaBatches, EveryIndicatorGivesATickerInABatchWhatItGivesTheTickerAlone) {
  for (const std::size_t n : {0u, 1u, 2u, 5u, 9u, 40u}) {
    const std::vector<Vec> rows = rows_of(n);
    const TaLib plain;
    expect_rows_alike(
        rows, n, plain, [&](std::size_t) -> const TaLib& { return plain; }, "no layout");
    if (n == 0) continue;

    // One cut for every row: at the middle and at the last bar.
    TaLib shared;
    shared.set_segment_layout(
        std::make_shared<const SegmentLayout>(n, std::vector<SegmentBoundary>{{n / 2, true}, {n - 1, false}}));
    expect_rows_alike(
        rows, n, shared, [&](std::size_t) -> const TaLib& { return shared; }, "shared sessions");

    // Every row its own cuts, some rows none, the last row some; without a
    // warm-up and warmed up over a day (new-day cuts only: a cut within the
    // day keeps the span at its day's start).
    std::vector<std::vector<SegmentBoundary>> cuts(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (r % 3 == 0) continue;  // row 0 among them: short rows are decided row by row
      cuts[r].push_back({(r + 1) % n, true});
      cuts[r].push_back({n - 1 - r % 2, r % 2 == 0});
    }
    for (const std::uint64_t days : {0u, 1u}) {
      auto per_row = std::make_shared<SegmentLayout>(n, std::vector<SegmentBoundary>{}, cuts);
      per_row->set_lookback_days(days);
      TaLib batch_ta;
      batch_ta.set_segment_layout(per_row);
      std::vector<TaLib> alone(rows.size());
      for (std::size_t r = 0; r < rows.size(); ++r) {
        auto own = std::make_shared<SegmentLayout>(n, cuts[r]);
        own->set_lookback_days(days);
        alone[r].set_segment_layout(own);
      }
      expect_rows_alike(
          rows, n, batch_ta, [&](std::size_t r) -> const TaLib& { return alone[r]; },
          "own sessions, look-back " + std::to_string(days));
    }
  }
}

TEST(TaAccumulation, RunningSumsStayWithinRoundingOfASumTakenAfresh) {
  const std::size_t n = 1000000;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> noise(-1, 1);
  Vec x(n);
  for (double& v : x) v = 1e4 + 1e3 * noise(rng);
  const TaLib ta;
  const Array series = Array::from_vector(Vec(x));
  for (const std::uint64_t p : {2u, 20u, 1000u}) {
    const Vec averages = ta.sma(series, p).to_f64_vector();
    const Vec sums = ta.sum(series, p).to_f64_vector();
    for (std::size_t i = p - 1; i < n; i += 997) {
      double total = 0;
      for (std::size_t j = i + 1 - p; j <= i; ++j) total += x[j];
      EXPECT_NEAR(sums[i], total, 1e-9 * std::fabs(total)) << "period " << p << " bar " << i;
      EXPECT_NEAR(averages[i], total / static_cast<double>(p), 1e-9 * std::fabs(total) / static_cast<double>(p))
          << "period " << p << " bar " << i;
    }
  }
}

TEST(TaKeptAverages, AnArrayGoneNeverLendsItsAveragesToTheNextOneAtItsAddress) {
  // Arrays of one size made and dropped in turn are the ones an allocator
  // places at one address; each must get the average of its own values.
  for (const bool lent : {false, true}) {
    auto memo = std::make_shared<IndicatorMemo>(IndicatorMemo::kDefaultMaxBytes, lent);
    TaLib ta;
    ta.set_memo(memo);
    for (int i = 0; i < 64; ++i) {
      const Array x = Array::from_vector(Vec(48, static_cast<double>(i)));
      EXPECT_EQ(ta.sma(x, 4).element_f64(47), static_cast<double>(i)) << lent;
      EXPECT_EQ(ta.ema(x, 4).element_f64(47), static_cast<double>(i)) << lent;
    }
  }
}

}  // namespace batch_consistency
}  // namespace zir::ta
