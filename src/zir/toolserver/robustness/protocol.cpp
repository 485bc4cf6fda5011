/*
 * Judges a finished backtest by running it again over parts of its dates and folding the outcomes
 * into one report. The full run's distinct days are split into an in-sample part and an optional
 * holdout. The cross-validation runs on the in-sample days feed the means, the regimes, the
 * benchmark figures, the verdict and the fitness score. WindowRuns is shared by the
 * cross-validation, holdout and cost steps, so their order decides which backtests can be reused.
 * Errors travel back as texts, and the first one ends the run without a report.
 */
#include "zir/toolserver/robustness/protocol.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "zir/toolserver/robustness/benchmark.h"
#include "zir/toolserver/robustness/regime_analysis.h"
#include "zir/toolserver/robustness/relative_cv.h"
#include "zir/toolserver/robustness/significance.h"
#include "zir/toolserver/robustness/stats.h"
#include "zir/toolserver/robustness/verdict.h"
#include "zir/toolserver/robustness/windows.h"

namespace zir::robustness {

// Keeps "nothing ran" apart from a mean of zero. Step 15 relies on the absent value to fall back
// to another Sharpe ratio.
std::optional<double> mean_opt(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  return mean(values);
}

namespace {

// Window runs at the configured cost, a window asked for again served from
// its earlier run. A rolling fold trains on exactly the window its predecessor
// tested (the run before), and the holdout mode's cost base is its in-sample
// run (two runs before): the same backtest again would fetch the same bars
// and give the same outcome. Only the last two outcomes are kept, so long
// anchored walk-forwards hold no growing pile of equity curves.
class WindowRuns {
 public:
  // Holds only a reference, so the runner must outlive this object.
  explicit WindowRuns(BacktestRunner& runner) : runner_(runner) {}

  // Only runs at multiplier 1 are looked up or stored. The 2x and 3x cost runs go straight to the
  // runner and push nothing out, so a stored outcome is identified by its window alone.
  Fallible<RunOutcome> run(Date first, Date last, double multiplier) {
    const DateWindow window{first, last};
    if (multiplier == 1.0) {
      for (const auto& [done, outcome] : recent_) {
        // Hands out a copy, which lets cross_validate move its test outcome away without emptying
        // the stored one.
        if (done == window) return outcome;
      }
    }
    // A failed run is not stored, so asking for the same window again runs it again.
    Fallible<RunOutcome> out = runner_.run_window(first, last, multiplier);
    if (out.ok() && multiplier == 1.0) {
      // The front is the oldest run. A hit returns earlier without reordering, so entries stay in
      // the order they were run and no window appears twice.
      if (recent_.size() == kKept) recent_.erase(recent_.begin());
      recent_.emplace_back(window, out.value());
    }
    return out;
  }

 private:
  // Two is the least that serves the holdout mode: in-sample run, holdout run, then the in-sample
  // window again as cost base. With one, the holdout run would already have displaced it.
  static constexpr std::size_t kKept = 2;
  BacktestRunner& runner_;
  std::vector<std::pair<DateWindow, RunOutcome>> recent_;
};

// The cross-validation runs of one protocol run and what they add up to.
struct CrossValidation {
  // Holds one value per fold in walk-forward mode, or the single whole-run value in the other
  // modes.
  std::vector<double> train_sharpes;
  // Filled only by walk-forward folds. Its being empty is what later suppresses the walk-forward
  // section and the losing-fold share.
  std::vector<double> test_sharpes;
  std::vector<double> test_growth;
  // The largest drawdown of any test fold, not a sum or a mean; trades, by contrast, are added up.
  double drawdown = 0;
  std::uint64_t trades = 0;
  // Runs parallel to fold_metrics: entry i of both describes the same fold, and the benchmark step
  // pairs them by index.
  std::vector<RunOutcome> outcomes;  // the walk-forward test runs
  std::vector<FoldMetrics> fold_metrics;
};

// Treats one run as the whole cross-validation. Its Sharpe ratio goes to the training side, and
// test_sharpes stays empty because nothing was tested out of sample.
void take_whole_run(CrossValidation& cv, const RunOutcome& run) {
  cv.train_sharpes = {run.sharpe};
  cv.test_growth = {run.car};
  cv.drawdown = run.max_dd;
  cv.trades = run.num_trades;
}

// The cross-validation runs each validation mode asks for.
std::optional<std::string> cross_validate(CrossValidation& cv, const RunOutcome& full, const ValidationConfig& config,
                                          const HoldoutSplit& split, std::span<const Date> in_sample_dates,
                                          WindowRuns& runs) {
  switch (config.validation_mode) {
    case ValidationMode::Single: take_whole_run(cv, full); return std::nullopt;
    case ValidationMode::Holdout: {
      // Without an in-sample window this succeeds with nothing filled in, and the score inputs
      // then fall back to the full run's Sharpe ratio.
      if (!split.in_sample) return std::nullopt;
      Fallible<RunOutcome> run = runs.run(split.in_sample->first, split.in_sample->last, 1.0);
      if (!run) return run.error();
      take_whole_run(cv, run.value());
      return std::nullopt;
    }
    case ValidationMode::WalkForward: break;
  }
  // The folds are cut from in-sample days only, so no fold touches the holdout. When no fold can
  // be made the loop does nothing and the result is still a success.
  for (const Fold& fold : generate_walk_forward(in_sample_dates, config.wf_folds, config.wf_scheme)) {
    // Training comes before testing so that a rolling fold finds its training window among the
    // last two runs: fold 2 trains on what fold 1 has just tested.
    Fallible<RunOutcome> train = runs.run(fold.train_start, fold.train_end, 1.0);
    if (!train) return train.error();
    Fallible<RunOutcome> test = runs.run(fold.test_start, fold.test_end, 1.0);
    if (!test) return test.error();
    cv.train_sharpes.push_back(train->sharpe);
    cv.test_sharpes.push_back(test->sharpe);
    cv.test_growth.push_back(test->car);
    // fmax passes over a NaN drawdown, so one undefined fold does not wipe out the maximum so far.
    cv.drawdown = std::fmax(cv.drawdown, test->max_dd);
    cv.trades += test->num_trades;

    FoldMetrics metrics;
    metrics.start_date = format_date(fold.test_start);
    metrics.end_date = format_date(fold.test_end);
    metrics.train_sharpe = train->sharpe;
    metrics.test_sharpe = test->sharpe;
    metrics.test_car = test->car;
    metrics.max_dd = test->max_dd;
    metrics.num_trades = test->num_trades;
    // n dates give n - 1 returns, so 64 dates count as 63. The check for none keeps the unsigned
    // subtraction from wrapping round.
    metrics.num_returns = test->dates.empty() ? 0 : test->dates.size() - 1;
    cv.fold_metrics.push_back(std::move(metrics));
    // Must stay last, since the move empties the outcome that the lines above read.
    cv.outcomes.push_back(std::move(test).value());
  }
  return std::nullopt;
}

// The walk-forward section from the folds that ran.
WalkForward summarise_walk_forward(const CrossValidation& cv, WfScheme scheme) {
  // Needs at least one fold; the caller checks this. Without one, the worst Sharpe ratio would
  // remain infinite.
  WalkForward out;
  out.scheme = std::string(enum_text(scheme));
  out.folds = cv.test_sharpes.size();
  out.fold_metrics = cv.fold_metrics;
  out.test_sharpe_mean = mean(cv.test_sharpes);
  out.test_sharpe_std = population_std(cv.test_sharpes);
  // Starting from infinity lets the first fold set the value: 0.8, -0.2 and 1.1 end at -0.2. fmin
  // skips NaN.
  double worst = std::numeric_limits<double>::infinity();
  for (double sharpe : cv.test_sharpes) worst = std::fmin(worst, sharpe);
  out.worst_fold_sharpe = worst;
  const double train_mean = mean(cv.train_sharpes);
  out.efficiency = edge_retention(train_mean, out.test_sharpe_mean);
  // Left absent when the training mean is practically zero, where the division would give a
  // meaningless or infinite figure.
  if (std::fabs(train_mean) > kEpsilon) out.raw_test_train_ratio = out.test_sharpe_mean / train_mean;
  return out;
}

// The ratio and the fragility stay absent unless both the 1x and the 2x points were obtained and
// the base Sharpe ratio is not near zero.
struct CostRuns {
  BaseCost base;
  bool evaluated = false;
  std::vector<CostPoint> sweep;
  std::optional<double> sharpe_ratio;  // Sharpe at 2x over Sharpe at 1x
  std::optional<double> fragility;
};

// The cost sweep: the Sharpe ratio at the configured cost, twice and three
// times it, over the in-sample window.
std::optional<std::string> run_cost_sensitivity(CostRuns& out, const RunOutcome& full, const ValidationConfig& config,
                                                const HoldoutSplit& split, BacktestRunner& runner, WindowRuns& runs) {
  // Read before any early way out, so the report names the base cost even when the sweep is
  // switched off.
  out.base = runner.base_bps();
  if (!config.cost_sensitivity) {
    // A lone 1x point keeps the sweep from being empty, but with no 2x point the ratio and the
    // fragility stay absent.
    out.sweep = {CostPoint{1.0, full.sharpe}};
  } else {
    out.evaluated = runner.has_nonzero_costs();
    if (!out.evaluated) {
      out.sweep = {CostPoint{1.0, full.sharpe}};
    } else {
      // Falls back to the full run's span when the split gave no in-sample window; with no dates
      // either, the sweep stays empty.
      std::optional<DateWindow> window = split.in_sample;
      if (!window && !full.dates.empty()) window = DateWindow{full.dates.front(), full.dates.back()};
      if (window) {
        // The full run also covers the holdout; the base is re-run over the
        // same window as the multiples when a holdout was carved.
        double base_sharpe = full.sharpe;
        // With no holdout the full run already stands for the base and a backtest is saved. In
        // holdout mode this request is answered from the stored in-sample run.
        if (split.holdout) {
          Fallible<RunOutcome> base = runs.run(window->first, window->last, 1.0);
          if (!base) return base.error();
          base_sharpe = base->sharpe;
        }
        out.sweep.push_back(CostPoint{1.0, base_sharpe});
        // The 3x point is only reported; the ratio below uses 2x.
        for (double multiplier : {2.0, 3.0}) {
          Fallible<RunOutcome> run = runs.run(window->first, window->last, multiplier);
          if (!run) return run.error();
          out.sweep.push_back(CostPoint{multiplier, run->sharpe});
        }
      }
    }
  }
  // Comparing doubles exactly works because the sweep stores the same literals that are looked up.
  // The pointers lead into the sweep, so nothing may be added to it while they are in use.
  const auto point = [&](double multiplier) -> const CostPoint* {
    const auto it =
        std::find_if(out.sweep.begin(), out.sweep.end(), [&](const CostPoint& p) { return p.mult == multiplier; });
    return it == out.sweep.end() ? nullptr : &*it;
  };
  const CostPoint* doubled = point(2.0);
  const CostPoint* base = point(1.0);
  if (doubled != nullptr && base != nullptr && std::fabs(base->sharpe) > kEpsilon) {
    out.sharpe_ratio = doubled->sharpe / base->sharpe;
    // The share of the Sharpe ratio lost when costs double, held within 0 to 1. From 1.2 to 0.9
    // the ratio is 0.75 and the fragility 0.25; from 1.2 to -0.3 it would be 1.25 and becomes 1;
    // an improvement becomes 0.
    const double fragility = 1.0 - *out.sharpe_ratio;
    out.fragility = fragility < 0 ? 0.0 : fragility > 1 ? 1.0 : fragility;
  }
  return std::nullopt;
}

const char* commission_unit(std::int64_t mode) {
  switch (mode) {
    case 1: return "fraction_of_notional_per_side";
    case 2: return "currency_per_order_side";
    case 3: return "currency_per_share_or_contract_per_side";
    default: return "unknown";
  }
}

// The flag is added in every case, but it becomes the primary verdict only over "partial" or
// "robust", so an earlier finding keeps its place. When both benchmark flags apply to a "robust"
// run, the first becomes primary and the second is only listed.
void add_verdict_flag(Verdict& verdict, const char* flag) {
  verdict.flags.emplace_back(flag);
  if (verdict.primary == "partial" || verdict.primary == "robust") verdict.primary = flag;
}

}  // namespace

// Expects `full` to be finished already; only windows of it are run here. The steps build on each
// other's results, and several move their sources into the report at the end, so reordering them
// needs care.
Fallible<RobustnessReport> run_protocol(JsonValue settings_json, const RunOutcome& full, const ValidationConfig& config,
                                        BacktestRunner& runner) {
  // 1. Settings.
  if (std::optional<std::string> error = validate_protocol_config(config)) return Failure{std::move(*error)};

  // 2. Returns of the full run.
  const std::vector<double> returns = per_bar_returns(full.equity);

  // 3. Split. Windows are whole calendar days, so they are cut from the run's
  // distinct dates: an intraday run has several bars a day, and a cut between
  // two bars of one day would put that day into both windows.
  std::vector<Date> days;
  days.reserve(full.dates.size());
  for (Date date : full.dates) {
    // Compares with the last day kept only, which removes every repeat as long as the bars are in
    // date order.
    if (days.empty() || days.back() != date) days.push_back(date);
  }
  HoldoutSplit split;
  // Single mode withholds nothing: the whole run is in-sample and no holdout is set.
  if (config.validation_mode == ValidationMode::Single) {
    if (!days.empty()) split.in_sample = DateWindow{days.front(), days.back()};
  } else {
    split = carve_holdout(days, config.holdout_fraction);
  }
  std::vector<Date> in_sample_dates;
  for (Date date : days) {
    // With no in-sample window every day is kept.
    if (!split.in_sample || split.in_sample->contains(date)) in_sample_dates.push_back(date);
  }

  // 4. Cross-validation runs.
  WindowRuns runs(runner);
  CrossValidation cv;
  if (std::optional<std::string> error = cross_validate(cv, full, config, split, in_sample_dates, runs)) {
    return Failure{std::move(*error)};
  }

  // 5. Walk-forward summary.
  std::optional<WalkForward> walk_forward;
  // The second condition protects summarise_walk_forward, which needs a fold; when none ran the
  // section is absent.
  if (config.validation_mode == ValidationMode::WalkForward && !cv.test_sharpes.empty()) {
    walk_forward = summarise_walk_forward(cv, config.wf_scheme);
  }

  // 6. Means.
  const std::optional<double> test_mean = mean_opt(cv.test_sharpes);
  const std::optional<double> train_mean = mean_opt(cv.train_sharpes);

  // 7. Final holdout.
  std::optional<double> holdout_sharpe;
  // Run after the cross-validation and fed into none of its means, so the holdout stays a separate
  // test.
  if (split.holdout) {
    Fallible<RunOutcome> run = runs.run(split.holdout->first, split.holdout->last, 1.0);
    if (!run) return Failure{run.error()};
    holdout_sharpe = run->sharpe;
  }

  // 8. Holdout ratio.
  std::optional<double> holdout_ratio;
  // Each mode compares its latest unseen data with what came before: holdout against training in
  // holdout mode, holdout against the test mean in walk-forward mode. Walk-forward without a
  // holdout falls back to test against training, and single mode has nothing to compare.
  switch (config.validation_mode) {
    case ValidationMode::Single: break;
    case ValidationMode::Holdout:
      if (train_mean && holdout_sharpe) holdout_ratio = edge_retention(*train_mean, *holdout_sharpe);
      break;
    case ValidationMode::WalkForward:
      if (holdout_sharpe) {
        if (test_mean) holdout_ratio = edge_retention(*test_mean, *holdout_sharpe);
      } else if (train_mean && test_mean) {
        holdout_ratio = edge_retention(*train_mean, *test_mean);
      }
      break;
  }

  // 9. Regimes.
  RegimeAnalysis regimes = analyse_regimes(runner, config, full, returns, split.in_sample, cv.outcomes);

  // 10. Benchmark.
  std::optional<MarketSeries> spy;
  // Reuses the series the regime step already holds rather than fetching it twice.
  if (regimes.proxy_symbol == "SPY" && regimes.proxy_series) {
    spy = regimes.proxy_series;
  } else {
    Fallible<std::optional<MarketSeries>> fetched = runner.market_closes("SPY", full.dates);
    // A failed fetch does not end the run. The series stays absent, and build_benchmark receives a
    // null pointer and reports the gap itself.
    if (fetched.ok()) spy = std::move(fetched).value();
  }
  std::optional<AlignedCloses> spy_full;
  if (spy) spy_full = align_market_closes(*spy, full.dates);
  if (walk_forward) {
    // The metrics were copied from cv in fold order, so index i names the same fold in both lists.
    // They are completed here because the market series was not yet available when the folds ran.
    for (std::size_t i = 0; i < walk_forward->fold_metrics.size() && i < cv.outcomes.size(); ++i) {
      const RunOutcome& outcome = cv.outcomes[i];
      std::optional<AlignedCloses> aligned;
      if (spy) aligned = align_market_closes(*spy, outcome.dates);
      const Benchmark fold_benchmark = build_benchmark(config, per_bar_returns(outcome.equity), outcome,
                                                       aligned ? &*aligned : nullptr, outcome.dates.size());
      walk_forward->fold_metrics[i].excess_car = fold_benchmark.excess_car;
      walk_forward->fold_metrics[i].information_ratio = fold_benchmark.information_ratio;
    }
  }
  Benchmark benchmark = build_benchmark(config, returns, full, spy_full ? &*spy_full : nullptr, full.dates.size());

  // 11. Regime proxy record.
  RegimeProxy regime_proxy = regime_proxy_record(regimes, full);

  // 12. Cost sensitivity.
  CostRuns costs;
  if (std::optional<std::string> error = run_cost_sensitivity(costs, full, config, split, runner, runs)) {
    return Failure{std::move(*error)};
  }

  // 13. Significance over the in-sample returns when a holdout was withheld.
  std::vector<double> sample;
  if (split.holdout) {
    // Return i belongs to date i, so testing the date selects the return. Holdout bars are
    // dropped, and intraday bars of an in-sample day are all kept.
    for (std::size_t i = 0; i < returns.size() && i < full.dates.size(); ++i) {
      if (split.in_sample && split.in_sample->contains(full.dates[i])) sample.push_back(returns[i]);
    }
  } else {
    sample = returns;
  }
  // Walk-forward counts the trades of the test folds together, other modes those of the full run.
  // The verdict's minimum-trades check uses the same number.
  const std::uint64_t significance_trades =
      config.validation_mode == ValidationMode::WalkForward ? cv.trades : full.num_trades;
  Significance significance = build_significance(config, sample, significance_trades);

  // 14. Verdict.
  VerdictInputs verdict_inputs;
  verdict_inputs.edge_retention = holdout_ratio;
  verdict_inputs.cost_sharpe_ratio = costs.sharpe_ratio;
  verdict_inputs.worst_regime_sharpe = regimes.worst_score;
  verdict_inputs.num_trades = significance_trades;
  verdict_inputs.min_trades = config.min_trades;
  // Single mode has no out-of-sample run, so overfitting is marked as not evaluated.
  verdict_inputs.overfit_evaluated = config.validation_mode != ValidationMode::Single;
  verdict_inputs.cost_evaluated = costs.evaluated;
  verdict_inputs.regime_evaluated = regimes.available;
  verdict_inputs.validated = config.validation_mode != ValidationMode::Single;
  Verdict verdict = compute_verdict(verdict_inputs, VerdictThresholds{0.5, 0.5, 0.0});

  // 15. Score inputs.
  ScoreInputs inputs;
  if (!cv.test_sharpes.empty()) {
    // A Sharpe ratio of exactly 0 counts as losing: 0.8, 0, -0.2 and 1.1 give 2 of 4, a share of
    // 0.5.
    const auto losing = std::count_if(cv.test_sharpes.begin(), cv.test_sharpes.end(), [](double s) { return s <= 0; });
    inputs.cv_test_losing_fold_share = static_cast<double>(losing) / static_cast<double>(cv.test_sharpes.size());
  }
  inputs.worst_regime_cv_test_sharpe = regimes.worst_score;
  inputs.cv_test_cost_fragility = costs.fragility;
  // Takes the best evidence there is: the test folds, then the single in-sample or whole run, then
  // the full run when no cross-validation ran.
  inputs.cv_test_sharpe_mean = test_mean ? *test_mean : train_mean ? *train_mean : full.sharpe;
  inputs.walk_forward_efficiency = walk_forward ? walk_forward->efficiency : 0.0;
  inputs.cv_test_car_mean = mean_opt(cv.test_growth).value_or(0.0);
  inputs.cv_test_max_dd = cv.drawdown;
  inputs.cv_test_num_trades = cv.trades;
  inputs.min_trades = config.min_trades;
  inputs.num_trials = config.num_trials;

  // 16. Fitness.
  RobustnessReport report;
  if (config.fitness_objective == FitnessObjective::RobustScore) {
    report.robust_score = compute_robust_score(inputs, config.weights);
    report.score_terms = robust_score_terms(inputs, config.weights);
  } else {
    Fallible<BenchmarkRelative> relative = relative_cv_report(cv.outcomes, config, runner);
    if (!relative) return Failure{relative.error()};
    if (config.fitness_objective == FitnessObjective::BenchmarkRelativeV2) {
      // Must come before the score, which depends on whether the strategy qualifies.
      if (std::optional<std::string> error = qualify_relative_v2(relative.value(), inputs)) {
        return Failure{std::move(*error)};
      }
      report.robust_score = relative_v2_score(relative.value(), inputs);
    } else {
      report.robust_score = relative_score(relative.value(), inputs, config.weights);
    }
    if (!relative->positive_excess_cagr) add_verdict_flag(verdict, "benchmark_underperformance");
    // An absent value does not equal false, so a report that was never put through qualification
    // gets no flag.
    if (relative->qualifies == false) add_verdict_flag(verdict, "benchmark_unqualified");
    report.benchmark_relative = std::move(relative).value();
  }

  // 17. Hygiene.
  Hygiene hygiene;
  hygiene.final_holdout_withheld = split.holdout.has_value();
  hygiene.rth_enforced = runner.rth_enforced();
  hygiene.future_fn_flags = runner.future_fn_flags();
  hygiene.missing_stop_loss = runner.missing_stop_loss();
  hygiene.provider = runner.provider();

  // 18. Cost sensitivity record.
  CostSensitivity cost_record;
  // Without a native cost model the commission fields keep their defaults.
  if (const std::optional<NativeCost> native = runner.native_cost_base()) {
    cost_record.commission_mode = native->mode;
    cost_record.commission_amount = native->amount;
    cost_record.commission_unit = commission_unit(native->mode);
  }
  cost_record.evaluated = costs.evaluated;
  if (!config.cost_sensitivity) {
    cost_record.reason = "Cost sensitivity disabled";
  } else if (!runner.has_nonzero_costs()) {
    cost_record.reason = "No nonzero trading costs configured; cost sensitivity cannot be evaluated";
  }
  cost_record.base_bps = costs.base.bps;
  // The source text is moved out, so costs must not be read for it afterwards; the ratio and the
  // fragility were used above.
  cost_record.base_source = std::move(costs.base.source);
  cost_record.sweep = std::move(costs.sweep);

  // 19. Report.
  report.schema_version = kReportSchemaVersion;
  report.verdict = std::move(verdict);
  // Grows with the number of trials towards p_deflate. With a weight of 0.5, 4 trials give 0.5 x
  // (1 - 1/2) = 0.25 and 100 give 0.45. Counts of 0 and 1 give 0, which also avoids dividing by
  // zero.
  report.selection_bias_penalty =
      config.num_trials >= 2
          ? config.weights.p_deflate * (1.0 - 1.0 / std::sqrt(static_cast<double>(config.num_trials)))
          : 0.0;
  // The regime results are moved only now, after the proxy record, the verdict and the score
  // inputs have read them.
  report.cv_regimes = std::move(regimes.cv_regimes);
  report.score_inputs = ScoreInputsReport::from(inputs);
  report.headline.train_sharpe = train_mean;
  report.headline.cv_test_sharpe_mean = test_mean;
  report.headline.final_holdout_sharpe = holdout_sharpe;
  report.headline.holdout_cv_ratio = holdout_ratio;
  report.headline.car = full.car;
  report.headline.max_dd_pct = full.max_dd;
  report.headline.num_trades = full.num_trades;
  report.walk_forward = std::move(walk_forward);
  report.regime_proxy = std::move(regime_proxy);
  report.regimes = std::move(regimes.regimes);
  report.benchmark = std::move(benchmark);
  report.significance = std::move(significance);
  report.cost_sensitivity = std::move(cost_record);
  report.hygiene = std::move(hygiene);
  // Stores the settings as the caller passed them, not rebuilt from `config`.
  report.config = std::move(settings_json);
  return report;
}

}  // namespace zir::robustness
