#pragma once
// Plot style flags. Each style is one bit; its value equals the script
// constant named "style" + the style's name (styleLine 1 ... styleGradient
// 1048576), so a script's style number is a bit set of these values. Shape
// has no script constant: only shape plots carry it.
//
// Errors: nothing here fails.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zir {

enum class PlotStyle : std::uint32_t {
  Line = 1u << 0,
  Histogram = 1u << 1,
  Thick = 1u << 2,
  Dots = 1u << 3,
  NoLine = 1u << 4,
  Dashed = 1u << 5,
  Candle = 1u << 6,
  Bar = 1u << 7,
  NoDraw = 1u << 8,
  SwingDots = 1u << 9,
  Staircase = 1u << 10,
  NoRescale = 1u << 11,
  NoLabel = 1u << 12,
  PointAndFigure = 1u << 13,
  Area = 1u << 14,
  OwnScale = 1u << 15,
  LeftAxisScale = 1u << 16,
  NoTitle = 1u << 17,
  Cloud = 1u << 18,
  ClipMinMax = 1u << 19,
  Gradient = 1u << 20,
  Shape = 1u << 21,
};

// Every style, in bit order.
inline constexpr std::array<PlotStyle, 22> kAllPlotStyles = {
    PlotStyle::Line,      PlotStyle::Histogram,      PlotStyle::Thick,     PlotStyle::Dots,
    PlotStyle::NoLine,    PlotStyle::Dashed,         PlotStyle::Candle,    PlotStyle::Bar,
    PlotStyle::NoDraw,    PlotStyle::SwingDots,      PlotStyle::Staircase, PlotStyle::NoRescale,
    PlotStyle::NoLabel,   PlotStyle::PointAndFigure, PlotStyle::Area,      PlotStyle::OwnScale,
    PlotStyle::LeftAxisScale, PlotStyle::NoTitle,    PlotStyle::Cloud,     PlotStyle::ClipMinMax,
    PlotStyle::Gradient,  PlotStyle::Shape};

using PlotStyleSet = std::unordered_set<PlotStyle>;

// "Line", "NoRescale", ...: both the display name and the JSON string.
std::string_view plot_style_name(PlotStyle style) noexcept;

// The styles whose bits are set in a style number; other bits are ignored.
PlotStyleSet plot_styles_from_bits(std::uint64_t bits);

// The names of the set joined by "," without blanks, in the set's order.
std::string join_plot_style_names(const PlotStyleSet& styles);

}  // namespace zir
