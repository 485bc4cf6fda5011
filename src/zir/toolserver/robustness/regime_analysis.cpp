/*
 * Splits a backtest's returns and trades by the market regime of their day. The proxy's closes are
 * fetched through the runner, classified on the proxy's own bars and carried over to the run's
 * dates; each regime then selects bars by a mask. Every regime gets whole-run figures, and those
 * with enough validation returns also get figures from the walk-forward folds or the in-sample
 * part, from which the worst score is taken. The proxy record is built afterwards from the same
 * analysis.
 */
#include "zir/toolserver/robustness/regime_analysis.h"

#include <cmath>
#include <unordered_map>

#include "zir/toolserver/robustness/benchmark.h"

namespace zir::robustness {

namespace {

// With these windows the first trend falls on bar 219 (199 for the average plus 20 for the lag)
// and the first volatility on bar 20. Earlier bars belong to no trend regime, so a short proxy
// history leaves those masks empty.
constexpr std::uint64_t kRegimeMaWindow = 200;
constexpr std::uint64_t kRegimeSlopeLag = 20;
constexpr std::uint64_t kRegimeVolWindow = 20;

// Each full-run date's position; a repeated date keeps its last position.
class DateIndex {
 public:
  // Which bar of a repeated day is kept does not matter for regimes as long as the dates ascend:
  // align_regimes gives all bars of one day the same regime.
  explicit DateIndex(std::span<const Date> dates) {
    positions_.reserve(dates.size());
    for (std::size_t i = 0; i < dates.size(); ++i) positions_[day_number(dates[i])] = i;
  }
  std::optional<std::size_t> find(Date date) const {
    const auto it = positions_.find(day_number(date));
    if (it == positions_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::int64_t, std::size_t> positions_;
};

bool mask_at(const std::vector<bool>& mask, std::size_t position) { return position < mask.size() && mask[position]; }

}  // namespace

// Both date lists must ascend, since the cursor below never moves back. An empty series, unequal
// lengths or no finite close gives no alignment.
std::optional<RegimeSeries> align_regimes(const MarketSeries& series, std::span<const Date> strategy_dates,
                                          std::optional<Date> fit_end) {
  if (series.dates.empty() || series.dates.size() != series.closes.size()) return std::nullopt;
  // A close the source did not have (NaN, infinite) is no bar: left in, it
  // would stay in the running sum of the moving average and end every trend
  // after it. Without it, that day takes the regime of the bar before, as any
  // day the proxy has no bar for does.
  std::vector<Date> dates;
  std::vector<double> closes;
  dates.reserve(series.dates.size());
  closes.reserve(series.closes.size());
  for (std::size_t i = 0; i < series.dates.size(); ++i) {
    if (!std::isfinite(series.closes[i])) continue;
    dates.push_back(series.dates[i]);
    closes.push_back(series.closes[i]);
  }
  if (dates.empty()) return std::nullopt;
  // Counts the leading bars up to and including fit_end: if bar 300 is the first later one, bars 0
  // to 299 set the volatility cut points. A fit_end before the first bar gives 0, which leaves
  // every volatility regime absent.
  std::size_t fit_len = dates.size();
  if (fit_end) {
    for (std::size_t i = 0; i < dates.size(); ++i) {
      if (dates[i] > *fit_end) {
        fit_len = i;
        break;
      }
    }
  }
  const RegimeSeries classified =
      classify_regimes_with_fit(closes, kRegimeMaWindow, kRegimeSlopeLag, kRegimeVolWindow, fit_len);

  RegimeSeries out;
  out.trend.reserve(strategy_dates.size());
  out.vol.reserve(strategy_dates.size());
  std::size_t cursor = 0;
  std::optional<std::size_t> latest;
  // Each strategy date takes the last proxy bar on or before it, so a Saturday gets Friday's
  // regime and no later bar is ever used. Dates before the first proxy bar stay Unknown, without a
  // volatility regime.
  for (Date date : strategy_dates) {
    while (cursor < dates.size() && dates[cursor] <= date) latest = cursor++;
    out.trend.push_back(latest ? classified.trend[*latest] : TrendRegime::Unknown);
    out.vol.push_back(latest ? classified.vol[*latest] : std::nullopt);
  }
  return out;
}

// Selected values are packed together, so neighbours in the result may be far apart in time.
std::vector<double> masked(std::span<const double> values, const std::vector<bool>& mask) {
  std::vector<double> out;
  const std::size_t n = std::min(values.size(), mask.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (mask[i]) out.push_back(values[i]);
  }
  return out;
}

RegimeAnalysis analyse_regimes(BacktestRunner& runner, const ValidationConfig& config, const RunOutcome& full,
                               std::span<const double> returns, const std::optional<DateWindow>& in_sample,
                               std::span<const RunOutcome> cv_outcomes) {
  RegimeAnalysis out;
  // Asked even with segmentation off, because regime_proxy_record reports the symbol either way.
  out.proxy_symbol = runner.regime_proxy_symbol();
  if (config.regime_segmentation) {
    // A failed fetch only makes regimes unavailable; its text is dropped.
    Fallible<std::optional<MarketSeries>> fetched = runner.market_closes(out.proxy_symbol, full.dates);
    // A successful fetch can still hold no series; that ends as unavailable too.
    if (fetched.ok()) out.proxy_series = std::move(fetched).value();
  }
  if (out.proxy_series) {
    // Ending the fit at the in-sample window keeps holdout volatility out of the cut points.
    out.aligned =
        align_regimes(*out.proxy_series, full.dates, in_sample ? std::optional<Date>(in_sample->last) : std::nullopt);
  }
  out.available = config.regime_segmentation && out.aligned.has_value();
  if (!out.available) return out;

  const DateIndex index(full.dates);
  // Stays all true without an in-sample window, so the validation figures then cover the whole
  // run.
  std::vector<bool> in_sample_mask(full.dates.size(), true);
  if (in_sample) {
    for (std::size_t i = 0; i < full.dates.size(); ++i) in_sample_mask[i] = in_sample->contains(full.dates[i]);
  }
  const bool walk_forward = config.validation_mode == ValidationMode::WalkForward && !cv_outcomes.empty();
  std::vector<std::vector<double>> cv_returns_by_outcome;
  bool cv_trades_incomplete = false;
  if (walk_forward) {
    for (const RunOutcome& outcome : cv_outcomes) {
      cv_returns_by_outcome.push_back(per_bar_returns(outcome.equity));
      // A run that counts trades but lists none cannot be split by regime. One such fold withholds
      // the validation trade count for every regime, rather than understating it.
      if (outcome.trades.empty() && outcome.num_trades != 0) cv_trades_incomplete = true;
    }
  }
  const bool full_trades_incomplete = full.trades.empty() && full.num_trades != 0;

  for (std::string_view name : kRegimeNames) {
    const std::vector<bool> mask = out.aligned->mask(name);

    RegimeMetrics whole;
    whole.regime = std::string(name);
    // Values and mask are paired by index, so returns must hold one entry per full-run date.
    const std::vector<double> regime_returns = masked(returns, mask);
    whole.sharpe = annualized_sharpe(regime_returns);
    whole.car = annualized_car(regime_returns);
    // These point into full.trades, and the in-sample count below reuses them.
    std::vector<const TradeLite*> regime_trades;
    for (const TradeLite& trade : full.trades) {
      const auto position = index.find(trade.date);
      if (position && mask_at(mask, *position)) regime_trades.push_back(&trade);
    }
    whole.num_trades = regime_trades.size();
    // Guards the divisions by the trade count. A trade with zero profit is no win: profits of 30,
    // -10 and 0 give a win rate of 1/3.
    if (!regime_trades.empty()) {
      std::size_t wins = 0;
      double profit = 0;
      for (const TradeLite* trade : regime_trades) {
        if (trade->profit > 0) ++wins;
        profit += trade->profit;
      }
      const double count = static_cast<double>(regime_trades.size());
      whole.win_rate = static_cast<double>(wins) / count;
      whole.avg_pnl = profit / count;
    }
    whole.approximate = true;
    out.regimes.push_back(std::move(whole));

    std::vector<double> cv_returns;
    std::optional<std::uint64_t> cv_trades;
    if (walk_forward) {
      std::uint64_t trades = 0;
      for (std::size_t o = 0; o < cv_outcomes.size(); ++o) {
        const RunOutcome& outcome = cv_outcomes[o];
        const std::vector<double>& outcome_returns = cv_returns_by_outcome[o];
        // The first date of each window has no return of its own.
        for (std::size_t j = 1; j < outcome.dates.size() && j < outcome_returns.size(); ++j) {
          // A fold's index is not a full-run index, so its bars reach the mask through their date;
          // dates the full run lacks are skipped.
          const auto position = index.find(outcome.dates[j]);
          if (position && mask_at(mask, *position)) cv_returns.push_back(outcome_returns[j]);
        }
        for (const TradeLite& trade : outcome.trades) {
          const auto position = index.find(trade.date);
          if (position && mask_at(mask, *position)) ++trades;
        }
      }
      if (!cv_trades_incomplete) cv_trades = trades;
    } else {
      std::vector<bool> combined(std::min(mask.size(), in_sample_mask.size()));
      for (std::size_t i = 0; i < combined.size(); ++i) combined[i] = mask[i] && in_sample_mask[i];
      cv_returns = masked(returns, combined);
      if (!full_trades_incomplete) {
        std::uint64_t trades = 0;
        for (const TradeLite* trade : regime_trades) {
          if (!in_sample || in_sample->contains(trade->date)) ++trades;
        }
        cv_trades = trades;
      }
    }
    // Too few returns drop only the validation entry. The whole-run entry is already stored, so
    // cv_regimes can be shorter than regimes, and worst_score stays unset if none qualifies.
    if (cv_returns.size() < 2) continue;

    CvRegimeMetrics cv;
    cv.regime = std::string(name);
    cv.sharpe = annualized_sharpe(cv_returns);
    // Scales the score by sample size, capped at 1: 15 returns against a minimum of 60 give 0.25,
    // turning a Sharpe of 1.2 into 0.3. A minimum of 0 turns the scaling off.
    cv.reliability =
        config.min_return_samples > 0
            ? std::fmin(static_cast<double>(cv_returns.size()) / static_cast<double>(config.min_return_samples), 1.0)
            : 1.0;
    cv.score_sharpe = cv.reliability * cv.sharpe;
    cv.num_returns = cv_returns.size();
    cv.num_trades = cv_trades;
    cv.approximate = true;
    // The lowest score; a NaN is passed over (fmin).
    out.worst_score = out.cv_regimes.empty() ? cv.score_sharpe : std::fmin(*out.worst_score, cv.score_sharpe);
    // Must follow the score update: its emptiness test marks the first entry, and pushing earlier
    // would read a worst_score not yet set.
    out.cv_regimes.push_back(std::move(cv));
  }
  return out;
}

RegimeProxy regime_proxy_record(const RegimeAnalysis& analysis, const RunOutcome& full) {
  RegimeProxy out;
  out.symbol = analysis.proxy_symbol;
  // Alignment exists only if segmentation was on and the fetch gave usable closes, so this agrees
  // with the analysis's own flag.
  out.available = analysis.aligned.has_value();
  out.strategy_bars = full.dates.size();
  if (analysis.proxy_series) {
    // Counts closes as fetched, including the non-finite ones align_regimes leaves out.
    out.source_bars = analysis.proxy_series->closes.size();
    if (const auto aligned = align_market_closes(*analysis.proxy_series, full.dates)) {
      out.dates_intersected = aligned->dates_intersected;
    }
  }
  return out;
}

}  // namespace zir::robustness
