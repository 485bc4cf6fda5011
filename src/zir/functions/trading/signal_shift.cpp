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

#include "zir/functions/conventions.h"
#include "zir/functions/trading/trading_handlers.h"

namespace zir::trading {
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

// The flags of f64 crossings from bar 1 to n - 1 of one row, both
// comparisons of every bar made two bars a step; the rest is left to the
// caller. The comparisons are those of the plain loop: ordered, so that a
// NaN on either side is never above or at or below.
std::size_t f64_crossings_in_steps(const double* a, const double* b, std::uint8_t* out, std::size_t n) {
#if defined(__SSE2__)
  // Eight bars a step: their above and at-or-below bits, the at-or-below
  // bits moved on by a bar, and the eight flags spread into bytes.
  static constexpr auto kBytes = [] {
    std::array<std::uint64_t, 256> bytes{};
    for (std::size_t bits = 0; bits < 256; ++bits) {
      for (std::size_t k = 0; k < 8; ++k) bytes[bits] |= static_cast<std::uint64_t>((bits >> k) & 1U) << (8 * k);
    }
    return bytes;
  }();
  std::size_t i = 1;
  if (n < 9) return i;
  unsigned before = static_cast<unsigned>(a[0] <= b[0]);  // at or below on the bar before the step
  for (; i + 8 <= n; i += 8) {
    unsigned above = 0;
    unsigned at_or_below = 0;
    for (unsigned k = 0; k < 8; k += 2) {
      const __m128d x = _mm_loadu_pd(a + i + k);
      const __m128d y = _mm_loadu_pd(b + i + k);
      above |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmpgt_pd(x, y))) << k;
      at_or_below |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmple_pd(x, y))) << k;
    }
    const unsigned flags = above & ((at_or_below << 1) | before) & 0xFFU;
    before = (at_or_below >> 7) & 1U;
    std::memcpy(out + i, &kBytes[flags], 8);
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
    if constexpr (std::is_same_v<T, double>) first = f64_crossings_in_steps(xa.data(), yb.data(), out.data(), out.size());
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
