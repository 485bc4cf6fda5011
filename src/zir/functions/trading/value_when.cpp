// VALUEWHEN and LASTVALUE: a series sampled where a condition held, and the
// last bar of a series.
#include <cmath>
#include <cstdint>
#include <vector>

#include "zir/functions/conventions.h"
#include "zir/functions/trading/trading_handlers.h"

namespace zir::trading {
namespace sample_detail {

[[noreturn]] void no_missing_value(DType dtype) {
  throw ArrayError(ArrayErrorKind::DTypeMismatch,
                   "ValueWhen needs an f64 array to mark bars without a value, got " + std::string(dtype_label(dtype)));
}

// ValueWhen over one element type. Bars without a chosen occurrence take the
// missing value; u8 and u32 arrays have none of their own, so a row that
// needs one fails as an element-type problem and the call protocol repeats
// the call with the array as f64 (NaN there).
template <StoredElement T>
Array value_when(const Array& expression, const Array& series, std::int64_t nth) {
  const F64Elements condition(expression);
  const std::span<const T> values = series.values<T>();
  const SeriesRows rows = SeriesRows::of(series.shape());
  constexpr bool kHasFill = std::is_floating_point_v<T> || std::is_same_v<T, std::int64_t>;
  [[maybe_unused]] const T fill = element_from_f64<T>(missing_value(dtype_of<T>));
  const bool ahead = nth < 0;
  // k = 0 is taken as k = 1.
  const std::uint64_t k = nth == 0 ? 1
                          : ahead  ? std::uint64_t{0} - static_cast<std::uint64_t>(nth)
                                   : static_cast<std::uint64_t>(nth);
  std::vector<std::size_t> occurrences;
  return build_rows<T>(series.shape(), [&](std::size_t r, std::span<T> out) {
    const std::span<const double> when = row_of(condition.values(), rows, r);
    const std::span<const T> row = row_of(values, rows, r);
    if (!ahead && k == 1) {
      // The most recent occurrence needs no list of them.
      bool seen = false;
      T held{};
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (bar_is_true(when[i])) {
          seen = true;
          held = row[i];
        }
        if (seen) {
          out[i] = held;
        } else if constexpr (kHasFill) {
          out[i] = fill;
        } else {
          no_missing_value(dtype_of<T>);
        }
      }
      return;
    }
    occurrences.clear();
    for (std::size_t i = 0; i < when.size(); ++i)
      if (bar_is_true(when[i])) occurrences.push_back(i);
    std::size_t seen = 0;  // occurrences at or before bar i
    for (std::size_t i = 0; i < out.size(); ++i) {
      while (seen < occurrences.size() && occurrences[seen] <= i) ++seen;
      std::optional<std::size_t> chosen;
      if (!ahead) {
        if (seen >= k) chosen = occurrences[seen - k];
      } else if (occurrences.size() - seen >= k) {
        chosen = occurrences[seen + (k - 1)];
      }
      if (chosen) {
        out[i] = row[*chosen];
      } else if constexpr (kHasFill) {
        out[i] = fill;
      } else {
        no_missing_value(dtype_of<T>);
      }
    }
  });
}

// A last bar as a script number: Integer for integer arrays, Double (NaN
// read as 0) for float ones.
template <StoredElement T>
Value scalar_of(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    const double number = static_cast<double>(value);
    return Value(std::isnan(number) ? 0.0 : number);
  } else {
    return Value(static_cast<std::int64_t>(value));
  }
}

}  // namespace sample_detail

Value handle_value_when(CallContext&, std::span<const Value> arguments) {
  if (arguments.size() < 2 || arguments.size() > 3) refuse_arguments("ValueWhen", "Expected (Expression, Array, n=1)");
  std::int64_t nth = 1;
  if (arguments.size() == 3) {
    const std::optional<std::int64_t> given = whole_number_argument(arguments[2], "ValueWhen", "n");
    if (!given) refuse_arguments("ValueWhen", "Third argument must be an integer");
    nth = *given;
  }
  const Array* expression = array_argument(arguments[0]);
  if (expression == nullptr) refuse_arguments("ValueWhen", "First argument must be an array");
  const Array* series = array_argument(arguments[1]);
  if (series == nullptr) refuse_arguments("ValueWhen", "Second argument must be an array");
  require_same_dimensions(*expression, *series, "ValueWhen");
  return visit_element_type(series->dtype(), "ValueWhen", "Unsupported data type", [&](auto zero) {
    return Value(sample_detail::value_when<decltype(zero)>(*expression, *series, nth));
  });
}

Value handle_last_value(CallContext&, std::span<const Value> arguments) {
  const Array* series = arguments.size() == 1 ? array_argument(arguments[0]) : nullptr;
  if (series == nullptr) refuse_arguments("LASTVALUE", "Expected (Array)");
  const SeriesRows rows = SeriesRows::of(series->shape());
  if (rows.bars == 0 && rows.rows > 0)
    throw ArrayError(ArrayErrorKind::OutOfRange, "LastValue of an array without bars");
  return visit_element_type(series->dtype(), "LASTVALUE", "Unsupported data type", [&](auto zero) -> Value {
    using T = decltype(zero);
    const std::span<const T> values = series->values<T>();
    if (rows.rows == 1) return sample_detail::scalar_of(values[rows.bars - 1]);
    const Shape& shape = series->shape();
    const Shape leading(shape.dims().first(shape.rank() - 1));
    if constexpr (std::is_floating_point_v<T>) {
      ArrayBuilder<double> out(leading);
      for (std::size_t r = 0; r < rows.rows; ++r) {
        const double last = static_cast<double>(values[r * rows.bars + rows.bars - 1]);
        out.data()[r] = std::isnan(last) ? 0.0 : last;
      }
      return Value(std::move(out).build());
    } else {
      ArrayBuilder<T> out(leading);
      for (std::size_t r = 0; r < rows.rows; ++r) out.data()[r] = values[r * rows.bars + rows.bars - 1];
      return Value(std::move(out).build());
    }
  });
}

}  // namespace zir::trading
