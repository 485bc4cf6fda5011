// PLOTTEXT and PLOTSHAPES: labels and shape markers on the plots, and
// TRACE, which records a lane while tracing is on and passes its value
// through.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "zir/context/chart_output.h"
#include "zir/context/signals_and_trace.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/chart/chart_handlers.h"
#include "zir/functions/conventions.h"
#include "zir/functions/math/number_casts.h"

namespace zir::builtins_chart {

// The label is built locally and added last, so a refused argument leaves the chart untouched and
// call_builtin can run the handler again without adding a label twice.
Value handle_plot_text(CallContext& call, Arguments arguments) {
  if (arguments.size() < 4) throw InterpreterError::invalid_args("PlotText", "Minimum arguments: (text, x, y, color)");
  const auto* text = arguments[0].get_if<std::string>();
  if (text == nullptr) throw InterpreterError::invalid_args("PlotText", "First argument must be a String");
  (void)whole_number_argument(arguments[1], "PlotText", "x");
  // The check above only validates, its result being dropped. The argument must still be stored as
  // an Integer, so a Double is never converted to x here.
  const auto* x = arguments[1].get_if<std::int64_t>();
  if (x == nullptr)
    throw InterpreterError::invalid_args("PlotText", "Second argument must be an Integer (x-coordinate)");
  double y = 0.0;
  // Unlike x and the colour, y takes either numeric kind: an Integer 5 becomes 5.0.
  if (const auto* integer = arguments[2].get_if<std::int64_t>()) {
    y = static_cast<double>(*integer);
  } else if (const auto* number = arguments[2].get_if<double>()) {
    y = *number;
  } else {
    throw InterpreterError::invalid_args("PlotText", "Third argument must be a Double or Integer (y-coordinate)");
  }
  (void)whole_number_argument(arguments[3], "PlotText", "color");
  const auto* colour = arguments[3].get_if<std::int64_t>();
  if (colour == nullptr) throw InterpreterError::invalid_args("PlotText", "Fourth argument must be an Integer (color)");

  TextAnnotation label;
  label.text = *text;
  label.x = *x;
  label.y = y;
  label.color_hex = colour_text(*colour);
  if (arguments.size() > 4) {
    // An optional argument of another kind is skipped without an error, so it causes no coerced
    // retry by itself: a background of 255.0 leaves the field at its default.
    if (const auto* background = arguments[4].get_if<std::int64_t>()) label.background_hex = colour_text(*background);
  }
  if (arguments.size() > 5) {
    if (const auto* offset = arguments[5].get_if<std::int64_t>()) label.y_offset = *offset;
  }
  // Labels belong to the first plot.
  call.chart().add_text_annotation(0, std::move(label));
  return Value(std::int64_t{0});
}

// Everything is checked before the chart is touched, as a refused call may be run again. The
// marker is the same for every position kind; only the way it is attached differs.
Value handle_plot_shapes(CallContext& call, Arguments arguments) {
  if (arguments.size() < 2) throw InterpreterError::invalid_args("PlotShapes", "Minimum arguments: (shape, color)");
  const auto* shapes = arguments[0].get_if<Array>();
  if (shapes == nullptr) throw InterpreterError::invalid_args("PlotShapes", "First argument must be an Array (shape)");
  ShapeAnnotation marker;
  marker.shape_type = *shapes;
  if (const auto* colour = arguments[1].get_if<std::int64_t>()) {
    // A single colour is spread over an array of the same shape as the shapes, so color_hex holds
    // an array of colour numbers in both accepted cases.
    ArrayBuilder<std::int64_t> filled(shapes->shape());
    for (std::int64_t& c : filled.values()) c = *colour;
    marker.color_hex = std::move(filled).build();
  } else if (const auto* colours = arguments[1].get_if<Array>()) {
    marker.color_hex = *colours;
  } else {
    (void)whole_number_argument(arguments[1], "PlotShapes", "color");
    throw InterpreterError::invalid_args("PlotShapes", "Second argument must be an Integer or Array (color)");
  }
  // A missing argument and one that is not an Integer both give the fallback: an offset of 5.5
  // becomes -12 without an error. Index 3 is left out below because the position may also be an
  // Array.
  const auto integer_at = [&arguments](std::size_t index, std::int64_t fallback) {
    if (index >= arguments.size()) return fallback;
    const auto* integer = arguments[index].get_if<std::int64_t>();
    return integer != nullptr ? *integer : fallback;
  };
  marker.layer = integer_at(2, 0);
  marker.offset = integer_at(4, -12);
  marker.x_shift = integer_at(5, 0);

  ChartOutput& chart = call.chart();
  // The kind of the position selects the call: an Array goes along with the marker, an Integer is
  // handed to add_shape, and a missing position or any other kind, such as 2.0, counts as 0.
  const Value* position = arguments.size() > 3 ? &arguments[3] : nullptr;
  if (position != nullptr && position->is(ValueKind::Array)) {
    chart.add_shape_plot(*position, std::move(marker));
  } else if (position != nullptr && position->is(ValueKind::Integer)) {
    chart.add_shape(*position->get_if<std::int64_t>(), std::move(marker));
  } else {
    chart.add_shape(0, std::move(marker));
  }
  return Value(std::int64_t{0});
}

Value handle_trace(CallContext& call, Arguments arguments) {
  if (arguments.size() < 2) {
    throw InterpreterError::invalid_args("Trace", "Minimum arguments: (String name, Array condition)");
  }
  // The name and the value may come in either order. When both are Strings the first is the name,
  // and the second is recorded and returned as the value.
  std::size_t name_at = 0;
  if (!arguments[0].is(ValueKind::String)) {
    if (!arguments[1].is(ValueKind::String)) {
      throw InterpreterError::invalid_args("Trace", "One of the first two arguments must be the lane name (String)");
    }
    name_at = 1;
  }
  // The index of the other of the two: 1 when the name is at 0, 0 when it is at 1.
  const Value& value = arguments[1 - name_at];
  TraceRecorder& recorder = call.signals().trace();
  // With tracing off nothing further is read.
  if (!recorder.enabled()) return value;

  std::optional<std::string> group;
  // A null group counts as none, which lets a colour follow without a group. A group of a wrong
  // kind is an error only while tracing is on, because of the return above.
  if (arguments.size() > 2 && !arguments[2].is_null()) {
    const auto* text = arguments[2].get_if<std::string>();
    if (text == nullptr) throw InterpreterError::invalid_args("Trace", "Third argument must be a String (group)");
    group = *text;
  }
  std::optional<std::string> colour;
  if (arguments.size() > 3) {
    if (const auto* integer = arguments[3].get_if<std::int64_t>()) {
      colour = colour_text(*integer);
    } else if (const auto* number = arguments[3].get_if<double>()) {
      // Doubles are truncated here, not refused as in PlotText: 255.9 gives 255, thus "#0000ff".
      // Any other kind leaves the lane without a colour.
      colour = colour_text(truncate_to_i64(*number));
    }
  }
  // The dereference relies on the checks above, which leave name_at on a String. Recording comes
  // after the last throw of this handler, so a refused call records nothing.
  recorder.record(*arguments[name_at].get_if<std::string>(), std::move(group), std::move(colour), value);
  return value;
}

// The arguments are ignored, whatever their number or kind, but they were evaluated before the
// call, so effects of evaluating them remain.
Value handle_debug_output(CallContext&, Arguments) { return Value::null(); }

}  // namespace zir::builtins_chart
