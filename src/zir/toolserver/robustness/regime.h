#pragma once
// Trend and volatility regimes of a market proxy's daily closes.
//
// Trend: the close against its moving average and the average's slope over a
// lag. Volatility: the rolling population deviation of simple returns, cut
// into low / normal / high at the thirds of the values in a leading fitted
// part of the series only, so that regimes inside an in-sample period never
// depend on later data.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zir::robustness {

enum class TrendRegime : std::uint8_t { Unknown = 0, Bull = 1, Bear = 2, Sideways = 3 };
enum class VolRegime : std::uint8_t { Low = 0, Normal = 1, High = 2 };

// The regime names, in the order every report lists them.
inline constexpr std::string_view kRegimeNames[] = {"bull", "bear", "sideways", "high_vol", "low_vol"};

struct RegimeSeries {
  std::vector<TrendRegime> trend;            // one per close
  std::vector<std::optional<VolRegime>> vol;  // one per close; absent without a volatility or cut points

  // Membership of each bar in the named regime ("bull", "bear", "sideways",
  // "high_vol", "low_vol"); any other name, case differing included, gives all
  // false. One entry per element of `trend`.
  std::vector<bool> mask(std::string_view name) const;

  bool operator==(const RegimeSeries&) const = default;
};

// c[k+1] / c[k] - 1, or 0 when |c[k]| <= 2^-52; one fewer than the closes.
std::vector<double> simple_returns(std::span<const double> closes);

// Classifies every close. The average exists from bar ma_window - 1 (every bar
// for a window of 0 or 1); a bar's trend needs it at the bar and slope_lag bars
// before. The volatility of bar k + 1 is taken over the vol_window returns
// ending with the return into it (a window below 3 acts as 2). Cut points come
// from the first min(fit_len, n) bars' volatilities: lo at the lower third, hi
// at the upper third; fewer than 3 leaves every volatility regime absent.
RegimeSeries classify_regimes_with_fit(std::span<const double> closes, std::uint64_t ma_window,
                                       std::uint64_t slope_lag, std::uint64_t vol_window, std::uint64_t fit_len);

}  // namespace zir::robustness
