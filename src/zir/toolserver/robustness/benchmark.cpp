/*
 * Compares a strategy's returns with a market or benchmark series and turns the difference into
 * scores. Closes laid onto the strategy's dates by align_market_closes are the input of
 * build_benchmark, which reports excess growth, information ratio and beta. For benchmark-relative
 * scoring, relative_fold measures one pair of runs, and the two score functions work from averaged
 * figures. qualify_relative_v2 has to run before relative_v2_score, which reads the verdict and
 * failure list it stores. The functions share no state beyond their arguments.
 */
#include "zir/toolserver/robustness/benchmark.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "zir/toolserver/robustness/stats.h"

namespace zir::robustness {

namespace {

// r_i = c_{i+1} / c_i - 1, or 0 when |c_i| <= 2^-52 (a NaN price gives NaN).
double ratio_return(double next, double previous) {
  return std::fabs(previous) <= kEpsilon ? 0.0 : next / previous - 1.0;
}

// prod(1 + r)^(252 / count) - 1; -1 when the product is at most 0.
double compound_growth(std::span<const double> returns, double count) {
  double product = 1.0;
  for (double r : returns) product *= 1.0 + r;
  // Stops before pow, where a negative base with a fractional exponent would give NaN. For returns
  // 0.1 and -0.05 the product is 1.045, and with a count of 2 it is raised to the power 126.
  if (product <= 0) return -1.0;
  return std::pow(product, kTradingDaysPerYear / count) - 1.0;
}

// Limits x to [lo, hi]; NaN passes through.
double clamp_to(double x, double lo, double hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

}  // namespace

std::vector<double> per_bar_returns(std::span<const double> equity) {
  std::vector<double> out;
  out.reserve(equity.size());
  // The leading 0 keeps the output as long as the input, so returns and bars share an index:
  // equity 100, 110, 99 gives 0, 0.1, -0.1.
  for (std::size_t i = 0; i < equity.size(); ++i) out.push_back(i == 0 ? 0.0 : ratio_return(equity[i], equity[i - 1]));
  return out;
}

double annualized_car(std::span<const double> returns) {
  if (returns.empty()) return 0;
  return compound_growth(returns, static_cast<double>(returns.size()));
}

double annualized_sharpe(std::span<const double> returns) {
  if (returns.size() < 2) return 0;
  const double sd = population_std(returns);
  // A flat series has no spread to divide by and scores 0. A NaN deviation fails this comparison,
  // so the result is NaN rather than 0.
  if (sd <= kEpsilon) return 0;
  return mean(returns) / sd * kAnnualisation;
}

// Carries the latest close at or before each strategy date forward. With closes 10 and 12 on days
// 1 and 3, strategy days 0 to 3 receive NaN, 10, 10, 12; two dates intersect, one is forward
// filled, and day 0 counts as neither.
std::optional<AlignedCloses> align_market_closes(const MarketSeries& series, std::span<const Date> strategy_dates) {
  if (series.dates.empty() || series.dates.size() != series.closes.size()) return std::nullopt;
  std::unordered_set<std::int64_t> series_days;
  series_days.reserve(series.dates.size());
  for (Date date : series.dates) series_days.insert(day_number(date));

  AlignedCloses out;
  out.closes.reserve(strategy_dates.size());
  std::size_t cursor = 0;
  std::optional<double> last_close;
  for (Date date : strategy_dates) {
    // The cursor never moves back, so both date lists must be ascending. If the series repeats a
    // date, its last close wins.
    while (cursor < series.dates.size() && series.dates[cursor] <= date) {
      last_close = series.closes[cursor];
      ++cursor;
    }
    // NaN marks a date before the first known close; the finiteness test in build_benchmark then
    // rejects the series for the spy mode.
    out.closes.push_back(last_close.value_or(std::nan("")));
    if (series_days.contains(day_number(date))) {
      ++out.dates_intersected;
    } else if (last_close) {
      ++out.forward_filled_bars;
    }
  }
  return out;
}

Benchmark build_benchmark(const ValidationConfig& config, std::span<const double> returns, const RunOutcome& outcome,
                          const AlignedCloses* aligned, std::uint64_t strategy_bars) {
  Benchmark out;
  out.strategy_bars = strategy_bars;

  // The SPY reference is informational and made in every mode, unchecked.
  if (aligned != nullptr && aligned->closes.size() >= 2) {
    const std::vector<double>& c = aligned->closes;
    std::vector<double> r;
    r.reserve(c.size() - 1);
    // Yields one return per price step without a leading 0, so growth is annualised over one less
    // than the number of closes.
    for (std::size_t i = 0; i + 1 < c.size(); ++i) r.push_back(ratio_return(c[i + 1], c[i]));
    SpyReference reference;
    reference.car = compound_growth(r, static_cast<double>(r.size()));
    reference.sharpe = r.size() < 2 ? 0.0 : annualized_sharpe(r);
    out.spy_reference = reference;
  }

  const std::size_t n = static_cast<std::size_t>(strategy_bars);
  switch (config.benchmark_mode) {
    case BenchmarkMode::Spy: {
      // One close per strategy bar is required because the loops below pair closes and returns by
      // index. Zero bars with zero closes also pass, and the later tests on m and n keep that case
      // from dividing by zero.
      const bool usable = aligned != nullptr && aligned->closes.size() == n &&
                          std::all_of(aligned->closes.begin(), aligned->closes.end(),
                                      [](double close) { return std::isfinite(close); });
      if (!usable) {
        out.mode = "spy";
        out.reason = "benchmark series unavailable or unaligned";
        return out;
      }
      const std::vector<double>& c = aligned->closes;
      // Element 0 stays 0, the same shape per_bar_returns produces, so b[i] and returns[i]
      // describe the same bar.
      std::vector<double> b(n, 0.0);
      for (std::size_t i = 1; i < n; ++i) b[i] = ratio_return(c[i], c[i - 1]);
      const std::size_t m = std::min(returns.size(), n);
      std::vector<double> excess(m);
      for (std::size_t i = 0; i < m; ++i) excess[i] = returns[i] - b[i];

      double information_ratio = 0;
      if (m >= 2) {
        const double sd = population_std(excess);
        information_ratio = sd <= kEpsilon ? 0.0 : mean(excess) / sd * kAnnualisation;
      }
      // Beta is covariance over benchmark variance: returns that are exactly twice the benchmark's
      // give 2. It stays 0 when the benchmark barely moves, where the quotient would be
      // meaningless.
      double beta = 0;
      if (n > 1) {
        const double mean_b = mean(b);
        double variance_b = 0;
        for (double x : b) variance_b += (x - mean_b) * (x - mean_b);
        variance_b /= static_cast<double>(n);
        if (variance_b > kEpsilon) {
          const double mean_r = mean(returns);
          double covariance = 0;
          for (std::size_t i = 0; i < m; ++i) covariance += (returns[i] - mean_r) * (b[i] - mean_b);
          covariance /= static_cast<double>(m);
          beta = covariance / variance_b;
        }
      }
      out.mode = "spy";
      out.excess_car = outcome.car - annualized_car(b);
      out.information_ratio = information_ratio;
      out.beta = beta;
      out.benchmark_bars_covered = aligned->dates_intersected;
      out.dates_intersected = aligned->dates_intersected;
      out.forward_filled_bars = aligned->forward_filled_bars;
      return out;
    }
    case BenchmarkMode::NoneWithReason:
      out.mode = "none_with_reason";
      out.reason = config.benchmark_reason.value_or("dynamic per-session universe has no buy-and-hold analog");
      return out;
    case BenchmarkMode::PointInTimeEqualWeight:
    case BenchmarkMode::StaticTickerEqualWeight:
      out.mode = std::string(enum_text(config.benchmark_mode));
      out.reason = "equal-weight benchmark not computed in v1; SPY shown as reference";
      return out;
  }
  return out;
}

Fallible<std::pair<double, double>> relative_fold(const RunOutcome& strategy, const RunOutcome& benchmark) {
  const std::size_t n = strategy.dates.size();
  const auto positive_finite = [](const std::vector<double>& equity) {
    return std::all_of(equity.begin(), equity.end(), [](double x) { return std::isfinite(x) && x > 0; });
  };
  // Searching for a neighbouring pair that is not strictly rising refuses duplicate dates as well
  // as reversed ones. Checking the strategy's dates is enough, since the benchmark's must equal
  // them. Three dates leave at least two returns for the deviation.
  const bool valid =
      n >= 3 && benchmark.dates == strategy.dates && strategy.equity.size() == n && benchmark.equity.size() == n &&
      std::adjacent_find(strategy.dates.begin(), strategy.dates.end(), [](Date a, Date b) { return !(a < b); }) ==
          strategy.dates.end() &&
      positive_finite(strategy.equity) && positive_finite(benchmark.equity);
  if (!valid) return Failure{"benchmark_relative requires identical ordered daily dates and finite positive equity"};

  const std::vector<double> rs_full = per_bar_returns(strategy.equity);
  const std::vector<double> rb_full = per_bar_returns(benchmark.equity);
  // Drops the artificial leading 0, which would otherwise pull down both the mean and the spread.
  // What remains is n - 1 real returns, the count used for annualising.
  const std::span<const double> rs = std::span<const double>(rs_full).subspan(1);
  const std::span<const double> rb = std::span<const double>(rb_full).subspan(1);
  std::vector<double> active(rs.size());
  for (std::size_t i = 0; i < rs.size(); ++i) active[i] = rs[i] - rb[i];
  const double mu = mean(active);
  const double sd = population_std(active);

  double information_ratio = 0;
  // Nearly constant active returns would make the quotient explode, so the sign of the mean picks
  // the cap of 20 or -20. Identical curves have neither spread nor mean and keep 0.
  if (sd > 1e-12) {
    information_ratio = clamp_to(mu / sd * kAnnualisation, -20.0, 20.0);
  } else if (std::fabs(mu) > 1e-12) {
    information_ratio = mu > 0 ? 20.0 : -20.0;
  }
  const double years_count = static_cast<double>(n - 1);
  const double excess = compound_growth(rs, years_count) - compound_growth(rb, years_count);
  // Finite equity can still overflow here: growing from 1 to 1000 over two returns means 1000 to
  // the power 126, beyond the range of a double.
  if (!std::isfinite(excess) || !std::isfinite(information_ratio)) {
    return Failure{"benchmark_relative produced nonfinite fold metrics"};
  }
  return std::pair{excess, information_ratio};
}

// Each tanh term is bounded, so neither figure can dominate. An excess of 0.1 with an information
// ratio of 1 gives about 0.050 + 0.231 = 0.281 before penalties.
double relative_score(const BenchmarkRelative& relative, const ScoreInputs& inputs, const RobustScoreWeights& weights) {
  const double edge =
      0.5 * std::tanh(relative.cv_excess_cagr_mean) + 0.5 * std::tanh(0.5 * relative.cv_information_ratio_mean);
  // Without positive excess growth, a good information ratio cannot lift the base above 0, while a
  // negative edge is kept.
  const double base = relative.positive_excess_cagr ? edge : std::fmin(edge, 0.0);
  const double drawdown_penalty = weights.p_dd * clamp_to(inputs.cv_test_max_dd, 0.0, 1.0);
  double trade_penalty = 0;
  if (inputs.min_trades > 0) {
    const double share = static_cast<double>(inputs.cv_test_num_trades) / static_cast<double>(inputs.min_trades);
    // The penalty shrinks linearly up to the minimum: 15 trades against 30 cost half of p_trades,
    // and trades beyond the minimum earn nothing extra.
    trade_penalty = weights.p_trades * (1.0 - std::fmin(share, 1.0));
  }
  const double cost_penalty = weights.p_cost * clamp_to(inputs.cv_test_cost_fragility.value_or(0.0), 0.0, 1.0);
  return base - drawdown_penalty - trade_penalty - cost_penalty;
}

// A returned text means the inputs could not be judged, and relative is left untouched. An empty
// result means a verdict was stored, which may still be a failed one.
std::optional<std::string> qualify_relative_v2(BenchmarkRelative& relative, const ScoreInputs& inputs) {
  if (!relative.benchmark_cv_max_dd) return std::string("missing benchmark CV drawdown");
  const double benchmark_dd = *relative.benchmark_cv_max_dd;
  const bool finite = std::isfinite(relative.cv_excess_cagr_mean) && std::isfinite(benchmark_dd) &&
                      std::isfinite(relative.cv_information_ratio_mean) && std::isfinite(inputs.cv_test_max_dd) &&
                      (!inputs.cv_test_cost_fragility || std::isfinite(*inputs.cv_test_cost_fragility));
  if (!finite) return std::string("benchmark_relative_v2 requires finite qualification inputs");

  std::vector<std::string> failures;
  if (relative.cv_excess_cagr_mean <= 0) failures.emplace_back("nonpositive_cv_excess_cagr");
  if (relative.cv_information_ratio_mean <= 0) failures.emplace_back("nonpositive_cv_information_ratio");
  if (benchmark_dd < inputs.cv_test_max_dd) failures.emplace_back("cv_drawdown_exceeds_benchmark");
  if (inputs.cv_test_num_trades < inputs.min_trades) failures.emplace_back("insufficient_cv_trades");
  // Must be read before the list is moved away, since a moved-from list no longer tells whether
  // there were failures.
  relative.qualifies = failures.empty();
  relative.qualification_failures = std::move(failures);
  return std::nullopt;
}

// With finite inputs the three outcomes fall in separate bands: nonpositive excess growth from -3
// to -2, unqualified from -0.99 to 0.99, qualified from 1 to 2. A qualified candidate thus
// outranks an unqualified one whatever their edges.
double relative_v2_score(const BenchmarkRelative& relative, const ScoreInputs& inputs) {
  const double x = relative.cv_excess_cagr_mean;
  if (x <= 0) return std::tanh(x) - 2.0;
  const double edge = 0.5 * std::tanh(x) + 0.5 * std::tanh(0.5 * relative.cv_information_ratio_mean);
  if (relative.qualifies.value_or(false)) {
    const double d = clamp_to(inputs.cv_test_max_dd, 0.0, 1.0);
    const double c = clamp_to(inputs.cv_test_cost_fragility.value_or(0.0), 0.0, 1.0);
    // Ranges from 0.5 to 1, so drawdown and cost fragility can at most halve the edge; 0.2 for
    // each gives 0.9.
    const double quality = 1.0 - 0.25 * (d + c);
    return 1.0 + clamp_to(edge, 0.0, 1.0) * quality;
  }
  // A missing list counts as three failures, the full deduction. An edge of 0.3 with one failure
  // scores 0.15 - 0.167, about -0.017.
  const double failures =
      relative.qualification_failures ? static_cast<double>(relative.qualification_failures->size()) : 3.0;
  return clamp_to(0.5 * edge - 0.5 * std::fmin(failures / 3.0, 1.0), -0.99, 0.99);
}

std::string trim_white_space(const std::string& text) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Returns the text of the first broken rule, or nothing when the settings are acceptable. The
// RobustScore objective skips the checks altogether.
std::optional<std::string> validate_relative_config(const ValidationConfig& config) {
  if (config.fitness_objective == FitnessObjective::RobustScore) return std::nullopt;
  if (config.validation_mode != ValidationMode::WalkForward) {
    return std::string("benchmark_relative requires walk_forward validation");
  }
  if (!config.benchmark_symbol || trim_white_space(*config.benchmark_symbol).empty()) {
    return std::string("benchmark_relative requires benchmark_symbol");
  }
  const auto usable = [](const std::optional<double>& bps) {
    return bps && std::isfinite(*bps) && *bps >= 0 && *bps < 10000;
  };
  if (!usable(config.commission_bps) || !usable(config.slippage_bps)) {
    return std::string("benchmark_relative requires explicit finite nonnegative commission_bps and slippage_bps");
  }
  // Each cost may pass alone and the pair still fail: 6000 and 5000 add up to 11000. At 10000 bps
  // the costs of one side would equal the whole traded value.
  if (*config.commission_bps + *config.slippage_bps >= 10000) {
    return std::string("benchmark_relative total per-side costs must be below 10000 bps");
  }
  const RobustScoreWeights& w = config.weights;
  // relative_score subtracts these weighted terms, so a negative weight would reward drawdown,
  // missing trades or cost fragility.
  for (double penalty : {w.p_dd, w.p_trades, w.p_cost}) {
    if (!std::isfinite(penalty) || penalty < 0) {
      return std::string("benchmark_relative penalties must be finite and nonnegative");
    }
  }
  return std::nullopt;
}

}  // namespace zir::robustness
