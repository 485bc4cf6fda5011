/*
 * Turns style flags into text and back into sets: a script's number becomes a set of single-bit
 * styles, and each style has one fixed name, which the joined list also uses.
 */
#include "zir/records/plot_style.h"

namespace zir {

// A value that is not exactly one style bit, such as 3 (Line and Thick's neighbour Histogram
// together), matches no case and yields "?".
std::string_view plot_style_name(PlotStyle style) noexcept {
  switch (style) {
    case PlotStyle::Line: return "Line";
    case PlotStyle::Histogram: return "Histogram";
    case PlotStyle::Thick: return "Thick";
    case PlotStyle::Dots: return "Dots";
    case PlotStyle::NoLine: return "NoLine";
    case PlotStyle::Dashed: return "Dashed";
    case PlotStyle::Candle: return "Candle";
    case PlotStyle::Bar: return "Bar";
    case PlotStyle::NoDraw: return "NoDraw";
    case PlotStyle::SwingDots: return "SwingDots";
    case PlotStyle::Staircase: return "Staircase";
    case PlotStyle::NoRescale: return "NoRescale";
    case PlotStyle::NoLabel: return "NoLabel";
    case PlotStyle::PointAndFigure: return "PointAndFigure";
    case PlotStyle::Area: return "Area";
    case PlotStyle::OwnScale: return "OwnScale";
    case PlotStyle::LeftAxisScale: return "LeftAxisScale";
    case PlotStyle::NoTitle: return "NoTitle";
    case PlotStyle::Cloud: return "Cloud";
    case PlotStyle::ClipMinMax: return "ClipMinMax";
    case PlotStyle::Gradient: return "Gradient";
    case PlotStyle::Shape: return "Shape";
  }
  return "?";
}

// Bits 5 give Line (1) and Thick (4); 0 gives an empty set.
PlotStyleSet plot_styles_from_bits(std::uint64_t bits) {
  PlotStyleSet styles;
  for (const PlotStyle style : kAllPlotStyles) {
    if ((bits & static_cast<std::uint64_t>(style)) != 0) styles.insert(style);
  }
  return styles;
}

std::string join_plot_style_names(const PlotStyleSet& styles) {
  std::string text;
  // The set is unordered, so the names need not follow bit order.
  for (const PlotStyle style : styles) {
    if (!text.empty()) text.push_back(',');
    text.append(plot_style_name(style));
  }
  return text;
}

}  // namespace zir
