#pragma once
// The JSON forms of what a run leaves behind: values, arrays, variables,
// options, plots and trade signals, and the whole outcome of a plain run.
// Each writer appends to a JsonTextWriter, so a caller can stream it into a
// larger document (the tool server's replies, run-mode reports).
//
// Forms: Integer and Double numbers (NaN and infinities as null), String,
// Boolean, Null as themselves; an Array as a list, rows of a batch (tickers
// x bars) as a list of lists and a 0-D array as its number; a HotArray as
// its array; a Tuple as a list; {"ObjectRef": key}; {"Object": debug form}.
//
// Errors: the writers do not fail (except std::bad_alloc and the array
// error of a HotArray that cannot be read back).
#include <string>

#include "common/codec/json_text_writer.h"
#include "zir/context/zir_context.h"
#include "zir/interpreter/run_script.h"

namespace zir {

void write_array_json(quenlor::codec::JsonTextWriter& out, const Array& array);
void write_value_json(quenlor::codec::JsonTextWriter& out, const Value& value);
// Values by name, names in byte order.
void write_named_values_json(quenlor::codec::JsonTextWriter& out, const NameMap<Value>& values);
// Plots in plot order: {"name", "values", "shape_type" (shape plots only),
// "color" (null, a colour text or a per-bar list), "styles": [...],
// "min_value", "max_value" (null when absent), "x_shift", "y_offset" (null
// when absent), "z_order", "width", "shapes": [{"shape_type", "color_hex",
// "layer", "offset", "x_shift"}], "text_annotations": [{"text", "x", "y",
// "color_hex", "background_hex" (null when absent), "y_offset"}]}.
void write_plots_json(quenlor::codec::JsonTextWriter& out, const PlotMap& plots);
// The declared parameters: {"declarations": [ParamConfig records in call
// order], "values": {registry key: ParamValue record} (keys in byte order),
// "optimize": [the keys marked for optimisation, in byte order]}.
void write_params_json(quenlor::codec::JsonTextWriter& out, const ParamRegistry& params);
// Exploration columns in declaration order: {"name", "format", "texts"
// (null for number and chart columns), "data", "color", "background",
// "chart_data" (each null when absent), "width"}.
void write_columns_json(quenlor::codec::JsonTextWriter& out, const ColumnMap& columns);
// The signal columns a script assigned (Buy, Sell, Short, Cover, in that
// order, each only when assigned), per bar; {} without bars.
void write_signals_json(quenlor::codec::JsonTextWriter& out, const BarColumns* bars);

// {"variables": globals, "plots", "params", "columns", "options",
// "signals"} of a context after a run.
void write_run_json(quenlor::codec::JsonTextWriter& out, const ZirContext& context);
std::string run_json(const ZirContext& context);

}  // namespace zir
