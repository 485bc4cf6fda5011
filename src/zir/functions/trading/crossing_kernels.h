#pragma once
// The inner loop of Cross over f64 rows: the crossing flags of bars 1 to
// n - 1 of one row, many bars a step, with the comparisons of the plain
// loop (ordered: a NaN on either side is never above, nor at or below).
// Each kernel writes out[1, k) and returns k (1 when the row is too short
// for a step); the caller writes the rest bar by bar. Every kernel gives the
// same bytes; the widest the processor runs is chosen once.
#include <cstddef>
#include <cstdint>

namespace zir::trading::crossing_kernels {

// The crossing of bar i: a[i] > b[i] and a[i - 1] <= b[i - 1].
std::size_t f64_crossings(const double* a, const double* b, std::uint8_t* out, std::size_t n);

// The kernels themselves, for tests that hold them to the plain loop: the
// baseline one (SSE2 on x86-64, else none), the AVX one, which may only run
// where avx_available(), and the AVX2 one, only where avx2_available().
std::size_t f64_crossings_baseline(const double* a, const double* b, std::uint8_t* out, std::size_t n);
bool avx_available();
std::size_t f64_crossings_avx(const double* a, const double* b, std::uint8_t* out, std::size_t n);
bool avx2_available();
std::size_t f64_crossings_avx2(const double* a, const double* b, std::uint8_t* out, std::size_t n);

// Both ways at once, from the same loads, where avx2_available(): `up` as
// f64_crossings_avx2 writes `out`, and `down` the crossings of b over a
// (b[i] > a[i] and b[i - 1] <= a[i - 1]), over the same bars.
std::size_t f64_crossings_both_avx2(const double* a, const double* b, std::uint8_t* up, std::uint8_t* down,
                                    std::size_t n);

}  // namespace zir::trading::crossing_kernels
