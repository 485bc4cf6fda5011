// PLOT and PLOTOHLC: one plotted series each, recorded under its name (a
// later plot of the same name replaces the record and keeps its place).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "zir/context/chart_output.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/chart/chart_handlers.h"
#include "zir/functions/conventions.h"
#include "zir/parser/syntax_tree.h"

namespace zir::builtins_chart {
namespace plot_detail {

// An empty result means the value cannot be drawn as a constant line, and handle_plot then refuses
// it.
std::optional<double> scalar_fill(const Value& value) {
  if (const auto* integer = value.get_if<std::int64_t>()) return static_cast<double>(*integer);
  if (const auto* number = value.get_if<double>()) return *number;
  if (const auto* flag = value.get_if<bool>()) return *flag ? 1.0 : 0.0;
  return std::nullopt;
}

// Returns a colour or throws; a Double is never truncated to a colour here. An Integer is stored
// as text, an Array as it is.
PlotColor colour_of(const char* function, const Value& value) {
  if (const auto* integer = value.get_if<std::int64_t>()) return PlotColor{PlotColor::Static{colour_text(*integer)}};
  if (const auto* array = value.get_if<Array>()) return PlotColor{PlotColor::Dynamic{*array}};
  (void)whole_number_argument(value, function, "color");
  throw InterpreterError::invalid_args(function, "Color must be an Integer or Array");
}

// Returns a copy because the pointer refers into the local value. The failure is a TypeError,
// which call_builtin may retry, so callers must not have recorded anything yet.
Array price_array(CallContext& call, ReservedVariable variable, const char* missing) {
  const Value value = call.reserved(variable);
  const Array* array = value.get_if<Array>();
  if (array == nullptr) throw InterpreterError(InterpreterError::TypeError{missing});
  return *array;
}

// Unlike scalar_fill, a Boolean is no number here and leaves the limit unset.
std::optional<double> bound(const Value& value) {
  if (const auto* integer = value.get_if<std::int64_t>()) return static_cast<double>(*integer);
  if (const auto* number = value.get_if<double>()) return *number;
  return std::nullopt;
}

std::int64_t integer_or(const Value& value, std::int64_t fallback) {
  const auto* integer = value.get_if<std::int64_t>();
  return integer != nullptr ? *integer : fallback;
}

// min, max, x shift, z order and width from `first` on, those given.
void read_layout(Arguments arguments, std::size_t first, PlotConfig& plot) {
  // Positions count from first: the x shift is argument 6 for Plot (first 4) and argument 9 for
  // PlotOHLC (first 7).
  const auto given = [&](std::size_t offset) -> const Value* {
    return arguments.size() > first + offset ? &arguments[first + offset] : nullptr;
  };
  // A null limit stays unset, so a caller can pass null for min and max just to reach the later
  // arguments.
  if (const Value* v = given(0)) plot.min_value = bound(*v);
  if (const Value* v = given(1)) plot.max_value = bound(*v);
  if (const Value* v = given(2)) plot.x_shift = integer_or(*v, 0);
  if (const Value* v = given(3)) plot.z_order = integer_or(*v, 0);
  if (const Value* v = given(4)) plot.width = integer_or(*v, 1);
}

// The number of entries the plot listing shows (plots, then one per shape),
// less one: the new plot's index while no shapes are attached.
Value listed_index(const ChartOutput& chart) { return Value(static_cast<std::int64_t>(chart.listed_size()) - 1); }

}  // namespace plot_detail

// The record is completed in a local and stored at the end, so a throw on the way leaves the
// chart's plots as they were. That matters because a refused call may be run again with coerced
// arguments.
Value handle_plot(CallContext& call, Arguments arguments) {
  using namespace plot_detail;
  if (arguments.size() < 2) throw InterpreterError::invalid_args("Plot", "Minimum arguments: (Array, String)");
  Array values;
  if (const auto* array = arguments[0].get_if<Array>()) {
    values = *array;
  } else if (const std::optional<double> fill = scalar_fill(arguments[0])) {
    // A constant takes its shape from Close: with 200 bars, 50 becomes 200 values of 50.0. Without
    // bars this is a runtime error, which is not retried.
    const auto& bars = call.data().current_data();
    if (!bars) throw InterpreterError::runtime("No current ticker data");
    values = Array::full(bars->close.shape(), *fill, DType::F64);
  } else {
    throw InterpreterError::invalid_args("Plot", "First argument must be an Array or numeric scalar");
  }
  const auto* name = arguments[1].get_if<std::string>();
  if (name == nullptr) throw InterpreterError::invalid_args("Plot", "Second argument must be a String (plot name)");

  PlotConfig plot;
  plot.data = PlotData{PlotData::Single{values}};
  plot.name = *name;
  if (arguments.size() > 2) plot.color = colour_of("Plot", arguments[2]);
  if (arguments.size() > 3) {
    if (const auto* style = arguments[3].get_if<std::int64_t>()) plot.styles = decompose_style(*style);
  }
  // Needs the styles read just above. The plotted values stand in for Close beside the current
  // Open, High and Low, in the order that PlotOHLC also uses.
  if (plot.styles.contains(PlotStyle::Candle)) {
    const Array parts[] = {price_array(call, ReservedVariable::Open, "Open data not available"),
                           price_array(call, ReservedVariable::High, "High data not available"),
                           price_array(call, ReservedVariable::Low, "Low data not available"), values};
    plot.data = PlotData{PlotData::Single{Array::stack(parts)}};
  }
  // Checked after the stacking, since candle data legitimately has more than one dimension; Area
  // is exempt too. For any other style, a tickers x bars array is refused.
  if (plot.data.values().rank() != 1 && !plot.styles.contains(PlotStyle::Area) &&
      !plot.styles.contains(PlotStyle::Candle)) {
    throw InterpreterError::invalid_args("Plot", "Data must be a 1D array, not support batch plotting");
  }
  read_layout(arguments, 4, plot);

  ChartOutput& chart = call.chart();
  // The key comes from the arguments, not from plot.name, as plot is moved from in the same call.
  chart.plots().insert_or_assign(*name, std::move(plot));
  // Counted after the insert, so the first plot on an empty chart returns 0.
  return listed_index(chart);
}

// Numbers are not spread over the bars here as in handle_plot: a numeric price is refused, and can
// only succeed if call_builtin's retry replaces it with a filled array. As there, the record is
// stored last.
Value handle_plot_ohlc(CallContext& call, Arguments arguments) {
  using namespace plot_detail;
  if (arguments.size() < 5) {
    throw InterpreterError::invalid_args("PlotOHLC", "Minimum arguments: (Open, High, Low, Close, String)");
  }
  Array prices[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* array = arguments[i].get_if<Array>();
    if (array == nullptr) {
      throw InterpreterError::invalid_args("PlotOHLC", "First four arguments must be Arrays (OHLC data)");
    }
    prices[i] = *array;
  }
  const auto* name = arguments[4].get_if<std::string>();
  if (name == nullptr) {
    throw InterpreterError::invalid_args("PlotOHLC", "Fifth argument must be a String (plot name)");
  }
  PlotConfig plot;
  // The stacking order open, high, low, close is fixed by the argument order.
  plot.data = PlotData{PlotData::Single{Array::stack(prices)}};
  plot.name = *name;
  plot.styles = {PlotStyle::Candle};
  if (arguments.size() > 5) plot.color = colour_of("PlotOHLC", arguments[5]);
  if (arguments.size() > 6) {
    if (const auto* style = arguments[6].get_if<std::int64_t>()) {
      plot.styles = decompose_style(*style);
      // decompose_style replaced the whole set, so Candle has to be put back: the data is four
      // stacked series whatever style was asked for.
      plot.styles.insert(PlotStyle::Candle);
    }
  }
  read_layout(arguments, 7, plot);

  ChartOutput& chart = call.chart();
  chart.plots().insert_or_assign(*name, std::move(plot));
  return listed_index(chart);
}

}  // namespace zir::builtins_chart
