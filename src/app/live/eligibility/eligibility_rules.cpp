/*
 * Turns a baseline into a verdict on Live trading, and a backtest's metrics dashboard into such a
 * baseline. Percent figures are read through one row lookup, which lets only finite numbers out,
 * and become fractions, the unit in which the verdict compares them with the configured limits.
 * The verdict gathers its reasons as text instead of throwing, while an unusable age option or a
 * missing required metric throws AppError. Nothing is shared between calls.
 */
#include "app/live/eligibility/eligibility_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/live/eligibility/trusted_artifact.h"
#include "app/script_runs/run_settings.h"
#include "app/shell/app_error.h"
#include "common/codec/json_lookup.h"

namespace quenlor::app {
namespace {

using codec::json_member;
using codec::JsonValue;

constexpr std::array<std::string_view, 2> kMinTrades = {"eligibilityMinTrades", "eligibility_min_trades"};
constexpr std::array<std::string_view, 2> kMinExpectancy = {"eligibilityMinExpectancy", "eligibility_min_expectancy"};
constexpr std::array<std::string_view, 2> kMaxDrawdown = {"eligibilityMaxDrawdown", "eligibility_max_drawdown"};
constexpr std::array<std::string_view, 2> kMaxAgeDays = {"eligibilityMaxAgeDays", "eligibility_max_age_days"};

// Fixed decimals, as the reasons show them ("NaN", "inf" for the odd ones).
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  // snprintf bounds the write, so a value with too many digits for the buffer is cut to 63
  // characters instead of running past it.
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Makes an absent metric an error. A row whose value is unusable or not finite ends here too,
// since dashboard_metric returns nothing for it, so the caller always gets a finite number.
double required_metric(const JsonValue& dashboard, std::string_view name) {
  if (auto v = dashboard_metric(dashboard, name)) return *v;
  throw AppError("exact backend backtest is missing required metric " + std::string(name));
}

}  // namespace

LiveEligibility check_live_eligibility(const JsonValue& cfg, const std::optional<zir::StrategyBaseline>& baseline) {
  LiveEligibility out;
  if (!baseline) {
    out.reasons.emplace_back("no backtest baseline for this script version (cannot validate)");
    return out;
  }
  const std::uint64_t min_trades = cfg_u64(cfg, kMinTrades).value_or(10);
  const double min_expectancy = cfg_optional_f64(cfg, kMinExpectancy).value_or(0.0);
  const double max_drawdown = cfg_optional_f64(cfg, kMaxDrawdown).value_or(0.5);
  // Bad options add reasons but do not stop the comparisons below. With a minimum of 0 the trade
  // count test cannot fail, so this reason is what keeps the verdict negative.
  if (min_trades == 0) out.reasons.emplace_back("eligibilityMinTrades must be greater than zero");
  if (!std::isfinite(min_expectancy)) out.reasons.emplace_back("eligibilityMinExpectancy must be finite");
  if (!std::isfinite(max_drawdown) || max_drawdown < 0 || max_drawdown > 1) {
    out.reasons.emplace_back("eligibilityMaxDrawdown must be between 0 and 1");
  }
  if (baseline->n_trades < min_trades) {
    out.reasons.push_back("only " + std::to_string(baseline->n_trades) + " backtest trades (need >= " +
                          std::to_string(min_trades) + ")");
  }
  // Written as a negated "greater than" so that a NaN mean is refused as well. Equality is
  // refused: a mean of 0.0 does not pass a bar of 0.0.
  if (!(baseline->mean_return > min_expectancy)) {
    out.reasons.push_back("expectancy " + fixed(baseline->mean_return, 4) + " below bar (" + fixed(min_expectancy, 4) +
                          ")");
  }
  // Equality passes here: a drawdown of 0.5 meets a ceiling of 0.5. Both are fractions and are
  // multiplied by 100 only for the text, so 0.62 reads as 62.0%.
  if (baseline->max_drawdown > max_drawdown) {
    out.reasons.push_back("max drawdown " + fixed(baseline->max_drawdown * 100, 1) + "% exceeds ceiling " +
                          fixed(max_drawdown * 100, 1) + "%");
  }
  out.eligible = out.reasons.empty();
  return out;
}

std::uint64_t eligibility_max_age_days(const JsonValue& cfg) {
  const std::uint64_t days = cfg_u64(cfg, kMaxAgeDays).value_or(30);
  if (days == 0 || days > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw AppError("eligibilityMaxAgeDays must be greater than zero");
  }
  if (days > kMaxEligibilityAgeDays) {
    throw AppError("eligibilityMaxAgeDays must be at most " + std::to_string(kMaxEligibilityAgeDays));
  }
  return days;
}

std::optional<double> dashboard_metric(const JsonValue& dashboard, std::string_view name) {
  const JsonValue* data = json_member(dashboard, "data");
  if (data == nullptr || !data->is_array()) return std::nullopt;
  // The first row with the name decides. If its value is unusable the result is empty, and later
  // rows of the same name are not consulted.
  for (const JsonValue& row : *data) {
    const JsonValue* metric = json_member(row, "Metric");
    if (metric == nullptr || !metric->is_string() || metric->get_ref<const std::string&>() != name) continue;
    const JsonValue* value = json_member(row, "Value");
    std::optional<double> out;
    if (value != nullptr && value->is_number()) {
      out = value->get<double>();
    } else if (value != nullptr && value->is_string()) {
      const std::string& text = value->get_ref<const std::string&>();
      double parsed = 0;
      const char* end = text.data() + text.size();
      const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
      // The whole text must be consumed: "12.5" is taken, while "12.5%", " 12.5" and "+12.5" are
      // not.
      if (!text.empty() && ec == std::errc() && ptr == end) out = parsed;
    }
    // from_chars also accepts "inf" and "nan", so the finite check has to come after the parsing.
    if (out && !std::isfinite(*out)) out.reset();
    return out;
  }
  return std::nullopt;
}

zir::StrategyBaseline baseline_from_dashboard_metrics(const JsonValue& dashboard, std::string recent_window) {
  const double qty = required_metric(dashboard, "AllQty");
  const double avg = required_metric(dashboard, "AllAvgProfitLossPercent");
  const double winners = required_metric(dashboard, "WinnersPercent");
  // The system drawdown is preferred and the trade drawdown stands in for it; only when both are
  // unusable does the baseline fail.
  std::optional<double> drawdown = dashboard_metric(dashboard, "MaxSystemDrawdownPercent");
  if (!drawdown) drawdown = dashboard_metric(dashboard, "MaxTradeDrawdownPercent");
  if (!drawdown) throw AppError("exact backend backtest is missing required drawdown metrics");
  const double win_avg = required_metric(dashboard, "WinnersAvgProfitPercent");
  const double loss_avg = required_metric(dashboard, "LosersAvgLossPercent");
  const std::optional<double> standard_error = dashboard_metric(dashboard, "StandardError");

  zir::StrategyBaseline b;
  const double clamped = std::round(std::max(qty, 0.0));  // halves away from zero
  // Converting a double beyond the range of the integer type is undefined, so the count saturates
  // from 1.8e19, a little below 2^64.
  b.n_trades = clamped >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(clamped);
  const double m = avg / 100;
  b.mean_return = m;
  const double w = std::clamp(winners / 100, 0.0, 1.0);
  const double l = std::clamp(1 - w, 0.0, 1.0);
  b.win_rate = w;
  const double dw = win_avg / 100 - m;
  const double dl = loss_avg / 100 - m;
  // Spread of a two-point distribution: wins at their average with weight w, losses at theirs with
  // weight l. With an average of 1%, 60% winners, +5% and -5%, dw is 0.04, dl is -0.06 and the
  // result is about 0.049.
  const double d = std::sqrt(w * dw * dw + l * dl * dl);
  // A standard error times the root of the sample size gives back a deviation: 0.5% over 100
  // trades is 10 * 0.5 / 100 = 0.05. Under two trades, or without the metric, it adds nothing.
  const double s = b.n_trades < 2 ? 0.0
                                  : std::sqrt(static_cast<double>(b.n_trades)) * std::abs(standard_error.value_or(0)) / 100;
  // The widest estimate wins. Half the absolute mean and 0.0001 act as floors, so the deviation is
  // never zero, even when wins and losses are all equal.
  b.stddev_return = std::max({d, s, std::abs(m) * 0.5, 0.0001});
  // The sign is dropped, so -12.5 and 12.5 both become 0.125.
  b.max_drawdown = std::abs(*drawdown) / 100;
  b.recent_window = std::move(recent_window);
  return b;
}

}  // namespace quenlor::app
