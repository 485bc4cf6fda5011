// REVERSE: a range of bars in reverse order, the same range in every row of
// a batch; shape and element type unchanged.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zir/functions/conventions.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/array/array_handlers.h"
#include "zir/functions/array/ranges.h"

namespace zir::builtins_array {
namespace reverse_detail {

// Treats the flat data as consecutive rows of map.size() bars, so one loop serves every rank.
// map[i] is the source position, within the row, of output bar i. The map must be as long as the
// last dimension, or rows would be read across their borders, and it must not be empty while there
// is data, or start would not advance.
template <class T>
Array select_bars(const Array& array, const std::vector<std::size_t>& map) {
  const std::span<const T> in = array.values<T>();
  const std::size_t bars = map.size();
  ArrayBuilder<T> out(array.shape());
  T* o = out.data();
  for (std::size_t start = 0; start < in.size(); start += bars) {
    for (std::size_t i = 0; i < bars; ++i) o[start + i] = in[start + map[i]];
  }
  return std::move(out).build();
}

}  // namespace reverse_detail

Value handle_reverse(CallContext&, Arguments arguments) {
  constexpr const char* kExpected = "Expected (Array, [Integer first], [Integer last])";
  if (arguments.empty() || arguments.size() > 3 || !arguments[0].is(ValueKind::Array)) {
    throw InterpreterError::invalid_args("REVERSE", kExpected);
  }
  // The defaults cover the whole row: first is 0 and last is -1, the final bar. Argument i fills
  // bounds[i - 1] and takes its name from the same position in kNames.
  std::int64_t bounds[2] = {0, -1};
  static constexpr std::string_view kNames[] = {"first", "last"};
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::optional<std::int64_t> given = whole_number_argument(arguments[i], "REVERSE", kNames[i - 1]);
    if (!given) throw InterpreterError::invalid_args("REVERSE", kExpected);
    bounds[i - 1] = *given;
  }
  const Array& array = *arguments[0].get_if<Array>();
  if (array.rank() == 0) throw InterpreterError::invalid_args("REVERSE", "Input array cannot be empty (scalar)");
  const std::size_t bars = array.shape().last_dim();
  const std::int64_t first = bounds[0];
  const std::int64_t last = resolve_last_index("REVERSE", bounds[1], bars);
  // A negative first is refused here, although last may count from the end. An empty row cannot
  // pass: a last of -1 is already out of bounds for length 0, and any last from 0 up fails this
  // test.
  if (first < 0 || first > last || last >= static_cast<std::int64_t>(bars)) {
    throw InterpreterError::invalid_args("REVERSE", "Invalid range specified");
  }
  // The map starts as the identity, so bars outside the range stay in place.
  std::vector<std::size_t> map(bars);
  for (std::size_t i = 0; i < bars; ++i) map[i] = i;
  for (auto i = static_cast<std::size_t>(first); i <= static_cast<std::size_t>(last); ++i) {
    // With 5 bars, first 1 and last 3, the map becomes 0, 3, 2, 1, 4.
    map[i] = static_cast<std::size_t>(last) - (i - static_cast<std::size_t>(first));
  }
  // The element type is chosen once for the whole copy, so values move without a conversion and
  // large I64 values stay exact.
  switch (array.dtype()) {
    case DType::U8: return Value(reverse_detail::select_bars<std::uint8_t>(array, map));
    case DType::U32: return Value(reverse_detail::select_bars<std::uint32_t>(array, map));
    case DType::I64: return Value(reverse_detail::select_bars<std::int64_t>(array, map));
    case DType::F32: return Value(reverse_detail::select_bars<float>(array, map));
    default: return Value(reverse_detail::select_bars<double>(array, map));
  }
}

}  // namespace zir::builtins_array
