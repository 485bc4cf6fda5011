// The per-bar kernels of the date and time, misc and economic event
// built-ins, and the two text formatters, each beside the plain code a good
// engineer would write for the same job (*_Plain twins). Read ns_per_bar (or
// the time per call) of each benchmark against its twin: the ratio is what
// the built-in costs on top (argument checks, building the result array,
// empty slots).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fnmatch.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/allocator_tuning.h"
#include "zir/context/call_context.h"
#include "zir/context/zir_context.h"
#include "zir/functions/econ/econ_event.h"
#include "zir/functions/datetime/datetime_handlers.h"
#include "zir/functions/misc/misc_handlers.h"
#include "zir/functions/string/string_handlers.h"
#include "zir/functions/string/text_units.h"

namespace {

using zir::Array;
using zir::Value;

// Times built-in handlers, called directly with a zir::CallContext, against loops over raw vectors
// holding the same values. The bar benchmarks draw on one million generated bars: handlers get
// them through a context built once and shared, while twins regenerate them from the same fixed
// seed and clock formula. Inputs are prepared before the timed loop, but the twins of the array
// built-ins allocate their output inside it, because a handler also returns a fresh result on each
// call. Bar benchmarks finish with per_bar, which needs the final iteration count; the text ones
// report plain time per call.
constexpr std::size_t kBars = 1'000'000;
// An exact multiple of 86400 (14610 days), so adding whole days stays at midnight UTC and adding
// 13 h 30 min gives the session start directly.
constexpr std::int64_t kFirstBar = 1262304000;  // 2010-01-01

// The initialiser runs before main, so the allocator is set up before a benchmark allocates; the
// bool exists only to give the lambda something to initialise.
const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

// One-minute bars, six and a half hours a day.
std::vector<std::int64_t> minute_bars(std::size_t count) {
  std::vector<std::int64_t> out(count);
  // Bar i falls on day i / 390 at minute i % 390 of the session: bar 391 is 13:31 on the second
  // day. Weekends are not skipped, so a million bars span 2565 days. The times strictly ascend,
  // which the plain event-window loop relies on.
  for (std::size_t i = 0; i < count; ++i)
    out[i] = kFirstBar + static_cast<std::int64_t>(i / 390) * 86400 + 13 * 3600 + 30 * 60 +
             static_cast<std::int64_t>(i % 390) * 60;
  return out;
}

// The fixed seed makes every call with the same count return the same series, so a built-in and
// its twin work on identical prices.
std::vector<double> walk(std::size_t count) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> step(0, 0.5);
  std::vector<double> out(count);
  double price = 100;
  // Stores the price after the step, so the first element is already 100 plus one step.
  for (double& x : out) x = price += step(rng);
  return out;
}

// Owns the context that the handlers read, with its bars installed by the constructor.
struct BarsContext {
  zir::ZirContext context;
  BarsContext() {
    auto bars = std::make_shared<zir::BarColumns>();
    std::vector<double> close = walk(kBars);
    bars->close = Array::from_vector(std::move(close));
    // Flat bars: all four prices are the same walk. The benchmarks here that pass a price pass the
    // close.
    bars->open = bars->high = bars->low = bars->close;
    bars->volume = Array::zeros(zir::Shape::vector(kBars), zir::DType::I64);
    bars->dates = Array::from_vector(minute_bars(kBars));
    context.data().install_current_data(std::move(bars), std::string("BENCH"));
  }
};

// The static is built on the first call, which callers make while preparing their CallContext or
// arguments, so its cost stays out of the timed loop. Later benchmarks reuse the same bars.
BarsContext& shared_bars() {
  static BarsContext bars;
  return bars;
}

// Call it after the timed loop, since state.iterations() is still 0 before it. The rate is bars
// per second and kInvert turns it into seconds per bar: 2 ms for a million bars gives 2e-9, that
// is 2 ns.
void per_bar(benchmark::State& state, std::size_t bars) {
  state.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(state.iterations() * bars),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// --- Calendar fields ------------------------------------------------------------

void BM_DateNum(benchmark::State& state) {
  zir::CallContext call(shared_bars().context);
  // The argument list is empty: the dates come from the bars installed in the context.
  for (auto _ : state) benchmark::DoNotOptimize(zir::datetime_fns::handle_datenum(call, {}));
  per_bar(state, kBars);
}
BENCHMARK(BM_DateNum)->Unit(benchmark::kMillisecond);

void BM_DateNum_Plain(benchmark::State& state) {
  const std::vector<std::int64_t> dates = minute_bars(kBars);
  for (auto _ : state) {
    // new without parentheses leaves the elements unset, which avoids a zeroing pass; both
    // branches below must therefore write out[i].
    std::unique_ptr<std::int64_t[]> out(new std::int64_t[kBars]);
    for (std::size_t i = 0; i < kBars; ++i) {
      const std::int64_t v = dates[i];
      // A zero timestamp marks an empty slot and yields 0 rather than 1 January 1970. The
      // generated dates contain none, so only the test itself is timed.
      if (v == 0) {
        out[i] = 0;
        continue;
      }
      // floor rounds towards the past, so a time before 1970 also lands on its own day: -1 gives
      // 31 December 1969, where truncation would give 1 January 1970.
      const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(v)));
      const std::chrono::year_month_day ymd(day);
      // Packs the date as yymmdd without the century: 2 January 2010 becomes 10 * 10000 + 1 * 100
      // + 2 = 100102.
      out[i] = (static_cast<int>(ymd.year()) % 100) * 10000 + static_cast<unsigned>(ymd.month()) * 100 +
               static_cast<unsigned>(ymd.day());
    }
    benchmark::DoNotOptimize(out.get());
  }
  per_bar(state, kBars);
}
BENCHMARK(BM_DateNum_Plain)->Unit(benchmark::kMillisecond);

void BM_Hour(benchmark::State& state) {
  zir::CallContext call(shared_bars().context);
  for (auto _ : state) benchmark::DoNotOptimize(zir::datetime_fns::handle_hour(call, {}));
  per_bar(state, kBars);
}
BENCHMARK(BM_Hour)->Unit(benchmark::kMillisecond);

void BM_Hour_Plain(benchmark::State& state) {
  const std::vector<std::int64_t> dates = minute_bars(kBars);
  for (auto _ : state) {
    std::unique_ptr<std::int64_t[]> out(new std::int64_t[kBars]);
    for (std::size_t i = 0; i < kBars; ++i) {
      const std::int64_t v = dates[i];
      const std::int64_t second = v % 86400;
      // The remainder of a negative time is negative, so a day is added first: -3600 becomes
      // 82800, hour 23. The first bar has 48600 seconds and gives 13.
      out[i] = v == 0 ? 0 : (second < 0 ? second + 86400 : second) / 3600;
    }
    benchmark::DoNotOptimize(out.get());
  }
  per_bar(state, kBars);
}
BENCHMARK(BM_Hour_Plain)->Unit(benchmark::kMillisecond);

// --- Filters and Nz ---------------------------------------------------------------

Value fir_weights() {
  std::vector<double> h(20);
  // The integers 1 to 20 add up to 210, so the weights sum to 1. BM_Fir20_Plain repeats this
  // formula and must change with it.
  for (std::size_t j = 0; j < h.size(); ++j) h[j] = static_cast<double>(j + 1) / 210.0;
  return Value(Array::from_vector(std::move(h)));
}

void BM_Fir20(benchmark::State& state) {
  zir::CallContext call(shared_bars().context);
  const Value arguments[] = {Value(shared_bars().context.data().current_data()->close), fir_weights(), Value(20)};
  for (auto _ : state) benchmark::DoNotOptimize(zir::misc_fns::handle_fir(call, arguments));
  per_bar(state, kBars);
}
BENCHMARK(BM_Fir20)->Unit(benchmark::kMillisecond);

void BM_Fir20_Plain(benchmark::State& state) {
  const std::vector<double> x = walk(kBars);
  std::vector<double> h(20);
  for (std::size_t j = 0; j < h.size(); ++j) h[j] = static_cast<double>(j + 1) / 210.0;
  const std::size_t n = h.size();
  for (auto _ : state) {
    std::unique_ptr<double[]> y(new double[kBars]);
    for (std::size_t i = 0; i < kBars; ++i) {
      double sum = 0;
      // Weight n - 1 falls on the current bar. Until n bars exist the oldest weights are dropped
      // without rescaling: at i = 0, j starts at 19 and y[0] is 20/210 of x[0]. In the index,
      // adding before subtracting n keeps the unsigned value from wrapping.
      for (std::size_t j = i + 1 >= n ? 0 : n - 1 - i; j < n; ++j) sum += h[j] * x[i + 1 + j - n];
      y[i] = sum;
    }
    benchmark::DoNotOptimize(y.get());
  }
  per_bar(state, kBars);
}
BENCHMARK(BM_Fir20_Plain)->Unit(benchmark::kMillisecond);

void BM_Iir(benchmark::State& state) {
  zir::CallContext call(shared_bars().context);
  // The coefficients follow the series in the order b0, a1, b1, a2, b2, as declared in the twin;
  // the higher-order ones are left out here and are 0 there.
  const Value arguments[] = {Value(shared_bars().context.data().current_data()->close), Value(0.2), Value(0.5),
                             Value(0.1), Value(0.2), Value(0.05)};
  for (auto _ : state) benchmark::DoNotOptimize(zir::misc_fns::handle_iir(call, arguments));
  per_bar(state, kBars);
}
BENCHMARK(BM_Iir)->Unit(benchmark::kMillisecond);

void BM_Iir_Plain(benchmark::State& state) {
  const std::vector<double> x = walk(kBars);
  // The feedback terms a1 and a2 sum to 0.7, below 1, so the recursion settles instead of growing
  // without bound over a million bars.
  const double b0 = 0.2, a1 = 0.5, b1 = 0.1, a2 = 0.2, b2 = 0.05, a3 = 0, b3 = 0, a4 = 0, b4 = 0;
  for (auto _ : state) {
    std::unique_ptr<double[]> y(new double[kBars]);
    // The recursion reaches four bars back, so the first four outputs are seeded with the input.
    // From there each y needs the earlier ones, so the loop must run upwards.
    for (std::size_t i = 0; i < 4; ++i) y[i] = x[i];
    for (std::size_t i = 4; i < kBars; ++i)
      y[i] = b0 * x[i] + b1 * x[i - 1] + b2 * x[i - 2] + b3 * x[i - 3] + b4 * x[i - 4] + a1 * y[i - 1] +
             a2 * y[i - 2] + a3 * y[i - 3] + a4 * y[i - 4];
    benchmark::DoNotOptimize(y.get());
  }
  per_bar(state, kBars);
}
BENCHMARK(BM_Iir_Plain)->Unit(benchmark::kMillisecond);

std::vector<double> with_gaps() {
  std::vector<double> x = walk(kBars);
  // Starts at bar 0, so the series opens with a gap; about 6 % of the bars are NaN.
  for (std::size_t i = 0; i < x.size(); i += 17) x[i] = std::nan("");
  return x;
}

void BM_Nz(benchmark::State& state) {
  zir::CallContext call(shared_bars().context);
  const Value arguments[] = {Value(Array::from_vector(with_gaps())), Value(0.5)};
  for (auto _ : state) benchmark::DoNotOptimize(zir::misc_fns::handle_nz(call, arguments));
  per_bar(state, kBars);
}
BENCHMARK(BM_Nz)->Unit(benchmark::kMillisecond);

void BM_Nz_Plain(benchmark::State& state) {
  const std::vector<double> x = with_gaps();
  for (auto _ : state) {
    std::unique_ptr<double[]> y(new double[kBars]);
    // isfinite replaces infinities as well as NaN; 0.5 is the same fallback the built-in receives.
    for (std::size_t i = 0; i < kBars; ++i) y[i] = std::isfinite(x[i]) ? x[i] : 0.5;
    benchmark::DoNotOptimize(y.get());
  }
  per_bar(state, kBars);
}
BENCHMARK(BM_Nz_Plain)->Unit(benchmark::kMillisecond);

// --- Economic event windows -------------------------------------------------------

// Three series, one release a month each at 13:30 UTC, over the bars' span.
std::vector<zir::SharedEconReleases> monthly_calendars() {
  std::vector<zir::SharedEconReleases> out;
  for (std::int64_t s = 0; s < 3; ++s) {
    std::vector<std::int64_t> releases;
    // The series start on days 0, 7 and 14 and repeat every 30 days, so their releases never share
    // a day. The bound runs past the last bar's day. 13:30 is also the first bar of a session.
    for (std::int64_t day = s * 7; day < static_cast<std::int64_t>(kBars / 390) + 31; day += 30)
      releases.push_back(kFirstBar + day * 86400 + 13 * 3600 + 30 * 60);
    out.push_back(std::make_shared<const zir::EconReleaseCalendar>(
        zir::EconReleaseCalendar{"s" + std::to_string(s), std::move(releases), std::nullopt}));
  }
  return out;
}

void BM_EconWindows(benchmark::State& state) {
  const std::vector<std::int64_t> bars = minute_bars(kBars);
  const std::vector<zir::SharedEconReleases> calendars = monthly_calendars();
  for (auto _ : state) benchmark::DoNotOptimize(zir::econ_fns::event_window_flags(bars, calendars, 1800, 60));
  per_bar(state, kBars);
}
BENCHMARK(BM_EconWindows)->Unit(benchmark::kMillisecond);

// The plain way for sorted bars: walk bars and releases together.
void BM_EconWindows_Plain(benchmark::State& state) {
  const std::vector<std::int64_t> bars = minute_bars(kBars);
  const std::vector<zir::SharedEconReleases> calendars = monthly_calendars();
  for (auto _ : state) {
    // The zero fill matters: the loop only ever sets flags, and a bar flagged by one calendar must
    // stay flagged through the others.
    std::vector<std::uint8_t> flags(kBars);
    for (const zir::SharedEconReleases& calendar : calendars) {
      // Restarts for each calendar and then only moves forward, so a calendar costs one pass over
      // bars plus releases. Unsorted bars would step over releases still needed.
      std::size_t next = 0;
      const std::vector<std::int64_t>& r = calendar->release_times;
      for (std::size_t i = 0; i < kBars; ++i) {
        while (next < r.size() && r[next] <= bars[i] - 60) ++next;
        // A bar is flagged from 1800 s before a release until just under 60 s after it. With
        // releases on the session's first bar, 13:30 is flagged, 13:31 has already passed the
        // release, and the previous bar is the day before.
        if (next < r.size() && r[next] <= bars[i] + 1800) flags[i] = 1;
      }
    }
    benchmark::DoNotOptimize(flags.data());
  }
  per_bar(state, kBars);
}
BENCHMARK(BM_EconWindows_Plain)->Unit(benchmark::kMillisecond);

// --- Text ---------------------------------------------------------------------------

void BM_StrFormat(benchmark::State& state) {
  zir::CallContext call(shared_bars().context);
  const Value arguments[] = {Value("%-6s %10.2f %+d%%"), Value("AAPL"), Value(1234.5678), Value(42)};
  for (auto _ : state) benchmark::DoNotOptimize(zir::string_fns::handle_strformat(call, arguments));
}
BENCHMARK(BM_StrFormat);

void BM_StrFormat_Plain(benchmark::State& state) {
  for (auto _ : state) {
    char buffer[64];
    // Produces 22 characters, so the 64-byte buffer is ample. snprintf returns the untruncated
    // length, so a longer format would need a larger buffer before that length could be used to
    // build the string.
    const int length = std::snprintf(buffer, sizeof buffer, "%-6s %10.2f %+d%%", "AAPL", 1234.5678, 42);
    std::string out(buffer, static_cast<std::size_t>(length));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_StrFormat_Plain);

void BM_NumToStr(benchmark::State& state) {
  zir::CallContext call(shared_bars().context);
  // In the twin, 12.2 corresponds to a minimum width of 12 and two decimals.
  const Value arguments[] = {Value(1234567.891), Value(12.2)};
  for (auto _ : state) benchmark::DoNotOptimize(zir::string_fns::handle_numtostr(call, arguments));
}
BENCHMARK(BM_NumToStr);

void BM_NumToStr_Plain(benchmark::State& state) {
  for (auto _ : state) {
    char digits[64];
    const int length = std::snprintf(digits, sizeof digits, "%.2f", 1234567.891);
    const std::string_view text(digits, static_cast<std::size_t>(length));
    const std::size_t point = text.find('.');
    std::string out;
    for (std::size_t i = 0; i < point; ++i) {
      // Adds a comma wherever a multiple of three digits remains before the point. With the point
      // at 7 that is before digits 1 and 4: 1,234,567.89. The count assumes no leading sign.
      if (i > 0 && (point - i) % 3 == 0) out += ',';
      out += text[i];
    }
    out.append(text.substr(point));
    // The grouped text is exactly 12 characters long, so this value needs no padding.
    if (out.size() < 12) out.insert(0, 12 - out.size(), ' ');
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NumToStr_Plain);

void BM_StrMatch(benchmark::State& state) {
  const std::string text = "NASDAQ:AAPL.US";
  // A successful match: the first star takes NASDAQ, the two question marks take A and P, and the
  // last star takes US.
  for (auto _ : state) benchmark::DoNotOptimize(zir::string_fns::wildcard_match(text, "*:A??L.*"));
}
BENCHMARK(BM_StrMatch);

void BM_StrMatch_Plain(benchmark::State& state) {
  // fnmatch takes the pattern first, the reverse of wildcard_match. FNM_NOESCAPE makes a backslash
  // an ordinary character.
  for (auto _ : state) benchmark::DoNotOptimize(fnmatch("*:A??L.*", "NASDAQ:AAPL.US", FNM_NOESCAPE));
}
BENCHMARK(BM_StrMatch_Plain);

// A pattern that makes a branching matcher explode: stays linear here.
void BM_StrMatch_ManyStars(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  // The text holds no b, so the match must fail, and a backtracking matcher would try every way of
  // sharing the letters among the stars. Linear cost shows as about ten times the time from 1000
  // to 10000.
  for (auto _ : state) benchmark::DoNotOptimize(zir::string_fns::wildcard_match(text, "*a*a*a*a*a*a*b"));
}
BENCHMARK(BM_StrMatch_ManyStars)->Arg(1000)->Arg(10000);

}  // namespace
