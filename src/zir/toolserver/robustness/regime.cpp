#include "zir/toolserver/robustness/regime.h"

#include <algorithm>
#include <cmath>

#include "zir/toolserver/robustness/stats.h"

namespace zir::robustness {

std::vector<bool> RegimeSeries::mask(std::string_view name) const {
  std::vector<bool> out(trend.size(), false);
  const auto by_trend = [&](TrendRegime wanted) {
    for (std::size_t i = 0; i < trend.size(); ++i) out[i] = trend[i] == wanted;
  };
  const auto by_vol = [&](VolRegime wanted) {
    for (std::size_t i = 0; i < trend.size() && i < vol.size(); ++i) out[i] = vol[i] == wanted;
  };
  if (name == "bull") {
    by_trend(TrendRegime::Bull);
  } else if (name == "bear") {
    by_trend(TrendRegime::Bear);
  } else if (name == "sideways") {
    by_trend(TrendRegime::Sideways);
  } else if (name == "high_vol") {
    by_vol(VolRegime::High);
  } else if (name == "low_vol") {
    by_vol(VolRegime::Low);
  }
  return out;
}

std::vector<double> simple_returns(std::span<const double> closes) {
  std::vector<double> out;
  if (closes.size() < 2) return out;
  out.reserve(closes.size() - 1);
  for (std::size_t k = 0; k + 1 < closes.size(); ++k) {
    out.push_back(std::fabs(closes[k]) > kEpsilon ? closes[k + 1] / closes[k] - 1.0 : 0.0);
  }
  return out;
}

RegimeSeries classify_regimes_with_fit(std::span<const double> closes, std::uint64_t ma_window, std::uint64_t slope_lag,
                                       std::uint64_t vol_window, std::uint64_t fit_len) {
  const std::size_t n = closes.size();
  RegimeSeries out;
  out.trend.assign(n, TrendRegime::Unknown);
  out.vol.assign(n, std::nullopt);
  if (n == 0) return out;

  // Moving average by a running sum; ma_exists[i] says whether ma[i] is defined.
  const std::uint64_t w = ma_window >= 2 ? ma_window : 1;
  std::vector<double> ma(n, 0.0);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += closes[i];
    if (i >= w) sum -= closes[i - w];
    ma[i] = sum / static_cast<double>(w);
  }
  const auto has_ma = [&](std::size_t i) { return i + 1 >= ma_window; };

  for (std::size_t i = 0; i < n; ++i) {
    if (i < slope_lag) continue;
    const std::size_t lagged = i - slope_lag;
    if (!has_ma(i) || !has_ma(lagged)) continue;
    // Two tests, not one and its else: a NaN close or average (a missing
    // quote) passes neither and leaves the bar without a trend.
    if (closes[i] > ma[i]) {
      out.trend[i] = ma[i] > ma[lagged] ? TrendRegime::Bull : TrendRegime::Sideways;
    } else if (closes[i] <= ma[i]) {
      out.trend[i] = ma[i] < ma[lagged] ? TrendRegime::Bear : TrendRegime::Sideways;
    }
  }

  // Rolling population deviation; bar k + 1 closes return k.
  const std::vector<double> returns = simple_returns(closes);
  const std::size_t v = vol_window >= 3 ? vol_window : 2;
  std::vector<std::optional<double>> bar_vol(n);
  for (std::size_t k = 0; k < returns.size(); ++k) {
    if (k + 1 < v) continue;
    // A window holding the NaN return of a missing close has no deviation:
    // the bar gets no volatility, and the NaN stays out of the sorted fit,
    // where it would not compare and would shift the cut points.
    const double deviation = population_std(std::span<const double>(returns).subspan(k + 1 - v, v));
    if (!std::isnan(deviation)) bar_vol[k + 1] = deviation;
  }

  const std::size_t fitted = static_cast<std::size_t>(std::min<std::uint64_t>(fit_len, n));
  std::vector<double> sorted;
  for (std::size_t i = 0; i < fitted; ++i) {
    if (bar_vol[i]) sorted.push_back(*bar_vol[i]);
  }
  const std::size_t m = sorted.size();
  if (m < 3) return out;
  // Stable and plain "<": safe even when a NaN volatility makes the order partial.
  std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
  const double lo = sorted[m / 3];
  const double hi = sorted[2 * m / 3];
  for (std::size_t i = 0; i < n; ++i) {
    if (!bar_vol[i]) continue;
    const double x = *bar_vol[i];
    out.vol[i] = x <= lo ? VolRegime::Low : x >= hi ? VolRegime::High : VolRegime::Normal;
  }
  return out;
}

}  // namespace zir::robustness
