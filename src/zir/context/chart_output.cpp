// Shape markers, text labels and exploration columns.
#include "zir/context/chart_output.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

InterpreterError plot_not_found(std::int64_t index) {
  return InterpreterError::runtime("Plot with index " + std::to_string(index) + " not found");
}

PlotStyleSet shape_styles() { return PlotStyleSet{PlotStyle::Shape, PlotStyle::NoTitle, PlotStyle::NoLabel}; }

}  // namespace

// Resolves the index to a plot position before touching any plot. With 3 plots, 7 becomes 1 and -1
// becomes 2, while -4 is below -count, stays as it is and is reported as -4.
void ChartOutput::add_shape(std::int64_t index, ShapeAnnotation shape) {
  const auto count = static_cast<std::int64_t>(plots_.size());
  // Must come before the modulo below, which would divide by zero when there are no plots.
  if (count == 0) throw plot_not_found(index);
  std::int64_t resolved = index;
  if (index >= 0) {
    resolved = index % count;
  } else if (index >= -count) {
    resolved = index + count;
  }
  if (resolved < 0 || resolved >= count) throw plot_not_found(resolved);
  plots_.at_position(static_cast<std::size_t>(resolved)).second.shapes.push_back(std::move(shape));
}

void ChartOutput::add_text_annotation(std::uint64_t index, TextAnnotation annotation) {
  if (index >= plots_.size()) {
    // The message is built from the unsigned index; plot_not_found takes a signed one and would
    // print an index above the int64 range as a negative number.
    throw InterpreterError::runtime("Plot with index " + std::to_string(index) + " not found");
  }
  plots_.at_position(static_cast<std::size_t>(index)).second.text_annotations.push_back(std::move(annotation));
}

void ChartOutput::add_shape_plot(const Value& y_positions, ShapeAnnotation shape) {
  const Array* y = y_positions.get_if<Array>();
  if (y == nullptr) throw InterpreterError(InterpreterError::TypeError{"Expected array for y_positions"});
  const auto y_dims = y->shape().dims();
  const auto shape_dims = shape.shape_type.shape().dims();
  // The four-iterator form also compares the lengths, so arrays of different rank are refused
  // instead of one list of dimensions being read past its end.
  if (!std::equal(y_dims.begin(), y_dims.end(), shape_dims.begin(), shape_dims.end())) {
    throw InterpreterError(InterpreterError::TypeError{"Shape and y_positions must have the same dimensions"});
  }
  // The number is the plot count before the insertion: with two plots present the new one is
  // "shape_plot_2", and 2 is also its position if the name is new.
  std::string name = "shape_plot_" + std::to_string(plots_.size());
  PlotConfig plot;
  plot.data = PlotData{PlotData::WithShape{*y, shape.shape_type}};
  plot.name = name;
  plot.color = PlotColor{PlotColor::Dynamic{std::move(shape.color_hex)}};
  plot.styles = shape_styles();
  plot.x_shift = shape.x_shift;
  plot.y_offset = shape.offset;
  plot.z_order = shape.layer;
  plots_.insert_or_assign(std::move(name), std::move(plot));
}

// Counts all plots and shapes, then takes one off for each plot whose name a shape's entry would
// reuse. With plot "A" holding two shapes and a plot "A_shape_1" holding none, the sum is 2 + 2 =
// 4 and the result 3. The names must be formed as in get_plots, or the two sizes drift apart.
std::size_t ChartOutput::listed_size() const {
  std::size_t size = plots_.size();
  for (const auto& [plot_name, plot] : plots_) size += plot.shapes.size();
  // A shape's entry "{plot}_shape_{i}" that has the name of a plot takes
  // that plot's place in the listing instead of adding one.
  static constexpr std::string_view kShape = "_shape_";
  for (const auto& [plot_name, plot] : plots_) {
    const std::string_view name = plot_name;
    // The last occurrence counts, because a plot's own name may contain the marker:
    // "A_shape_0_shape_2" is shape 2 of "A_shape_0".
    const std::size_t at = name.rfind(kShape);
    if (at == std::string_view::npos) continue;
    const std::string_view digits = name.substr(at + kShape.size());
    // Accepts just the digits std::to_string would write, so "01" matches no shape. The limit of
    // 18 digits keeps std::stoull below from overflowing.
    if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits.front() == '0') ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    const PlotConfig* owner = plots_.find(std::string(name.substr(0, at)));
    // The name is shared only if the owner plot exists and has a shape at that index; otherwise
    // get_plots makes no such entry.
    if (owner != nullptr && std::stoull(std::string(digits)) < owner->shapes.size()) --size;
  }
  return size;
}

PlotMap ChartOutput::get_plots() const {
  PlotMap out = plots_;
  // Walks the member and not the copy, which grows inside the loop. A plot whose entry in the copy
  // is replaced by a marker still has its own shapes listed.
  for (const auto& [plot_name, plot] : plots_) {
    for (std::size_t i = 0; i < plot.shapes.size(); ++i) {
      const ShapeAnnotation& shape = plot.shapes[i];
      std::string name = plot_name + "_shape_" + std::to_string(i);
      PlotConfig marker;
      marker.data = PlotData{PlotData::WithShape{plot.data.values(), shape.shape_type}};
      marker.name = name;
      marker.color = PlotColor{PlotColor::Dynamic{shape.color_hex}};
      marker.styles = shape_styles();
      marker.min_value = plot.min_value;
      marker.max_value = plot.max_value;
      // The horizontal shifts add up, so a plot shifted by 2 with a shape shifted by -1 gives 1;
      // the vertical offset and the layer come from the shape alone.
      marker.x_shift = plot.x_shift + shape.x_shift;
      marker.y_offset = shape.offset;
      marker.z_order = shape.layer;
      marker.width = plot.width;
      out.insert_or_assign(std::move(name), std::move(marker));
    }
  }
  return out;
}

// A column added under a name already present replaces the earlier one.
void ChartOutput::add_column(std::string name, ColumnData column) {
  columns_.insert_or_assign(std::move(name), std::move(column));
}

}  // namespace zir
