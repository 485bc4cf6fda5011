#include "zir/backtest/stretch_walk.h"

#include <bit>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZIR_STRETCH_AVX 1
#include "common/cpu_features.h"
#endif
#endif

namespace zir {
namespace stretch_walk_detail {

constexpr double kLargestPrice = std::numeric_limits<double>::max();

// Data at the bar and both prices finite and above 0, without branches.
bool stretch_bar_usable(const StretchTerms& terms, std::size_t i) {
  const double worst = terms.worst[i];
  const double close = terms.close[i];
  return (terms.flags[i] != 0) & (worst > 0) & (worst <= kLargestPrice) & (close > 0) & (close <= kLargestPrice);
}

// A stretch's blocks of bars: sixteen bars, each block's data flags one
// 16-byte load.
constexpr std::size_t kStretchBlock = 16;

#if defined(ZIR_STRETCH_AVX)

// Four bars added from b; whether all their prices are usable. kBare: the
// position has neither loan nor interest (both +0, which take nothing off a
// term: x - +0 is x, whatever x), and its terms are the units' values alone.
template <bool kFirst, bool kBare>
__attribute__((target("avx"), always_inline)) inline __m256d add_four_avx(
    const StretchTerms& terms, std::size_t b, __m256d units, __m256d loan, __m256d interest, __m256d base,
    __m256d zero, __m256d largest, double* worst_out, double* equity_out) {
  const __m256d worst = _mm256_loadu_pd(terms.worst + b);
  const __m256d close = _mm256_loadu_pd(terms.close + b);
  const __m256d worst_term =
      kBare ? _mm256_mul_pd(units, worst) : _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(units, worst), loan), interest);
  const __m256d close_term =
      kBare ? _mm256_mul_pd(units, close) : _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(units, close), loan), interest);
  _mm256_storeu_pd(worst_out + b, _mm256_add_pd(kFirst ? base : _mm256_loadu_pd(worst_out + b), worst_term));
  _mm256_storeu_pd(equity_out + b, _mm256_add_pd(kFirst ? base : _mm256_loadu_pd(equity_out + b), close_term));
  const __m256d worst_ok =
      _mm256_and_pd(_mm256_cmp_pd(worst, zero, _CMP_GT_OQ), _mm256_cmp_pd(worst, largest, _CMP_LE_OQ));
  const __m256d close_ok =
      _mm256_and_pd(_mm256_cmp_pd(close, zero, _CMP_GT_OQ), _mm256_cmp_pd(close, largest, _CMP_LE_OQ));
  return _mm256_and_pd(worst_ok, close_ok);
}

// The whole blocks of a walk, then its whole fours, four bars a step: the
// same terms in the same order in every lane, so the same bits. The bar
// where the walk stops (a block or four with an unusable bar stops it) or,
// with `stopped` false, the first bar after the whole fours.
template <bool kFirst, bool kBare>
__attribute__((target("avx"))) std::size_t walk_blocks_avx(const StretchTerms& terms, std::size_t count, double start,
                                                          double* worst_out, double* equity_out, bool& stopped) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d largest = _mm256_set1_pd(kLargestPrice);
  const __m256d units = _mm256_set1_pd(terms.units);
  const __m256d loan = _mm256_set1_pd(terms.loan);
  const __m256d interest = _mm256_set1_pd(terms.interest);
  const __m256d base = _mm256_set1_pd(start);
  std::size_t i = 0;
  stopped = false;
  for (; i + kStretchBlock <= count; i += kStretchBlock) {
    const __m128i flag_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(terms.flags + i));
    const bool flags_set = _mm_movemask_epi8(_mm_cmpeq_epi8(flag_bytes, _mm_setzero_si128())) == 0;
    __m256d ok =
        add_four_avx<kFirst, kBare>(terms, i, units, loan, interest, base, zero, largest, worst_out, equity_out);
    for (std::size_t b = i + 4; b < i + kStretchBlock; b += 4) {
      ok = _mm256_and_pd(
          ok, add_four_avx<kFirst, kBare>(terms, b, units, loan, interest, base, zero, largest, worst_out, equity_out));
    }
    if (!flags_set || _mm256_movemask_pd(ok) != 0xF) {
      stopped = true;
      break;
    }
  }
  for (; !stopped && i + 4 <= count; i += 4) {
    const bool flags_set = (terms.flags[i] != 0) & (terms.flags[i + 1] != 0) & (terms.flags[i + 2] != 0) &
                           (terms.flags[i + 3] != 0);
    const __m256d ok =
        add_four_avx<kFirst, kBare>(terms, i, units, loan, interest, base, zero, largest, worst_out, equity_out);
    if (!flags_set || _mm256_movemask_pd(ok) != 0xF) {
      stopped = true;
      break;
    }
  }
  _mm256_zeroupper();
  if (stopped) {
    // The unusable bar lies in the block or four from i.
    while (stretch_bar_usable(terms, i)) ++i;
  }
  return i;
}

#endif

// One position's part of bars 0 .. count-1 of a stretch (see walk_stretch;
// kFirst: the book's first position; kBare as for add_four_avx).
template <bool kFirst, bool kBare>
std::size_t walk_position(const StretchTerms& terms, std::size_t count, double start, double* worst_out,
                          double* equity_out, StretchKernel kernel) {
  std::size_t i = 0;
#if defined(ZIR_STRETCH_AVX)
  if (kernel == StretchKernel::Quads) {
    bool stopped = false;
    i = walk_blocks_avx<kFirst, kBare>(terms, count, start, worst_out, equity_out, stopped);
    if (stopped) return i;
  }
#endif
#if defined(__SSE2__)
  if (kernel != StretchKernel::Scalar) {
    // Two bars a lane pair, each lane's terms as the scalar step takes them.
    // A block is added whole and checked on the way.
    const __m128d zero = _mm_setzero_pd();
    const __m128d largest = _mm_set1_pd(kLargestPrice);
    const __m128d units = _mm_set1_pd(terms.units);
    const __m128d loan = _mm_set1_pd(terms.loan);
    const __m128d interest = _mm_set1_pd(terms.interest);
    const __m128d base = _mm_set1_pd(start);
    const auto usable_pair = [&](__m128d price) {
      return _mm_and_pd(_mm_cmpgt_pd(price, zero), _mm_cmple_pd(price, largest));
    };
    // The pair from bar b added; whether both its bars' prices are usable.
    const auto add_pair = [&](std::size_t b) {
      const __m128d worst = _mm_loadu_pd(terms.worst + b);
      const __m128d close = _mm_loadu_pd(terms.close + b);
      const __m128d worst_term =
          kBare ? _mm_mul_pd(units, worst) : _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(units, worst), loan), interest);
      const __m128d close_term =
          kBare ? _mm_mul_pd(units, close) : _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(units, close), loan), interest);
      _mm_storeu_pd(worst_out + b, _mm_add_pd(kFirst ? base : _mm_loadu_pd(worst_out + b), worst_term));
      _mm_storeu_pd(equity_out + b, _mm_add_pd(kFirst ? base : _mm_loadu_pd(equity_out + b), close_term));
      return _mm_and_pd(usable_pair(worst), usable_pair(close));
    };
    const auto stop_within = [&](std::size_t b) {
      while (stretch_bar_usable(terms, b)) ++b;
      return b;
    };
    for (; i + kStretchBlock <= count; i += kStretchBlock) {
      const __m128i flag_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(terms.flags + i));
      const bool flags_set = _mm_movemask_epi8(_mm_cmpeq_epi8(flag_bytes, _mm_setzero_si128())) == 0;
      __m128d ok = add_pair(i);
      for (std::size_t b = i + 2; b < i + kStretchBlock; b += 2) ok = _mm_and_pd(ok, add_pair(b));
      if (!flags_set || _mm_movemask_pd(ok) != 3) return stop_within(i);
    }
    for (; i + 2 <= count; i += 2) {
      const __m128d ok = add_pair(i);
      if (terms.flags[i] == 0 || terms.flags[i + 1] == 0 || _mm_movemask_pd(ok) != 3) return stop_within(i);
    }
  }
#else
  (void)kernel;
#endif
  for (; i < count && stretch_bar_usable(terms, i); ++i) {
    const double worst_term = terms.units * terms.worst[i] - terms.loan - terms.interest;
    const double close_term = terms.units * terms.close[i] - terms.loan - terms.interest;
    worst_out[i] = (kFirst ? start : worst_out[i]) + worst_term;
    equity_out[i] = (kFirst ? start : equity_out[i]) + close_term;
  }
  return i;
}

}  // namespace stretch_walk_detail

StretchKernel widest_stretch_kernel() {
#if defined(ZIR_STRETCH_AVX)
  return quenlor::cpu::has_avx() ? StretchKernel::Quads : StretchKernel::Pairs;
#elif defined(__SSE2__)
  return StretchKernel::Pairs;
#else
  return StretchKernel::Scalar;
#endif
}

std::size_t walk_stretch(const StretchTerms& terms, std::size_t count, bool first_position, double start,
                         double* worst_out, double* equity_out, StretchKernel kernel) {
  namespace sw = stretch_walk_detail;
#if !defined(ZIR_STRETCH_AVX)
  if (kernel == StretchKernel::Quads) kernel = StretchKernel::Pairs;
#endif
  // A position without loan or interest (+0 both, by their bits) skips
  // taking them off.
  const bool bare = std::bit_cast<std::uint64_t>(terms.loan) == 0 && std::bit_cast<std::uint64_t>(terms.interest) == 0;
  if (bare) {
    return first_position ? sw::walk_position<true, true>(terms, count, start, worst_out, equity_out, kernel)
                          : sw::walk_position<false, true>(terms, count, start, worst_out, equity_out, kernel);
  }
  return first_position ? sw::walk_position<true, false>(terms, count, start, worst_out, equity_out, kernel)
                        : sw::walk_position<false, false>(terms, count, start, worst_out, equity_out, kernel);
}

}  // namespace zir
