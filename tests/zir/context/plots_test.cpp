/*
 * Tests the chart part of a ZirContext: shapes and texts attached to existing plots, plots made
 * from shapes, the expanded plot list, and columns. The tests start from a new context, filled
 * through with_plots where they need existing plots, call the add functions and read the ordered
 * maps back by position or by name. Refused calls are checked by their full message through
 * error_text.
 */
#include <gtest/gtest.h>

#include "context_fixtures.h"

namespace zir {
namespace {

using testing::error_text;
using testing::f64;

// The arrays have three elements to match the three values of each plot built here. Offset and
// x_shift are not zero, so a test can tell when they are carried over to a plot.
ShapeAnnotation shape(std::int64_t layer = 0) {
  ShapeAnnotation s;
  s.shape_type = f64({1, 0, 2});
  s.color_hex = f64({5, 5, 5});
  s.layer = layer;
  s.offset = -12;
  s.x_shift = 1;
  return s;
}

// The map keeps insertion order, so with distinct names the place in the list is the index that
// add_shape and add_text_annotation take.
ZirContext with_plots(std::initializer_list<const char*> names) {
  ZirContext context;
  for (const char* name : names) {
    PlotConfig plot;
    plot.name = name;
    plot.data = PlotData{PlotData::Single{f64({1, 2, 3})}};
    context.chart().plots().insert_or_assign(name, std::move(plot));
  }
  return context;
}

TEST(Shapes, IndicesWrapAroundAndCountFromTheEnd) {
  struct Case {
    std::int64_t index;
    std::size_t plot;
  };
  // With three plots, 4 wraps to 4 - 3 = 1 and 5 to 2. Negative indices count back from the end,
  // so -1 is plot 2 and -3 is plot 0.
  for (const Case c : {Case{4, 1}, Case{-1, 2}, Case{0, 0}, Case{-3, 0}, Case{5, 2}}) {
    ZirContext context = with_plots({"A", "B", "C"});
    context.chart().add_shape(c.index, shape());
    for (std::size_t p = 0; p < 3; ++p) {
      EXPECT_EQ(context.chart().plots().at_position(p).second.shapes.size(), p == c.plot ? 1u : 0u) << c.index;
    }
  }
}

TEST(Shapes, FailWithoutAPlot) {
  ZirContext context;
  // An empty chart has nothing to wrap onto, so even index 0 is refused.
  EXPECT_EQ(error_text([&] { context.chart().add_shape(0, shape()); }), "Runtime error: Plot with index 0 not found");
  ZirContext three = with_plots({"A", "B", "C"});
  // Wrapping works only upwards: with three plots, anything below -3 is an error.
  EXPECT_EQ(error_text([&] { three.chart().add_shape(-4, shape()); }), "Runtime error: Plot with index -4 not found");
}

TEST(TextAnnotations, NeedAnExistingPlotIndex) {
  ZirContext context = with_plots({"A", "B", "C"});
  // Text indices do not wrap as shape indices do: with three plots, 2 is the highest accepted.
  EXPECT_EQ(error_text([&] { context.chart().add_text_annotation(3, TextAnnotation{"t", 0, 1.0, "#fff", {}, 0}); }),
            "Runtime error: Plot with index 3 not found");
  context.chart().add_text_annotation(2, TextAnnotation{"t", 0, 1.0, "#fff", {}, 0});
  EXPECT_EQ(context.chart().plots().at_position(2).second.text_annotations.size(), 1u);
}

TEST(ShapePlots, AreNamedByThePlotCount) {
  ZirContext context = with_plots({"A", "B"});
  // The suffix is the number of plots before the call: 2 for this one, 3 for the next.
  context.chart().add_shape_plot(Value(f64({10, 11, 12})), shape(3));
  context.chart().add_shape_plot(Value(f64({10, 11, 12})), shape());
  ASSERT_EQ(context.chart().plots().size(), 4u);
  EXPECT_EQ(context.chart().plots().at_position(2).first, "shape_plot_2");
  EXPECT_EQ(context.chart().plots().at_position(3).first, "shape_plot_3");
  const PlotConfig& plot = context.chart().plots().at_position(2).second;
  EXPECT_EQ(plot.name, "shape_plot_2");
  EXPECT_EQ(plot.styles, (PlotStyleSet{PlotStyle::Shape, PlotStyle::NoTitle, PlotStyle::NoLabel}));
  // The shape's layer becomes the plot's z_order, and its offset becomes y_offset.
  EXPECT_EQ(plot.z_order, 3);
  EXPECT_EQ(plot.y_offset, -12);
  EXPECT_EQ(plot.x_shift, 1);
  ASSERT_TRUE(std::holds_alternative<PlotData::WithShape>(plot.data.value));
}

TEST(ShapePlots, RefuseWhatIsNotAMatchingArray) {
  ZirContext context;
  EXPECT_EQ(error_text([&] { context.chart().add_shape_plot(Value(1.0), shape()); }),
            "Type error: Expected array for y_positions");
  EXPECT_EQ(error_text([&] { context.chart().add_shape_plot(Value(f64({1, 2})), shape()); }),
            "Type error: Shape and y_positions must have the same dimensions");
  // Three elements on both sides are not enough: a 1 by 3 array has other dimensions than a plain
  // array of 3.
  EXPECT_EQ(error_text([&] { context.chart().add_shape_plot(Value(Array::zeros(Shape{1, 3}, DType::F64)), shape()); }),
            "Type error: Shape and y_positions must have the same dimensions");
  EXPECT_TRUE(context.chart().plots().empty());
}

TEST(GetPlots, AddsOnePlotPerShapeAfterItsPlot) {
  ZirContext context = with_plots({"MA"});
  // Set on the parent only, to show below that the shape plots inherit it.
  context.chart().plots().find("MA")->width = 2;
  context.chart().add_shape(0, shape(1));
  context.chart().add_shape(0, shape(2));
  const PlotMap plots = context.chart().get_plots();
  std::vector<std::string> names;
  for (const auto& [name, plot] : plots) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"MA", "MA_shape_0", "MA_shape_1"}));
  const PlotConfig& marker = *plots.find("MA_shape_1");
  EXPECT_EQ(marker.styles, (PlotStyleSet{PlotStyle::Shape, PlotStyle::NoTitle, PlotStyle::NoLabel}));
  // Taken from the layer of the second shape, not from the parent plot.
  EXPECT_EQ(marker.z_order, 2);
  EXPECT_EQ(marker.width, 2);
  EXPECT_EQ(marker.x_shift, 1);
  // A marker carries the parent's values, which give it its heights.
  EXPECT_EQ(marker.data.values().to_f64_vector(), (std::vector<double>{1, 2, 3}));
  // The context's own plots are unchanged.
  EXPECT_EQ(context.chart().plots().size(), 1u);
  EXPECT_EQ(context.chart().plots().find("MA")->shapes.size(), 2u);
}

TEST(Columns, ReplacingKeepsThePosition) {
  ZirContext context;
  context.chart().add_column("A", ColumnData{"A", "1.2", {}, f64({1}), {}, {}, {}, -1});
  context.chart().add_column("B", ColumnData{"B", "1.2", {}, f64({2}), {}, {}, {}, -1});
  // The key exists already, so the entry is replaced where it stands. Erasing and inserting again
  // would move A behind B.
  context.chart().add_column("A", ColumnData{"A", "1.0", {}, f64({3}), {}, {}, {}, 10});
  ASSERT_EQ(context.chart().columns().size(), 2u);
  EXPECT_EQ(context.chart().columns().at_position(0).first, "A");
  EXPECT_EQ(context.chart().columns().at_position(0).second.width, 10);
  EXPECT_EQ(context.chart().columns().at_position(1).first, "B");
}

}  // namespace
}  // namespace zir
