#pragma once

// The standard technical-analysis kernels: moving averages, oscillators,
// bands, volatility and volume flow with the arithmetic of the classic
// technical-analysis library (its default compatibility mode, no unstable
// periods). Running sums, seeds, comparison order and zero guards are written
// exactly as that arithmetic has them, so that missing-value masks and first
// output positions agree exactly and values agree to rounding.
//
// Every kernel comes as a pair:
//   X_lookback(params)  the number of leading inputs that give no output, or
//                       -1 when the parameters are rejected;
//   X(inputs, params, outputs)
//                       computes outputs for input positions lookback .. m-1
//                       into output spans of m - lookback values each.
// Preconditions of X: the parameters are accepted (lookback >= 0), all inputs
// have one length m, m > lookback, outputs have m - lookback values. Inputs
// are taken as they stand (NaN included); skipping a leading missing run is
// the caller's business (library_call.h).
//
// Periods are taken as full 64-bit values and range-checked before any
// narrowing, so an out-of-range period can never alias a valid one.
//
// Pure functions: no global state, safe to call from any number of threads.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zir::ta::std_kernels {

inline constexpr std::uint64_t kMaxPeriod = 100000;
// Largest magnitude accepted for a deviation multiplier or a SAR factor.
inline constexpr double kMaxFactor = 3e37;

// The zero tests of the classic arithmetic: an absolute tolerance of 1e-14.
constexpr bool is_zero(double v) { return -1e-14 < v && v < 1e-14; }
constexpr bool is_zero_or_neg(double v) { return v < 1e-14; }

using In = std::span<const double>;
using Out = std::span<double>;

// Helpers the kernel files share.
inline bool period_in(std::uint64_t period, std::uint64_t low) { return period >= low && period <= kMaxPeriod; }
inline std::int64_t as_lookback(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// True range of bar t (t >= 1): the bar's range, widened to the previous close.
inline double true_range(In high, In low, In close, std::size_t t) {
  double range = high[t] - low[t];
  const double to_high = std::fabs(high[t] - close[t - 1]);
  if (to_high > range) range = to_high;
  const double to_low = std::fabs(low[t] - close[t - 1]);
  if (to_low > range) range = to_low;
  return range;
}

// --- Moving averages and sums (one input) ---------------------------------
std::int64_t sma_lookback(std::uint64_t period);
void sma(In x, std::uint64_t period, Out out);

std::int64_t ema_lookback(std::uint64_t period);
void ema(In x, std::uint64_t period, Out out);

std::int64_t wma_lookback(std::uint64_t period);
void wma(In x, std::uint64_t period, Out out);

std::int64_t dema_lookback(std::uint64_t period);
void dema(In x, std::uint64_t period, Out out);

std::int64_t tema_lookback(std::uint64_t period);
void tema(In x, std::uint64_t period, Out out);

std::int64_t sum_lookback(std::uint64_t period);
void sum(In x, std::uint64_t period, Out out);

std::int64_t trix_lookback(std::uint64_t period);
void trix(In x, std::uint64_t period, Out out);

// MACD line, signal line, histogram. A slow period below the fast one is
// swapped with it.
std::int64_t macd_lookback(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal);
void macd(In x, std::uint64_t fast, std::uint64_t slow, std::uint64_t signal, Out macd_line,
          Out signal_line, Out histogram);

// Bollinger bands over a simple moving average with the population standard
// deviation; one multiplier for both bands. Upper, middle, lower.
std::int64_t bbands_lookback(std::uint64_t period, double width);
void bbands(In x, std::uint64_t period, double width, Out upper, Out middle, Out lower);

// --- Momentum -------------------------------------------------------------
std::int64_t rsi_lookback(std::uint64_t period);
void rsi(In x, std::uint64_t period, Out out);

// Slow %K and slow %D, both smoothed by simple moving averages.
std::int64_t stoch_lookback(std::uint64_t fast_k, std::uint64_t slow_k, std::uint64_t slow_d);
void stoch(In high, In low, In close, std::uint64_t fast_k, std::uint64_t slow_k,
           std::uint64_t slow_d, Out slow_k_out, Out slow_d_out);

std::int64_t ultosc_lookback(std::uint64_t p1, std::uint64_t p2, std::uint64_t p3);
void ultosc(In high, In low, In close, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
            Out out);

std::int64_t adx_lookback(std::uint64_t period);
void adx(In high, In low, In close, std::uint64_t period, Out out);

std::int64_t plus_di_lookback(std::uint64_t period);
void plus_di(In high, In low, In close, std::uint64_t period, Out out);

std::int64_t minus_di_lookback(std::uint64_t period);
void minus_di(In high, In low, In close, std::uint64_t period, Out out);

std::int64_t cci_lookback(std::uint64_t period);
void cci(In high, In low, In close, std::uint64_t period, Out out);

std::int64_t mfi_lookback(std::uint64_t period);
void mfi(In high, In low, In close, In volume, std::uint64_t period, Out out);

// --- Volatility, stop-and-reverse, volume flow ----------------------------
std::int64_t atr_lookback(std::uint64_t period);
void atr(In high, In low, In close, std::uint64_t period, Out out);

std::int64_t sar_lookback(double acceleration, double maximum);
void sar(In high, In low, double acceleration, double maximum, Out out);

std::int64_t obv_lookback();
void obv(In close, In volume, Out out);

std::int64_t ad_lookback();
void ad(In high, In low, In close, In volume, Out out);

}  // namespace zir::ta::std_kernels
