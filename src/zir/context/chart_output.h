#pragma once
// ChartOutput: the part of a run's context that collects what a script
// draws and explores: plots (in order), their shape markers and text labels,
// and exploration columns.
//
// Errors: the operations that can fail throw InterpreterError with the texts
// given at each; a failed operation changes nothing.
#include <cstdint>
#include <string>

#include "zir/records/column_data.h"
#include "zir/records/plot_records.h"
#include "zir/value/value.h"

namespace zir {

class ChartOutput {
 public:
  // The plot built-ins write plots directly; a plot's position is its index.
  PlotMap& plots() noexcept { return plots_; }
  const PlotMap& plots() const noexcept { return plots_; }
  // Appends a shape to the plot at `index` (wrapping: index mod n; -n..-1
  // from the end). Throws Runtime "Plot with index {} not found".
  void add_shape(std::int64_t index, ShapeAnnotation shape);
  // A new plot "shape_plot_{n}" of the y positions and the shape's codes.
  // Throws TypeError "Expected array for y_positions", "Shape and y_positions
  // must have the same dimensions".
  void add_shape_plot(const Value& y_positions, ShapeAnnotation shape);
  // Throws Runtime "Plot with index {} not found" (no wrap-around).
  void add_text_annotation(std::uint64_t index, TextAnnotation annotation);
  // A copy of the plots followed, per plot, by one plot per shape
  // ("{plot}_shape_{i}").
  PlotMap get_plots() const;
  // get_plots().size(), without building the listing.
  std::size_t listed_size() const;

  void add_column(std::string name, ColumnData column);
  const ColumnMap& columns() const noexcept { return columns_; }

 private:
  PlotMap plots_;
  ColumnMap columns_;
};

}  // namespace zir
