// Every indicator against the reference implementations, on seeded random
// walks with leading and interior missing runs, flat stretches and zeros,
// over a range of parameters including rejected ones.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "reference_indicators.h"
#include "test_support.h"
#include "zir/ta/series_functions.h"

namespace zir::ta {
namespace {

using test::kNaN;
using test::series_near;
using Vec = std::vector<double>;

// One test series as columns of equal length, where index i is the same bar in each, so a test can
// size its outputs from close alone. The name holds the seed and the shape, which is enough to
// rebuild the series behind a failure message.
struct Bars {
  std::string name;
  Vec open, high, low, close, volume;
};

// Clean leaves the random walk as drawn, Flat overwrites two stretches with a constant price, and
// Gappy has those same stretches plus missing values, a zero price and idle volume.
enum class BarShape { Clean, Gappy, Flat };

// The walk is drawn in full before any shape edit, so the three shapes of one seed agree on each
// bar that no edit touches. The draws share one generator, so adding, dropping or reordering a
// draw changes the data of all later bars.
Bars make_bars(std::uint64_t seed, BarShape shape, std::size_t n = 400) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_real_distribution<double> spread(0.0, 1.5);
  // Whole share counts keep running volume totals exact in a double: 400 bars of at most 5000 stay
  // within 2,000,000.
  std::uniform_int_distribution<int> shares(0, 5000);
  Bars b;
  b.name = std::to_string(seed) + (shape == BarShape::Clean ? "/clean" : shape == BarShape::Gappy ? "/gappy" : "/flat");
  double price = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double previous = price;
    // The floor of 1 keeps the drawn close away from zero, so a zero divisor can come only from an
    // edit below.
    price = std::max(1.0, price + step(rng));
    // The open scatters around the previous close, and it reaches the high and low through the max
    // and min below. The spread is never negative, so high and low enclose both open and close.
    const double open = previous + 0.3 * step(rng);
    const double high = std::max(open, price) + spread(rng);
    const double low = std::min(open, price) - spread(rng);
    b.open.push_back(open);
    b.high.push_back(high);
    b.low.push_back(low);
    b.close.push_back(price);
    b.volume.push_back(static_cast<double>(shares(rng)));
  }
  // Writes the four price columns only. Volume is left alone, so a stretch that needs a particular
  // volume has to set it separately.
  auto set_all = [&](std::size_t i, double v) {
    b.open[i] = b.high[i] = b.low[i] = b.close[i] = v;
  };
  // The low column stays complete, so the first complete bar depends on what an indicator reads:
  // bar 5 as soon as close is among the inputs, but bar 3 for high and low alone, as in sar.
  if (shape == BarShape::Gappy) {
    // Leading bars missing in some columns only.
    for (std::size_t i = 0; i < 5; ++i) b.close[i] = kNaN;
    for (std::size_t i = 0; i < 3; ++i) b.high[i] = b.volume[i] = kNaN;
    // Interior missing runs, a zero price bar and idle volume.
    for (std::size_t i = 120; i < 123; ++i) set_all(i, kNaN);
    for (std::size_t i = 200; i < 202; ++i) b.volume[i] = kNaN;
    // Only the high is missing here, so a range or a comparison meets one missing operand while
    // low and close still have values.
    b.high[260] = kNaN;
    // A zero close is also a zero base for later bars: the reference roc with period 5 has no
    // value at bar 305 because of it.
    set_all(300, 0.0);
    for (std::size_t i = 320; i < 340; ++i) b.volume[i] = 0.0;
  }
  // These stretches, bars 40 to 89 and 350 to 379, do not overlap the gaps set above, so a Gappy
  // series keeps both kinds of edit.
  if (shape == BarShape::Flat || shape == BarShape::Gappy) {
    // A halted stretch: one price, no range, constant volume.
    for (std::size_t i = 40; i < 90; ++i) {
      set_all(i, 57.25);
      b.volume[i] = 1000;
    }
    for (std::size_t i = 350; i < 380; ++i) {
      // Unlike 57.25, 0.3 has no exact binary form, so sums over this stretch can leave a rounding
      // residue where the true spread is zero. That is what the near-zero guards have to catch.
      set_all(i, 0.3);
      b.volume[i] = 0.0;
    }
  }
  return b;
}

// Three seeds in three shapes give nine series, built anew on each call but identical each time
// because the seeds are fixed.
std::vector<Bars> all_bars() {
  std::vector<Bars> out;
  for (std::uint64_t seed : {1u, 2u, 3u})
    for (BarShape s : {BarShape::Clean, BarShape::Gappy, BarShape::Flat}) out.push_back(make_bars(seed, s));
  return out;
}

// Both ends of the accepted range are covered: 0 is refused or yields nothing in most indicators,
// 1 is refused by those that need two bars, and 100001 is one above the reference limit. The
// periods from 2 to 30 fit well within 400 bars.
const std::uint64_t kPeriods[] = {0, 1, 2, 3, 5, 14, 30, 100001};

// Runs one indicator over each series and period. The two callables differ in form: `series` fills
// a buffer the caller has sized, while `ref` returns a new vector, and both take the bars and the
// period.
template <class Series, class Ref>
void check_one(const char* name, Series series, Ref ref) {
  for (const Bars& b : all_bars()) {
    for (std::uint64_t p : kPeriods) {
      // The buffer starts as zeros, so a bar that the function fails to write shows up as 0 where
      // the reference has NaN.
      Vec out(b.close.size());
      series(b, p, out);
      const Vec expected = ref(b, p);
      // EXPECT rather than ASSERT lets the remaining periods and series run after a mismatch.
      EXPECT_TRUE(series_near(out, expected)) << name << " period " << p << " on " << b.name;
    }
  }
}

TEST(TaDifferential, OneInputAverages) {
  check_one("sma", [](const Bars& b, auto p, Vec& o) { series::sma(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::sma(b.close, p); });
  check_one("sum", [](const Bars& b, auto p, Vec& o) { series::sum(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::sum(b.close, p); });
  check_one("ema", [](const Bars& b, auto p, Vec& o) { series::ema(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::ema(b.close, p); });
  check_one("wma", [](const Bars& b, auto p, Vec& o) { series::wma(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::wma(b.close, p); });
  check_one("dema", [](const Bars& b, auto p, Vec& o) { series::dema(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::dema(b.close, p); });
  check_one("tema", [](const Bars& b, auto p, Vec& o) { series::tema(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::tema(b.close, p); });
  check_one("trix", [](const Bars& b, auto p, Vec& o) { series::trix(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::trix(b.close, p); });
  check_one("rsi", [](const Bars& b, auto p, Vec& o) { series::rsi(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::rsi(b.close, p); });
}

TEST(TaDifferential, EngineOwnOneInputIndicators) {
  check_one("wilders", [](const Bars& b, auto p, Vec& o) { series::wilders(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::wilders(b.close, p); });
  check_one("prod", [](const Bars& b, auto p, Vec& o) { series::prod(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::prod(b.close, p); });
  check_one("hma", [](const Bars& b, auto p, Vec& o) { series::hma(b.close, p, o); },
            [](const Bars& b, auto p) { return reference::hma(b.close, p); });
  // The momentum distance is fixed at 4 while the period varies, so refusals here come from the
  // period.
  check_one("rmi", [](const Bars& b, auto p, Vec& o) { series::rmi(b.close, p, 4, o); },
            [](const Bars& b, auto p) { return reference::rmi(b.close, p, 4); });
  check_one("roc", [](const Bars& b, auto p, Vec& o) { series::roc(b.close, p, false, o); },
            [](const Bars& b, auto p) { return reference::roc(b.close, p, false); });
  check_one("roc abs", [](const Bars& b, auto p, Vec& o) { series::roc(b.close, p, true, o); },
            [](const Bars& b, auto p) { return reference::roc(b.close, p, true); });
}

TEST(TaDifferential, HighLowCloseIndicators) {
  check_one("adx", [](const Bars& b, auto p, Vec& o) { series::adx(b.high, b.low, b.close, p, o); },
            [](const Bars& b, auto p) { return reference::adx(b.high, b.low, b.close, p); });
  check_one("pdi", [](const Bars& b, auto p, Vec& o) { series::pdi(b.high, b.low, b.close, p, o); },
            [](const Bars& b, auto p) { return reference::plus_di(b.high, b.low, b.close, p); });
  check_one("mdi", [](const Bars& b, auto p, Vec& o) { series::mdi(b.high, b.low, b.close, p, o); },
            [](const Bars& b, auto p) { return reference::minus_di(b.high, b.low, b.close, p); });
  check_one("cci", [](const Bars& b, auto p, Vec& o) { series::cci(b.high, b.low, b.close, p, o); },
            [](const Bars& b, auto p) { return reference::cci(b.high, b.low, b.close, p); });
  check_one("atr", [](const Bars& b, auto p, Vec& o) { series::atr(b.high, b.low, b.close, p, o); },
            [](const Bars& b, auto p) { return reference::atr(b.high, b.low, b.close, p); });
  check_one("mfi",
            [](const Bars& b, auto p, Vec& o) { series::mfi(b.high, b.low, b.close, b.volume, p, o); },
            [](const Bars& b, auto p) { return reference::mfi(b.high, b.low, b.close, b.volume, p); });
  // The windows are deliberately not in ascending order: period 5 gives 5, 10 and 7, which the
  // reference sorts before weighting them.
  check_one("ultosc",
            [](const Bars& b, auto p, Vec& o) { series::ultimate(b.high, b.low, b.close, p, 2 * p, 7, o); },
            [](const Bars& b, auto p) { return reference::ultosc(b.high, b.low, b.close, p, 2 * p, 7); });
}

// The fast periods run past the slow ones, for example 30 against 5, and also equal them, as with
// 5 and 5. The reference takes the larger as slow, so swapped arguments must give the same lines.
TEST(TaDifferential, MultiOutputIndicators) {
  const std::uint64_t signal_periods[] = {1, 2, 9};
  for (const Bars& b : all_bars()) {
    const std::size_t n = b.close.size();
    for (std::uint64_t fast : kPeriods) {
      for (std::uint64_t slow : {2u, 5u, 26u}) {
        for (std::uint64_t signal : signal_periods) {
          Vec line(n), sig(n), hist(n);
          series::macd(b.close, fast, slow, signal, line, sig, hist);
          const auto r = reference::macd(b.close, fast, slow, signal);
          const std::string what = "macd " + std::to_string(fast) + "/" + std::to_string(slow) +
                                   "/" + std::to_string(signal) + " on " + b.name;
          EXPECT_TRUE(series_near(line, r.a)) << what;
          EXPECT_TRUE(series_near(sig, r.b)) << what;
          EXPECT_TRUE(series_near(hist, r.c)) << what;
        }
      }
    }
    for (std::uint64_t p : kPeriods) {
      // A negative width swaps the upper and lower bands, and a NaN width must leave all three
      // outputs missing, the middle one included.
      for (double width : {1.0, 2.0, -1.5, kNaN}) {
        Vec upper(n), middle(n), lower(n);
        series::bollinger_bands(b.close, p, width, upper, middle, lower);
        const auto r = reference::bbands(b.close, p, width);
        const std::string what = "bbands " + std::to_string(p) + " x " + std::to_string(width) + " on " + b.name;
        EXPECT_TRUE(series_near(upper, r.a)) << what;
        EXPECT_TRUE(series_near(middle, r.b)) << what;
        EXPECT_TRUE(series_near(lower, r.c)) << what;
      }
      // A smoothing period of 1 copies its input in the reference, whereas 3 averages it, and the
      // two treat missing values differently.
      for (std::uint64_t slow_k : {1u, 3u}) {
        for (std::uint64_t slow_d : {1u, 3u}) {
          Vec k(n), d(n);
          series::stoch(b.high, b.low, b.close, p, slow_k, slow_d, k, d);
          const auto r = reference::stoch(b.high, b.low, b.close, p, slow_k, slow_d);
          const std::string what = "stoch " + std::to_string(p) + "/" + std::to_string(slow_k) +
                                   "/" + std::to_string(slow_d) + " on " + b.name;
          EXPECT_TRUE(series_near(k, r.a)) << what;
          EXPECT_TRUE(series_near(d, r.b)) << what;
        }
      }
    }
  }
}

TEST(TaDifferential, StopAndReverseAndVolumeFlow) {
  for (const Bars& b : all_bars()) {
    const std::size_t n = b.close.size();
    // The pair 0.3 and 0.1 has an acceleration above its maximum, which the reference cuts down to
    // 0.1. With 0 and 0 the stop is no longer drawn towards the extreme price. The NaN and
    // negative pairs must give no values.
    for (auto [a, m] : {std::pair{0.02, 0.2}, std::pair{0.05, 0.5}, std::pair{0.3, 0.1},
                        std::pair{0.0, 0.0}, std::pair{kNaN, 0.2}, std::pair{-0.1, 0.2}}) {
      Vec out(n);
      series::sar(b.high, b.low, a, m, out);
      EXPECT_TRUE(series_near(out, reference::sar(b.high, b.low, a, m)))
          << "sar " << a << "/" << m << " on " << b.name;
    }
    // One buffer serves the four indicators below, so each must overwrite every bar, or values of
    // the one before would remain.
    Vec out(n);
    series::obv(b.close, b.volume, out);
    EXPECT_TRUE(series_near(out, reference::obv(b.close, b.volume))) << "obv on " << b.name;
    series::accdist(b.high, b.low, b.close, b.volume, out);
    EXPECT_TRUE(series_near(out, reference::ad(b.high, b.low, b.close, b.volume)))
        << "ad on " << b.name;
    // On Gappy bars the close is missing from the start, so the reference gives 1000 at bar 0 and
    // nothing afterwards.
    series::nvi(b.close, b.volume, out);
    EXPECT_TRUE(series_near(out, reference::nvi(b.close, b.volume))) << "nvi on " << b.name;
    series::pvi(b.close, b.volume, out);
    EXPECT_TRUE(series_near(out, reference::pvi(b.close, b.volume))) << "pvi on " << b.name;
  }
}

}  // namespace
}  // namespace zir::ta
