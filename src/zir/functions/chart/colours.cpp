// Colours and styles: the text form of a colour, the style bits, and the
// COLORRGB and COLORHSB built-ins.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>

#include "zir/error/interpreter_error.h"
#include "zir/functions/chart/chart_handlers.h"
#include "zir/functions/math/number_casts.h"

namespace zir::builtins_chart {
namespace colours_detail {

// Three colour components as whole numbers: Integers as they are, Doubles
// truncated (saturated, NaN 0); any other kind is refused.
void read_components(const char* function, const char* count_message, Arguments arguments, std::int64_t out[3]) {
  // Exactly three, as the loop reads three arguments and fills the three slots of out.
  if (arguments.size() != 3) throw InterpreterError::invalid_args(function, count_message);
  for (std::size_t i = 0; i < 3; ++i) {
    if (const auto* integer = arguments[i].get_if<std::int64_t>()) {
      out[i] = *integer;
    } else if (const auto* number = arguments[i].get_if<double>()) {
      out[i] = truncate_to_i64(*number);
    } else {
      throw InterpreterError::invalid_args(function, "Arguments must be numbers");
    }
  }
}

// Nothing is masked, so each component must already be within 0 to 255 or its bits run into its
// neighbour's. For example (255, 128, 0) gives 0xFF8000.
std::int64_t pack(std::int64_t red, std::int64_t green, std::int64_t blue) { return (red << 16) | (green << 8) | blue; }

}  // namespace colours_detail

std::string colour_text(std::int64_t colour) {
  // The longest text is "#", 16 digits and the terminator, 18 bytes, so it is never cut and the
  // returned length is valid.
  char buffer[24];
  const int length = std::snprintf(buffer, sizeof buffer, "#%06llx",
                                   static_cast<unsigned long long>(static_cast<std::uint64_t>(colour)));
  return std::string(buffer, static_cast<std::size_t>(length));
}

PlotStyleSet decompose_style(std::int64_t style) {
  constexpr std::uint64_t kIgnored =
      static_cast<std::uint64_t>(PlotStyle::PointAndFigure) | static_cast<std::uint64_t>(PlotStyle::Shape);
  // Masking before the conversion drops the sign extension of negative numbers. A style of 8193
  // then loses the ignored 8192 and leaves bit 1.
  const std::uint64_t low = static_cast<std::uint64_t>(style) & 0xFFFFFFFFu;
  return plot_styles_from_bits(low & ~kIgnored);
}

Value handle_color_rgb(CallContext&, Arguments arguments) {
  std::int64_t rgb[3];
  colours_detail::read_components("ColorRGB", "Expected 3 arguments: (red, green, blue)", arguments, rgb);
  // Clamped after truncation, which gives pack the range it needs: 300 becomes 255, -5 becomes 0
  // and 254.9 is already 254.
  for (std::int64_t& component : rgb) component = std::clamp<std::int64_t>(component, 0, 255);
  return Value(colours_detail::pack(rgb[0], rgb[1], rgb[2]));
}

// Hue is in degrees, saturation and brightness in percent, each clamped to its range. For example
// (120, 100, 50) has c = 0.5, x = 0 and m = 0, so green alone is set, to 127: 0x7F00.
Value handle_color_hsb(CallContext&, Arguments arguments) {
  std::int64_t hsb[3];
  colours_detail::read_components("ColorHSB", "Expected 3 arguments: (hue, saturation, brightness)", arguments, hsb);
  const std::int64_t hue = std::clamp<std::int64_t>(hsb[0], 0, 360);
  const double s = static_cast<double>(std::clamp<std::int64_t>(hsb[1], 0, 100)) / 100.0;
  const double v = static_cast<double>(std::clamp<std::int64_t>(hsb[2], 0, 100)) / 100.0;
  const double c = s * v;
  const double h = static_cast<double>(hue) / 60.0;
  // The subtraction is h modulo 2, so x rises and falls between 0 and c across each pair of
  // 60-degree sectors: hue 90 gives h = 1.5 and x = c / 2.
  const double x = c * (1.0 - std::fabs(h - 2.0 * std::trunc(h / 2.0) - 1.0));
  // The share common to all three channels; the strongest one ends at m + c = v.
  const double m = v - c;
  double red = 0, green = 0, blue = 0;
  if (hue < 60) {
    red = c, green = x;
  } else if (hue < 120) {
    red = x, green = c;
  } else if (hue < 180) {
    green = c, blue = x;
  } else if (hue < 240) {
    green = x, blue = c;
  } else if (hue < 300) {
    red = x, blue = c;
  } else {
    // Hue 360 lands here with x = 0, which gives the same red as hue 0.
    red = c, blue = x;
  }
  // Truncated, not rounded: 0.5 x 255 gives 127.
  const auto channel = [m](double part) { return static_cast<std::int64_t>((m + part) * 255.0); };
  return Value(colours_detail::pack(channel(red), channel(green), channel(blue)));
}

}  // namespace zir::builtins_chart
