#pragma once

// The series functions of the indicator engine: each computes one indicator
// over one series (a whole row, or one segment span) of n bars and writes n
// values into each output span. They never fail: parameters that a standard
// kernel rejects, or a series too short for it, give missing values (NaN).
// The standard indicators run through library_call (leading missing bars
// skipped); the engine's own ones follow their own rules, stated below.
//
// Pure functions: safe to run concurrently on different rows.

#include <cstdint>
#include <span>

namespace zir::ta::series {

using In = std::span<const double>;
using Out = std::span<double>;

// --- Standard indicators --------------------------------------------------
void sma(In x, std::uint64_t period, Out out);
void ema(In x, std::uint64_t period, Out out);
void wma(In x, std::uint64_t period, Out out);
void dema(In x, std::uint64_t period, Out out);
void tema(In x, std::uint64_t period, Out out);
void sum(In x, std::uint64_t period, Out out);
void rsi(In x, std::uint64_t period, Out out);
void trix(In x, std::uint64_t period, Out out);
void macd(In x, std::uint64_t fast, std::uint64_t slow, std::uint64_t signal, Out macd_line,
          Out signal_line, Out histogram);
void stoch(In high, In low, In close, std::uint64_t fast_k, std::uint64_t slow_k,
           std::uint64_t slow_d, Out k, Out d);
void ultimate(In high, In low, In close, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
              Out out);
void adx(In high, In low, In close, std::uint64_t period, Out out);
void pdi(In high, In low, In close, std::uint64_t period, Out out);
void mdi(In high, In low, In close, std::uint64_t period, Out out);
void cci(In high, In low, In close, std::uint64_t period, Out out);
void mfi(In high, In low, In close, In volume, std::uint64_t period, Out out);
void bollinger_bands(In x, std::uint64_t period, double width, Out upper, Out middle, Out lower);
void atr(In high, In low, In close, std::uint64_t period, Out out);
void sar(In high, In low, double acceleration, double maximum, Out out);
void obv(In close, In volume, Out out);
void accdist(In high, In low, In close, In volume, Out out);

// --- The engine's own indicators ------------------------------------------

// Hull moving average: WMA over p + s - 1 bars of 2*WMA(p/2) - WMA(p), with
// s = round(sqrt(p)).
void hma(In x, std::uint64_t period, Out out);
// Bars needed for one Hull value: p + max(round(sqrt(p)), 1) - 1.
std::uint64_t hma_warmup(std::uint64_t period);

// Wilder's smoothing: seeded with the mean of the first p values from the
// first present one, then (x + prev * (p - 1)) / p.
void wilders(In x, std::uint64_t period, Out out);
// Product of each window of p bars, multiplied oldest to newest.
void prod(In x, std::uint64_t period, Out out);
// RSI of the momentum x[i] - x[i - m].
void rmi(In x, std::uint64_t period, std::uint64_t momentum, Out out);
// Rate of change in per cent against the value p bars back; with `absolute`
// the divisor is that value's magnitude.
void roc(In x, std::uint64_t period, bool absolute, Out out);

// Adaptive averages: out = x * f + prev * (1 - f) (AMA) or x * s + prev * b
// (AMA2); the first missing output latches.
void ama_scalar(In x, double factor, Out out);
void ama(In x, In factor, Out out);
void ama2_scalar(In x, double smoothing, double feedback, Out out);
void ama2_smoothing_array(In x, In smoothing, double feedback, Out out);
void ama2_feedback_array(In x, double smoothing, In feedback, Out out);
void ama2(In x, In smoothing, In feedback, Out out);

// Running sum / product of `values` since the last bar where `condition`
// holds (neither zero nor NaN); missing before the first such bar.
void sum_since(In condition, In values, bool include_first, Out out);
void prod_since(In condition, In values, Out out);

// Negative and positive volume indexes, 1000 at bar 0; the first missing
// value ends the index.
void nvi(In close, In volume, Out out);
void pvi(In close, In volume, Out out);

}  // namespace zir::ta::series
