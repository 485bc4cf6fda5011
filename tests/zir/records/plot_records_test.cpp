/*
 * Pins down the plain record behaviour that plotting code builds on: the defaults of a plot, what
 * a copy shares and the order of the plot map.
 */
#include "zir/records/plot_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zir {
namespace {

TEST(PlotConfig, DefaultIsOneZeroValueWidthOneAndNoStyle) {
  const PlotConfig plot;
  EXPECT_EQ(plot.width, 1);
  EXPECT_FALSE(plot.color.has_value());
  EXPECT_TRUE(plot.styles.empty());
  const Array& data = plot.data.values();
  EXPECT_EQ(data.dtype(), DType::F32);
  EXPECT_EQ(data.to_f64_vector(), std::vector<double>{0.0});
  EXPECT_EQ(plot.x_shift, 0);
  EXPECT_EQ(plot.z_order, 0);
  EXPECT_FALSE(plot.y_offset.has_value());
}

TEST(PlotConfig, CopiesShareTheSeries) {
  PlotConfig plot;
  plot.data = PlotData{PlotData::Single{Array::from_list<double>({1.0, 2.0})}};
  const PlotConfig copy = plot;
  // Equal data pointers prove that copying a plot does not duplicate its numbers, so copies stay
  // cheap for long series.
  EXPECT_EQ(copy.data.values().raw_data(), plot.data.values().raw_data());
}

TEST(PlotMap, ReplacingAPlotKeepsItsPosition) {
  PlotMap plots;
  PlotConfig a;
  a.name = "A";
  plots.insert_or_assign("A", a);
  plots.insert_or_assign("B", PlotConfig{});
  PlotConfig replaced;
  replaced.width = 3;
  // The result gives the entry's index and whether it is new. "A" keeps index 0, so iteration
  // still follows first insertion: A, then B.
  const auto [position, added] = plots.insert_or_assign("A", replaced);
  EXPECT_EQ(position, 0u);
  EXPECT_FALSE(added);
  std::vector<std::string> names;
  for (const auto& [name, plot] : plots) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(plots.find("A")->width, 3);
  EXPECT_EQ(plots.find("C"), nullptr);
}

}  // namespace
}  // namespace zir
