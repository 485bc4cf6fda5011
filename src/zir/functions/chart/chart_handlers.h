#pragma once
// The handlers of the chart family, with the colour and style encodings of
// the formula language that the parameter and exploration families use
// too. The table is chart_table.cpp; "_TRACE" and "_TRACEF" share one
// handler. Argument errors carry the mixed-case names "Plot", "PlotOHLC",
// "PlotShapes", "PlotText", "Trace", "ColorRGB", "ColorHSB" and the section
// keys.
//
// Errors: InterpreterError (argument, type and runtime errors, texts at
// each handler) and ArrayError for arrays that cannot be stacked.
#include <cstdint>
#include <span>
#include <string>

#include "zir/context/call_context.h"
#include "zir/records/plot_style.h"
#include "zir/value/value.h"

namespace zir::builtins_chart {

using Arguments = std::span<const Value>;

Value handle_plot(CallContext& call, Arguments arguments);
Value handle_plot_ohlc(CallContext& call, Arguments arguments);
Value handle_plot_shapes(CallContext& call, Arguments arguments);
Value handle_plot_text(CallContext& call, Arguments arguments);
Value handle_trace(CallContext& call, Arguments arguments);
Value handle_color_rgb(CallContext& call, Arguments arguments);
Value handle_color_hsb(CallContext& call, Arguments arguments);
Value handle_section_begin(CallContext& call, Arguments arguments);
Value handle_debug_output(CallContext& call, Arguments arguments);
Value handle_section_end(CallContext& call, Arguments arguments);
Value handle_section_name(CallContext& call, Arguments arguments);
Value handle_default_name(CallContext& call, Arguments arguments);
Value handle_param_values(CallContext& call, Arguments arguments);

// A colour 0xRRGGBB as the chart records hold it: "#" and the value in
// lower-case hexadecimal, at least six digits. Not masked: 16777216 gives
// "#1000000", -1 the 16 digits of its two's complement.
std::string colour_text(std::int64_t colour);

// The styles whose bits are set in the low 32 bits of a style number;
// stylePointAndFigure (8192) and the Shape bit are ignored.
PlotStyleSet decompose_style(std::int64_t style);

}  // namespace zir::builtins_chart
