// The return ledger's matching and the two confidence tests.
#include "zir/accounting/confidence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zir {
namespace {

// Floor for the baseline deviation, which both tests divide by; a flat baseline would otherwise
// give a division by zero.
constexpr double kMinSigma = 1e-9;

// The finite checks turn away NaN and infinity, so lots opened from fills always hold a positive
// entry price and quantity, and close_lots can divide by the entry.
bool usable_fill(double qty, double price) {
  return std::isfinite(qty) && qty > 0 && std::isfinite(price) && price > 0;
}

// Closes lots oldest first with `remaining`, one return per lot touched;
// returns what is left of the fill.
double close_lots(std::vector<ReturnLot>& lots, bool closing_short, double remaining, double price,
                  std::vector<double>& returns) {
  // Counts the lots used up from the front. They are erased together after the loop, so `lot`
  // stays a valid reference while matching.
  std::size_t consumed = 0;
  while (remaining > 0 && consumed < lots.size()) {
    ReturnLot& lot = lots[consumed];
    const double entry = lot.entry_price;
    // One return per lot, whatever the quantity taken. With long lots [100, 5] and [110, 5],
    // selling 7 at 121 appends 0.21 and 0.1 and leaves [110, 3].
    returns.push_back(closing_short ? (entry - price) / entry : (price - entry) / entry);
    const double taken = std::min(remaining, lot.remaining_qty);
    // A lot matched exactly counts as consumed, so no lot of zero quantity stays behind.
    if (taken >= lot.remaining_qty) {
      ++consumed;
    } else {
      lot.remaining_qty -= taken;
    }
    remaining -= taken;
  }
  lots.erase(lots.begin(), lots.begin() + static_cast<std::ptrdiff_t>(consumed));
  return remaining;
}

// Compounds the returns from an equity of 1 and keeps the deepest fall from the running peak, as a
// fraction of that peak: 0.1 then -0.5 takes equity to 1.1 and 0.55, a drawdown of 0.5.
double max_drawdown(const std::vector<double>& returns) {
  double equity = 1.0;
  double peak = 1.0;
  double drawdown = 0.0;
  for (const double r : returns) {
    equity *= 1.0 + r;
    if (equity > peak) peak = equity;
    if (peak > 0) drawdown = std::max(drawdown, (peak - equity) / peak);
  }
  return drawdown;
}

// NaN is tested apart because it would pass the comparison with the floor; zero and negative
// deviations take the floor too.
double baseline_sigma(const StrategyBaseline& baseline) {
  const double sigma = baseline.stddev_return;
  return std::isnan(sigma) || sigma < kMinSigma ? kMinSigma : sigma;
}

// Full trust, so a run with too few returns is not marked down before its sample can be judged.
TrustScore insufficient(std::uint64_t n, ConfidenceTest test) {
  return TrustScore{1.0, "insufficient_live_sample", n, test};
}

}  // namespace

void FifoReturnMatcher::apply_fill(const std::string& key, BrokerSide side, double qty, double price) {
  if (!usable_fill(qty, price)) return;
  switch (side) {
    case BrokerSide::Buy: {
      // Closing comes first, and only the rest opens a lot. With 3 short, buying 5 closes the 3
      // and opens 2 long at this price. Looking the key up creates an empty lot list when it has
      // none, and the whole quantity then comes back.
      const double rest = close_lots(short_lots[key], true, qty, price, returns);
      if (rest > 0) long_lots[key].push_back(ReturnLot{price, rest});
      return;
    }
    case BrokerSide::Sell: {
      const double rest = close_lots(long_lots[key], false, qty, price, returns);
      if (rest > 0) short_lots[key].push_back(ReturnLot{price, rest});
      return;
    }
    case BrokerSide::Short:
      short_lots[key].push_back(ReturnLot{price, qty});
      return;
    case BrokerSide::Cover:
      (void)close_lots(short_lots[key], true, qty, price, returns);
      return;
  }
}

std::vector<double> LiveReturnLedger::ingest_fill(const Ticker& ticker, BrokerSide side, double qty, double price) {
  matcher.apply_fill(ticker.to_string(), side, qty, price);
  std::vector<double> taken = std::move(matcher.returns);
  // A moved-from vector has no promised content, so it is cleared; a return left here would join
  // the window again on the next fill.
  matcher.returns.clear();
  std::erase_if(taken, [](double r) { return !std::isfinite(r); });
  // A fill that realised nothing, such as one that only opens a lot, leaves the window and its
  // drawdown as they were.
  if (taken.empty()) return taken;
  stats.returns.insert(stats.returns.end(), taken.begin(), taken.end());
  if (stats.returns.size() > kMaxLiveReturns) {
    stats.returns.erase(stats.returns.begin(),
                        stats.returns.end() - static_cast<std::ptrdiff_t>(kMaxLiveReturns));
  }
  // Computed over the whole window because trimming the oldest returns changes where the curve
  // starts and may remove its peak.
  stats.drawdown = max_drawdown(stats.returns);
  return taken;
}

// The reference points into this report's `scores`, so it must not outlive the report or a change
// to that list.
const TrustScore& ConfidenceReport::selected_score() const {
  if (scores.empty()) throw std::logic_error("confidence report always carries at least one score");
  for (const TrustScore& score : scores) {
    if (score.test == selected) return score;
  }
  return scores.front();
}

// Absent settings fall back to the validator's own member initialisers, so the run defaults are
// held in one place. Values are copied without a range check.
ConfidenceValidator ConfidenceValidator::with_settings(StrategyBaseline baseline, const ConfidenceSettings& settings) {
  ConfidenceValidator validator;
  validator.baseline = std::move(baseline);
  validator.warn_below = settings.warn_below.value_or(validator.warn_below);
  validator.halt_below = settings.halt_below.value_or(validator.halt_below);
  validator.min_live_trades = settings.min_live_trades.value_or(validator.min_live_trades);
  validator.ci_z = settings.ci_z.value_or(validator.ci_z);
  validator.sprt_alpha = settings.sprt_alpha.value_or(validator.sprt_alpha);
  validator.sprt_beta = settings.sprt_beta.value_or(validator.sprt_beta);
  validator.sprt_h1_mean_fraction = settings.sprt_h1_mean_fraction.value_or(validator.sprt_h1_mean_fraction);
  validator.test = settings.test.value_or(validator.test);
  return validator;
}

// Starts from a trust of 1 and takes off three penalties, each of them zero when the run does at
// least as well as its baseline allows.
TrustScore ConfidenceValidator::score_ci(const LiveTradeStats& stats) const {
  const std::vector<double>& window = stats.returns;
  const std::uint64_t n = window.size();
  if (n < min_live_trades) return insufficient(n, ConfidenceTest::CiMean);
  double sum = 0;
  std::uint64_t wins = 0;
  for (const double r : window) {
    sum += r;
    if (r > 0) ++wins;
  }
  const double count = static_cast<double>(n);
  const double mean = n == 0 ? 0.0 : sum / count;
  const double sigma = baseline_sigma(baseline);
  const double lower = baseline.mean_return - ci_z * sigma / std::sqrt(count);
  // The shortfall is measured in baseline deviations and capped at 1. With baseline mean 0.01,
  // deviation 0.02, ci_z 2 and 16 returns, `lower` is 0; a live mean of -0.01 costs 0.5.
  const double mean_penalty = mean >= lower ? 0.0 : std::min((lower - mean) / sigma, 1.0);
  const double win_penalty =
      n == 0 ? 0.0 : 0.5 * std::clamp(baseline.win_rate - static_cast<double>(wins) / count, 0.0, 1.0);
  const double bound = std::fabs(baseline.max_drawdown);
  // The excess is relative to the baseline drawdown: 0.15 against 0.10 costs 0.5, and twice the
  // baseline or more costs 1. A baseline of practically zero gives no scale to divide by, so it
  // costs nothing.
  const double drawdown_penalty =
      bound > std::numeric_limits<double>::epsilon()
          ? std::min(std::max(std::fabs(stats.drawdown) - bound, 0.0) / bound, 1.0)
          : 0.0;
  const double trust = std::clamp(1.0 - mean_penalty - win_penalty - drawdown_penalty, 0.0, 1.0);
  // The halt limit is tested first, since a trust below it is normally below the warning limit as
  // well.
  const char* reason = trust < halt_below ? "halt_threshold" : trust < warn_below ? "warn_threshold" : "within_baseline";
  return TrustScore{trust, reason, n, ConfidenceTest::CiMean};
}

TrustScore ConfidenceValidator::score_sprt(const LiveTradeStats& stats) const {
  const std::vector<double>& window = stats.returns;
  const std::uint64_t n = window.size();
  if (n < min_live_trades) return insufficient(n, ConfidenceTest::Sprt);
  const double mu0 = baseline.mean_return;
  const double mu1 = mu0 * sprt_h1_mean_fraction;
  // The test needs an alternative mean below the baseline mean. With the default fraction 0, a
  // baseline mean of zero or less ends here; the negated comparison also catches NaN.
  if (!(mu0 > mu1)) return TrustScore{1.0, "sprt_not_applicable", n, ConfidenceTest::Sprt};
  const double sigma = baseline_sigma(baseline);
  const double variance = sigma * sigma;
  double llr = 0;
  // Sums the log likelihood ratio of two normal distributions with the same variance; a positive
  // sum favours the lower mean mu1. With mu0 0.01, mu1 0 and deviation 0.02, a return of 0 adds
  // 0.125 and one of 0.01 subtracts 0.125.
  for (const double x : window) llr += ((mu1 - mu0) * x - (mu1 * mu1 - mu0 * mu0) / 2) / variance;
  // Clamping both error rates below one half keeps the logarithms finite, `upper` above zero and
  // `lower` below it. The defaults of 0.05 give about 2.94 and -2.94.
  const double alpha = std::clamp(sprt_alpha, 1e-6, 0.49);
  const double beta = std::clamp(sprt_beta, 1e-6, 0.49);
  const double upper = std::log((1 - beta) / alpha);
  const double lower = std::log(beta / (1 - alpha));
  if (llr >= upper) return TrustScore{0.0, "sprt_reject_edge", n, ConfidenceTest::Sprt};
  if (llr <= lower) return TrustScore{1.0, "sprt_edge_intact", n, ConfidenceTest::Sprt};
  // Between the bounds trust falls linearly from 1 at `lower` to 0 at `upper`; with equal error
  // rates a ratio of 0 gives 0.5.
  const double progress = std::clamp((llr - lower) / std::max(upper - lower, 1e-9), 0.0, 1.0);
  return TrustScore{std::clamp(1.0 - progress, 0.0, 1.0), "sprt_continue", n, ConfidenceTest::Sprt};
}

ConfidenceReport ConfidenceValidator::score_all(const LiveTradeStats& stats) const {
  return ConfidenceReport{{score_ci(stats), score_sprt(stats)}, stats.returns.size(), test};
}

}  // namespace zir
