// SORT: a range of a bar array in ascending order, stably, as values or as
// the positions that sort it. Nulls have no place among numbers; they go
// after every number of the range, in their own order, so any range sorts
// the same way every time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zir/functions/conventions.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/array/array_handlers.h"
#include "zir/functions/array/ranges.h"

namespace zir::builtins_array {

Value handle_sort(CallContext&, Arguments arguments) {
  constexpr const char* kExpected = "Expected (Array, [Integer first], [Integer last], [Integer indexmode])";
  if (arguments.empty() || arguments.size() > 4 || !arguments[0].is(ValueKind::Array)) {
    throw InterpreterError::invalid_args("SORT", kExpected);
  }
  std::int64_t options[3] = {0, -1, 0};  // first, last, indexmode
  static constexpr std::string_view kNames[] = {"first", "last", "indexmode"};
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::optional<std::int64_t> given = whole_number_argument(arguments[i], "SORT", kNames[i - 1]);
    if (!given) throw InterpreterError::invalid_args("SORT", kExpected);
    options[i - 1] = *given;
  }
  const Array& array = *arguments[0].get_if<Array>();
  if (array.rank() != 1) throw InterpreterError::invalid_args("SORT", "Input must be a 1-dimensional array");
  const std::size_t length = array.element_count();
  const auto n = static_cast<std::int64_t>(length);

  std::int64_t first = options[0];
  if (first < 0) first = first < -n ? 0 : n + first;
  const std::int64_t last = resolve_last_index("SORT", options[1], length);
  if (first > last || last >= n || first >= n) throw InterpreterError::invalid_args("SORT", "Invalid range specified");

  const std::span<const double> values = array.values<double>();  // f64 only; the retry converts integers
  const auto begin = static_cast<std::size_t>(first);
  const auto count = static_cast<std::size_t>(last - first + 1);
  // Nulls compare neither way with a number, which is no order at all: they
  // are set after every number (in their own order) and the numbers alone
  // are sorted, so every range has one well-defined result.
  if (options[2] != 0) {
    std::vector<std::pair<double, std::size_t>> keyed(count);
    for (std::size_t i = 0; i < count; ++i) keyed[i] = {values[begin + i], begin + i};
    const auto numbers_end =
        std::stable_partition(keyed.begin(), keyed.end(), [](const auto& entry) { return !std::isnan(entry.first); });
    std::stable_sort(keyed.begin(), numbers_end, [](const auto& a, const auto& b) { return a.first < b.first; });
    ArrayBuilder<double> positions(Shape::vector(count));
    for (std::size_t i = 0; i < count; ++i) positions.data()[i] = static_cast<double>(keyed[i].second);
    return Value(std::move(positions).build());
  }
  // Equal values cannot be told apart (0 and -0 aside, which the stable
  // sort keeps in their order), so sorting the values themselves gives what
  // sorting their positions would.
  ArrayBuilder<double> out(array.shape());
  double* o = out.data();
  std::copy(values.begin(), values.end(), o);
  double* const numbers_end =
      std::stable_partition(o + begin, o + begin + count, [](double x) { return !std::isnan(x); });
  std::stable_sort(o + begin, numbers_end);
  return Value(std::move(out).build());
}

}  // namespace zir::builtins_array
