// Series functions of the standard indicators: each one standard kernel run
// through library_call.
#include <array>

#include "zir/ta/library_call.h"
#include "zir/ta/series_functions.h"
#include "zir/ta/std_kernels.h"

namespace zir::ta::series {
namespace k = std_kernels;

// Inputs and outputs travel as fixed-size arrays, so a position in the braces of a library_call is
// the index the lambda uses. All elements share one type, so the compiler cannot notice two that
// are swapped.
template <std::size_t N>
using Ins = std::array<In, N>;
template <std::size_t M>
using Outs = std::array<Out, M>;

// The pattern for the functions below: the look-back and the kernel must get the same parameters,
// and the lambda must use the spans it is handed, i and o, not the captured x and out, because
// library_call skips leading missing bars.
void sma(In x, std::uint64_t period, Out out) {
  library_call<1, 1>({x}, k::sma_lookback(period), {out},
                     [&](const Ins<1>& i, const Outs<1>& o) { k::sma(i[0], period, o[0]); });
}

void ema(In x, std::uint64_t period, Out out) {
  library_call<1, 1>({x}, k::ema_lookback(period), {out},
                     [&](const Ins<1>& i, const Outs<1>& o) { k::ema(i[0], period, o[0]); });
}

// hma relies on the skipping of leading missing bars when it passes its difference series here.
void wma(In x, std::uint64_t period, Out out) {
  library_call<1, 1>({x}, k::wma_lookback(period), {out},
                     [&](const Ins<1>& i, const Outs<1>& o) { k::wma(i[0], period, o[0]); });
}

// DEMA smooths an already smoothed series, so it needs more bars than a single EMA; ema_lookback
// would be too short for it.
void dema(In x, std::uint64_t period, Out out) {
  library_call<1, 1>({x}, k::dema_lookback(period), {out},
                     [&](const Ins<1>& i, const Outs<1>& o) { k::dema(i[0], period, o[0]); });
}

// A third smoothing lengthens the look-back again compared with dema.
void tema(In x, std::uint64_t period, Out out) {
  library_call<1, 1>({x}, k::tema_lookback(period), {out},
                     [&](const Ins<1>& i, const Outs<1>& o) { k::tema(i[0], period, o[0]); });
}

// Goes through a kernel, unlike its counterpart prod, so a zero period is handled by library_call
// and not by a test here.
void sum(In x, std::uint64_t period, Out out) {
  library_call<1, 1>({x}, k::sum_lookback(period), {out},
                     [&](const Ins<1>& i, const Outs<1>& o) { k::sum(i[0], period, o[0]); });
}

// Every gain or loss needs the bar before it, so period 14 needs 15 bars for its first value. rmi
// also ends here, with changes whose first bars are missing.
void rsi(In x, std::uint64_t period, Out out) {
  library_call<1, 1>({x}, k::rsi_lookback(period), {out},
                     [&](const Ins<1>& i, const Outs<1>& o) { k::rsi(i[0], period, o[0]); });
}

// TRIX is the one-bar rate of change of a triple EMA, so its look-back exceeds that of the three
// smoothings alone.
void trix(In x, std::uint64_t period, Out out) {
  library_call<1, 1>({x}, k::trix_lookback(period), {out},
                     [&](const Ins<1>& i, const Outs<1>& o) { k::trix(i[0], period, o[0]); });
}

// One look-back, derived from all three periods, covers the three outputs. Their order in the
// braces must stay line, signal, histogram to match o[0] to o[2].
void macd(In x, std::uint64_t fast, std::uint64_t slow, std::uint64_t signal, Out macd_line,
          Out signal_line, Out histogram) {
  library_call<1, 3>({x}, k::macd_lookback(fast, slow, signal), {macd_line, signal_line, histogram},
                     [&](const Ins<1>& i, const Outs<3>& o) {
                       k::macd(i[0], fast, slow, signal, o[0], o[1], o[2]);
                     });
}

// Here k is the kernel namespace, so the outputs go by k_out and d_out.
void stoch(In high, In low, In close, std::uint64_t fast_k, std::uint64_t slow_k,
           std::uint64_t slow_d, Out k_out, Out d_out) {
  library_call<3, 2>({high, low, close}, k::stoch_lookback(fast_k, slow_k, slow_d), {k_out, d_out},
                     [&](const Ins<3>& i, const Outs<2>& o) {
                       k::stoch(i[0], i[1], i[2], fast_k, slow_k, slow_d, o[0], o[1]);
                     });
}

// The look-back depends on all three periods together, so each must reach both calls.
void ultimate(In high, In low, In close, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
              Out out) {
  library_call<3, 1>({high, low, close}, k::ultosc_lookback(p1, p2, p3), {out},
                     [&](const Ins<3>& i, const Outs<1>& o) {
                       k::ultosc(i[0], i[1], i[2], p1, p2, p3, o[0]);
                     });
}

// ADX averages a figure built from both directional lines, so it starts later than pdi and mdi
// with the same period and needs its own look-back.
void adx(In high, In low, In close, std::uint64_t period, Out out) {
  library_call<3, 1>({high, low, close}, k::adx_lookback(period), {out},
                     [&](const Ins<3>& i, const Outs<1>& o) {
                       k::adx(i[0], i[1], i[2], period, o[0]);
                     });
}

// pdi and mdi differ only in the kernel pair they name; look-back and kernel must be changed
// together.
void pdi(In high, In low, In close, std::uint64_t period, Out out) {
  library_call<3, 1>({high, low, close}, k::plus_di_lookback(period), {out},
                     [&](const Ins<3>& i, const Outs<1>& o) {
                       k::plus_di(i[0], i[1], i[2], period, o[0]);
                     });
}

void mdi(In high, In low, In close, std::uint64_t period, Out out) {
  library_call<3, 1>({high, low, close}, k::minus_di_lookback(period), {out},
                     [&](const Ins<3>& i, const Outs<1>& o) {
                       k::minus_di(i[0], i[1], i[2], period, o[0]);
                     });
}

void cci(In high, In low, In close, std::uint64_t period, Out out) {
  library_call<3, 1>({high, low, close}, k::cci_lookback(period), {out},
                     [&](const Ins<3>& i, const Outs<1>& o) {
                       k::cci(i[0], i[1], i[2], period, o[0]);
                     });
}

// Volume is the fourth input, after the three prices, and must stay there for i[3].
void mfi(In high, In low, In close, In volume, std::uint64_t period, Out out) {
  library_call<4, 1>({high, low, close, volume}, k::mfi_lookback(period), {out},
                     [&](const Ins<4>& i, const Outs<1>& o) {
                       k::mfi(i[0], i[1], i[2], i[3], period, o[0]);
                     });
}

// The single width serves both the upper and the lower band; the outputs run from upper to lower.
void bollinger_bands(In x, std::uint64_t period, double width, Out upper, Out middle, Out lower) {
  library_call<1, 3>({x}, k::bbands_lookback(period, width), {upper, middle, lower},
                     [&](const Ins<1>& i, const Outs<3>& o) {
                       k::bbands(i[0], period, width, o[0], o[1], o[2]);
                     });
}

// True range looks at the previous close, which is why the close is passed besides high and low.
void atr(In high, In low, In close, std::uint64_t period, Out out) {
  library_call<3, 1>({high, low, close}, k::atr_lookback(period), {out},
                     [&](const Ins<3>& i, const Outs<1>& o) {
                       k::atr(i[0], i[1], i[2], period, o[0]);
                     });
}

// There is no period: the look-back is asked for with the two acceleration parameters, and the
// close is not used.
void sar(In high, In low, double acceleration, double maximum, Out out) {
  library_call<2, 1>({high, low}, k::sar_lookback(acceleration, maximum), {out},
                     [&](const Ins<2>& i, const Outs<1>& o) {
                       k::sar(i[0], i[1], acceleration, maximum, o[0]);
                     });
}

// OBV is a running total, so its level depends on the bar where the span begins; values from
// different segments are not comparable.
void obv(In close, In volume, Out out) {
  library_call<2, 1>({close, volume}, k::obv_lookback(), {out},
                     [&](const Ins<2>& i, const Outs<1>& o) { k::obv(i[0], i[1], o[0]); });
}

// Also a running total, with the same dependence on the first bar. Its look-back, like that of
// obv, takes no parameters.
void accdist(In high, In low, In close, In volume, Out out) {
  library_call<4, 1>({high, low, close, volume}, k::ad_lookback(), {out},
                     [&](const Ins<4>& i, const Outs<1>& o) {
                       k::ad(i[0], i[1], i[2], i[3], o[0]);
                     });
}

}  // namespace zir::ta::series
