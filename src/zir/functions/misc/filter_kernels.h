#pragma once
// The FIR and IIR filters over one series, in the element type of the input
// (double or float; a float filter rounds its coefficients to float and
// computes in float). The arithmetic is written out term by term, in a fixed
// order and without fused multiply-adds, so results do not depend on the
// compiler.
#include <cstddef>
#include <span>

namespace zir::misc_fns {

// y[i] = sum over j = 0 .. n-1 of h[j] * x[i - n + 1 + j], in increasing j,
// terms whose input index lies before the series left out: h[0] weighs the
// oldest bar of the window, h[n - 1] the current one. n = h.size(); n = 0
// gives zeros. `out` has the length of `x`.
template <class T>
void fir_filter(std::span<const T> x, std::span<const T> h, std::span<T> out) {
  const std::size_t n = h.size();
  const std::size_t length = x.size();
  for (std::size_t i = 0; i < length; ++i) {
    T sum = 0;
    // The window is x[i - n + 1 .. i]; j starts where that index is >= 0.
    const std::size_t first = i + 1 >= n ? 0 : n - 1 - i;
    for (std::size_t j = first; j < n; ++j) sum += h[j] * x[i + 1 + j - n];
    out[i] = sum;
  }
}

// Coefficients of the IIR filter: b0..b4 on the input, a1..a4 on the output.
template <class T>
struct IirCoefficients {
  T b0, a1, b1, a2, b2, a3, b3, a4, b4;
};

// y[i] = x[i] for i < 4; then y[i] = b0 x[i] + b1 x[i-1] + b2 x[i-2] +
// b3 x[i-3] + b4 x[i-4] + a1 y[i-1] + a2 y[i-2] + a3 y[i-3] + a4 y[i-4],
// added left to right. The feedback terms are added, not subtracted.
template <class T>
void iir_filter(std::span<const T> x, const IirCoefficients<T>& c, std::span<T> y) {
  const std::size_t length = x.size();
  for (std::size_t i = 0; i < length && i < 4; ++i) y[i] = x[i];
  for (std::size_t i = 4; i < length; ++i) {
    T sum = c.b0 * x[i];
    sum += c.b1 * x[i - 1];
    sum += c.b2 * x[i - 2];
    sum += c.b3 * x[i - 3];
    sum += c.b4 * x[i - 4];
    sum += c.a1 * y[i - 1];
    sum += c.a2 * y[i - 2];
    sum += c.a3 * y[i - 3];
    sum += c.a4 * y[i - 4];
    y[i] = sum;
  }
}

}  // namespace zir::misc_fns
