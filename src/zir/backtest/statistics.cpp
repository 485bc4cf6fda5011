// The statistics of a finished run: one table over all trades, one over the
// long and one over the short trades, from the closed trades and the equity
// series. The names and formulas are an interface other tools compare
// against, so each is kept exactly as documented at its step below, quirks
// included (RAR is CAR / MDD, AllPercent is NetProfitPercent).
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <exception>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZIR_STATISTICS_AVX 1
#include "common/cpu_features.h"
#include "zir/backtest/four_logs.h"
#endif

#include "common/parallel/parallel.h"
#include "zir/backtest/backtester.h"
#include "zir/backtest/opportunity_capture.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/ticker_data.h"
#include "zir/value/value_text.h"

namespace zir {
namespace statistics_detail {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEpsilon = 2.220446049250313e-16;  // double-precision machine epsilon
constexpr double kTradingDays = 252;
constexpr double kDaysPerYear = 365.25;

std::atomic<bool> wide_walks{true};

#if defined(ZIR_STATISTICS_AVX)
// Whether the processor runs the wider walks and they are on.
inline bool statistics_avx() { return quenlor::cpu::has_avx() && wide_walks.load(std::memory_order_relaxed); }
inline bool statistics_avx2() { return quenlor::cpu::has_avx2() && wide_walks.load(std::memory_order_relaxed); }
#endif

// A ratio whose divisor is not above zero is not a number.
double ratio_or_nan(double numerator, double divisor) { return divisor > 0 ? numerator / divisor : kNaN; }
// An average over an empty set is 0.
double average(double sum, double count) { return count > 0 ? sum / count : 0.0; }
// The larger of the two; a NaN candidate never wins.
void raise_to(double& best, double candidate) {
  if (candidate > best) best = candidate;
}

// Whole calendar days between the UTC dates of two times.
std::int64_t calendar_days(UtcDateTime from, UtcDateTime to) {
  return (std::chrono::floor<std::chrono::days>(to) - std::chrono::floor<std::chrono::days>(from)).count();
}

// The first index of the axis holding exactly `time`: by binary search on a
// strictly increasing axis (the run's, as pre-processing checks it), else by
// a plain scan.
std::optional<std::size_t> find_bar(const std::vector<UtcDateTime>& dates, UtcDateTime time, bool increasing) {
  if (increasing) {
    const auto found = std::lower_bound(dates.begin(), dates.end(), time);
    if (found == dates.end() || *found != time) return std::nullopt;
    return static_cast<std::size_t>(found - dates.begin());
  }
  const auto found = std::find(dates.begin(), dates.end(), time);
  if (found == dates.end()) return std::nullopt;
  return static_cast<std::size_t>(found - dates.begin());
}

// find_bar on a strictly increasing axis, searched forward from `from`
// (a bar at or before the one wanted, as a rule): the same answer.
std::optional<std::size_t> find_bar_from(const std::vector<UtcDateTime>& dates, UtcDateTime time, std::size_t from) {
  if (from >= dates.size() || time < dates[from]) return find_bar(dates, time, true);
  std::size_t low = from;
  std::size_t step = 1;
  while (low + step < dates.size() && dates[low + step] < time) {
    low += step;
    step *= 2;
  }
  const auto end = dates.begin() + static_cast<std::ptrdiff_t>(std::min(low + step + 1, dates.size()));
  const auto found = std::lower_bound(dates.begin() + static_cast<std::ptrdiff_t>(low), end, time);
  if (found == dates.end() || *found != time) return std::nullopt;
  return static_cast<std::size_t>(found - dates.begin());
}

// find_bar_from, looking first at the bars a guess names: the one at
// `guess`, then a search forward from a few bars before it (the bar found
// is the one holding `time`, wherever it was looked for).
std::optional<std::size_t> find_bar_guessed(const std::vector<UtcDateTime>& dates, UtcDateTime time,
                                            std::size_t from, std::size_t guess) {
  if (guess < dates.size() && dates[guess] == time) return guess;
  constexpr std::size_t kSlack = 4;
  const std::size_t near = guess > from + kSlack ? guess - kSlack : from;
  if (near < dates.size() && !(time < dates[near])) return find_bar_from(dates, time, near);
  return find_bar_from(dates, time, from);
}

// Where `time` would be on a strictly increasing axis from bar `from` on,
// were the bars evenly spaced up to the last one: a guess.
std::size_t interpolated_bar(const std::vector<UtcDateTime>& dates, UtcDateTime time, std::size_t from) {
  if (from + 1 >= dates.size() || time <= dates[from]) return from;
  const double span = static_cast<double>((dates.back() - dates[from]).count());
  const double part = static_cast<double>((time - dates[from]).count());
  if (!(span > 0) || !(part < span)) return dates.size() - 1;
  return from + static_cast<std::size_t>(part / span * static_cast<double>(dates.size() - 1 - from));
}

// The held position of a trade bar by bar, from its fills: a fill counts from
// the first bar after its time; at its own bar only an addition counts.
class PositionWalk {
 public:
  explicit PositionWalk(const std::vector<TradeFill>& fills) : fills_(fills) {}

  // Shares and average price at a bar; bars must come in increasing order.
  std::pair<double, double> at(UtcDateTime bar_time) {
    while (cursor_ < fills_.size() && fills_[cursor_].time < bar_time) {
      const TradeFill& fill = fills_[cursor_++];
      const double q = static_cast<double>(fill.units);
      if (q > 0) {
        shares_ += q;
        cost_ += fill.price * q;
      } else if (shares_ > 0) {
        const double r = std::min(-q, shares_);
        cost_ -= cost_ * r / shares_;
        shares_ -= r;
      }
    }
    double shares = shares_;
    double cost = cost_;
    for (std::size_t i = cursor_; i < fills_.size() && fills_[i].time == bar_time; ++i) {
      const double q = static_cast<double>(fills_[i].units);
      if (q > 0) {
        shares += q;
        cost += fills_[i].price * q;
      }
    }
    return {shares, shares > 0 ? cost / shares : 0.0};
  }

 private:
  const std::vector<TradeFill>& fills_;
  std::size_t cursor_ = 0;
  double shares_ = 0;
  double cost_ = 0;
};

struct DrawdownResult {
  double max_drawdown = 0;
  double max_drawdown_percent = 0;
  // Divisions are most of the walk's cost, and a bar repeats the one before
  // more often than not, so what a bar would divide again is taken from the
  // bar that divided it. Below one peak the percent drawdown rises with the
  // drawdown (a correctly rounded quotient and product are monotonic), so
  // only a drawdown deeper than the peak's deepest yet can raise it; an
  // ulcer term of the same peak and low is the one before; a return between
  // equal values is 0.
  double divided_peak = kNaN;  // NaN: no bar divided yet
  double deepest = 0;
  double ulcer_divided_peak = kNaN;
  double ulcer_divided_low = kNaN;
  double ulcer_term = 0;
};

// Sample mean and standard deviation of at least two values.
std::pair<double, double> mean_and_sd(const std::vector<double>& values) {
  double sum = 0;
  for (const double v : values) sum += v;
  const double mean = sum / static_cast<double>(values.size());
  double squares = 0;
  for (const double v : values) squares += (v - mean) * (v - mean);
  return {mean, std::sqrt(squares / static_cast<double>(values.size() - 1))};
}

}  // namespace statistics_detail

namespace sd = statistics_detail;

void use_wide_statistics_walks(bool on) { sd::wide_walks.store(on, std::memory_order_relaxed); }

std::optional<std::pair<double, double>> Backtester::equity_curve_annualized_return_stats(
    std::span<const double> equity) {
  if (equity.size() <= 2) return std::nullopt;
  std::vector<double> returns;
  returns.reserve(equity.size() - 1);
  for (std::size_t i = 1; i < equity.size(); ++i) {
    const double previous = equity[i - 1];
    const double current = equity[i];
    if (std::isfinite(previous) && previous > 0 && std::isfinite(current)) {
      returns.push_back((current / previous - 1) * 100);
    }
  }
  if (returns.size() < 2) return std::nullopt;
  const auto [mean, deviation] = sd::mean_and_sd(returns);
  if (!std::isfinite(deviation) || std::fabs(deviation) < 1e-9) return std::nullopt;
  const double volatility = deviation * std::sqrt(sd::kTradingDays);
  if (std::isinf(volatility) || volatility < 1e-9) return std::nullopt;
  return std::make_pair(mean * sd::kTradingDays, volatility);
}

namespace statistics_detail {

// The log equity against the initial equity, value by value. The equity
// stands still while the book is flat: a value equal to the one before has
// that one's log.
std::vector<double> log_equity(std::span<const double> equity, double initial) {
  std::vector<double> y(equity.size());
  for (std::size_t i = 0; i < equity.size(); ++i) {
    y[i] = i > 0 && equity[i] == equity[i - 1] ? y[i - 1] : std::log(equity[i] / initial);
  }
  return y;
}

// The K-ratio of the log equity `y` (at least 3 values).
double k_ratio_of(const std::vector<double>& y) {
  const double n = static_cast<double>(y.size());
  double mean_x = 0;
  double mean_y = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    mean_x += static_cast<double>(i);
    mean_y += y[i];
  }
  mean_x /= n;
  mean_y /= n;
  double sxy = 0;
  double sxx = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double dx = static_cast<double>(i) - mean_x;
    sxy += dx * (y[i] - mean_y);
    sxx += dx * dx;
  }
  if (!(sxx > 0)) return 0;
  const double slope = sxy / sxx;
  const double intercept = mean_y - mean_x * slope;
  double sse = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double residual = y[i] - (intercept + slope * static_cast<double>(i));
    sse += residual * residual;
  }
  const double error = sse / (n - 2) / sxx;
  return error > 0 ? slope / std::sqrt(error) : 0.0;
}

}  // namespace statistics_detail

double Backtester::calc_k_ratio() const {
  const SeriesValues& equity = series.equity_array;
  if (equity.size() < 3) return 0;
  return statistics_detail::k_ratio_of(statistics_detail::log_equity(equity, account.initial_equity));
}

namespace statistics_detail {

// A trade's return in percent of its entry price, for the Sharpe ratio of
// trades (not finite when the entry price is 0).
double trade_return(const Trade& trade) {
  const double move = trade.is_long ? trade.exit_price - trade.entry_price : trade.entry_price - trade.exit_price;
  return move / trade.entry_price * 100;
}

// The Sharpe ratio of trades from their returns and bars held, in the
// trades' order: `each(visit)` calls visit(return, bars held) per trade.
template <class Each>
double sharpe_of_trades(Each each) {
  // The returns in room the thread keeps (nothing here runs pool work).
  thread_local std::vector<double> kept;
  struct Room {
    std::vector<double>& returns;
    ~Room() {
      if (returns.capacity() > (std::size_t{1} << 17)) returns = {};
    }
  } room{kept};
  std::vector<double>& returns = room.returns;
  returns.clear();
  double bars_sum = 0;
  each([&](double result, double bars_held) {
    if (!std::isfinite(result)) return;
    returns.push_back(result);
    bars_sum += bars_held;
  });
  if (returns.size() < 2) return kNaN;
  const double k = static_cast<double>(returns.size());
  const auto [mean, deviation] = mean_and_sd(returns);
  if (!std::isfinite(deviation) || std::fabs(deviation) < 0.001) return kNaN;
  const double average_bars = bars_sum / k;
  const double periods = average_bars > 0 ? kTradingDays / average_bars : 0.0;
  const double denominator = std::sqrt(periods) * deviation;
  // 5: a risk-free return of 5 % a year.
  if (std::isfinite(denominator) && denominator >= 1e-6) return (periods * mean - 5) / denominator;
  return kNaN;
}

}  // namespace statistics_detail

double Backtester::calc_sharpe_ratio_of_trades(const std::vector<TradeKey>& trades) const {
  return sd::sharpe_of_trades([&](auto&& visit) {
    for (const TradeKey key : trades) {
      const Trade& trade = book.trade(key);
      visit(sd::trade_return(trade), static_cast<double>(trade.bars_in_trade));
    }
  });
}

Stats Backtester::get_performance_stats(std::uint8_t stats_type) const {
  switch (stats_type) {
    case 1: return long_stats;
    case 2: return short_stats;
    default: return stats;
  }
}

namespace statistics_detail {

// A trade's own figures, which the tables add up: they read these and
// nothing of the trade itself.
struct TradeFigures {
  bool found = false;  // the book holds the trade: its side and exit time are known
  bool is_long = true;
  UtcDateTime exit{};
  double net = 0;
  double percent = 0;
  double bars_held = 0;
  double basis = 0;
  double trade_drawdown = 0;
  double costs = 0;     // margin interest and short borrowing paid
  double interest = 0;  // margin interest paid
  double trade_return = 0;  // for the Sharpe ratio of trades
  // The trade's exposure per bar: entries [exposure_begin, exposure_end) of
  // list exposure_list.
  std::size_t exposure_list = 0;
  std::size_t exposure_begin = 0;
  std::size_t exposure_end = 0;
  std::exception_ptr failure;
};

// One bar's exposure of a trade: percent of the equity.
struct ExposurePart {
  std::size_t bar;
  double percent;
};

// A trade's bars [from, to) that every row covers while it holds `held`
// units at `average_price` throughout: its deepest adverse excursion raised
// into `drawdown`, its exposure per bar written from `out` on; the count
// written. The drawdown and exposure figures of work_out_figures, with the
// checks it makes of the rows' ends made once for the range.
template <bool kLong, bool kFutures>
std::size_t held_bar_figures(const std::uint8_t* mask, const double* extremes, const double* closes,
                             const double* equity_after, std::size_t from, std::size_t to, double held,
                             double average_price, double multiplier, double shares, double& drawdown,
                             ExposurePart* out) {
  std::size_t count = 0;
  double deepest = drawdown;
  for (std::size_t b = from; b < to; ++b) {
    if (mask[b] == 0) continue;
    if (held > 0) {
      const double extreme = extremes[b];
      if (std::isfinite(extreme) && extreme > 0) {
        const double adverse = kLong ? average_price - extreme : extreme - average_price;
        if (adverse > 0) deepest = std::max(deepest, multiplier * (held * adverse));
      }
    }
    const double close = closes[b];
    const double equity_then = equity_after[b];
    if (std::isfinite(close) && close > 0 && std::isfinite(equity_then) && equity_then > 0) {
      const double value = kFutures ? std::fabs(close * (shares * multiplier)) : close * shares;
      out[count++] = {b, value / equity_then * 100};
    }
  }
  drawdown = deepest;
  return count;
}

// The exposure sum of trades held one after the other, taken trade by
// trade as their parts are worked out: the parts of one bar (the bar one
// trade ends and the next begins) added up from 0 in trade order, then each
// bar's total added to the sum in bar order, as the tables add them up.
struct ExposureFold {
  double sum = 0;
  bool pending = false;
  std::size_t bar = 0;
  double value = 0;
  void add(const ExposurePart& part) {
    if (pending && part.bar == bar) {
      value += part.percent;
      return;
    }
    if (pending) sum += value;
    pending = true;
    bar = part.bar;
    value = 0.0 + part.percent;
  }
  double total() const { return pending ? sum + value : sum; }
};

#if defined(ZIR_STATISTICS_AVX)
// held_bar_fold's bars from b on, four at a time while four remain: each
// lane as the scalar step works it out, the deepest excursion of each lane
// the largest of its bars, the parts added to `sum` one bar after the other
// with the last one kept `pending`. Returns the next bar; `good` false when
// a bar's prices or equity are not usable (kKnown 1: the prices are known
// to be, only the equity is looked at; 2: both are known to be).
template <bool kLong, bool kFutures, int kKnown>
__attribute__((target("avx"))) std::size_t held_bar_quads_avx(const double* extremes, const double* closes,
                                                              const double* equity_after, std::size_t b,
                                                              std::size_t to, double held, double average_price,
                                                              double multiplier, double exposure_shares,
                                                              double& deepest, double& sum, double& pending,
                                                              bool& good) {
  const __m256d zero = _mm256_setzero_pd(), hundred = _mm256_set1_pd(100.0);
  const __m256d largest = _mm256_set1_pd(std::numeric_limits<double>::max());
  const __m256d price = _mm256_set1_pd(average_price), units = _mm256_set1_pd(held);
  const __m256d scale = _mm256_set1_pd(multiplier), exposure_units = _mm256_set1_pd(exposure_shares);
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d usable = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
  __m256d deep = _mm256_set1_pd(deepest);
  double total = sum, last = pending;
  for (; b + 3 < to; b += 4) {
    const __m256d extreme = _mm256_loadu_pd(extremes + b);
    const __m256d close = _mm256_loadu_pd(closes + b);
    const __m256d equity_then = _mm256_loadu_pd(equity_after + b);
    // Each above 0 and finite.
    if constexpr (kKnown == 0) {
      usable = _mm256_and_pd(usable, _mm256_and_pd(_mm256_cmp_pd(extreme, zero, _CMP_GT_OQ),
                                                   _mm256_cmp_pd(extreme, largest, _CMP_LE_OQ)));
      usable = _mm256_and_pd(usable, _mm256_and_pd(_mm256_cmp_pd(close, zero, _CMP_GT_OQ),
                                                   _mm256_cmp_pd(close, largest, _CMP_LE_OQ)));
    }
    if constexpr (kKnown < 2) {
      usable = _mm256_and_pd(usable, _mm256_and_pd(_mm256_cmp_pd(equity_then, zero, _CMP_GT_OQ),
                                                 _mm256_cmp_pd(equity_then, largest, _CMP_LE_OQ)));
    }
    const __m256d adverse = kLong ? _mm256_sub_pd(price, extreme) : _mm256_sub_pd(extreme, price);
    // Only futures have a multiplier other than 1 (and 1 x a product is the
    // product).
    // Without one, a bar not adverse (its excursion not above 0, the units
    // being above 0) never raises the deepest, which is at least +0 (a
    // maximum keeps the one it has unless the candidate is above it).
    const __m256d excursion = _mm256_mul_pd(units, adverse);
    const __m256d candidate =
        kFutures ? _mm256_and_pd(_mm256_cmp_pd(adverse, zero, _CMP_GT_OQ), _mm256_mul_pd(scale, excursion))
                 : excursion;
    deep = _mm256_max_pd(candidate, deep);
    const __m256d value = kFutures ? _mm256_andnot_pd(sign, _mm256_mul_pd(close, exposure_units))
                                   : _mm256_mul_pd(close, exposure_units);
    // A usable bar's part is never -0 (a close above 0 times units of at
    // least +0, over equity above 0), so 0 + part, as the scalar step adds
    // it, is the part itself; a bar that is not usable ends the fold.
    alignas(32) double parts[4];
    _mm256_store_pd(parts, _mm256_mul_pd(_mm256_div_pd(value, equity_then), hundred));
    total += last;
    total += parts[0];
    total += parts[1];
    total += parts[2];
    last = parts[3];
  }
  good = _mm256_movemask_pd(usable) == 0xF;
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, deep);
  for (const double lane : lanes) deepest = std::max(deepest, lane);
  sum = total;
  pending = last;
  _mm256_zeroupper();
  return b;
}
#endif

// held_bar_figures folding the parts as they come, for bars [from, to) whose
// mask is set and whose extremes, closes and equity after are all finite
// and above 0 (then every bar adds a part and no check is a branch). Past
// the first bar each part is a bar of its own, so the fold adds the one
// before to its sum and keeps the new one pending. False, with `drawdown`
// and `fold` as they were, when a bar is not such a bar.
template <bool kLong, bool kFutures>
bool held_bar_fold(const std::uint8_t* mask, const double* extremes, const double* closes,
                   const double* equity_after, std::size_t from, std::size_t to, double held, double average_price,
                   double multiplier, double shares, double& drawdown, ExposureFold& fold, bool prices_usable,
                   bool equity_usable) {
  if (from >= to || !(held > 0)) return false;
  if (!prices_usable && std::memchr(mask + from, 0, to - from) != nullptr) return false;
  constexpr double kLargest = std::numeric_limits<double>::max();
  const auto usable = [](double x) { return x > 0 && x <= kLargest; };
  const double exposure_shares = kFutures ? shares * multiplier : shares;
  const auto adverse_of = [&](double extreme) { return kLong ? average_price - extreme : extreme - average_price; };
  const auto part_of = [&](double close, double equity_then) {
    const double value = kFutures ? std::fabs(close * exposure_shares) : close * shares;
    return 0.0 + value / equity_then * 100;
  };
  double deepest = drawdown;
  const auto deepen = [&](double extreme) {
    const double adverse = adverse_of(extreme);
    if (adverse > 0) deepest = std::max(deepest, multiplier * (held * adverse));
  };
  std::size_t b = from;
  if (!usable(extremes[b]) || !usable(closes[b]) || !usable(equity_after[b])) return false;
  deepen(extremes[b]);
  ExposureFold out = fold;
  out.add({b, part_of(closes[b], equity_after[b])});
  double sum = out.sum;
  double pending = out.value;
  ++b;
  bool wide = false;
#if defined(ZIR_STATISTICS_AVX)
  if (b + 3 < to && statistics_avx()) {
    bool good = true;
    const auto quads = !prices_usable ? held_bar_quads_avx<kLong, kFutures, 0>
                       : !equity_usable ? held_bar_quads_avx<kLong, kFutures, 1>
                                        : held_bar_quads_avx<kLong, kFutures, 2>;
    b = quads(extremes, closes, equity_after, b, to, held, average_price, multiplier, exposure_shares, deepest, sum,
              pending, good);
    if (!good) return false;
    wide = true;
  }
#endif
#if defined(__SSE2__)
  // What the wider walk leaves is fewer than four bars: taken one at a time.
  if (!wide && b + 1 < to) {
    // Two bars at a time, each lane as the scalar step works it out; the
    // deepest excursion of each lane is the largest of its bars (a maximum
    // of numbers in any order), the parts added to the sum one bar after
    // the other.
    const __m128d zero = _mm_setzero_pd(), largest = _mm_set1_pd(kLargest), hundred = _mm_set1_pd(100.0);
    const __m128d price = _mm_set1_pd(average_price), units = _mm_set1_pd(held), scale = _mm_set1_pd(multiplier);
    const __m128d exposure_units = _mm_set1_pd(exposure_shares);
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d good = _mm_castsi128_pd(_mm_set1_epi32(-1));
    __m128d deep = _mm_set1_pd(deepest);
    for (; b + 1 < to; b += 2) {
      const __m128d extreme = _mm_loadu_pd(extremes + b);
      const __m128d close = _mm_loadu_pd(closes + b);
      const __m128d equity_then = _mm_loadu_pd(equity_after + b);
      good = _mm_and_pd(good, _mm_and_pd(_mm_cmpgt_pd(extreme, zero), _mm_cmple_pd(extreme, largest)));
      good = _mm_and_pd(good, _mm_and_pd(_mm_cmpgt_pd(close, zero), _mm_cmple_pd(close, largest)));
      good = _mm_and_pd(good, _mm_and_pd(_mm_cmpgt_pd(equity_then, zero), _mm_cmple_pd(equity_then, largest)));
      const __m128d adverse = kLong ? _mm_sub_pd(price, extreme) : _mm_sub_pd(extreme, price);
      const __m128d candidate =
          _mm_and_pd(_mm_cmpgt_pd(adverse, zero), _mm_mul_pd(scale, _mm_mul_pd(units, adverse)));
      deep = _mm_max_pd(candidate, deep);  // the candidate only when above (a NaN never is)
      const __m128d value =
          kFutures ? _mm_andnot_pd(sign, _mm_mul_pd(close, exposure_units)) : _mm_mul_pd(close, exposure_units);
      const __m128d part = _mm_add_pd(zero, _mm_mul_pd(_mm_div_pd(value, equity_then), hundred));
      sum += pending;
      sum += _mm_cvtsd_f64(part);
      pending = _mm_cvtsd_f64(_mm_unpackhi_pd(part, part));
    }
    if (_mm_movemask_pd(good) != 3) return false;
    const double low_lane = _mm_cvtsd_f64(deep);
    const double high_lane = _mm_cvtsd_f64(_mm_unpackhi_pd(deep, deep));
    deepest = std::max(deepest, low_lane);
    deepest = std::max(deepest, high_lane);
  }
#endif
  for (; b < to; ++b) {
    if (!usable(extremes[b]) || !usable(closes[b]) || !usable(equity_after[b])) return false;
    deepen(extremes[b]);
    sum += pending;
    pending = part_of(closes[b], equity_after[b]);
  }
  out.sum = sum;
  out.value = pending;
  out.bar = to - 1;
  out.pending = true;
  fold = out;
  drawdown = deepest;
  return true;
}

// The figures of trades in a given order. The trades are worked out in
// runs on the compute pool; each run keeps its trades' exposures end to end in
// one list of its own (each trade's bars in order), filed under the index of
// the run's first trade.
struct FiguresOfTrades {
  std::vector<TradeFigures> figures;
  std::vector<std::vector<ExposurePart>> exposure;
};

// The closed trades of a statistics type by exit time; ties keep their
// closing order.
std::vector<TradeKey> closed_trades_by_exit(const Book& book, std::uint8_t stats_type) {
  // Each trade is looked up once, for its side and exit time; the sort then
  // compares the times it carries.
  struct ByExit {
    UtcDateTime exit;
    TradeKey key;
  };
  std::vector<ByExit> order;
  order.reserve(book.closed_trades.size());
  for (const TradeKey key : book.closed_trades) {
    const Trade& trade = book.trade(key);
    const bool is_long = trade.is_long;
    if (stats_type == 0 || (stats_type == 1 && is_long) || (stats_type == 2 && !is_long)) {
      order.push_back({trade.exit_datetime, key});
    }
  }
  std::stable_sort(order.begin(), order.end(), [](const ByExit& a, const ByExit& b) { return a.exit < b.exit; });
  std::vector<TradeKey> keys;
  keys.reserve(order.size());
  for (const ByExit& item : order) keys.push_back(item.key);
  return keys;
}

// Whether the trades, in the order given, are each entered no earlier than
// the one before was left, and left no earlier: then on an increasing axis
// each trade's bars start at or after the last bar of those before it.
bool held_one_after_another(const Book& book, const std::vector<TradeKey>& keys) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const Trade& before = book.trade(keys[i - 1]);
    const Trade& trade = book.trade(keys[i]);
    if (trade.entry_datetime < before.exit_datetime || trade.exit_datetime < before.exit_datetime) return false;
  }
  return true;
}

// Each trade's own figures, worked out apart on the compute pool: they read
// only the trade, its prices and the equity series. A trade that fails
// keeps its error in its figures. With `fold` the trades are worked out one
// after the other in the order given and their exposure parts go into the
// fold instead of the lists (each trade's figures then list none).
// `equity_usable`: every value of the equity series is known to be finite
// and above 0.
FiguresOfTrades work_out_figures(const Backtester& bt, const std::vector<UtcDateTime>& dates, bool increasing,
                                 const std::vector<TradeKey>& keys, ExposureFold* fold = nullptr,
                                 bool equity_usable = false) {
  const Book& book = bt.book;
  const std::vector<Instrument>& instruments = bt.instruments;
  const BarData& bars = bt.bars;
  const SeriesValues& equity_series = bt.series.equity_array;
  const std::size_t day_count = dates.size();
  FiguresOfTrades result;
  std::vector<TradeFigures>& figures = result.figures;
  // Copies of one blank: made one by one, the compiler clears each with a
  // string instruction whose start costs more than the clearing.
  figures.assign(keys.size(), TradeFigures{});
  result.exposure.resize(keys.size());
  std::size_t next_bar = 0;  // where the last trade folded ended
  // The usable-price counts of the last ticker folded (kept with the legs
  // the runs of an optimisation share).
  std::size_t counts_ticker = std::numeric_limits<std::size_t>::max();
  const std::uint32_t* counts = nullptr;
  std::size_t counted = 0;
  // With `into`, the parts of the bars every row covers go straight into
  // that fold when they can (the caller folds those of `exposure` after).
  auto figure = [&](std::size_t i, std::size_t list_index, std::vector<ExposurePart>& exposure, ExposureFold* into) {
    TradeFigures& out = figures[i];
    out.exposure_list = list_index;
    out.exposure_begin = exposure.size();
    out.exposure_end = exposure.size();
    const TradeKey key = keys[i];
    const Trade& trade = book.trade(key);
    out.found = true;
    out.is_long = trade.is_long;
    out.exit = trade.exit_datetime;
    out.trade_return = sd::trade_return(trade);
    out.bars_held = static_cast<double>(trade.bars_in_trade);
    const Instrument& instrument = instruments.at(key.ticker);
    const double shares = static_cast<double>(trade.shares);
    double gross = 0;
    double multiplier = 1;  // of drawdown and exposure
    if (instrument.is_futures()) {
      if (!instrument.point_value) {
        throw InterpreterError::runtime("Point value not specified for futures contract: " + instrument.symbol);
      }
      multiplier = *instrument.point_value;
      gross = multiplier * ((trade.is_long ? trade.exit_price - trade.entry_price : trade.entry_price - trade.exit_price) *
                            shares);
    } else if (instrument.stock_like()) {
      // No multiplier, options included.
      gross = trade.is_long ? trade.exit_price * shares - trade.entry_price * shares
                            : trade.entry_price * shares - trade.exit_price * shares;
    } else {
      throw InterpreterError::runtime("Invalid ticker type");
    }
    out.costs = trade.margin_interest_paid + trade.short_borrow_paid;
    out.interest = trade.margin_interest_paid;
    out.basis = std::max(std::fabs(trade.entered_cost) * trade.point_value, sd::kEpsilon);
    out.net = gross + trade.realized_pnl - trade.commission;
    out.percent = out.net / out.basis * 100;

    if (day_count == 0) throw InterpreterError::runtime("Entry date not found");
    // Trades folded one after another are searched for from where the one
    // before ended.
    const bool ahead = into != nullptr && increasing;
    // The entry is guessed between the last exit and the axis's end, the
    // exit from the bars the trade was held.
    const std::optional<std::size_t> entry =
        ahead ? sd::find_bar_guessed(dates, trade.entry_datetime, next_bar,
                                     sd::interpolated_bar(dates, trade.entry_datetime, next_bar))
              : sd::find_bar(dates, trade.entry_datetime, increasing);
    if (!entry) throw InterpreterError::runtime("Entry date not found");
    const std::size_t held_bars = static_cast<std::size_t>(std::min<std::uint64_t>(trade.bars_in_trade, day_count));
    const std::optional<std::size_t> exit =
        ahead ? sd::find_bar_guessed(dates, trade.exit_datetime, *entry, *entry + held_bars)
              : sd::find_bar(dates, trade.exit_datetime, increasing);
    if (!exit) throw InterpreterError::runtime("Exit date not found");
    if (ahead) next_bar = *exit;

    // Trade drawdown and exposure over the trade's bars that have data.
    const std::span<const std::uint8_t> mask = bars.mask_cache.at(key.ticker);
    const std::span<const double> lows = bars.price_low.at(key.ticker);
    const std::span<const double> highs = bars.price_high.at(key.ticker);
    const std::span<const double> closes = bars.price_close.at(key.ticker);
    const auto price = [](std::span<const double> row, std::size_t b) { return b < row.size() ? row[b] : sd::kNaN; };
    sd::PositionWalk walk(trade.trade_details);
    // A trade of one entry and one exit, on the axis's bars in order, holds
    // the entry's units at the entry's price on every bar from its entry to
    // its exit: the walk's figures, worked out once.
    const std::vector<TradeFill>& fills = trade.trade_details;
    const bool one_entry = increasing && fills.size() == 2 && fills[0].units > 0 && fills[1].units < 0 &&
                           fills[0].time == dates[*entry] && fills[1].time == dates[*exit];
    std::pair<double, double> entry_holding{0.0, 0.0};
    if (one_entry) {
      const double units = 0.0 + static_cast<double>(fills[0].units);
      entry_holding = {units, (0.0 + fills[0].price * static_cast<double>(fills[0].units)) / units};
    }
    double trade_drawdown = 0;
    const bool futures = instrument.is_futures();
    const std::size_t stop = std::min(*exit + 1, day_count);
    std::size_t b = *entry;
    // Bars that every row covers, of a trade holding one position
    // throughout: the same figures with the checks and the walk lifted out.
    if (one_entry && b < stop) {
      const std::span<const double> extremes = trade.is_long ? lows : highs;
      const std::size_t covered =
          std::min({stop, mask.size(), extremes.size(), closes.size(),
                    equity_series.empty() ? std::size_t{0} : equity_series.size() - 1});
      const auto [held, average_price] = entry_holding;
      if (into != nullptr && b < covered) {
        const auto fold_of = trade.is_long ? (futures ? held_bar_fold<true, true> : held_bar_fold<true, false>)
                                           : (futures ? held_bar_fold<false, true> : held_bar_fold<false, false>);
        // Whether every bar the fold reads has data and usable prices.
        if (counts_ticker != key.ticker) {
          counts_ticker = key.ticker;
          counts = bt.shared_legs ? usable_price_counts(*bt.shared_legs, bars, key.ticker, counted) : nullptr;
        }
        const bool prices_usable = counts != nullptr && covered <= counted && counts[covered] == counts[b];
        if (fold_of(mask.data(), extremes.data(), closes.data(), equity_series.data() + 1, b, covered, held,
                    average_price, multiplier, shares, trade_drawdown, *into, prices_usable, equity_usable)) {
          b = covered;
        }
      }
      if (b < covered) {
        const std::size_t written = exposure.size();
        if (exposure.capacity() < written + (covered - b)) {
          exposure.reserve(std::max(2 * exposure.capacity(), written + (covered - b)));
        }
        exposure.resize(written + (covered - b));
        const auto figures_of = trade.is_long ? (futures ? held_bar_figures<true, true> : held_bar_figures<true, false>)
                                              : (futures ? held_bar_figures<false, true> : held_bar_figures<false, false>);
        const std::size_t count =
            figures_of(mask.data(), extremes.data(), closes.data(), equity_series.data() + 1, b, covered, held,
                       average_price, multiplier, shares, trade_drawdown, exposure.data() + written);
        exposure.resize(written + count);
        b = covered;
      }
    }
    for (; b < stop; ++b) {
      const auto [held, average_price] = one_entry ? entry_holding : walk.at(dates[b]);
      if (b >= mask.size() || mask[b] == 0) continue;
      if (held > 0) {
        const double extreme = trade.is_long ? price(lows, b) : price(highs, b);
        if (std::isfinite(extreme) && extreme > 0) {
          const double adverse = trade.is_long ? average_price - extreme : extreme - average_price;
          if (adverse > 0) trade_drawdown = std::max(trade_drawdown, multiplier * (held * adverse));
        }
      }
      const double close = price(closes, b);
      const double equity_then = b + 1 < equity_series.size() ? equity_series[b + 1] : sd::kNaN;
      if (std::isfinite(close) && close > 0 && std::isfinite(equity_then) && equity_then > 0) {
        const double value = futures ? std::fabs(close * (shares * multiplier)) : close * shares;
        exposure.push_back({b, value / equity_then * 100});
      }
    }
    out.exposure_end = exposure.size();
    out.trade_drawdown = trade_drawdown;
  };
  if (fold != nullptr) {
    // One trade's parts at a time, in room the thread keeps.
    thread_local std::vector<ExposurePart> parts;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      parts.clear();
      const ExposureFold before = *fold;
      try {
        figure(i, 0, parts, fold);
        for (const ExposurePart& part : parts) fold->add(part);
      } catch (...) {
        *fold = before;
        figures[i].failure = std::current_exception();
      }
      figures[i].exposure_begin = 0;
      figures[i].exposure_end = 0;
    }
    if (parts.capacity() > (std::size_t{1} << 17)) parts = {};
    return result;
  }
  // Trades are handed out in runs: one trade's figures take a few dozen bars,
  // less than handing out a task costs.
  constexpr std::size_t kTradesPerTask = 32;
  quenlor::parallel::isolate([&] {
    quenlor::parallel::for_ranges(0, keys.size(), kTradesPerTask, [&](quenlor::parallel::IndexRange range) {
      std::vector<ExposurePart>& exposure = result.exposure[range.begin()];
      // Room for a part per bar each trade was held, most often all the
      // run's trades need.
      std::size_t held_bars = 0;
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        held_bars += static_cast<std::size_t>(std::min<std::uint64_t>(book.trade(keys[i]).bars_in_trade, day_count)) + 1;
      }
      exposure.reserve(std::min(held_bars, range.size() * (day_count + 1)));
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        try {
          figure(i, range.begin(), exposure, nullptr);
        } catch (...) {
          figures[i].failure = std::current_exception();
        }
      }
    });
  });
  return result;
}

// What the tables read of the equity series alone, the same in each.
struct SeriesFigures {
  double max_system_drawdown = 0;
  double max_system_drawdown_percent = 0;
  double ulcer_mean = 0;  // 0 with fewer than two values
  double ulcer_index = 0;
  double standard_error = 0;
  double rrr = 0;
  std::optional<std::pair<double, double>> curve;  // annualised return and volatility
  double k_ratio = 0;
  bool equity_usable = false;  // every equity value finite and above 0
};

// What one thread keeps between runs for the series figures: room for the
// log equity and the returns, and what the date axis alone decides (the
// regression's times in years with their centred sum of squares, the
// K-ratio's sums over the bar numbers), which the runs of an optimisation
// share. Room past a bound is given back after each run. The wide walks
// read the times and bar numbers side by side from one list and centre
// them as they go (a centred list of each would be read as well, and the
// run's lists together would no longer stay in the core's own cache).
// Bars [begin, end), each repeating the bar before it.
struct BarRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct SeriesScratch {
  std::vector<double> logs;
  std::vector<double> returns;
  std::vector<BarRun> repeats;  // the runs the first walk took as repeats, in bar order
  std::vector<UtcDateTime> axis;  // the regression's axis, as last seen
  // The shared axis that holds those dates, when it came as one: the same
  // one again needs no comparison (it is never changed while held).
  std::shared_ptr<const std::vector<UtcDateTime>> axis_owner;
  std::size_t axis_count = 0;     // the values its means were taken over
  std::vector<double> years;      // 0, then each date's days from the first / 365.25
  double mean_t = 0;
  double stt = 0;
  std::size_t bars = 0;  // the K-ratio's n, as last seen
  double mean_x = 0;
  double sxx = 0;
  // Per bar up to the fewer of the years and the bars: its time and its bar
  // number; made from the years when asked.
  std::vector<double> bar_times;
  bool bar_times_made = false;
};

SeriesScratch& series_scratch() {
  thread_local SeriesScratch scratch;
  return scratch;
}

void give_back_room(SeriesScratch& scratch) {
  constexpr std::size_t kKeptValues = std::size_t{1} << 17;
  if (scratch.logs.capacity() > kKeptValues) scratch.logs = {};
  if (scratch.returns.capacity() > kKeptValues) scratch.returns = {};
  if (scratch.repeats.capacity() > kKeptValues) scratch.repeats = {};
  if (scratch.bar_times.capacity() > 2 * kKeptValues) {
    scratch.bar_times = {};
    scratch.bar_times_made = false;
  }
  if (scratch.years.capacity() > kKeptValues) {
    scratch.years = {};
    scratch.axis = {};
    scratch.axis_owner = nullptr;
    scratch.axis_count = 0;
  }
}

// The regression's times over `axis` with `count` equity values: 0, then
// each date's whole days from the first in years (all 0 over less than a
// day), their mean over `count` and their centred sum of squares.
void regression_times(SeriesScratch& scratch, const std::vector<UtcDateTime>& axis, std::size_t count,
                      const std::shared_ptr<const std::vector<UtcDateTime>>& owner) {
  if (scratch.axis_count == count && owner != nullptr && scratch.axis_owner == owner) return;
  if (scratch.axis_count == count && scratch.axis == axis) {
    scratch.axis_owner = owner;
    return;
  }
  scratch.axis_count = 0;
  scratch.axis_owner = nullptr;
  const std::int64_t span = calendar_days(axis.front(), axis.back());
  const auto first_day = std::chrono::floor<std::chrono::days>(axis.front());
  std::vector<double>& t = scratch.years;
  t.resize(axis.size() + 1);
  t[0] = 0;
  double sum_t = 0;  // t's values in order
  for (std::size_t i = 0; i < axis.size(); ++i) {
    const std::int64_t days = (std::chrono::floor<std::chrono::days>(axis[i]) - first_day).count();
    t[i + 1] = span < 1 ? 0.0 : static_cast<double>(days) / kDaysPerYear;
    sum_t += t[i + 1];
  }
  const double mean_t = sum_t / static_cast<double>(count);
  double stt = 0;
  for (const double value : t) stt += (value - mean_t) * (value - mean_t);
  scratch.axis = axis;
  scratch.axis_owner = owner;
  scratch.axis_count = count;
  scratch.mean_t = mean_t;
  scratch.stt = stt;
  scratch.bar_times_made = false;
}

// The K-ratio's mean bar number and centred sum of squares over n bars.
void bar_number_sums(SeriesScratch& scratch, std::size_t n) {
  if (scratch.bars == n) return;
  double mean_x = 0;
  for (std::size_t i = 0; i < n; ++i) mean_x += static_cast<double>(i);
  mean_x /= static_cast<double>(n);
  double sxx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(i) - mean_x;
    sxx += dx * dx;
  }
  scratch.bars = n;
  scratch.bar_times_made = false;
  scratch.mean_x = mean_x;
  scratch.sxx = sxx;
}

// What the axis alone decides for `n` equity values: the regression's times
// in years (none over an empty axis), their mean and centred sum of squares
// and how many bars it takes (the fewer of the times and the values), and
// the K-ratio's mean bar number and centred sum of squares. The times stay
// in `scratch`.
struct AxisSums {
  const double* t = nullptr;
  double mean_t = 0;
  double stt = 0;
  std::size_t m = 0;
  double mean_x = 0;
  double sxx = 0;
};

AxisSums axis_sums_of(SeriesScratch& scratch, const std::vector<UtcDateTime>& axis, std::size_t n,
                      const std::shared_ptr<const std::vector<UtcDateTime>>& owner) {
  AxisSums out;
  if (!axis.empty()) {
    regression_times(scratch, axis, n, owner);
    out.t = scratch.years.data();
    out.mean_t = scratch.mean_t;
    out.stt = scratch.stt;
    out.m = std::min(scratch.years.size(), n);
  }
  bar_number_sums(scratch, n);
  out.mean_x = scratch.mean_x;
  out.sxx = scratch.sxx;
  return out;
}

// The centred products of the third walk, each sum over its own bars in bar
// order: the regression's over the first m, the K-ratio's over all n, the
// returns' over the first `returns_count`. The bars are split where a sum
// stops, so that no bar asks which sums it adds to.
struct CentredSums {
  double sty = 0, sxy = 0, squares = 0;
};
#if defined(ZIR_STATISTICS_AVX)

// The three centred sums over bars [0, all), four bars' terms at a time,
// each lane as the scalar step works it out, added to the sums one bar
// after the other (one vector a bar: the three sums in its lanes, the
// fourth never read). Each bar's time and bar number are read side by side and
// centred here, the same subtraction as the scalar step's; the logged
// walk's two means of the log equity are the same value. Returns the bars
// done (a multiple of four, and the bars of flat stretches).
// The bars of flat stretches: per bar its time and bar number, and the
// stretches (y-positions [begin - 1, end - 1) of each run of repeats: the
// log equity stands still there and the return after each bar is +0).
struct FlatStretches {
  const double* times = nullptr;  // per bar: its time and its bar number
  const BarRun* runs = nullptr;
  std::size_t count = 0;
};

// The returns after bars i .. i + 3 of an equity series of finite values
// above 0, as the first walk worked them out: (value / value before - 1) x
// 100 (+0 between equal values).
__attribute__((target("avx2"), always_inline)) inline __m256d worked_returns(const double* equity_series) {
  const __m256d quotient = _mm256_div_pd(_mm256_loadu_pd(equity_series + 1), _mm256_loadu_pd(equity_series));
  return _mm256_mul_pd(_mm256_sub_pd(quotient, _mm256_set1_pd(1.0)), _mm256_set1_pd(100.0));
}

// Four bars' centred terms added to the sums in `total`, one bar after the
// other: `times` holds the four bars' times and bar numbers side by side,
// `returns` their returns.
template <bool kLogged>
__attribute__((target("avx2"), always_inline)) inline void centred_four_bars(const double* times, const double* y,
                                                                             __m256d returns, __m256d centre_tx,
                                                                             __m256d centre_k, __m256d unlogged,
                                                                             __m256d centre_r, __m256d& total) {
  const __m256d k_centred = _mm256_sub_pd(_mm256_loadu_pd(y), centre_k);
  // Each bar's centred log equity twice: for its time and its bar number.
  __m256d first = _mm256_permute4x64_pd(k_centred, 0x50);
  __m256d second = _mm256_permute4x64_pd(k_centred, 0xFA);
  if constexpr (!kLogged) {
    // Not logged, the regression's log equity is 0 throughout.
    first = _mm256_blend_pd(first, unlogged, 0b0101);
    second = _mm256_blend_pd(second, unlogged, 0b0101);
  }
  const __m256d first_terms = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(times), centre_tx), first);
  const __m256d second_terms = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(times + 4), centre_tx), second);
  const __m256d d = _mm256_sub_pd(returns, centre_r);
  // Each bar's square beside its terms: the fourth lane, never read, adds
  // whatever lies beside it.
  const __m256d squares = _mm256_mul_pd(d, d);
  const __m256d odd = _mm256_unpackhi_pd(squares, squares);  // bars 1 and 3, each twice
  total = _mm256_add_pd(total, _mm256_permute2f128_pd(first_terms, squares, 0x20));
  total = _mm256_add_pd(total, _mm256_permute2f128_pd(first_terms, odd, 0x21));
  total = _mm256_add_pd(total, _mm256_permute2f128_pd(second_terms, squares, 0x30));
  total = _mm256_add_pd(total, _mm256_permute2f128_pd(second_terms, odd, 0x31));
}

// kWorked: the returns are not in `r` but worked out from the equity
// series `equity_series` (see worked_returns).
template <bool kLogged, bool kWorked>
__attribute__((target("avx2"))) std::size_t centred_sums_avx2(const double* equity_series, const double* y,
                                                              const double* r, std::size_t all, double mean_t,
                                                              double mean_x, double mean_y, double k_mean_y,
                                                              double mean_r, FlatStretches flat, CentredSums& sums) {
  const __m256d centre_tx = _mm256_set_pd(mean_x, mean_t, mean_x, mean_t);
  const __m256d centre_y = _mm256_set1_pd(mean_y), centre_k = _mm256_set1_pd(k_mean_y);
  const __m256d centre_r = _mm256_set1_pd(mean_r), zero = _mm256_setzero_pd();
  // Not logged, the regression's log equity is 0 throughout.
  const __m256d unlogged = _mm256_sub_pd(zero, centre_y);
  __m256d total = _mm256_set_pd(0.0, sums.squares, sums.sxy, sums.sty);
  std::size_t i = 0;
  // A flat stretch's bars have one centred log equity and one centred
  // return: each bar's terms are its centred time and bar number times
  // that log equity, and the return's square, a bar at a time. Four bars at
  // a time up to each stretch (the last four may reach into it: any bar can
  // be taken so). Four bars from i on while i is below this.
  const std::size_t four_from = all >= 3 ? all - 3 : 0;
  if (kLogged) {
    for (std::size_t k = 0; k < flat.count; ++k) {
      const std::size_t begin = flat.runs[k].begin - 1;
      const std::size_t end = std::min(flat.runs[k].end - 1, all);
      for (const std::size_t stop = std::min(begin, four_from); i < stop; i += 4) {
        const __m256d returns = kWorked ? worked_returns(equity_series + i) : _mm256_loadu_pd(r + i);
        centred_four_bars<kLogged>(flat.times + 2 * i, y + i, returns, centre_tx, centre_k, unlogged, centre_r, total);
      }
      if (i < begin) break;
      if (i >= end) continue;
      const double flat_return = kWorked ? (equity_series[begin + 1] / equity_series[begin] - 1) * 100 : r[begin];
      const double return_centred = flat_return - mean_r;
      const __m256d centred = _mm256_set1_pd(y[begin] - k_mean_y);
      // The square with 0 beside it, in both halves.
      const __m256d square = _mm256_set_pd(0.0, return_centred * return_centred, 0.0, return_centred * return_centred);
      const double* at = flat.times + 2 * i;
      // Two bars' terms a vector, two vectors a step.
      for (const std::size_t stop = end >= 3 ? end - 3 : 0; i < stop; i += 4, at += 8) {
        const __m256d first = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(at), centre_tx), centred);
        const __m256d second = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(at + 4), centre_tx), centred);
        total = _mm256_add_pd(total, _mm256_permute2f128_pd(first, square, 0x20));
        total = _mm256_add_pd(total, _mm256_permute2f128_pd(first, square, 0x31));
        total = _mm256_add_pd(total, _mm256_permute2f128_pd(second, square, 0x20));
        total = _mm256_add_pd(total, _mm256_permute2f128_pd(second, square, 0x31));
      }
      if (i + 1 < end) {
        const __m256d terms = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(at), centre_tx), centred);
        total = _mm256_add_pd(total, _mm256_permute2f128_pd(terms, square, 0x20));
        total = _mm256_add_pd(total, _mm256_permute2f128_pd(terms, square, 0x31));
        i += 2;
        at += 4;
      }
      if (i < end) {
        const __m128d terms = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(at), _mm256_castpd256_pd128(centre_tx)),
                                         _mm256_castpd256_pd128(centred));
        total = _mm256_add_pd(total, _mm256_insertf128_pd(_mm256_castpd128_pd256(terms),
                                                          _mm256_castpd256_pd128(square), 1));
        ++i;
      }
    }
  }
  for (; i < four_from; i += 4) {
    const __m256d returns = kWorked ? worked_returns(equity_series + i) : _mm256_loadu_pd(r + i);
    centred_four_bars<kLogged>(flat.times + 2 * i, y + i, returns, centre_tx, centre_k, unlogged, centre_r, total);
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, total);
  _mm256_zeroupper();
  sums = {lanes[0], lanes[1], lanes[2]};
  return i;
}

// The two residual sums over bars [0, both), as centred_sums_avx, the two
// sums side by side in the two lanes of one.
template <bool kLogged>
__attribute__((target("avx"))) std::size_t residual_sums_avx(const double* t, const double* y, std::size_t both,
                                                             double intercept, double slope, double k_intercept,
                                                             double k_slope, double& sse, double& k_sse) {
  const __m256d a = _mm256_set1_pd(intercept), b = _mm256_set1_pd(slope);
  const __m256d k_a = _mm256_set1_pd(k_intercept), k_b = _mm256_set1_pd(k_slope), four = _mm256_set1_pd(4.0);
  __m256d bar = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
  __m128d total = _mm_set_pd(k_sse, sse);
  std::size_t i = 0;
  for (; i + 3 < both; i += 4) {
    const __m256d logs = _mm256_loadu_pd(y + i);
    const __m256d e = _mm256_sub_pd(kLogged ? logs : _mm256_setzero_pd(),
                                    _mm256_add_pd(a, _mm256_mul_pd(b, _mm256_loadu_pd(t + i))));
    const __m256d k = _mm256_sub_pd(logs, _mm256_add_pd(k_a, _mm256_mul_pd(k_b, bar)));
    const __m256d e2 = _mm256_mul_pd(e, e);
    const __m256d k2 = _mm256_mul_pd(k, k);
    const __m256d even = _mm256_unpacklo_pd(e2, k2);  // bars 0 and 2
    const __m256d odd = _mm256_unpackhi_pd(e2, k2);   // bars 1 and 3
    total = _mm_add_pd(total, _mm256_castpd256_pd128(even));
    total = _mm_add_pd(total, _mm256_castpd256_pd128(odd));
    total = _mm_add_pd(total, _mm256_extractf128_pd(even, 1));
    total = _mm_add_pd(total, _mm256_extractf128_pd(odd, 1));
    bar = _mm256_add_pd(bar, four);
  }
  _mm256_zeroupper();
  sse = _mm_cvtsd_f64(total);
  k_sse = _mm_cvtsd_f64(_mm_unpackhi_pd(total, total));
  return i;
}
#endif

// `r` null: the returns are worked out from `equity_series` as the first
// walk did (only when the wider walks run; see worked_returns).
template <bool kLogged>
CentredSums centred_sums(const double* t, const double* y, const double* r, const double* equity_series,
                         std::size_t m, std::size_t returns_count, std::size_t n, double mean_t, double mean_y,
                         double mean_x, double k_mean_y, double mean_r, FlatStretches flat = {}) {
  double sty = 0, sxy = 0, squares = 0;
  const auto sty_term = [&](std::size_t i) { return (t[i] - mean_t) * ((kLogged ? y[i] : 0.0) - mean_y); };
  const auto sxy_term = [&](std::size_t i) { return (static_cast<double>(i) - mean_x) * (y[i] - k_mean_y); };
  const auto return_at = [&](std::size_t i) {
    return r != nullptr ? r[i] : (equity_series[i + 1] / equity_series[i] - 1) * 100;
  };
  const auto square = [&](std::size_t i) { return (return_at(i) - mean_r) * (return_at(i) - mean_r); };
  const std::size_t all = std::min(m, returns_count);
  std::size_t i = 0;
#if defined(ZIR_STATISTICS_AVX)
  // The logged walk reads one centred log equity for both sums.
  const bool one_centre = !kLogged || std::bit_cast<std::uint64_t>(mean_y) == std::bit_cast<std::uint64_t>(k_mean_y);
  if (flat.times != nullptr && statistics_avx2() && one_centre) {
    CentredSums done;
    i = r != nullptr
            ? centred_sums_avx2<kLogged, false>(equity_series, y, r, all, mean_t, mean_x, mean_y, k_mean_y, mean_r, flat, done)
            : centred_sums_avx2<kLogged, true>(equity_series, y, r, all, mean_t, mean_x, mean_y, k_mean_y, mean_r, flat, done);
    sty = done.sty;
    sxy = done.sxy;
    squares = done.squares;
  }
#endif
#if defined(__SSE2__)
  // Two bars' terms at a time, each lane as the scalar step works it out,
  // added to the sums one bar after the other.
  {
    const __m128d centre_t = _mm_set1_pd(mean_t), centre_y = _mm_set1_pd(mean_y), centre_x = _mm_set1_pd(mean_x);
    const __m128d centre_k = _mm_set1_pd(k_mean_y), centre_r = _mm_set1_pd(mean_r), two = _mm_set1_pd(2.0);
    // The bar numbers of the two lanes, exact as doubles.
    __m128d bar = _mm_set_pd(static_cast<double>(i + 1), static_cast<double>(i));
    for (; i + 1 < all; i += 2) {
      const __m128d logs = _mm_loadu_pd(y + i);
      const __m128d a = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(t + i), centre_t),
                                   _mm_sub_pd(kLogged ? logs : _mm_setzero_pd(), centre_y));
      const __m128d b = _mm_mul_pd(_mm_sub_pd(bar, centre_x), _mm_sub_pd(logs, centre_k));
      const __m128d returns =
          r != nullptr ? _mm_loadu_pd(r + i)
                       : _mm_mul_pd(_mm_sub_pd(_mm_div_pd(_mm_loadu_pd(equity_series + i + 1), _mm_loadu_pd(equity_series + i)),
                                               _mm_set1_pd(1.0)),
                                    _mm_set1_pd(100.0));
      const __m128d d = _mm_sub_pd(returns, centre_r);
      const __m128d c = _mm_mul_pd(d, d);
      sty += _mm_cvtsd_f64(a);
      sxy += _mm_cvtsd_f64(b);
      squares += _mm_cvtsd_f64(c);
      sty += _mm_cvtsd_f64(_mm_unpackhi_pd(a, a));
      sxy += _mm_cvtsd_f64(_mm_unpackhi_pd(b, b));
      squares += _mm_cvtsd_f64(_mm_unpackhi_pd(c, c));
      bar = _mm_add_pd(bar, two);
    }
  }
#endif
  for (; i < all; ++i) {
    sty += sty_term(i);
    sxy += sxy_term(i);
    squares += square(i);
  }
  for (; i < m; ++i) {
    sty += sty_term(i);
    sxy += sxy_term(i);
  }
  for (; i < returns_count; ++i) {
    sxy += sxy_term(i);
    squares += square(i);
  }
  for (; i < n; ++i) sxy += sxy_term(i);
  return {sty, sxy, squares};
}

// The squared residuals of the fourth walk: the regression's over its first
// `fitted` bars, the K-ratio's over its first `k_fitted` (0: not fitted).
#if defined(ZIR_STATISTICS_AVX)
// Two bars' residuals, the regression's and the K-ratio's side by side in
// each half (`logs`: each bar's log equity twice; `times`: each bar's time
// and bar number), added to the two sums in the low half of `total` one bar
// after the other (the high half adds them too, in the other order, and is
// never read).
__attribute__((target("avx2"), always_inline)) inline void residual_pair(__m256d logs, const double* times,
                                                                        __m256d intercepts, __m256d slopes,
                                                                        __m256d& total) {
  const __m256d e = _mm256_sub_pd(logs, _mm256_add_pd(intercepts, _mm256_mul_pd(slopes, _mm256_loadu_pd(times))));
  const __m256d squares = _mm256_mul_pd(e, e);
  total = _mm256_add_pd(total, squares);
  total = _mm256_add_pd(total, _mm256_permute2f128_pd(squares, squares, 0x01));
}

// The logged walk's two residual sums over bars [0, both), as
// residual_sums_avx, from `times` (each bar's time and bar number, kept
// with the axis); a flat stretch's bars (the log equity standing still from
// the bar before its first) read one log equity. Returns the bars done.
__attribute__((target("avx2"))) std::size_t residual_sums_avx2(const double* times, const double* y, std::size_t both,
                                                               double intercept, double slope, double k_intercept,
                                                               double k_slope, FlatStretches flat, double& sse,
                                                               double& k_sse) {
  const __m256d intercepts = _mm256_set_pd(k_intercept, intercept, k_intercept, intercept);
  const __m256d slopes = _mm256_set_pd(k_slope, slope, k_slope, slope);
  __m256d total = _mm256_set_pd(k_sse, sse, k_sse, sse);
  const std::size_t four_from = both >= 3 ? both - 3 : 0;
  std::size_t i = 0;
  for (std::size_t k = 0; k < flat.count; ++k) {
    const std::size_t begin = flat.runs[k].begin - 1;
    const std::size_t end = std::min(flat.runs[k].end, both);
    for (const std::size_t stop = std::min(begin, four_from); i < stop; i += 4) {
      const __m256d logs = _mm256_loadu_pd(y + i);
      residual_pair(_mm256_permute4x64_pd(logs, 0x50), times + 2 * i, intercepts, slopes, total);
      residual_pair(_mm256_permute4x64_pd(logs, 0xFA), times + 2 * i + 4, intercepts, slopes, total);
    }
    if (i < begin) break;
    const __m256d logs = _mm256_set1_pd(y[begin]);
    const double* at = times + 2 * i;
    for (const std::size_t stop = end >= 3 ? end - 3 : 0; i < stop; i += 4, at += 8) {
      residual_pair(logs, at, intercepts, slopes, total);
      residual_pair(logs, at + 4, intercepts, slopes, total);
    }
    for (const std::size_t stop = end >= 1 ? end - 1 : 0; i < stop; i += 2, at += 4) {
      residual_pair(logs, at, intercepts, slopes, total);
    }
  }
  for (; i < four_from; i += 4) {
    const __m256d logs = _mm256_loadu_pd(y + i);
    residual_pair(_mm256_permute4x64_pd(logs, 0x50), times + 2 * i, intercepts, slopes, total);
    residual_pair(_mm256_permute4x64_pd(logs, 0xFA), times + 2 * i + 4, intercepts, slopes, total);
  }
  const __m128d low = _mm256_castpd256_pd128(total);
  _mm256_zeroupper();
  sse = _mm_cvtsd_f64(low);
  k_sse = _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
  return i;
}
#endif

template <bool kLogged>
std::pair<double, double> residual_sums(const double* t, const double* y, std::size_t fitted, std::size_t k_fitted,
                                        double intercept, double slope, double k_intercept, double k_slope,
                                        FlatStretches flat = {}) {
  double sse = 0, k_sse = 0;
  const auto residual = [&](std::size_t i) { return (kLogged ? y[i] : 0.0) - (intercept + slope * t[i]); };
  const auto k_residual = [&](std::size_t i) { return y[i] - (k_intercept + k_slope * static_cast<double>(i)); };
  const std::size_t both = std::min(fitted, k_fitted);
  std::size_t i = 0;
#if defined(ZIR_STATISTICS_AVX)
  if (kLogged && flat.times != nullptr && statistics_avx2()) {
    i = residual_sums_avx2(flat.times, y, both, intercept, slope, k_intercept, k_slope, flat, sse, k_sse);
  } else if (statistics_avx()) {
    i = residual_sums_avx<kLogged>(t, y, both, intercept, slope, k_intercept, k_slope, sse, k_sse);
  }
#endif
#if defined(__SSE2__)
  {
    const __m128d a = _mm_set1_pd(intercept), b = _mm_set1_pd(slope);
    const __m128d k_a = _mm_set1_pd(k_intercept), k_b = _mm_set1_pd(k_slope), two = _mm_set1_pd(2.0);
    __m128d bar = _mm_set_pd(static_cast<double>(i + 1), static_cast<double>(i));
    for (; i + 1 < both; i += 2) {
      const __m128d logs = _mm_loadu_pd(y + i);
      const __m128d e =
          _mm_sub_pd(kLogged ? logs : _mm_setzero_pd(), _mm_add_pd(a, _mm_mul_pd(b, _mm_loadu_pd(t + i))));
      const __m128d k = _mm_sub_pd(logs, _mm_add_pd(k_a, _mm_mul_pd(k_b, bar)));
      const __m128d e2 = _mm_mul_pd(e, e);
      const __m128d k2 = _mm_mul_pd(k, k);
      sse += _mm_cvtsd_f64(e2);
      k_sse += _mm_cvtsd_f64(k2);
      sse += _mm_cvtsd_f64(_mm_unpackhi_pd(e2, e2));
      k_sse += _mm_cvtsd_f64(_mm_unpackhi_pd(k2, k2));
      bar = _mm_add_pd(bar, two);
    }
  }
#endif
  for (; i < both; ++i) {
    const double e = residual(i);
    const double k = k_residual(i);
    sse += e * e;
    k_sse += k * k;
  }
  for (; i < fitted; ++i) {
    const double e = residual(i);
    sse += e * e;
  }
  for (; i < k_fitted; ++i) {
    const double k = k_residual(i);
    k_sse += k * k;
  }
  return {sse, k_sse};
}

// What the first walk of the series figures takes: the deepest drawdown
// and its percent, the ulcer terms' sum, and the returns with their sum.
struct FirstWalk {
  double ulcer_sum = 0;
  double max_drawdown = 0;
  double max_drawdown_percent = 0;
  std::size_t return_count = 0;
  double sum_r = 0;
};

constexpr double kLargestFinite = std::numeric_limits<double>::max();

// The first walk over the `n` equity values and their worst values, the
// returns written from `returns` on; true when done. kPlain: every equity
// value is finite and positive and every worst value finite (the initial
// equity too, the caller checks it), which settles each of the general
// walk's tests of a bar one way and leaves the branches that follow the
// prices to selects; the walk stops, false, at the first bar that is not,
// for the general walk to take the series from the start.
template <bool kPlain>
bool first_walk(const double* equity_series, const double* lows, std::size_t n, double initial, double* returns,
                FirstWalk& out) {
  // Ulcer index: the bars only, not the value before the first. Both
  // walk the series side by side, each with a peak of its own.
  double drawdown_peak = initial;
  double ulcer_peak = initial;
  double ulcer_sum = 0;
  double max_drawdown = 0;
  double max_drawdown_percent = 0;
  // The walk selects rather than branches: whether a bar makes a new peak
  // or a deeper drawdown follows the prices and would be mispredicted bar
  // after bar. Each bar's percent drawdown is worked out and the deepest
  // kept, which is the deepest of those that raise it. An ulcer term of the
  // same peak and low is the one before, so a bar of a flat book (equal to
  // the bar before) takes it again; a return between equal values is 0.
  constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
  double ulcer_divided_peak = kNaN;  // NaN: no bar divided yet
  double ulcer_divided_low = kNaN;
  double ulcer_term = 0;
  std::size_t return_count = 0;
  double sum_r = 0;
  // A bar whose equity and worst value are those of the bar before (a flat
  // book, or a position whose prices stood still) changes no peak, drawdown
  // or cached ulcer term: it adds the same ulcer term again and a return of
  // 0, which leaves a sum that is never -0 as it is. Such bars are taken a
  // run at a time.
  const auto same_bits = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  for (std::size_t i = 0; i < n; ++i) {
    const double value = equity_series[i];
    const double low = lows[i];
    if (i >= 2 && same_bits(value, equity_series[i - 1]) && same_bits(low, lows[i - 1])) {
      std::size_t end = i + 1;
      while (end < n && same_bits(equity_series[end], value) && same_bits(lows[end], low)) ++end;
      if (ulcer_peak > 0 && !(ulcer_peak - low <= 0)) {
        for (std::size_t k = i; k < end; ++k) ulcer_sum += ulcer_term;
      }
      if (std::isfinite(value) && value > 0) {
        for (std::size_t k = i; k < end; ++k) returns[return_count++] = 0.0;
      }
      i = end - 1;
      continue;
    }
    if constexpr (kPlain) {
      if (!(value > 0 && value <= kLargestFinite && low >= -kLargestFinite && low <= kLargestFinite)) return false;
      // The peaks are finite and positive, the worst values finite: each
      // bar is measured, and adds to the ulcer sum when it is below the
      // peak. Its ulcer term is worked out whether it adds or not (the
      // same value again for the same peak and low) and added as 0 when it
      // does not, which leaves the sum as it is (it is never -0).
      drawdown_peak = drawdown_peak < value ? value : drawdown_peak;
      const double difference = drawdown_peak - low;
      const double drawdown = difference > 0 ? difference : 0.0;
      max_drawdown = drawdown > max_drawdown ? drawdown : max_drawdown;
      const double percent = drawdown / drawdown_peak * 100;
      max_drawdown_percent = percent > max_drawdown_percent ? percent : max_drawdown_percent;
      if (i == 0) continue;
      ulcer_peak = ulcer_peak < value ? value : ulcer_peak;
      const double below = ulcer_peak - low;
      const double ulcer_percent = below / ulcer_peak * 100;
      const double term = ulcer_percent * ulcer_percent;
      const bool adds = below > 0;
      ulcer_term = adds ? term : ulcer_term;
      ulcer_sum += adds ? term : 0.0;
      const double previous = equity_series[i - 1];
      const double r = value == previous ? 0.0 : (value / previous - 1) * 100;
      returns[return_count++] = r;
      sum_r += r;
      continue;
    }
    const bool rises = std::isfinite(value);
    // The larger, never a NaN or an infinite value.
    const double candidate = rises ? value : kMinusInfinity;
    drawdown_peak = drawdown_peak < candidate ? candidate : drawdown_peak;
    const bool measured = std::isfinite(low) && drawdown_peak > 0;
    const double difference = drawdown_peak - low;
    const double drawdown = measured && difference > 0 ? difference : 0.0;
    max_drawdown = drawdown > max_drawdown ? drawdown : max_drawdown;
    const double percent = drawdown / drawdown_peak * 100;  // a NaN never raises
    max_drawdown_percent = percent > max_drawdown_percent ? percent : max_drawdown_percent;
    if (i == 0) continue;
    ulcer_peak = ulcer_peak < candidate ? candidate : ulcer_peak;
    // At the peak the bar adds 0 (worked out, it would be 0 exactly).
    if (ulcer_peak > 0 && !(ulcer_peak - low <= 0)) {
      if (ulcer_peak != ulcer_divided_peak || low != ulcer_divided_low) {
        const double ulcer_percent = std::max(ulcer_peak - low, 0.0) / ulcer_peak * 100;
        ulcer_term = ulcer_percent * ulcer_percent;
        ulcer_divided_peak = ulcer_peak;
        ulcer_divided_low = low;
      }
      ulcer_sum += ulcer_term;
    }
    const double previous = equity_series[i - 1];
    if (std::isfinite(previous) && previous > 0 && rises) {
      const double r = value == previous ? 0.0 : (value / previous - 1) * 100;
      returns[return_count++] = r;
      sum_r += r;
    }
  }
  out = {ulcer_sum, max_drawdown, max_drawdown_percent, return_count, sum_r};
  return true;
}

// first_walk<true> when the value before the first bar is not above the
// initial equity: then both peaks are the same from the first bar on, a
// bar's ulcer percent is its drawdown percent, and the return between
// equal values ((v / v - 1) * 100) is +0 as it is. Two bars at a time, each
// lane as the scalar step works it out: a peak is the largest value so far
// (taken across the two lanes, then with the peak before), each maximum the
// largest of its lane's bars, and the ulcer terms and returns added to
// their sums one bar after the other. A pair of bars that repeat the bars
// before (a flat book) starts a run taken as first_walk takes it.
// What the one-peak walk carries from bar to bar.
struct OnePeakState {
  double peak = 0;
  double max_drawdown = 0;
  double max_drawdown_percent = 0;
  double ulcer_sum = 0;
  double sum_r = 0;
  double last_add = 0;  // what the last bar measured added to the ulcer sum
};

#if defined(ZIR_STATISTICS_AVX)

// The one-peak walk from bar i >= 2 four bars at a time while four remain,
// with the runs of repeating bars as the two-bar walk takes them. Each
// lane's arithmetic is the scalar step's; the peak of each lane is the
// largest value up to it (across the lanes in two steps, then with the
// peak before). Returns the next bar; `good` false when a bar is not usable.
// kKeep: the returns are written to `returns` (else only added up; each is
// (value / value before - 1) x 100, +0 in a run, which a later walk can
// work out again from the series).
template <bool kKeep>
__attribute__((target("avx2"))) std::size_t one_peak_quads_avx2(const double* equity_series, const double* lows,
                                                                std::size_t n, double* returns, std::size_t i,
                                                                OnePeakState& state, bool& good,
                                                                std::vector<BarRun>& repeats) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), hundred = _mm256_set1_pd(100.0);
  const __m256d largest = _mm256_set1_pd(kLargestFinite), sign = _mm256_set1_pd(-0.0);
  __m256d usable = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
  __m256d deepest = _mm256_set1_pd(state.max_drawdown);
  __m256d deepest_percent = _mm256_set1_pd(state.max_drawdown_percent);
  __m256d peaks = _mm256_set1_pd(state.peak);
  double ulcer_sum = state.ulcer_sum, sum_r = state.sum_r, last_add = state.last_add;
  const auto same_as_before = [&](std::size_t at, __m128i value_bits, __m128i low_bits) {
    const __m128i same =
        _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(equity_series + at)), value_bits),
                      _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lows + at)), low_bits));
    return _mm_movemask_epi8(same) == 0xFFFF;
  };
  while (i + 3 < n) {
    // The value alone first: a run starts where it repeats.
    if (std::bit_cast<std::uint64_t>(equity_series[i]) == std::bit_cast<std::uint64_t>(equity_series[i - 1]) &&
        same_as_before(i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(equity_series + i - 1)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(lows + i - 1)))) {
      const __m128i value_bits = _mm_set1_epi64x(std::bit_cast<std::int64_t>(equity_series[i]));
      const __m128i low_bits = _mm_set1_epi64x(std::bit_cast<std::int64_t>(lows[i]));
      const __m256i value_quad = _mm256_set1_epi64x(std::bit_cast<std::int64_t>(equity_series[i]));
      const __m256i low_quad = _mm256_set1_epi64x(std::bit_cast<std::int64_t>(lows[i]));
      const std::size_t begin = i;
      if constexpr (kKeep) _mm_storeu_pd(returns + i - 1, _mm_setzero_pd());
      ulcer_sum += last_add;
      ulcer_sum += last_add;
      i += 2;
      // Four bars at a time while four repeat, then two.
      while (i + 3 < n) {
        const __m256i same = _mm256_and_si256(
            _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(equity_series + i)), value_quad),
            _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lows + i)), low_quad));
        if (_mm256_movemask_pd(_mm256_castsi256_pd(same)) != 0xF) break;
        if constexpr (kKeep) _mm256_storeu_pd(returns + i - 1, _mm256_setzero_pd());
        ulcer_sum += last_add;
        ulcer_sum += last_add;
        ulcer_sum += last_add;
        ulcer_sum += last_add;
        i += 4;
      }
      while (i + 1 < n && same_as_before(i, value_bits, low_bits)) {
        if constexpr (kKeep) _mm_storeu_pd(returns + i - 1, _mm_setzero_pd());
        ulcer_sum += last_add;
        ulcer_sum += last_add;
        i += 2;
      }
      repeats.push_back({begin, i});
      continue;
    }
    // Eight bars, four at a time, between looks for a run: a run starting
    // within them is found at the next look (its first bars taken as any
    // bar, which gives the same figures).
    for (int half = 0; half < 2 && i + 3 < n; ++half) {
      const __m256d value = _mm256_loadu_pd(equity_series + i);
      const __m256d previous = _mm256_loadu_pd(equity_series + i - 1);
      const __m256d low = _mm256_loadu_pd(lows + i);
      usable = _mm256_and_pd(usable, _mm256_and_pd(_mm256_cmp_pd(value, zero, _CMP_GT_OQ),
                                                   _mm256_cmp_pd(value, largest, _CMP_LE_OQ)));
      // A worst value within [-largest, largest]: its magnitude is at most the largest.
      usable = _mm256_and_pd(usable, _mm256_cmp_pd(_mm256_andnot_pd(sign, low), largest, _CMP_LE_OQ));
      const __m256d rising = _mm256_max_pd(value, _mm256_permute4x64_pd(value, _MM_SHUFFLE(2, 1, 0, 0)));
      const __m256d highest = _mm256_max_pd(rising, _mm256_permute4x64_pd(rising, _MM_SHUFFLE(1, 0, 1, 0)));
      peaks = _mm256_max_pd(highest, peaks);
      // The drawdown is the difference when above 0, else 0; the deepest
      // and its percent are at least +0, and a maximum keeps the one it has
      // unless the candidate is above it, so a difference (and its percent)
      // not above 0 leaves them as 0 would. Its ulcer term is not added.
      const __m256d difference = _mm256_sub_pd(peaks, low);
      deepest = _mm256_max_pd(difference, deepest);
      const __m256d percent = _mm256_mul_pd(_mm256_div_pd(difference, peaks), hundred);
      deepest_percent = _mm256_max_pd(percent, deepest_percent);
      const __m256d adds =
          _mm256_and_pd(_mm256_cmp_pd(difference, zero, _CMP_GT_OQ), _mm256_mul_pd(percent, percent));
      const __m256d r = _mm256_mul_pd(_mm256_sub_pd(_mm256_div_pd(value, previous), one), hundred);
      if constexpr (kKeep) _mm256_storeu_pd(returns + i - 1, r);
      alignas(32) double added[4];
      alignas(32) double r_lanes[4];
      _mm256_store_pd(added, adds);
      _mm256_store_pd(r_lanes, r);
      for (std::size_t k = 0; k < 4; ++k) {
        ulcer_sum += added[k];
        sum_r += r_lanes[k];
      }
      last_add = added[3];
      peaks = _mm256_permute4x64_pd(peaks, _MM_SHUFFLE(3, 3, 3, 3));
      i += 4;
    }
  }
  good = _mm256_movemask_pd(usable) == 0xF;
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, deepest);
  for (const double lane : lanes) state.max_drawdown = lane > state.max_drawdown ? lane : state.max_drawdown;
  _mm256_store_pd(lanes, deepest_percent);
  for (const double lane : lanes) {
    state.max_drawdown_percent = lane > state.max_drawdown_percent ? lane : state.max_drawdown_percent;
  }
  state.peak = _mm256_cvtsd_f64(peaks);
  state.ulcer_sum = ulcer_sum;
  state.sum_r = sum_r;
  state.last_add = last_add;
  _mm256_zeroupper();
  return i;
}
#endif

// `returns` null: the returns are not written (only with the wider walks).
bool first_walk_one_peak(const double* equity_series, const double* lows, std::size_t n, double initial,
                         double* returns, FirstWalk& out, std::vector<BarRun>& repeats) {
  if (n == 0) {
    out = {};
    return true;
  }
  const auto usable_value = [](double value) { return value > 0 && value <= kLargestFinite; };
  const auto usable_low = [](double low) { return low >= -kLargestFinite && low <= kLargestFinite; };
  if (!usable_value(equity_series[0]) || !usable_low(lows[0]) || !(equity_series[0] <= initial)) return false;
  double peak = initial;
  double max_drawdown = 0;
  double max_drawdown_percent = 0;
  {
    const double difference = peak - lows[0];
    const double drawdown = difference > 0 ? difference : 0.0;
    max_drawdown = drawdown > max_drawdown ? drawdown : max_drawdown;
    const double percent = drawdown / peak * 100;
    max_drawdown_percent = percent > max_drawdown_percent ? percent : max_drawdown_percent;
  }
  double ulcer_sum = 0;
  double sum_r = 0;
  double last_add = 0;  // what the last bar measured added to the ulcer sum
  // One bar i >= 1, as first_walk<true> works it out.
  const auto step = [&](std::size_t i) __attribute__((always_inline)) {
    const double value = equity_series[i];
    const double low = lows[i];
    peak = peak < value ? value : peak;
    const double difference = peak - low;
    const double drawdown = difference > 0 ? difference : 0.0;
    max_drawdown = drawdown > max_drawdown ? drawdown : max_drawdown;
    const double percent = drawdown / peak * 100;
    max_drawdown_percent = percent > max_drawdown_percent ? percent : max_drawdown_percent;
    last_add = difference > 0 ? percent * percent : 0.0;
    ulcer_sum += last_add;
    const double r = (value / equity_series[i - 1] - 1) * 100;
    if (returns != nullptr) returns[i - 1] = r;
    sum_r += r;
  };
  std::size_t i = 1;
  if (i < n) {
    if (!usable_value(equity_series[i]) || !usable_low(lows[i])) return false;
    step(i++);
  }
#if defined(ZIR_STATISTICS_AVX)
  if (statistics_avx2()) {
    OnePeakState state{peak, max_drawdown, max_drawdown_percent, ulcer_sum, sum_r, last_add};
    bool good = true;
    i = returns != nullptr ? one_peak_quads_avx2<true>(equity_series, lows, n, returns, i, state, good, repeats)
                           : one_peak_quads_avx2<false>(equity_series, lows, n, returns, i, state, good, repeats);
    if (!good) return false;
    peak = state.peak;
    max_drawdown = state.max_drawdown;
    max_drawdown_percent = state.max_drawdown_percent;
    ulcer_sum = state.ulcer_sum;
    sum_r = state.sum_r;
    last_add = state.last_add;
  }
#endif
#if defined(__SSE2__)
  {
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), hundred = _mm_set1_pd(100.0);
    const __m128d largest = _mm_set1_pd(kLargestFinite), lowest = _mm_set1_pd(-kLargestFinite);
    __m128d good = _mm_castsi128_pd(_mm_set1_epi32(-1));
    __m128d deepest = _mm_set1_pd(max_drawdown);
    __m128d deepest_percent = _mm_set1_pd(max_drawdown_percent);
    __m128d peaks = _mm_set1_pd(peak);
    while (i + 1 < n) {
      const __m128d value = _mm_loadu_pd(equity_series + i);
      const __m128d previous = _mm_loadu_pd(equity_series + i - 1);
      const __m128d low = _mm_loadu_pd(lows + i);
      const __m128d low_before = _mm_loadu_pd(lows + i - 1);
      const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(_mm_castpd_si128(value), _mm_castpd_si128(previous)),
                                         _mm_cmpeq_epi32(_mm_castpd_si128(low), _mm_castpd_si128(low_before)));
      if (_mm_movemask_epi8(same) == 0xFFFF) {
        // Bars i and i + 1 repeat the bar before: a run of such bars adds
        // the last bar's ulcer term again and returns of 0 (which leave a
        // sum that is never -0 as it is).
        // The run is taken two bars at a time while both repeat it.
        const __m128i value_bits = _mm_castpd_si128(_mm_unpackhi_pd(value, value));
        const __m128i low_bits = _mm_castpd_si128(_mm_unpackhi_pd(low, low));
        const std::size_t begin = i;
        if (returns != nullptr) _mm_storeu_pd(returns + i - 1, zero);
        ulcer_sum += last_add;
        ulcer_sum += last_add;
        i += 2;
        while (i + 1 < n) {
          const __m128i more =
              _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(equity_series + i)), value_bits),
                            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lows + i)), low_bits));
          if (_mm_movemask_epi8(more) != 0xFFFF) break;
          if (returns != nullptr) _mm_storeu_pd(returns + i - 1, zero);
          ulcer_sum += last_add;
          ulcer_sum += last_add;
          i += 2;
        }
        repeats.push_back({begin, i});
        continue;
      }
      good = _mm_and_pd(good, _mm_and_pd(_mm_cmpgt_pd(value, zero), _mm_cmple_pd(value, largest)));
      good = _mm_and_pd(good, _mm_and_pd(_mm_cmpge_pd(low, lowest), _mm_cmple_pd(low, largest)));
      // The peak at each bar: the larger of the two bars' values in the
      // second lane, then the peak before in both.
      peaks = _mm_max_pd(_mm_max_pd(value, _mm_unpacklo_pd(value, value)), peaks);
      const __m128d difference = _mm_sub_pd(peaks, low);
      const __m128d drawdown = _mm_max_pd(difference, zero);  // difference > 0 ? difference : 0
      deepest = _mm_max_pd(drawdown, deepest);
      const __m128d percent = _mm_mul_pd(_mm_div_pd(drawdown, peaks), hundred);
      deepest_percent = _mm_max_pd(percent, deepest_percent);
      const __m128d adds = _mm_and_pd(_mm_cmpgt_pd(difference, zero), _mm_mul_pd(percent, percent));
      const __m128d r = _mm_mul_pd(_mm_sub_pd(_mm_div_pd(value, previous), one), hundred);
      if (returns != nullptr) _mm_storeu_pd(returns + i - 1, r);
      ulcer_sum += _mm_cvtsd_f64(adds);
      sum_r += _mm_cvtsd_f64(r);
      last_add = _mm_cvtsd_f64(_mm_unpackhi_pd(adds, adds));
      ulcer_sum += last_add;
      sum_r += _mm_cvtsd_f64(_mm_unpackhi_pd(r, r));
      peaks = _mm_unpackhi_pd(peaks, peaks);
      i += 2;
    }
    if (_mm_movemask_pd(good) != 3) return false;
    peak = _mm_cvtsd_f64(peaks);
    for (const double lane : {_mm_cvtsd_f64(deepest), _mm_cvtsd_f64(_mm_unpackhi_pd(deepest, deepest))}) {
      max_drawdown = lane > max_drawdown ? lane : max_drawdown;
    }
    for (const double lane :
         {_mm_cvtsd_f64(deepest_percent), _mm_cvtsd_f64(_mm_unpackhi_pd(deepest_percent, deepest_percent))}) {
      max_drawdown_percent = lane > max_drawdown_percent ? lane : max_drawdown_percent;
    }
  }
#endif
  for (; i < n; ++i) {
    if (!usable_value(equity_series[i]) || !usable_low(lows[i])) return false;
    step(i);
  }
  out = {ulcer_sum, max_drawdown, max_drawdown_percent, n - 1, sum_r};
  return true;
}

// The figures the last walks' sums give: the regression's (its slope, when
// fitted), the K-ratio's (its slope, when fitted) and the returns'.
void fit_figures(SeriesFigures& out, double count, std::optional<double> slope, double sse,
                 std::optional<double> k_slope, double k_sse, double sxx, bool curve, double squares,
                 std::size_t return_count, double mean_r) {
  if (slope) {
    const double s2 = sse / (count - 2);
    out.standard_error = std::sqrt(s2);
    out.rrr = s2 > 0 ? *slope / out.standard_error : 0.0;
  }
  if (k_slope) {
    const double error = k_sse / (count - 2) / sxx;
    out.k_ratio = error > 0 ? *k_slope / std::sqrt(error) : 0.0;
  }

  // The annualised mean return and volatility.
  if (curve) {
    const double deviation = std::sqrt(squares / static_cast<double>(return_count - 1));
    if (std::isfinite(deviation) && !(std::fabs(deviation) < 1e-9)) {
      const double volatility = deviation * std::sqrt(kTradingDays);
      if (!std::isinf(volatility) && !(volatility < 1e-9)) out.curve = std::make_pair(mean_r * kTradingDays, volatility);
    }
  }
}

// The figures in four walks of the series: the first takes the drawdown
// and ulcer figures and the returns with their sum, the second the log
// equity and its sum, the third the centred products of the regression, the
// K-ratio and the returns, the fourth the residuals of both fits. Each sum
// adds the same terms in the same order as the separate formulas
// (log_equity, k_ratio_of and equity_curve_annualized_return_stats), so the
// figures are theirs exactly.
SeriesFigures series_figures(const Backtester& bt, const std::vector<UtcDateTime>& axis,
                             const std::shared_ptr<const std::vector<UtcDateTime>>& owner = nullptr) {
  const SeriesValues& equity_series = bt.series.equity_array;
  const double initial = bt.account.initial_equity;
  const std::size_t n = equity_series.size();
  SeriesFigures out;
  SeriesScratch& scratch = series_scratch();

  // System drawdown: from the value before the first bar, against a peak
  // that starts at the initial equity, measured at the worst intrabar values.
  const SeriesValues& lows = bt.series.equity_worst_array.size() == n ? bt.series.equity_worst_array : equity_series;
  // The returns in percent between finite values, from a
  // positive one.
  scratch.returns.resize(n);
  double* const returns = scratch.returns.data();
  FirstWalk walk;
  scratch.repeats.clear();
  const bool plain_initial = initial > 0 && initial <= kLargestFinite;
  const bool one_peak = plain_initial && n > 0 && equity_series[0] <= initial;
  // A plain one-peak walk's returns are each (value / value before - 1) x
  // 100: with the wider walks, the centred walk works them out again from
  // the series, which it reads anyway from the nearest caches, rather than
  // read a list of them (whose lines the first walk would have to fetch to
  // write them, the run's lists together being more than the core's cache
  // keeps).
  bool returns_worked_out = false;
#if defined(ZIR_STATISTICS_AVX)
  returns_worked_out = one_peak && statistics_avx2();
#endif
  const bool plain =
      plain_initial && (one_peak ? first_walk_one_peak(equity_series.data(), lows.data(), n, initial,
                                                       returns_worked_out ? nullptr : returns, walk, scratch.repeats)
                                 : first_walk<true>(equity_series.data(), lows.data(), n, initial, returns, walk));
  if (!plain) returns_worked_out = false;
  // Only a plain walk's runs are repeats of finite values (and then their
  // logs are the log of the bar before).
  if (!plain) scratch.repeats.clear();
  // A plain walk has looked at every value.
  out.equity_usable = plain;
  if (!plain) {
    walk = {};
    first_walk<false>(equity_series.data(), lows.data(), n, initial, returns, walk);
  }
  const double ulcer_sum = walk.ulcer_sum;
  const double max_drawdown = walk.max_drawdown;
  const double max_drawdown_percent = walk.max_drawdown_percent;
  const std::size_t return_count = walk.return_count;
  const double sum_r = walk.sum_r;
  if (n >= 2) {
    out.ulcer_mean = ulcer_sum / static_cast<double>(n - 1);
    out.ulcer_index = std::sqrt(out.ulcer_mean);
  }
  out.max_system_drawdown = max_drawdown;
  out.max_system_drawdown_percent = max_drawdown_percent;
  if (n < 3) {
    give_back_room(scratch);
    return out;
  }
  // The log equity against the initial equity, read by the regression and
  // the K-ratio, in a walk of its own (the calls to log would make the one
  // above keep its sums in memory). The equity stands still while the book
  // is flat: a value equal to the one before has that one's log, kept at
  // hand (read back from the list, each bar of a flat stretch would wait
  // for the store of the bar before).
  scratch.logs.resize(n);
  double* const y = scratch.logs.data();
  // The runs of repeats the first walk found take the log before without
  // comparing.
  double sum_y = 0;
  double log_before = 0;
  const std::vector<BarRun>& repeats = scratch.repeats;
  std::size_t next_run = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t stop = next_run < repeats.size() ? repeats[next_run].begin : n;
    for (; i < stop; ++i) {
      const double value = equity_series[i];
      if (!(i > 0 && value == equity_series[i - 1])) log_before = std::log(value / initial);
      y[i] = log_before;
      sum_y += log_before;
    }
    if (next_run == repeats.size()) break;
    const std::size_t end = repeats[next_run++].end;
    for (; i + 3 < end; i += 4) {
      y[i] = log_before;
      y[i + 1] = log_before;
      y[i + 2] = log_before;
      y[i + 3] = log_before;
      sum_y += log_before;
      sum_y += log_before;
      sum_y += log_before;
      sum_y += log_before;
    }
    for (; i + 1 < end; i += 2) {
      y[i] = log_before;
      y[i + 1] = log_before;
      sum_y += log_before;
      sum_y += log_before;
    }
    for (; i < end; ++i) {
      y[i] = log_before;
      sum_y += log_before;
    }
  }
  const bool curve = return_count >= 2;

  // The regression of the log equity (0 without a positive initial
  // equity) on time in years; the K-ratio of the log equity on bar numbers.
  const bool regress = !axis.empty();
  const double count = static_cast<double>(n);
  const AxisSums axis_sums = axis_sums_of(scratch, axis, n, owner);
  const double* const t = axis_sums.t;
  const double mean_t = axis_sums.mean_t, stt = axis_sums.stt;
  const std::size_t m = axis_sums.m;
  const double mean_y = regress && initial > 0 ? sum_y / count : 0.0;
  const double mean_x = axis_sums.mean_x;
  const double sxx = axis_sums.sxx;
  const double k_mean_y = sum_y / count;
  const double mean_r = curve ? sum_r / static_cast<double>(return_count) : 0.0;
  // The wide walks read each bar's time and bar number side by side, kept
  // with the axis. Flat stretches (only a plain walk's, whose returns there
  // are +0 and whose log equity there is the bar's before) take one log
  // equity and one return for all their bars.
  FlatStretches flat;
  if (regress) {
    const std::size_t bars = m;  // the fewer of the years and the bars
    if (!scratch.bar_times_made || scratch.bar_times.size() != 2 * bars) {
      scratch.bar_times.resize(2 * bars);
      for (std::size_t i = 0; i < bars; ++i) {
        scratch.bar_times[2 * i] = scratch.years[i];
        scratch.bar_times[2 * i + 1] = static_cast<double>(i);
      }
      scratch.bar_times_made = true;
    }
    flat.times = scratch.bar_times.data();
    if (initial > 0) {
      flat.runs = repeats.data();
      flat.count = repeats.size();
    }
  }
  const CentredSums sums =
      initial > 0 ? centred_sums<true>(t, y, returns_worked_out ? nullptr : returns, equity_series.data(), m, return_count, n,
                                       mean_t, mean_y, mean_x, k_mean_y, mean_r, flat)
                  : centred_sums<false>(t, y, returns, equity_series.data(), m, return_count, n, mean_t, mean_y, mean_x,
                                        k_mean_y, mean_r, flat);
  const double sty = sums.sty, sxy = sums.sxy, squares = sums.squares;

  const bool regression_fit = regress && stt > 0;
  const bool k_fit = sxx > 0;
  double slope = 0, intercept = 0, k_slope = 0, k_intercept = 0;
  if (regression_fit) {
    slope = sty / stt;
    intercept = mean_y - slope * mean_t;
  }
  if (k_fit) {
    k_slope = sxy / sxx;
    k_intercept = k_mean_y - mean_x * k_slope;
  }
  double sse = 0, k_sse = 0;
  {
    const std::size_t fitted = regression_fit ? m : 0;
    const auto [regression_sse, k_ratio_sse] =
        initial > 0 ? residual_sums<true>(t, y, fitted, k_fit ? n : 0, intercept, slope, k_intercept, k_slope, flat)
                    : residual_sums<false>(t, y, fitted, k_fit ? n : 0, intercept, slope, k_intercept, k_slope);
    sse = regression_sse;
    k_sse = k_ratio_sse;
  }
  fit_figures(out, count, regression_fit ? std::optional<double>(slope) : std::nullopt, sse,
              k_fit ? std::optional<double>(k_slope) : std::nullopt, k_sse, sxx, curve, squares, return_count, mean_r);
  give_back_room(scratch);
  return out;
}

// --- Several runs' series side by side ---------------------------------------------
//
// Each of the walks above adds its terms into its sums one bar after the
// other, an order that fixes every bit of the figures, so that a walk takes
// at least as long as its chain of dependent additions. The runs of an
// optimisation have series of the same bars: four of them walked together,
// one run a vector lane, add four runs' terms with each addition, each
// lane's terms in bar order as the walks above add them. The walks take
// the common case alone: a plain series (every value finite and above 0,
// every worst value finite), one peak (the first value not above a finite
// initial equity above 0), at least four values.
#if defined(ZIR_STATISTICS_AVX)

constexpr std::size_t kLanes = 4;

// A run's series for the side-by-side walks.
struct LaneSeries {
  const double* equity = nullptr;
  const double* lows = nullptr;  // the worst values
  double initial = 0;
};

// The lanes' returns, bar after bar: a bar's four values side by side; and
// each run's log equity in a row of its own, as the log walk works it out.
// The walks read four bars' logs straight from the four rows (four loads
// and a transpose): laying them out side by side as well cost more in
// stores and room (about a fifth of a group's working set) than the
// transposes do.
struct LaneScratch {
  std::vector<double> returns, log_rows;
};

LaneScratch& lane_scratch() {
  thread_local LaneScratch scratch;
  return scratch;
}

// A four of quotients with a lane whose log is left to std::log: its first
// bar and its exact lanes.
struct LeftLogs {
  double quotients[4];
  std::size_t first;
  int exact;
};
// What the log walk keeps between runs: the moving fours and the fours left.
struct LogScratch {
  std::vector<std::size_t> moving;
  std::vector<LeftLogs> left;
};

LogScratch& log_scratch() {
  thread_local LogScratch scratch;
  return scratch;
}

// A run's log equity against its initial equity over its `n` values, as the
// log walk takes it, into out[0, n). A value equal to the one before has
// that one's log (equal quotients, equal logs): a four of bars that all
// stand (a flat book) takes the last log without a division, and any other
// four (a held position moves every bar) has its quotients divided and
// their logs taken at once, straight from the series. The few logs taken
// again for bars that stood beside bars that moved cost less than gathering
// the bars that moved and putting their logs back in order.
//
// A four's logs are one long chain of dependent steps, so that the walk
// would hold only two or three fours in flight and wait on their chains:
// the moving fours are listed first, and each four's logs are finished
// while the next four's intervals are read and the quotients of the four
// after it divided (measured: about an eighth less time in the walk).
__attribute__((target("avx2,fma"))) void lane_logs(const LaneSeries& run, std::size_t n, double* out) {
  if (n == 0) return;
  const double* const equity = run.equity;
  LogScratch& scratch = log_scratch();
  const std::size_t blocks = (n - 1) / 4;
  out[0] = std::log(equity[0] / run.initial);
  // The moving fours by their first bar, listed without a branch, with room
  // for two more.
  scratch.moving.resize(blocks + 2);
  std::size_t* const moving = scratch.moving.data();
  std::size_t moves = 0;
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t i = 1 + 4 * block;
    // Ordered: a NaN equals nothing, so its bar takes its own log.
    const int standing =
        _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(equity + i), _mm256_loadu_pd(equity + i - 1), _CMP_EQ_OQ));
    moving[moves] = i;
    moves += standing != 0xF ? 1 : 0;
  }
  // The fours with a lane left to std::log (about one in five moving fours),
  // noted without a branch (taken at random, it would stall the walk far
  // longer than the logs take) and seen to after: the four's first bar and
  // its exact lanes, with the quotients of the lanes left.
  scratch.left.resize(moves + 1);
  LeftLogs* const left = scratch.left.data();
  std::size_t lefts = 0;
  // A standing four takes the last log before it: the fours between two
  // moving ones are filled as the second is reached.
  __m256d last = _mm256_set1_pd(out[0]);
  std::size_t filled = 1;  // the first bar not yet given its log
  if (moves > 0) {
    const __m256d initial = _mm256_set1_pd(run.initial);
    // The last four is started once more in the last steps, to no use.
    moving[moves] = moving[moves - 1];
    moving[moves + 1] = moving[moves - 1];
    __m256d quotients = _mm256_div_pd(_mm256_loadu_pd(equity + moving[0]), initial);
    __m256d next_quotients = _mm256_div_pd(_mm256_loadu_pd(equity + moving[1]), initial);
    FourLogStart started = four_log_start(quotients);
    for (std::size_t f = 0; f < moves; ++f) {
      const std::size_t i = moving[f];
      const __m256d after_quotients = _mm256_div_pd(_mm256_loadu_pd(equity + moving[f + 2]), initial);
      const FourLogStart next = four_log_start(next_quotients);
      for (; filled < i; filled += 4) _mm256_storeu_pd(out + filled, last);
      int exact = 0;
      const __m256d logs = four_logs_from(started, exact);
      _mm256_storeu_pd(out + i, logs);
      last = _mm256_permute4x64_pd(logs, 0xFF);
      filled = i + 4;
      _mm256_storeu_pd(left[lefts].quotients, quotients);
      left[lefts].first = i;
      left[lefts].exact = exact;
      lefts += exact != 0xF ? 1 : 0;
      quotients = next_quotients;
      next_quotients = after_quotients;
      started = next;
    }
  }
  for (const std::size_t end = 1 + 4 * blocks; filled < end; filled += 4) _mm256_storeu_pd(out + filled, last);
  // A log left to std::log was carried, as it stood, to the bars after it
  // that stand: they take the library's value too.
  for (std::size_t f = 0; f < lefts; ++f) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      if ((left[f].exact >> lane & 1) != 0) continue;
      std::size_t bar = left[f].first + lane;
      const double log = std::log(left[f].quotients[lane]);
      out[bar] = log;
      while (++bar < n && equity[bar] == equity[bar - 1]) out[bar] = log;
    }
  }
  for (std::size_t i = 1 + 4 * blocks; i < n; ++i) {
    out[i] = equity[i] == equity[i - 1] ? out[i - 1] : std::log(equity[i] / run.initial);
  }
  constexpr std::size_t kKeptFours = std::size_t{1} << 16;
  if (scratch.left.capacity() > kKeptFours) scratch.left = {};
  if (scratch.moving.capacity() > kKeptFours) scratch.moving = {};
  _mm256_zeroupper();
}

// Bars [i, i + 4) of four rows, each bar's four values a vector.
__attribute__((target("avx2"), always_inline)) inline void lanes_of_four_bars(const double* const* rows, std::size_t i,
                                                                             __m256d (&bars)[kLanes]) {
  const __m256d r0 = _mm256_loadu_pd(rows[0] + i), r1 = _mm256_loadu_pd(rows[1] + i);
  const __m256d r2 = _mm256_loadu_pd(rows[2] + i), r3 = _mm256_loadu_pd(rows[3] + i);
  const __m256d low01 = _mm256_unpacklo_pd(r0, r1), high01 = _mm256_unpackhi_pd(r0, r1);
  const __m256d low23 = _mm256_unpacklo_pd(r2, r3), high23 = _mm256_unpackhi_pd(r2, r3);
  bars[0] = _mm256_permute2f128_pd(low01, low23, 0x20);
  bars[1] = _mm256_permute2f128_pd(high01, high23, 0x20);
  bars[2] = _mm256_permute2f128_pd(low01, low23, 0x31);
  bars[3] = _mm256_permute2f128_pd(high01, high23, 0x31);
}

// Bar i's four values of four rows.
__attribute__((target("avx2"), always_inline)) inline __m256d lanes_of_bar(const double* const* rows, std::size_t i) {
  return _mm256_set_pd(rows[3][i], rows[2][i], rows[1][i], rows[0][i]);
}

struct LaneFirstWalk {
  alignas(32) double deepest[kLanes];
  alignas(32) double deepest_percent[kLanes];
  alignas(32) double ulcer_sum[kLanes];
  alignas(32) double sum_r[kLanes];
  alignas(32) double sum_y[kLanes];
};

// What the first walk carries from bar to bar, a lane a run.
struct LaneWalkState {
  __m256d peaks, deepest, deepest_percent, ulcer_sum, sum_r, sum_y, previous, good;
  // The last bar's worst values and ulcer term (its percent squared, or 0
  // without a drawdown).
  __m256d previous_low, ulcer_term;
};

// Bar i >= 1 of the first walk: the peak, the drawdown, its percent and
// ulcer term and the return, each as the one-peak walk works it out (a
// difference not above 0 leaves the deepest and its percent as a drawdown
// of 0 would, and adds no ulcer term), and the log equity's sum.
__attribute__((target("avx2"), always_inline)) inline void lane_walk_bar(__m256d value, __m256d low, __m256d log,
                                                                         double* returns, LaneWalkState& state) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), hundred = _mm256_set1_pd(100.0);
  const __m256d largest = _mm256_set1_pd(kLargestFinite), sign = _mm256_set1_pd(-0.0);
  state.good = _mm256_and_pd(state.good, _mm256_and_pd(_mm256_cmp_pd(value, zero, _CMP_GT_OQ),
                                                       _mm256_cmp_pd(value, largest, _CMP_LE_OQ)));
  state.good = _mm256_and_pd(state.good, _mm256_cmp_pd(_mm256_andnot_pd(sign, low), largest, _CMP_LE_OQ));
  state.peaks = _mm256_max_pd(value, state.peaks);
  const __m256d difference = _mm256_sub_pd(state.peaks, low);
  state.deepest = _mm256_max_pd(difference, state.deepest);
  const __m256d percent = _mm256_mul_pd(_mm256_div_pd(difference, state.peaks), hundred);
  state.deepest_percent = _mm256_max_pd(percent, state.deepest_percent);
  state.ulcer_term = _mm256_and_pd(_mm256_cmp_pd(difference, zero, _CMP_GT_OQ), _mm256_mul_pd(percent, percent));
  state.ulcer_sum = _mm256_add_pd(state.ulcer_sum, state.ulcer_term);
  const __m256d r = _mm256_mul_pd(_mm256_sub_pd(_mm256_div_pd(value, state.previous), one), hundred);
  _mm256_storeu_pd(returns, r);
  state.sum_r = _mm256_add_pd(state.sum_r, r);
  state.sum_y = _mm256_add_pd(state.sum_y, log);
  state.previous = value;
  state.previous_low = low;
}

// Four bars on which no lane's value or worst value moved from the bar
// before: lane_walk_bar's results without its divisions. The peak, the
// drawdown and its percent stand as they were, so the deepest ones do too
// and the ulcer term repeats; a value over an equal one is a return of
// exactly 0, which leaves the sum of returns as it is (never -0, which only
// -0 + -0 gives); the usable flags test the same values again. Only the
// log equity moves the sums.
__attribute__((target("avx2"), always_inline)) inline void lane_walk_standing_bars(const __m256d (&logs)[kLanes],
                                                                                   double* returns,
                                                                                   LaneWalkState& state) {
  const __m256d zero = _mm256_setzero_pd();
  for (std::size_t k = 0; k < kLanes; ++k) {
    state.ulcer_sum = _mm256_add_pd(state.ulcer_sum, state.ulcer_term);
    _mm256_storeu_pd(returns + kLanes * k, zero);
    state.sum_y = _mm256_add_pd(state.sum_y, logs[k]);
  }
}

// Whether no lane's value or worst value moved over the four bars from the
// one the state last took.
__attribute__((target("avx2"), always_inline)) inline bool lanes_stand(const __m256d (&values)[kLanes],
                                                                      const __m256d (&lows)[kLanes],
                                                                      const LaneWalkState& state) {
  __m256d same = _mm256_and_pd(_mm256_cmp_pd(values[0], state.previous, _CMP_EQ_OQ),
                               _mm256_cmp_pd(lows[0], state.previous_low, _CMP_EQ_OQ));
  for (std::size_t k = 1; k < kLanes; ++k) {
    same = _mm256_and_pd(same, _mm256_and_pd(_mm256_cmp_pd(values[k], values[k - 1], _CMP_EQ_OQ),
                                             _mm256_cmp_pd(lows[k], lows[k - 1], _CMP_EQ_OQ)));
  }
  return _mm256_movemask_pd(same) == 0xF;
}

// The first walk of first_walk_one_peak and the log walk's sum, in lanes,
// over the four runs' `n` >= 4 values and worst values (`values`, `lows`)
// and log equity (`log_rows`); at bar 0 the drawdown from the initial
// equity. The returns are written interleaved (`returns`) for the later
// walks; `usable` tells each lane's series is plain (every value finite and
// above 0, every worst value finite).
__attribute__((target("avx2"))) void lane_first_walk(const double* const* values, const double* const* lows,
                                                     const double* const* log_rows, std::size_t n,
                                                     const double* initial, double* returns, LaneFirstWalk& out,
                                                     std::array<bool, kLanes>& usable) {
  const __m256d zero = _mm256_setzero_pd(), hundred = _mm256_set1_pd(100.0);
  const __m256d largest = _mm256_set1_pd(kLargestFinite), sign = _mm256_set1_pd(-0.0);
  __m256d value_bars[kLanes], low_bars[kLanes], log_bars[kLanes];
  lanes_of_four_bars(values, 0, value_bars);
  lanes_of_four_bars(lows, 0, low_bars);
  lanes_of_four_bars(log_rows, 0, log_bars);
  LaneWalkState state;
  state.peaks = _mm256_loadu_pd(initial);
  const __m256d first_difference = _mm256_sub_pd(state.peaks, low_bars[0]);
  state.deepest = _mm256_max_pd(first_difference, zero);
  state.deepest_percent = _mm256_max_pd(_mm256_mul_pd(_mm256_div_pd(first_difference, state.peaks), hundred), zero);
  state.ulcer_sum = zero;
  state.sum_r = zero;
  state.sum_y = _mm256_add_pd(zero, log_bars[0]);
  state.previous = value_bars[0];
  state.previous_low = low_bars[0];
  state.ulcer_term = zero;
  state.good = _mm256_and_pd(_mm256_cmp_pd(value_bars[0], zero, _CMP_GT_OQ),
                             _mm256_cmp_pd(value_bars[0], largest, _CMP_LE_OQ));
  state.good = _mm256_and_pd(state.good, _mm256_cmp_pd(_mm256_andnot_pd(sign, low_bars[0]), largest, _CMP_LE_OQ));
  for (std::size_t k = 1; k < kLanes; ++k) {
    lane_walk_bar(value_bars[k], low_bars[k], log_bars[k], returns + kLanes * (k - 1), state);
  }
  std::size_t i = kLanes;
  for (; i + 3 < n; i += 4) {
    lanes_of_four_bars(log_rows, i, log_bars);
    lanes_of_four_bars(values, i, value_bars);
    lanes_of_four_bars(lows, i, low_bars);
    // Four runs side by side stand still together over nearly half the
    // bars (a flat book in all of them), where the divisions, which set the
    // walk's pace, are left out.
    if (lanes_stand(value_bars, low_bars, state)) {
      lane_walk_standing_bars(log_bars, returns + kLanes * (i - 1), state);
      continue;
    }
    for (std::size_t k = 0; k < kLanes; ++k) {
      lane_walk_bar(value_bars[k], low_bars[k], log_bars[k], returns + kLanes * (i + k - 1), state);
    }
  }
  for (; i < n; ++i) {
    lane_walk_bar(lanes_of_bar(values, i), lanes_of_bar(lows, i), lanes_of_bar(log_rows, i), returns + kLanes * (i - 1),
                  state);
  }
  _mm256_store_pd(out.deepest, state.deepest);
  _mm256_store_pd(out.deepest_percent, state.deepest_percent);
  _mm256_store_pd(out.ulcer_sum, state.ulcer_sum);
  _mm256_store_pd(out.sum_r, state.sum_r);
  _mm256_store_pd(out.sum_y, state.sum_y);
  const int good = _mm256_movemask_pd(state.good);
  for (std::size_t lane = 0; lane < kLanes; ++lane) usable[lane] = (good >> lane & 1) != 0;
  _mm256_zeroupper();
}

// The centred sums of centred_sums in lanes: the regression's over bars
// [0, m) (t: the times in years), the K-ratio's over [0, n), the returns'
// squares over [0, return_count); each lane's centres its own.
struct LaneCentres {
  alignas(32) double mean_y[kLanes];
  alignas(32) double k_mean_y[kLanes];
  alignas(32) double mean_r[kLanes];
};
struct LaneSums {
  alignas(32) double first[kLanes];
  alignas(32) double second[kLanes];
  alignas(32) double third[kLanes];
};

// One bar's centred terms of the lanes (their log equity `y`, their
// returns `r`) with the lanes' centres.
__attribute__((target("avx2"), always_inline)) inline __m256d lane_product(double centred, __m256d y, __m256d centre) {
  return _mm256_mul_pd(_mm256_set1_pd(centred), _mm256_sub_pd(y, centre));
}
__attribute__((target("avx2"), always_inline)) inline __m256d lane_square(__m256d r, __m256d centre) {
  const __m256d d = _mm256_sub_pd(r, centre);
  return _mm256_mul_pd(d, d);
}

// The log equity of `rows` (each run's in a row of its own) is read four
// bars at a time, each bar's four values a vector.
__attribute__((target("avx2"))) void lane_centred_sums(const double* t, const double* const* rows,
                                                       const double* returns, std::size_t m, std::size_t n,
                                                       std::size_t return_count, double mean_t, double mean_x,
                                                       const LaneCentres& centres, LaneSums& out) {
  const __m256d mean_y = _mm256_load_pd(centres.mean_y), k_mean_y = _mm256_load_pd(centres.k_mean_y);
  const __m256d mean_r = _mm256_load_pd(centres.mean_r);
  __m256d sty = _mm256_setzero_pd(), sxy = sty, squares = sty;
  const std::size_t all = std::min({m, n, return_count});
  __m256d y[kLanes];
  std::size_t i = 0;
  for (; i + 3 < all; i += 4) {
    lanes_of_four_bars(rows, i, y);
    for (std::size_t k = 0; k < kLanes; ++k) {
      sty = _mm256_add_pd(sty, lane_product(t[i + k] - mean_t, y[k], mean_y));
      sxy = _mm256_add_pd(sxy, lane_product(static_cast<double>(i + k) - mean_x, y[k], k_mean_y));
      squares = _mm256_add_pd(squares, lane_square(_mm256_loadu_pd(returns + kLanes * (i + k)), mean_r));
    }
  }
  for (; i < all; ++i) {
    const __m256d bar = lanes_of_bar(rows, i);
    sty = _mm256_add_pd(sty, lane_product(t[i] - mean_t, bar, mean_y));
    sxy = _mm256_add_pd(sxy, lane_product(static_cast<double>(i) - mean_x, bar, k_mean_y));
    squares = _mm256_add_pd(squares, lane_square(_mm256_loadu_pd(returns + kLanes * i), mean_r));
  }
  // Each sum goes on over its own bars, in bar order.
  std::size_t j = i;
  for (; j + 3 < m; j += 4) {
    lanes_of_four_bars(rows, j, y);
    for (std::size_t k = 0; k < kLanes; ++k) sty = _mm256_add_pd(sty, lane_product(t[j + k] - mean_t, y[k], mean_y));
  }
  for (; j < m; ++j) sty = _mm256_add_pd(sty, lane_product(t[j] - mean_t, lanes_of_bar(rows, j), mean_y));
  for (j = i; j + 3 < n; j += 4) {
    lanes_of_four_bars(rows, j, y);
    for (std::size_t k = 0; k < kLanes; ++k) {
      sxy = _mm256_add_pd(sxy, lane_product(static_cast<double>(j + k) - mean_x, y[k], k_mean_y));
    }
  }
  for (; j < n; ++j) {
    sxy = _mm256_add_pd(sxy, lane_product(static_cast<double>(j) - mean_x, lanes_of_bar(rows, j), k_mean_y));
  }
  for (std::size_t j = i; j < return_count; ++j) {
    squares = _mm256_add_pd(squares, lane_square(_mm256_loadu_pd(returns + kLanes * j), mean_r));
  }
  _mm256_store_pd(out.first, sty);
  _mm256_store_pd(out.second, sxy);
  _mm256_store_pd(out.third, squares);
  _mm256_zeroupper();
}

// The residual sums of residual_sums in lanes: the regression's over bars
// [0, fitted), the K-ratio's over [0, k_fitted).
struct LaneFits {
  alignas(32) double intercept[kLanes];
  alignas(32) double slope[kLanes];
  alignas(32) double k_intercept[kLanes];
  alignas(32) double k_slope[kLanes];
};

// One bar's squared residual of the lanes: their log equity `y` against
// the fits' values at `x`.
__attribute__((target("avx2"), always_inline)) inline __m256d lane_residual(__m256d y, __m256d intercept, __m256d slope,
                                                                           double x) {
  const __m256d e = _mm256_sub_pd(y, _mm256_add_pd(intercept, _mm256_mul_pd(slope, _mm256_set1_pd(x))));
  return _mm256_mul_pd(e, e);
}

__attribute__((target("avx2"))) void lane_residual_sums(const double* t, const double* const* rows, std::size_t fitted,
                                                        std::size_t k_fitted, const LaneFits& fits, LaneSums& out) {
  const __m256d a = _mm256_load_pd(fits.intercept), b = _mm256_load_pd(fits.slope);
  const __m256d k_a = _mm256_load_pd(fits.k_intercept), k_b = _mm256_load_pd(fits.k_slope);
  __m256d sse = _mm256_setzero_pd(), k_sse = sse;
  const std::size_t both = std::min(fitted, k_fitted);
  __m256d y[kLanes];
  std::size_t i = 0;
  for (; i + 3 < both; i += 4) {
    lanes_of_four_bars(rows, i, y);
    for (std::size_t k = 0; k < kLanes; ++k) {
      sse = _mm256_add_pd(sse, lane_residual(y[k], a, b, t[i + k]));
      k_sse = _mm256_add_pd(k_sse, lane_residual(y[k], k_a, k_b, static_cast<double>(i + k)));
    }
  }
  for (; i < both; ++i) {
    const __m256d bar = lanes_of_bar(rows, i);
    sse = _mm256_add_pd(sse, lane_residual(bar, a, b, t[i]));
    k_sse = _mm256_add_pd(k_sse, lane_residual(bar, k_a, k_b, static_cast<double>(i)));
  }
  std::size_t j = i;
  for (; j + 3 < fitted; j += 4) {
    lanes_of_four_bars(rows, j, y);
    for (std::size_t k = 0; k < kLanes; ++k) sse = _mm256_add_pd(sse, lane_residual(y[k], a, b, t[j + k]));
  }
  for (; j < fitted; ++j) sse = _mm256_add_pd(sse, lane_residual(lanes_of_bar(rows, j), a, b, t[j]));
  for (j = i; j + 3 < k_fitted; j += 4) {
    lanes_of_four_bars(rows, j, y);
    for (std::size_t k = 0; k < kLanes; ++k) {
      k_sse = _mm256_add_pd(k_sse, lane_residual(y[k], k_a, k_b, static_cast<double>(j + k)));
    }
  }
  for (; j < k_fitted; ++j) {
    k_sse = _mm256_add_pd(k_sse, lane_residual(lanes_of_bar(rows, j), k_a, k_b, static_cast<double>(j)));
  }
  _mm256_store_pd(out.first, sse);
  _mm256_store_pd(out.second, k_sse);
  _mm256_zeroupper();
}

// The figures of series_figures for up to four runs' series of `n` values
// each over `axis`, walked side by side; a run's figures are absent when
// its series is not one the walks take (it then takes series_figures).
std::array<std::optional<SeriesFigures>, kLanes> series_figures_side_by_side(
    std::span<const LaneSeries> runs, std::size_t n, const std::vector<UtcDateTime>& axis,
    const std::shared_ptr<const std::vector<UtcDateTime>>& owner) {
  std::array<std::optional<SeriesFigures>, kLanes> out;
  if (runs.empty() || runs.size() > kLanes || n < kLanes || !statistics_avx2() || !has_logs_of_four()) return out;
  LaneScratch& lanes = lane_scratch();
  for (std::vector<double>* list : {&lanes.returns, &lanes.log_rows}) list->resize(kLanes * n);
  // The runs the walks take: one peak, then (below) usable values. A lane
  // with no run of its own walks the first taken run's series again.
  std::array<bool, kLanes> taken{};
  std::optional<std::size_t> first_taken;
  for (std::size_t lane = 0; lane < runs.size(); ++lane) {
    const LaneSeries& run = runs[lane];
    taken[lane] = run.initial > 0 && run.initial <= kLargestFinite && run.equity[0] <= run.initial;
    if (taken[lane] && !first_taken) first_taken = lane;
  }
  if (first_taken) {
    const double* values[kLanes];
    const double* lows[kLanes];
    alignas(32) double initial[kLanes];
    // A lane without a run of its own reads the first taken run's row.
    const double* rows[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const bool own = lane < runs.size() && taken[lane];
      const std::size_t from = own ? lane : *first_taken;
      const LaneSeries& run = runs[from];
      values[lane] = run.equity;
      lows[lane] = run.lows;
      initial[lane] = run.initial;
      double* const row = lanes.log_rows.data() + from * n;
      if (own) lane_logs(run, n, row);
      rows[lane] = row;
    }
    LaneFirstWalk first;
    std::array<bool, kLanes> usable{};
    lane_first_walk(values, lows, rows, n, initial, lanes.returns.data(), first, usable);
    for (std::size_t lane = 0; lane < kLanes; ++lane) taken[lane] = taken[lane] && usable[lane];

    const std::size_t return_count = n - 1;
    const double count = static_cast<double>(n);
    const bool regress = !axis.empty();
    const AxisSums axis_sums = axis_sums_of(series_scratch(), axis, n, owner);
    const double* const t = axis_sums.t;
    const double mean_t = axis_sums.mean_t, stt = axis_sums.stt;
    const std::size_t m = axis_sums.m;
    const double mean_x = axis_sums.mean_x;
    const double sxx = axis_sums.sxx;
    LaneCentres centres;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      centres.mean_y[lane] = regress ? first.sum_y[lane] / count : 0.0;
      centres.k_mean_y[lane] = first.sum_y[lane] / count;
      centres.mean_r[lane] = first.sum_r[lane] / static_cast<double>(return_count);
    }
    LaneSums centred;
    lane_centred_sums(t, rows, lanes.returns.data(), m, n, return_count, mean_t, mean_x, centres, centred);

    const bool regression_fit = regress && stt > 0;
    const bool k_fit = sxx > 0;
    LaneFits fits{};
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      if (regression_fit) {
        fits.slope[lane] = centred.first[lane] / stt;
        fits.intercept[lane] = centres.mean_y[lane] - fits.slope[lane] * mean_t;
      }
      if (k_fit) {
        fits.k_slope[lane] = centred.second[lane] / sxx;
        fits.k_intercept[lane] = centres.k_mean_y[lane] - mean_x * fits.k_slope[lane];
      }
    }
    LaneSums residuals{};
    lane_residual_sums(t, rows, regression_fit ? m : 0, k_fit ? n : 0, fits, residuals);

    for (std::size_t lane = 0; lane < runs.size(); ++lane) {
      if (!taken[lane]) continue;
      SeriesFigures figures;
      figures.equity_usable = true;
      figures.ulcer_mean = first.ulcer_sum[lane] / static_cast<double>(n - 1);
      figures.ulcer_index = std::sqrt(figures.ulcer_mean);
      figures.max_system_drawdown = first.deepest[lane];
      figures.max_system_drawdown_percent = first.deepest_percent[lane];
      fit_figures(figures, count, regression_fit ? std::optional<double>(fits.slope[lane]) : std::nullopt,
                  residuals.first[lane], k_fit ? std::optional<double>(fits.k_slope[lane]) : std::nullopt,
                  residuals.second[lane], sxx, true, centred.third[lane], return_count, centres.mean_r[lane]);
      out[lane] = figures;
    }
  }
  constexpr std::size_t kKeptValues = kLanes << 17;
  for (std::vector<double>* list : {&lanes.returns, &lanes.log_rows}) {
    if (list->capacity() > kKeptValues) *list = {};
  }
  give_back_room(series_scratch());
  return out;
}
#endif
}  // namespace statistics_detail

// Every closed trade by exit time with its figures, shared by the tables,
// with what the tables read of the equity series and the opportunity sides
// (each absent when working it out failed: a table then meets the failure
// itself).
struct Backtester::ClosedTradeFigures {
  std::shared_ptr<const std::vector<UtcDateTime>> dates;  // of the context's bars
  bool increasing = true;                                  // the dates strictly increase
  std::vector<TradeKey> keys;
  statistics_detail::FiguresOfTrades trades;
  std::optional<statistics_detail::SeriesFigures> series;
  std::optional<std::pair<bool, bool>> sides;
  // The all-trades exposure sum, when it was taken as the trades were worked
  // out (their figures then list no parts).
  std::optional<double> exposure_sum;
};

std::shared_ptr<const Backtester::ClosedTradeFigures> Backtester::closed_trade_figures(
    const ZirContext&, std::shared_ptr<const std::vector<UtcDateTime>> axis) const {
  const std::vector<UtcDateTime>& dates = *axis;
  const bool increasing = bar_times_increase(axis);
  auto out = std::make_shared<ClosedTradeFigures>();
  out->dates = std::move(axis);
  out->increasing = increasing;
  std::exception_ptr failure;
  bool equity_usable = false;  // known before the trades' figures are worked out
  const auto trade_figures = [&] {
    try {
      // The figures do not depend on the order, so they are worked out
      // in closing order and then put in order of exit, which closing
      // order nearly always is already (the sort needs only the exit
      // times the figures carry).
      std::vector<TradeKey> keys(book.closed_trades.begin(), book.closed_trades.end());
      // A run for a row alone, whose trades were held one after the
      // other (in exit order, then, as closed), takes its exposure as
      // it goes: only the all-trades table reads it.
      const bool fold = !outputs.statistics_table && increasing && sd::held_one_after_another(book, keys);
      sd::ExposureFold exposure;
      sd::FiguresOfTrades trades =
          sd::work_out_figures(*this, dates, increasing, keys, fold ? &exposure : nullptr, fold && equity_usable);
      for (const sd::TradeFigures& figures : trades.figures) {
        if (!figures.found) std::rethrow_exception(figures.failure);
      }
      auto by_exit = [&](std::size_t a, std::size_t b) { return trades.figures[a].exit < trades.figures[b].exit; };
      std::vector<std::size_t> order(keys.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      if (fold && !std::is_sorted(order.begin(), order.end(), by_exit)) {
        // Not in exit order after all: the parts are needed.
        trades = sd::work_out_figures(*this, dates, increasing, keys);
      } else if (fold) {
        out->exposure_sum = exposure.total();
      }
      if (!std::is_sorted(order.begin(), order.end(), by_exit)) {
        std::stable_sort(order.begin(), order.end(), by_exit);
        std::vector<TradeKey> sorted_keys;
        std::vector<sd::TradeFigures> sorted_figures;
        sorted_keys.reserve(order.size());
        sorted_figures.reserve(order.size());
        for (const std::size_t i : order) {
          sorted_keys.push_back(keys[i]);
          sorted_figures.push_back(std::move(trades.figures[i]));
        }
        keys = std::move(sorted_keys);
        trades.figures = std::move(sorted_figures);
      }
      out->keys = std::move(keys);
      out->trades = std::move(trades);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  const auto series_part = [&] {
    try {
      out->series = given_series_ != nullptr ? *given_series_ : sd::series_figures(*this, dates, out->dates);
      out->sides = opportunity_sides();
    } catch (...) {
    }
  };
  if (!outputs.statistics_table) {
    // A row (a run of an optimisation, whose runs fill the workers): the
    // series first, whose walk tells the trades' figures whether every
    // equity value is usable.
    series_part();
    equity_usable = out->series && out->series->equity_usable;
    trade_figures();
  } else {
    quenlor::parallel::isolate([&] { quenlor::parallel::invoke(trade_figures, series_part); });
  }
  if (failure) std::rethrow_exception(failure);
  return out;
}

std::size_t Backtester::work_out_series_side_by_side(std::span<Backtester* const> runs,
                                                     std::span<ZirContext* const> contexts) {
#if defined(ZIR_STATISTICS_AVX)
  if (runs.size() < 2 || runs.size() > sd::kLanes || contexts.size() != runs.size()) return 0;
  // The runs over one axis with as many values as the first's, each with
  // its worst values (or its values as their own worst).
  std::shared_ptr<const std::vector<UtcDateTime>> axis;
  std::size_t n = 0;
  std::array<sd::LaneSeries, sd::kLanes> lanes;
  std::array<Backtester*, sd::kLanes> taken{};
  std::size_t count = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    Backtester& run = *runs[k];
    if (run.outputs.statistics_table) continue;
    std::shared_ptr<const std::vector<UtcDateTime>> dates;
    try {
      dates = run.context_dates(*contexts[k]);
    } catch (const InterpreterError&) {
      // Without bars the run meets the error itself when it finishes.
      continue;
    }
    const SeriesValues& equity = run.series.equity_array;
    if (dates == nullptr || equity.size() < sd::kLanes) continue;
    if (count == 0) {
      axis = dates;
      n = equity.size();
    } else if (equity.size() != n || (dates != axis && *dates != *axis)) {
      continue;
    }
    const SeriesValues& worst = run.series.equity_worst_array;
    lanes[count] = {equity.data(), worst.size() == n ? worst.data() : equity.data(), run.account.initial_equity};
    taken[count++] = &run;
  }
  if (count < 2) return 0;
  const auto figures = sd::series_figures_side_by_side(std::span(lanes.data(), count), n, *axis, axis);
  std::size_t given = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (!figures[k]) continue;
    taken[k]->given_series_ = std::make_shared<const sd::SeriesFigures>(*figures[k]);
    ++given;
  }
  return given;
#else
  (void)runs;
  (void)contexts;
  return 0;
#endif
}

Stats Backtester::calc_stats(const ZirContext& context, std::uint8_t stats_type) const {
  return calc_stats(context, stats_type, nullptr);
}

// The standard statistics in the order a table is set from them, then the
// opportunity sides, then four entries per opportunity level.
struct Backtester::TableEntries {
  static constexpr std::size_t kCount = 50;
  std::pair<std::string_view, double> entries[kCount];
  double sides = 0;
  // Per level: opportunities, caught, capture rate, capture efficiency.
  std::vector<std::array<double, 4>> levels;
};

namespace statistics_detail {

// The names of a level's four entries.
std::array<std::string, 4> level_names(double level) {
  const std::string text = plain_float_text(level);
  return {"Opportunities" + text, "OpportunitiesCaught" + text, "OpportunityCaptureRate" + text,
          "OpportunityCaptureEfficiency" + text};
}

}  // namespace statistics_detail

Stats Backtester::calc_stats(const ZirContext& context, std::uint8_t stats_type,
                             const ClosedTradeFigures* shared) const {
  const TableEntries values = table_entries(context, stats_type, shared);
  Stats table = Stats::create(stats_type);
  for (const auto& [name, value] : values.entries) table.set_value(name, value);
  table.set_value("OpportunitySides", values.sides);
  for (std::size_t i = 0; i < values.levels.size(); ++i) {
    const std::array<std::string, 4> names = sd::level_names(settings.opportunity_levels[i]);
    for (std::size_t k = 0; k < names.size(); ++k) table.values.insert_or_assign(names[k], values.levels[i][k]);
  }
  return table;
}

namespace statistics_detail {

// Where each entry of a row goes, for the opportunity levels it was made
// for: the names a table would hold, in byte order, and the place of every
// value a table is set with, in the order it is set (the standard names at
// 0 first, as a new table holds them, then the entries, the sides and the
// levels' entries), so that a name set twice keeps the later value, as in
// a table. Kept by each thread for the next run with the same levels.
struct RowLayout {
  bool made = false;
  std::vector<double> levels;
  // Shared by the rows made with it (never changed once made).
  std::shared_ptr<const std::vector<std::string>> names;
  std::vector<std::uint32_t> place;
  // Whether every entry is a standard statistic (set_value would file any
  // other as a custom metric, which a row does not hold).
  bool standard_only = true;

  bool fits(std::span<const double> wanted) const {
    return made && levels.size() == wanted.size() &&
           std::equal(levels.begin(), levels.end(), wanted.begin(),
                      [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); });
  }

  void make(std::span<const double> wanted, std::span<const std::pair<std::string_view, double>> entries) {
    made = false;
    levels.assign(wanted.begin(), wanted.end());
    std::vector<std::string> order;
    for (const std::string_view name : standard_statistic_names()) order.emplace_back(name);
    const std::size_t standard = order.size();
    standard_only = true;
    for (const auto& entry : entries) {
      order.emplace_back(entry.first);
      standard_only = standard_only && std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(standard),
                                                 order.back()) != order.begin() + static_cast<std::ptrdiff_t>(standard);
    }
    order.emplace_back("OpportunitySides");
    for (const double level : wanted) {
      for (std::string& name : level_names(level)) order.push_back(std::move(name));
    }
    auto sorted = std::make_shared<std::vector<std::string>>(order);
    std::sort(sorted->begin(), sorted->end());
    sorted->erase(std::unique(sorted->begin(), sorted->end()), sorted->end());
    place.clear();
    for (const std::string& name : order) {
      place.push_back(
          static_cast<std::uint32_t>(std::lower_bound(sorted->begin(), sorted->end(), name) - sorted->begin()));
    }
    names = std::move(sorted);
    made = true;
  }
};

}  // namespace statistics_detail

StatisticsRow Backtester::calc_row_statistics(const ZirContext& context, const ClosedTradeFigures* shared) const {
  const TableEntries values = table_entries(context, 0, shared);
  const std::span<const double> levels(settings.opportunity_levels.data(), values.levels.size());
  thread_local sd::RowLayout layout;
  if (!layout.fits(levels)) layout.make(levels, values.entries);
  if (!layout.standard_only) {
    // Not a row's entries: the table's, in its order.
    Stats table = calc_stats(context, 0, shared);
    return StatisticsRow(table.ordered_values());
  }
  std::vector<double> row_values(layout.names->size());
  double* const row = row_values.data();
  std::size_t next = 0;
  for (std::size_t i = 0; i < standard_statistic_names().size(); ++i) row[layout.place[next++]] = 0.0;
  for (const auto& entry : values.entries) row[layout.place[next++]] = entry.second;
  row[layout.place[next++]] = values.sides;
  for (const std::array<double, 4>& level : values.levels) {
    for (const double value : level) row[layout.place[next++]] = value;
  }
  return StatisticsRow(layout.names, std::move(row_values));
}

Backtester::TableEntries Backtester::table_entries(const ZirContext& context, std::uint8_t stats_type,
                                                   const ClosedTradeFigures* shared) const {
  // 1. The date axis (the shared figures were worked out over it).
  std::vector<UtcDateTime> own_dates;
  if (shared == nullptr) {
    const std::shared_ptr<const BarColumns>& data = context.data().current_data();
    if (!data) throw InterpreterError::runtime("No current ticker selected");
    own_dates = tensor_to_utc_dates(data->dates);
  }
  const std::vector<UtcDateTime>& dates = shared != nullptr ? *shared->dates : own_dates;
  const std::size_t day_count = dates.size();
  const bool increasing = shared != nullptr
                              ? shared->increasing
                              : std::adjacent_find(dates.begin(), dates.end(), std::greater_equal<>()) == dates.end();
  const double initial = account.initial_equity;
  const double final_equity = account.equity;

  // 2. The table's trades, by exit time; ties keep their closing order. The
  // shared list holds every closed trade in that order, so the table's are
  // those of its type in the list's order.
  // 3. Each trade's own figures (shared, or worked out here), then one pass
  // over the trades in order: the sums, streaks and the exposure per bar are
  // added up exactly as one pass would, and the first trade that failed in
  // that order decides the error.
  std::vector<TradeKey> keys;
  sd::FiguresOfTrades own_figures;
  const std::vector<std::vector<sd::ExposurePart>>* exposure_parts = nullptr;
  std::vector<const sd::TradeFigures*> figures;
  if (shared != nullptr) {
    keys.reserve(shared->keys.size());
    figures.reserve(shared->keys.size());
    for (std::size_t i = 0; i < shared->keys.size(); ++i) {
      const bool is_long = shared->trades.figures[i].is_long;
      if (stats_type == 0 || (stats_type == 1 && is_long) || (stats_type == 2 && !is_long)) {
        keys.push_back(shared->keys[i]);
        figures.push_back(&shared->trades.figures[i]);
      }
    }
    exposure_parts = &shared->trades.exposure;
  } else {
    keys = sd::closed_trades_by_exit(book, stats_type);
    own_figures = sd::work_out_figures(*this, dates, increasing, keys);
    for (const sd::TradeFigures& item : own_figures.figures) figures.push_back(&item);
    exposure_parts = &own_figures.exposure;
  }
  const double n = static_cast<double>(keys.size());

  double winners = 0, winners_total = 0, winners_percent = 0, winners_bars = 0;
  double losers = 0, losers_total = 0, losers_percent = 0, losers_bars = 0;
  double net_sum = 0, percent_sum = 0, bars_sum = 0, costs_sum = 0, interest_sum = 0;
  double largest_win = 0, largest_win_bars = 0, largest_loss = 0, largest_loss_bars = 0;
  std::uint32_t win_streak = 0, loss_streak = 0, longest_wins = 0, longest_losses = 0;
  double max_trade_drawdown = 0, max_trade_drawdown_percent = 0;
  // The exposure per bar, in room the thread keeps for its next table. It is
  // taken only here, after the figures (whose pool work may run another
  // table on this thread), and nothing between here and its sum below runs
  // pool work. The room is all 0 between tables: a table adds to the bars
  // its trades held, from the first such bar to the last, and puts that
  // stretch back to 0 when it is done, however it ends. A bar outside the
  // stretch would add 0 to the sum, which changes nothing (no bar's value is
  // ever -0, so no sum of them is), so the sum runs over the stretch alone,
  // and a table without trades adds nothing.
  thread_local std::vector<double> exposure_room;
  struct HeldStretch {
    std::vector<double>& room;
    std::size_t begin = 0, end = 0;
    ~HeldStretch() {
      if (begin < end) std::fill(room.begin() + static_cast<std::ptrdiff_t>(begin),
                                 room.begin() + static_cast<std::ptrdiff_t>(end), 0.0);
      if (room.capacity() > (std::size_t{1} << 17)) room = {};
    }
  } held{exposure_room, day_count, 0};
  std::vector<double>& exposure = exposure_room;
  if (exposure.size() < day_count) exposure.resize(day_count, 0.0);
  // Whether the trades' parts, one after another, never go back a bar (the
  // trades held one after the other): then the bars they hold are those
  // parts' bars, each met once or twice in a row.
  bool parts_in_order = true;

  for (std::size_t i = 0; i < keys.size(); ++i) {
    const sd::TradeFigures& trade_figures = *figures[i];
    if (trade_figures.failure) std::rethrow_exception(trade_figures.failure);
    const double net = trade_figures.net;
    const double percent = trade_figures.percent;
    const double bars_held = trade_figures.bars_held;

    if (net > 0) {
      winners += 1;
      winners_total += net;
      winners_percent += percent;
      winners_bars += bars_held;
      ++win_streak;
      loss_streak = 0;
      if (net > largest_win) {
        largest_win = net;
        largest_win_bars = bars_held;
      }
    } else {
      losers += 1;
      losers_total += std::fabs(net);
      losers_percent += std::fabs(percent);
      losers_bars += bars_held;
      ++loss_streak;
      win_streak = 0;
      if (std::fabs(net) > largest_loss) {
        largest_loss = std::fabs(net);
        largest_loss_bars = bars_held;
      }
    }
    longest_wins = std::max(longest_wins, win_streak);
    longest_losses = std::max(longest_losses, loss_streak);

    net_sum += net;
    percent_sum += percent;
    bars_sum += bars_held;
    costs_sum += trade_figures.costs;
    interest_sum += trade_figures.interest;

    const std::vector<sd::ExposurePart>& parts = (*exposure_parts)[trade_figures.exposure_list];
    if (trade_figures.exposure_begin < trade_figures.exposure_end) {
      // A trade's parts are in bar order.
      const std::size_t first_bar = parts[trade_figures.exposure_begin].bar;
      parts_in_order = parts_in_order && first_bar + 1 >= held.end;
      held.begin = std::min(held.begin, first_bar);
      held.end = std::max(held.end, parts[trade_figures.exposure_end - 1].bar + 1);
    }
    for (std::size_t k = trade_figures.exposure_begin; k < trade_figures.exposure_end; ++k) {
      exposure[parts[k].bar] += parts[k].percent;
    }
    sd::raise_to(max_trade_drawdown, trade_figures.trade_drawdown);
    sd::raise_to(max_trade_drawdown_percent, trade_figures.trade_drawdown / trade_figures.basis * 100);
  }

  // The equity series' own figures: system drawdown, ulcer index, the
  // regressions, the returns' mean and volatility.
  const sd::SeriesFigures series_part =
      shared != nullptr && shared->series ? *shared->series : sd::series_figures(*this, dates);
  const double max_system_drawdown = series_part.max_system_drawdown;
  const double max_system_drawdown_percent = series_part.max_system_drawdown_percent;

  // Net profit, the profit factor and the payoff ratio.
  const double net_profit = stats_type == 0 ? final_equity - initial : net_sum - costs_sum;
  const double winners_avg_profit = sd::average(winners_total, winners);
  const double losers_avg_loss = sd::average(losers_total, losers);
  const double profit_factor = sd::ratio_or_nan(winners_total, losers_total);
  const double payoff_ratio = sd::ratio_or_nan(winners_avg_profit, losers_avg_loss);

  // CAR: annualised over whole calendar days, not under 30 days.
  if (keys.empty() && day_count == 0) throw InterpreterError::runtime("No dates available");
  double car = -100;
  if (final_equity > 0) {
    const double years =
        day_count == 0 ? 0.0 : static_cast<double>(sd::calendar_days(dates.front(), dates.back())) / sd::kDaysPerYear;
    double ratio = final_equity / initial;
    if (years >= 30 / sd::kDaysPerYear) ratio = std::pow(ratio, 1 / years);
    car = (ratio - 1) * 100;
  }

  // Exposure, and CAR and RAR against the drawdown.
  double exposure_sum = 0;
  if (shared != nullptr && shared->exposure_sum && stats_type == 0) {
    exposure_sum = *shared->exposure_sum;
  } else if (parts_in_order) {
    // The held bars alone, in bar order, each once.
    std::size_t next = 0;  // the first bar not yet added
    for (const sd::TradeFigures* trade_figures : figures) {
      const std::vector<sd::ExposurePart>& parts = (*exposure_parts)[trade_figures->exposure_list];
      for (std::size_t k = trade_figures->exposure_begin; k < trade_figures->exposure_end; ++k) {
        const std::size_t bar = parts[k].bar;
        if (bar < next) continue;
        exposure_sum += exposure[bar];
        next = bar + 1;
      }
    }
  } else {
    for (std::size_t bar = held.begin; bar < held.end; ++bar) exposure_sum += exposure[bar];
  }
  const double exposure_percent = exposure_sum / static_cast<double>(day_count);
  const double net_profit_percent = net_profit / initial * 100;
  const double car_mdd = sd::ratio_or_nan(car, max_system_drawdown_percent);
  const double rar_mdd =
      max_system_drawdown_percent > 0 ? car / max_system_drawdown_percent / max_system_drawdown_percent : sd::kNaN;

  // Ulcer index: the bars only, not the value before the first.
  const double ulcer_index = series_part.ulcer_index;
  double ulcer_performance = sd::kNaN;
  if (series_part.ulcer_mean > 0) ulcer_performance = (car - 5.4) / ulcer_index;

  // Net RAR and the recovery factor.
  const double net_rar = sd::ratio_or_nan(net_profit_percent, exposure_percent);
  const double recovery_factor = sd::ratio_or_nan(final_equity - initial, max_system_drawdown);

  // The series' regression, return and volatility figures.
  const double standard_error = series_part.standard_error;
  const double rrr = series_part.rrr;
  const double sharpe_of_trades = sd::sharpe_of_trades([&](auto&& visit) {
    for (const sd::TradeFigures* trade_figures : figures) visit(trade_figures->trade_return, trade_figures->bars_held);
  });
  const std::optional<std::pair<double, double>>& curve = series_part.curve;
  const double sharpe = curve ? curve->first / curve->second : sd::kNaN;
  const double volatility = curve ? curve->second : sd::kNaN;
  const double k_ratio = series_part.k_ratio;

  // 8. The table.
  TableEntries table{{
      {"InitialCapital", initial},
      {"EndingCapital", final_equity},
      {"Insolvent", final_equity <= 0 ? 1.0 : 0.0},
      {"MarginInterestPaid", interest_sum},
      {"NetProfit", net_profit},
      {"NetProfitPercent", net_profit_percent},
      {"ExposurePercent", exposure_percent},
      {"NetRAR", net_rar},
      {"AllQty", n},
      {"AllPercent", net_profit_percent},
      {"AllAvgProfitLoss", sd::average(winners_total - losers_total, n)},
      {"AllAvgProfitLossPercent", sd::average(percent_sum, n)},
      {"AllAvgBarsHeld", sd::average(bars_sum, n)},
      {"WinnersQty", winners},
      {"WinnersPercent", sd::average(winners, n) * 100},
      {"WinnersTotalProfit", winners_total},
      {"WinnersAvgProfit", winners_avg_profit},
      {"WinnersAvgProfitPercent", sd::average(winners_percent, winners)},
      {"WinnersAvgBarsHeld", sd::average(winners_bars, winners)},
      {"WinnersMaxConsecutive", static_cast<double>(longest_wins)},
      {"WinnersLargestWin", largest_win},
      {"WinnersLargestWinBars", largest_win_bars},
      {"LosersQty", losers},
      {"LosersPercent", sd::average(losers, n) * 100},
      {"LosersTotalLoss", losers_total},
      {"LosersAvgLoss", losers_avg_loss},
      {"LosersAvgLossPercent", sd::average(losers_percent, losers)},
      {"LosersAvgBarsHeld", sd::average(losers_bars, losers)},
      {"LosersMaxConsecutive", static_cast<double>(longest_losses)},
      {"LosersLargestLoss", largest_loss},
      {"LosersLargestLossBars", largest_loss_bars},
      {"MaxTradeDrawdown", max_trade_drawdown},
      {"MaxTradeDrawdownPercent", max_trade_drawdown_percent},
      {"MaxSystemDrawdown", max_system_drawdown},
      {"MaxSystemDrawdownPercent", max_system_drawdown_percent},
      {"RecoveryFactor", recovery_factor},
      {"CAR/MDD", car_mdd},
      {"RAR/MDD", rar_mdd},
      {"UlcerIndex", ulcer_index},
      {"UlcerPerformanceIndex", ulcer_performance},
      {"StandardError", standard_error},
      {"RRR", rrr},
      {"ProfitFactor", profit_factor},
      {"PayoffRatio", payoff_ratio},
      {"CAR", car},
      {"RAR", car_mdd},
      {"SharpeRatioOfTrades", sharpe_of_trades},
      {"SharpeRatio", sharpe},
      {"AnnualizedVolatility", volatility},
      {"KRatio", k_ratio},
  }};

  // Opportunity capture per level, of the sides the table covers.
  unsigned sides = stats_type;
  if (stats_type == 0) {
    const auto [long_side, short_side] =
        shared != nullptr && shared->sides ? *shared->sides : opportunity_sides();
    sides = (long_side ? 1U : 0U) + (short_side ? 2U : 0U);
  }
  table.sides = static_cast<double>(sides);
  const std::vector<double>& levels = settings.opportunity_levels;
  table.levels.reserve(std::min(levels.size(), opportunity_capture.size()));
  for (std::size_t i = 0; i < levels.size() && i < opportunity_capture.size(); ++i) {
    double opportunities = 0, caught = 0, offered = 0, captured = 0;
    const auto add = [&](const Capture& capture) {
      opportunities += static_cast<double>(capture.opportunities);
      caught += static_cast<double>(capture.caught);
      offered += capture.offered_return;
      captured += capture.captured_return;
    };
    if ((sides & 1U) != 0) add(opportunity_capture[i].first);
    if ((sides & 2U) != 0) add(opportunity_capture[i].second);
    table.levels.push_back({opportunities, caught, opportunities == 0 ? sd::kNaN : caught / opportunities * 100,
                            opportunities == 0 || !(offered > 0) ? sd::kNaN : captured / offered * 100});
  }
  return table;
}

}  // namespace zir
