// REF, CROSS and IIF: a series shifted in time, crossings, and a choice per
// bar. They act along the last dimension of any array directly.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZIR_CROSSING_AVX 1
#include "common/cpu_features.h"
#endif

#include "zir/functions/conventions.h"
#include "zir/functions/trading/crossing_kernels.h"
#include "zir/functions/trading/trading_handlers.h"

namespace zir::trading {
namespace crossing_kernels {

std::size_t f64_crossings_baseline(const double* a, const double* b, std::uint8_t* out, std::size_t n) {
#if defined(__SSE2__)
  // Sixteen bars a step, both comparisons of every bar made two bars at a
  // time, packed into one byte a bar.
  std::size_t i = 1;
  if (n < 17) return i;
  // The comparisons of four bars as four 32-bit lanes of all ones or zeros.
  const auto four = [](__m128d low, __m128d high) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(low), _mm_castpd_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
  };
  const __m128i one = _mm_set1_epi8(1);
  // Byte 0: at or below on the bar before the step.
  __m128i before = _mm_cvtsi32_si128(a[0] <= b[0] ? 0xFF : 0);
  for (; i + 16 <= n; i += 16) {
    __m128i above[4];
    __m128i at_or_below[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const __m128d x0 = _mm_loadu_pd(a + i + 4 * k);
      const __m128d y0 = _mm_loadu_pd(b + i + 4 * k);
      const __m128d x1 = _mm_loadu_pd(a + i + 4 * k + 2);
      const __m128d y1 = _mm_loadu_pd(b + i + 4 * k + 2);
      above[k] = four(_mm_cmpgt_pd(x0, y0), _mm_cmpgt_pd(x1, y1));
      at_or_below[k] = four(_mm_cmple_pd(x0, y0), _mm_cmple_pd(x1, y1));
    }
    // One byte a bar, in bar order.
    const __m128i above_bytes =
        _mm_packs_epi16(_mm_packs_epi32(above[0], above[1]), _mm_packs_epi32(above[2], above[3]));
    const __m128i at_or_below_bytes = _mm_packs_epi16(_mm_packs_epi32(at_or_below[0], at_or_below[1]),
                                                      _mm_packs_epi32(at_or_below[2], at_or_below[3]));
    // Byte j: at or below on the bar before bar i + j.
    const __m128i on_bar_before = _mm_or_si128(_mm_slli_si128(at_or_below_bytes, 1), before);
    before = _mm_srli_si128(at_or_below_bytes, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_and_si128(_mm_and_si128(above_bytes, on_bar_before), one));
  }
  return i;
#else
  (void)a;
  (void)b;
  (void)out;
  (void)n;
  return 1;
#endif
}

#if defined(ZIR_CROSSING_AVX)

bool avx_available() { return quenlor::cpu::has_avx(); }

// The baseline's step with four bars a comparison: the same ordered, quiet
// comparisons, so the same bytes.
__attribute__((target("avx"))) std::size_t f64_crossings_avx(const double* a, const double* b, std::uint8_t* out,
                                                             std::size_t n) {
  std::size_t i = 1;
  if (n < 17) return i;
  const __m128i one = _mm_set1_epi8(1);
  __m128i before = _mm_cvtsi32_si128(a[0] <= b[0] ? 0xFF : 0);
  for (; i + 16 <= n; i += 16) {
    __m128i above[4];
    __m128i at_or_below[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const __m256d x = _mm256_loadu_pd(a + i + 4 * k);
      const __m256d y = _mm256_loadu_pd(b + i + 4 * k);
      const __m256 gt = _mm256_castpd_ps(_mm256_cmp_pd(x, y, _CMP_GT_OQ));
      const __m256 le = _mm256_castpd_ps(_mm256_cmp_pd(x, y, _CMP_LE_OQ));
      above[k] = _mm_castps_si128(
          _mm_shuffle_ps(_mm256_castps256_ps128(gt), _mm256_extractf128_ps(gt, 1), _MM_SHUFFLE(2, 0, 2, 0)));
      at_or_below[k] = _mm_castps_si128(
          _mm_shuffle_ps(_mm256_castps256_ps128(le), _mm256_extractf128_ps(le, 1), _MM_SHUFFLE(2, 0, 2, 0)));
    }
    const __m128i above_bytes =
        _mm_packs_epi16(_mm_packs_epi32(above[0], above[1]), _mm_packs_epi32(above[2], above[3]));
    const __m128i at_or_below_bytes = _mm_packs_epi16(_mm_packs_epi32(at_or_below[0], at_or_below[1]),
                                                      _mm_packs_epi32(at_or_below[2], at_or_below[3]));
    const __m128i on_bar_before = _mm_or_si128(_mm_slli_si128(at_or_below_bytes, 1), before);
    before = _mm_srli_si128(at_or_below_bytes, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_and_si128(_mm_and_si128(above_bytes, on_bar_before), one));
  }
  _mm256_zeroupper();
  return i;
}

bool avx2_available() { return quenlor::cpu::has_avx2(); }

// Sixteen bars' flags, four bars a vector as the comparisons leave them
// (all ones or zeros), as one byte a bar, 1 or 0, in bar order.
__attribute__((target("avx2"), always_inline)) inline __m128i crossing_bytes(const __m256i (&flags)[4]) {
  // In each 128-bit lane, the first byte of each pair the packs leave.
  const __m256i first_of_pairs = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1, 0, 2, 4, 6,
                                                  8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  // Lane 0 holds bars 0 1 4 5 8 9 12 13 (each twice), lane 1 the others.
  const __m256i packed =
      _mm256_packs_epi16(_mm256_packs_epi32(flags[0], flags[1]), _mm256_packs_epi32(flags[2], flags[3]));
  const __m256i picked = _mm256_shuffle_epi8(packed, first_of_pairs);
  // Pairs of bars from each lane in turn: bars 0 to 15 in order.
  const __m128i bytes = _mm_unpacklo_epi16(_mm256_castsi256_si128(picked), _mm256_extracti128_si256(picked, 1));
  return _mm_and_si128(bytes, _mm_set1_epi8(1));
}

// Sixteen bars a step with the bar before each read in place of the one
// before it (no carry between steps), the flags packed in the order the
// 256-bit packs leave them and put back in bar order at the end: the same
// ordered, quiet comparisons, so the same bytes.
__attribute__((target("avx2"))) std::size_t f64_crossings_avx2(const double* a, const double* b, std::uint8_t* out,
                                                              std::size_t n) {
  std::size_t i = 1;
  if (n < 17) return i;
  for (; i + 16 <= n; i += 16) {
    __m256i flags[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const double* x = a + i + 4 * k;
      const double* y = b + i + 4 * k;
      const __m256d above = _mm256_cmp_pd(_mm256_loadu_pd(x), _mm256_loadu_pd(y), _CMP_GT_OQ);
      const __m256d at_or_below_before = _mm256_cmp_pd(_mm256_loadu_pd(x - 1), _mm256_loadu_pd(y - 1), _CMP_LE_OQ);
      flags[k] = _mm256_castpd_si256(_mm256_and_pd(above, at_or_below_before));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), crossing_bytes(flags));
  }
  _mm256_zeroupper();
  return i;
}

// f64_crossings_avx2's step with both ways taken from the same loads: b
// over a is a below b (a NaN on either side is neither) and, on the bar
// before, a at or above b.
__attribute__((target("avx2"))) std::size_t f64_crossings_both_avx2(const double* a, const double* b,
                                                                   std::uint8_t* up, std::uint8_t* down,
                                                                   std::size_t n) {
  std::size_t i = 1;
  if (n < 17) return i;
  for (; i + 16 <= n; i += 16) {
    __m256i rising[4];
    __m256i falling[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const __m256d x = _mm256_loadu_pd(a + i + 4 * k);
      const __m256d y = _mm256_loadu_pd(b + i + 4 * k);
      const __m256d x_before = _mm256_loadu_pd(a + i + 4 * k - 1);
      const __m256d y_before = _mm256_loadu_pd(b + i + 4 * k - 1);
      rising[k] = _mm256_castpd_si256(
          _mm256_and_pd(_mm256_cmp_pd(x, y, _CMP_GT_OQ), _mm256_cmp_pd(x_before, y_before, _CMP_LE_OQ)));
      falling[k] = _mm256_castpd_si256(
          _mm256_and_pd(_mm256_cmp_pd(x, y, _CMP_LT_OQ), _mm256_cmp_pd(x_before, y_before, _CMP_GE_OQ)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(up + i), crossing_bytes(rising));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(down + i), crossing_bytes(falling));
  }
  _mm256_zeroupper();
  return i;
}

#else

bool avx_available() { return false; }

bool avx2_available() { return false; }

std::size_t f64_crossings_both_avx2(const double*, const double*, std::uint8_t*, std::uint8_t*, std::size_t) {
  return 1;
}

std::size_t f64_crossings_avx2(const double* a, const double* b, std::uint8_t* out, std::size_t n) {
  return f64_crossings_baseline(a, b, out, n);
}

std::size_t f64_crossings_avx(const double* a, const double* b, std::uint8_t* out, std::size_t n) {
  return f64_crossings_baseline(a, b, out, n);
}

#endif

std::size_t f64_crossings(const double* a, const double* b, std::uint8_t* out, std::size_t n) {
  if (avx2_available()) return f64_crossings_avx2(a, b, out, n);
  return avx_available() ? f64_crossings_avx(a, b, out, n) : f64_crossings_baseline(a, b, out, n);
}

}  // namespace crossing_kernels

namespace shift_detail {

// Every row moved by `offset` bars (negative: later bars show earlier
// values); bars without a source hold the element type's missing value.
template <StoredElement T>
Array shifted(const Array& series, std::int64_t offset) {
  const std::span<const T> in = series.values<T>();
  const SeriesRows rows = SeriesRows::of(series.shape());
  const T fill = element_from_f64<T>(missing_value(dtype_of<T>));
  const std::uint64_t magnitude =
      offset < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
  const std::size_t n = rows.bars;
  const std::size_t shift = magnitude >= n ? n : static_cast<std::size_t>(magnitude);
  return build_rows<T>(series.shape(), [&](std::size_t r, std::span<T> out) {
    const std::span<const T> row = row_of(in, rows, r);
    if (offset < 0) {
      for (std::size_t i = 0; i < shift; ++i) out[i] = fill;
      for (std::size_t i = shift; i < n; ++i) out[i] = row[i - shift];
    } else {
      for (std::size_t i = 0; i + shift < n; ++i) out[i] = row[i + shift];
      for (std::size_t i = n - shift; i < n; ++i) out[i] = fill;
    }
  });
}

// a crosses above b at bar i: a[i] > b[i] and, on the bar before, a <= b.
// The bar before bar 0 holds the missing value: NaN for floats (never a
// cross), 0 for integers.
template <StoredElement T>
Array crossings(const Array& a, const Array& b) {
  const std::span<const T> x = a.values<T>();
  const std::span<const T> y = b.values<T>();
  const SeriesRows rows = SeriesRows::of(a.shape());
  const T fill = element_from_f64<T>(missing_value(dtype_of<T>));
  return build_rows<std::uint8_t>(a.shape(), [&](std::size_t r, std::span<std::uint8_t> out) {
    const std::span<const T> xa = row_of(x, rows, r);
    const std::span<const T> yb = row_of(y, rows, r);
    // Both comparisons of every bar, without a branch, so that the loop
    // runs over whole vectors.
    if (out.empty()) return;
    out[0] = static_cast<std::uint8_t>(static_cast<unsigned>(xa[0] > yb[0]) & static_cast<unsigned>(fill <= fill));
    std::size_t first = 1;
    if constexpr (std::is_same_v<T, double>) first = crossing_kernels::f64_crossings(xa.data(), yb.data(), out.data(), out.size());
    for (std::size_t i = first; i < out.size(); ++i) {
      out[i] = static_cast<std::uint8_t>(static_cast<unsigned>(xa[i] > yb[i]) &
                                         static_cast<unsigned>(xa[i - 1] <= yb[i - 1]));
    }
  });
}

// The element type of IIf's result from its parts' types (an Integer part
// counts as I64, a Double as F64, Null as a null part).
struct PartType {
  DType dtype = DType::F64;
  bool null = false;
};

DType choice_type(const PartType& t, const PartType& f) {
  if (t.null || f.null || t.dtype == DType::F64 || f.dtype == DType::F64) return DType::F64;
  if (t.dtype == DType::F32 || f.dtype == DType::F32) return DType::F32;
  if (t.dtype == DType::I64 && f.dtype == DType::I64) return DType::I64;
  if (t.dtype == DType::U8 && f.dtype == DType::U8) return DType::U8;
  return DType::F64;
}

PartType part_type(const Value& part) {
  if (const Array* array = part.get_if<Array>()) return {array->dtype(), false};
  if (part.is(ValueKind::Integer)) return {DType::I64, false};
  if (part.is(ValueKind::Double)) return {DType::F64, false};
  return {DType::F64, true};
}

// One part as a full array of the condition's shape in the result type.
Array full_part(const Value& part, const Shape& shape, DType dtype) {
  if (const Array* array = part.get_if<Array>()) return array->cast(dtype);
  if (const std::int64_t* integer = part.get_if<std::int64_t>()) {
    if (dtype == DType::I64) {
      ArrayBuilder<std::int64_t> out(shape);
      for (std::int64_t& v : out.values()) v = *integer;
      return std::move(out).build();
    }
    return Array::full(shape, static_cast<double>(*integer), dtype);
  }
  if (const double* number = part.get_if<double>()) return Array::full(shape, *number, dtype);
  return Array::full(shape, std::numeric_limits<double>::quiet_NaN(), dtype);
}

template <StoredElement T>
Array choose(const Array& condition, const Array& when_true, const Array& when_false) {
  const std::span<const T> t = when_true.values<T>();
  const std::span<const T> f = when_false.values<T>();
  ArrayBuilder<T> out(condition.shape());
  const std::span<T> result = out.values();
  const auto select = [&](auto c) {
    using C = decltype(c);
    const std::span<const C> mask = condition.values<C>();
    for (std::size_t i = 0; i < result.size(); ++i) {
      bool pick;
      if constexpr (std::is_floating_point_v<C>) {
        pick = condition_is_true(static_cast<double>(mask[i]));
      } else {
        pick = mask[i] != 0;
      }
      result[i] = pick ? t[i] : f[i];
    }
  };
  visit_element_type(condition.dtype(), "IIF", "Unsupported data type", select);
  return std::move(out).build();
}

bool is_scalar_condition(const Value& value) {
  return value.is(ValueKind::Integer) || value.is(ValueKind::Double) || value.is(ValueKind::Boolean);
}

bool scalar_truth(const Value& value) {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return *integer != 0;
  if (const double* number = value.get_if<double>()) return *number != 0.0 && !std::isnan(*number);
  return *value.get_if<bool>();
}

bool is_choice_part(const Value& value) {
  return value.is(ValueKind::Array) || value.is(ValueKind::Integer) || value.is(ValueKind::Double) ||
         value.is_null();
}

}  // namespace shift_detail

Value handle_ref(CallContext&, std::span<const Value> arguments) {
  const Array* series = arguments.size() == 2 ? array_argument(arguments[0]) : nullptr;
  const std::optional<std::int64_t> offset =
      arguments.size() == 2 ? whole_number_argument(arguments[1], "REF", "period") : std::nullopt;
  if (series == nullptr || !offset) refuse_arguments("REF", "Expected (Array, Number)");
  if (*offset == 0) return arguments[0];
  return visit_element_type(series->dtype(), "REF", "Unsupported data type",
                            [&](auto zero) { return Value(shift_detail::shifted<decltype(zero)>(*series, *offset)); });
}

Value handle_cross(CallContext&, std::span<const Value> arguments) {
  const Array* a = arguments.size() == 2 ? array_argument(arguments[0]) : nullptr;
  const Array* b = arguments.size() == 2 ? array_argument(arguments[1]) : nullptr;
  if (a == nullptr || b == nullptr) refuse_arguments("CROSS", "Expected (Array, Array)");
  require_same_dimensions(*a, *b, "CROSS");
  if (a->dtype() != b->dtype()) {
    // Mixed element types compare as doubles, with NaN before bar 0.
    return Value(shift_detail::crossings<double>(a->cast(DType::F64), b->cast(DType::F64)));
  }
  return visit_element_type(a->dtype(), "REF", "Unsupported data type",
                            [&](auto zero) { return Value(shift_detail::crossings<decltype(zero)>(*a, *b)); });
}

bool cross_both_ways(std::span<const Value> arguments, Value& result, Value& swapped) {
  // What handle_cross gives at once for two f64 arrays of one shape; the
  // handler takes every other case.
  const Array* a = arguments.size() == 2 ? array_argument(arguments[0]) : nullptr;
  const Array* b = arguments.size() == 2 ? array_argument(arguments[1]) : nullptr;
  if (a == nullptr || b == nullptr || a->dtype() != DType::F64 || b->dtype() != DType::F64 ||
      !(a->shape() == b->shape()) || !crossing_kernels::avx2_available()) {
    return false;
  }
  const std::span<const double> x = a->values<double>();
  const std::span<const double> y = b->values<double>();
  const SeriesRows rows = SeriesRows::of(a->shape());
  ArrayBuilder<std::uint8_t> up(a->shape());
  ArrayBuilder<std::uint8_t> down(a->shape());
  const std::span<std::uint8_t> all_up = up.values();
  const std::span<std::uint8_t> all_down = down.values();
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const std::span<const double> xa = row_of(x, rows, r);
    const std::span<const double> yb = row_of(y, rows, r);
    const std::span<std::uint8_t> row_up = row_of(all_up, rows, r);
    const std::span<std::uint8_t> row_down = row_of(all_down, rows, r);
    if (row_up.empty()) continue;
    // The bar before bar 0 holds NaN: no crossing either way.
    row_up[0] = 0;
    row_down[0] = 0;
    const std::size_t first =
        crossing_kernels::f64_crossings_both_avx2(xa.data(), yb.data(), row_up.data(), row_down.data(), row_up.size());
    for (std::size_t i = first; i < row_up.size(); ++i) {
      row_up[i] = static_cast<std::uint8_t>(static_cast<unsigned>(xa[i] > yb[i]) &
                                            static_cast<unsigned>(xa[i - 1] <= yb[i - 1]));
      row_down[i] = static_cast<std::uint8_t>(static_cast<unsigned>(yb[i] > xa[i]) &
                                              static_cast<unsigned>(yb[i - 1] <= xa[i - 1]));
    }
  }
  result = Value(std::move(up).build());
  swapped = Value(std::move(down).build());
  return true;
}

Value handle_iif(CallContext&, std::span<const Value> arguments) {
  using namespace shift_detail;
  if (arguments.size() != 3) refuse_arguments("IIF", "Expected (Condition, TruePart, FalsePart)");
  const Value& condition = arguments[0];
  if (is_scalar_condition(condition)) return scalar_truth(condition) ? arguments[1] : arguments[2];
  const Array* mask = array_argument(condition);
  if (mask == nullptr) refuse_arguments("IIF", "First argument must be boolean or array");
  for (const Value& part : {arguments[1], arguments[2]})
    if (!is_choice_part(part)) refuse_arguments("IIF", "TruePart/FalsePart must be number, array, or Null");
  for (const Value& part : {arguments[1], arguments[2]}) {
    const Array* array = array_argument(part);
    if (array != nullptr && !(array->shape() == mask->shape())) refuse_arguments("IIF", "Array dimensions must match");
  }
  const DType dtype = choice_type(part_type(arguments[1]), part_type(arguments[2]));
  const Array when_true = full_part(arguments[1], mask->shape(), dtype);
  const Array when_false = full_part(arguments[2], mask->shape(), dtype);
  return visit_element_type(dtype, "IIF", "Unsupported data type", [&](auto zero) {
    return Value(choose<decltype(zero)>(*mask, when_true, when_false));
  });
}

}  // namespace zir::trading
