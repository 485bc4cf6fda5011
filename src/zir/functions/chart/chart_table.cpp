// The chart family's table: plots, labels, shape markers, trace lanes,
// colours and parameter sections.
#include "zir/functions/chart/chart_family.h"
#include "zir/functions/chart/chart_handlers.h"

namespace zir {
namespace {

// The last entry also covers the arguments after it: here the style and the five layout numbers,
// up to the ninth argument.
constexpr std::uint8_t kChartPlot[] = {kArgArray | kArgNumber | kArgBoolean, kArgString, kArgNumber | kArgArray,
                                       kArgNumber};
// As for PLOT, but with four price arrays in place of one, so the style is the seventh argument
// and the layout ends at the twelfth.
constexpr std::uint8_t kChartPlotOhlc[] = {
    kArgArray, kArgArray, kArgArray, kArgArray, kArgString, kArgNumber | kArgArray, kArgNumber};
constexpr std::uint8_t kChartShapes[] = {kArgArray, kArgNumber | kArgArray, kArgNumber, kArgNumber | kArgArray,
                                         kArgNumber};
// One number entry covers x, y, both colours and the offset. It cannot say that x must be an
// Integer; the handler enforces that.
constexpr std::uint8_t kChartText[] = {kArgString, kArgNumber};
// Either of the first two may be the lane name, so both stay open here and the handler looks for
// the String.
constexpr std::uint8_t kChartTrace[] = {kArgAny, kArgAny, kArgString, kArgNumber};
constexpr std::uint8_t kChartNumbers[] = {kArgNumber};
constexpr std::uint8_t kChartName[] = {kArgString};
constexpr std::uint8_t kChartAny[] = {kArgAny};

// Static storage matters: the catalogue keeps pointers to these rows, and their signatures are
// spans over the arrays above. Keys must be upper case, since lookups fold the name asked for.
// Rows that write to the chart must stay not pure, or reusing a value would skip the drawing.
constexpr BuiltinSpec kChartRows[] = {
    {.name = "PLOT", .handler = builtins_chart::handle_plot, .signature = {2, 9, kChartPlot}},
    {.name = "PLOTOHLC", .handler = builtins_chart::handle_plot_ohlc, .signature = {5, 12, kChartPlotOhlc}},
    {.name = "PLOTSHAPES", .handler = builtins_chart::handle_plot_shapes, .signature = {2, 6, kChartShapes}},
    {.name = "PLOTTEXT", .handler = builtins_chart::handle_plot_text, .signature = {4, 6, kChartText}},
    {.name = "TRACE", .handler = builtins_chart::handle_trace, .signature = {2, 4, kChartTrace}},
    {.name = "COLORRGB", .handler = builtins_chart::handle_color_rgb, .signature = {3, 3, kChartNumbers}},
    {.name = "COLORHSB", .handler = builtins_chart::handle_color_hsb, .signature = {3, 3, kChartNumbers}},
    {.name = "_SECTION_BEGIN", .handler = builtins_chart::handle_section_begin, .signature = {1, 1, kChartName}},
    {.name = "_TRACE", .handler = builtins_chart::handle_debug_output, .signature = {0, kVariadic, kChartAny}},
    {.name = "_TRACEF", .handler = builtins_chart::handle_debug_output, .signature = {0, kVariadic, kChartAny}},
    {.name = "_SECTION_END", .handler = builtins_chart::handle_section_end, .signature = {0, 0}},
    {.name = "_SECTION_NAME", .handler = builtins_chart::handle_section_name, .signature = {0, 0}},
    {.name = "_DEFAULT_NAME", .handler = builtins_chart::handle_default_name, .signature = {0, 0}},
    {.name = "_PARAM_VALUES", .handler = builtins_chart::handle_param_values, .signature = {0, 0}},
};

}  // namespace

std::span<const BuiltinSpec> chart_functions() { return kChartRows; }

}  // namespace zir
