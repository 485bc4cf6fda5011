// SETPOSITIONSIZE: the size and sizing method of every bar's trades, kept
// from an earlier call wherever the new method is spsNoChange (0).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "zir/context/data_side.h"
#include "zir/functions/conventions.h"
#include "zir/functions/trading/trading_handlers.h"
#include "zir/parser/syntax_tree.h"

namespace zir::trading {
namespace sizing_detail {

constexpr std::int64_t kLargestMethod = 4;  // spsShares

// The array brought to the run's bar shape: as it is when the shapes agree,
// a series or a one-row array repeated for every ticker of a batch, a
// one-row array taken as the series of a single ticker. Runtime "{label}
// dimensions {dims} cannot be aligned to {target}" otherwise.
Array aligned(const Array& array, const Shape& target, std::string_view label) {
  const Shape& shape = array.shape();
  if (shape == target) return array;
  const std::size_t bars = target.last_dim();
  const bool one_row = (shape.rank() == 1 && shape.dim(0) == bars) ||
                       (shape.rank() == 2 && shape.dim(0) == 1 && shape.dim(1) == bars);
  if (one_row && target.rank() == 1) return array.reshape(target);
  if (one_row && target.rank() == 2) {
    const Array row = array.reshape(Shape::vector(bars));
    std::vector<Array> rows(target.dim(0), row);
    return Array::stack(rows);
  }
  throw InterpreterError::runtime(std::string(label) + " dimensions " + shape.to_string() +
                                  " cannot be aligned to " + target.to_string());
}

// A method array as u8 codes: fractions dropped toward zero, negative
// values and NaN 0, 255 and above 255.
Array method_codes(const Array& methods) {
  const F64Elements values(methods);
  ArrayBuilder<std::uint8_t> out(methods.shape());
  const std::span<const double> in = values.values();
  for (std::size_t i = 0; i < in.size(); ++i) out.data()[i] = element_from_f64<std::uint8_t>(in[i]);
  return std::move(out).build();
}

// Array::full(shape, value, dtype), the one made last on this thread taken
// again when it is of the same shape, value bits and type: every ticker of
// every combination of an optimisation sets the same size and method, and
// an array never changes. One kept per type (a size, a method).
Array constant_array(const Shape& shape, double value, DType dtype) {
  struct Kept {
    Array array;
    std::uint64_t bits = 0;
  };
  thread_local Kept kept[2];
  Kept& slot = kept[dtype == DType::U8 ? 1 : 0];
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if (slot.array.element_count() == 0 || slot.bits != bits || slot.array.dtype() != dtype ||
      !(slot.array.shape() == shape)) {
    slot.array = Array::full(shape, value, dtype);
    slot.bits = bits;
  }
  return slot.array;
}

}  // namespace sizing_detail

Value handle_set_position_size(CallContext& call, std::span<const Value> arguments) {
  using namespace sizing_detail;
  if (arguments.size() != 2) refuse_arguments("SetPositionSize", "Expected (size, method)");
  const Value bar_count = call.reserved(ReservedVariable::BarCount);
  const std::int64_t* bars = bar_count.get_if<std::int64_t>();
  if (bars == nullptr) throw InterpreterError::runtime("Bar count must be integer");
  const std::size_t n = *bars > 0 ? static_cast<std::size_t>(*bars) : 0;
  const Array& close = call.data().require_data("No current ticker selected").close;
  const Shape target =
      close.rank() == 2 && close.dim(0) > 1 ? Shape{close.dim(0), n} : Shape::vector(n);

  Array sizes;
  if (const std::optional<double> size = number_argument(arguments[0])) {
    sizes = constant_array(target, *size, DType::F64);
  } else if (const Array* array = array_argument(arguments[0])) {
    sizes = *array;
  } else {
    refuse_arguments("SetPositionSize", "Size must be number or array");
  }
  Array methods;
  std::optional<std::uint8_t> one_method;  // every bar's, when one was given
  if (const std::optional<std::int64_t> method = whole_number_argument(arguments[1], "SetPositionSize", "method")) {
    if (*method < 0 || *method > kLargestMethod) refuse_arguments("SetPositionSize", "Invalid position size method");
    methods = constant_array(target, static_cast<double>(*method), DType::U8);
    one_method = static_cast<std::uint8_t>(*method);
  } else if (const Array* array = array_argument(arguments[1])) {
    methods = method_codes(*array);
  } else {
    refuse_arguments("SetPositionSize", "Method must be integer or array");
  }
  sizes = aligned(sizes, target, "SetPositionSize size").cast(DType::F64);
  methods = aligned(methods, target, "SetPositionSize method");
  const std::span<const std::uint8_t> codes = methods.values<std::uint8_t>();
  if (!one_method && !codes.empty() && *std::max_element(codes.begin(), codes.end()) > kLargestMethod)
    refuse_arguments("SetPositionSize", "Invalid position size method value");

  // Bars whose new method is spsNoChange keep the earlier size and method.
  // Without an earlier pair (or one that cannot be brought to the bar
  // shape) the new arrays stand as they are. Without such a bar the
  // earlier pair is not looked for (a first call has none, and finding
  // that out throws).
  const bool keeps_earlier = one_method ? *one_method == 0 && !codes.empty()
                                        : std::find(codes.begin(), codes.end(), std::uint8_t{0}) != codes.end();
  std::optional<std::pair<Array, Array>> previous;
  if (keeps_earlier) {
    try {
      const Value held = call.reserved(ReservedVariable::PositionSize);
      if (const Tuple* pair = held.get_if<Tuple>(); pair != nullptr && pair->size() == 2) {
        const Array* old_sizes = array_argument((*pair)[0]);
        const Array* old_methods = array_argument((*pair)[1]);
        if (old_sizes != nullptr && old_methods != nullptr)
          previous.emplace(aligned(*old_sizes, target, "PositionSize size").cast(DType::F64),
                           method_codes(aligned(*old_methods, target, "PositionSize method")));
      }
    } catch (const InterpreterError&) {
      previous.reset();
    } catch (const ArrayError&) {
      previous.reset();
    }
  }
  if (previous) {
    const std::span<const double> new_sizes = sizes.values<double>();
    const std::span<const double> old_sizes = previous->first.values<double>();
    const std::span<const std::uint8_t> old_codes = previous->second.values<std::uint8_t>();
    ArrayBuilder<double> merged_sizes(target);
    ArrayBuilder<std::uint8_t> merged_codes(target);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const bool keep = codes[i] == 0;
      merged_sizes.data()[i] = keep ? old_sizes[i] : new_sizes[i];
      merged_codes.data()[i] = keep ? old_codes[i] : codes[i];
    }
    sizes = std::move(merged_sizes).build();
    methods = std::move(merged_codes).build();
  }
  call.set_reserved(ReservedVariable::PositionSize, Value(Tuple{Value(std::move(sizes)), Value(std::move(methods))}));
  return Value(0);
}

}  // namespace zir::trading
