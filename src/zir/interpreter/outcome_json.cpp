/*
 * Turns the state a run leaves in its context into JSON text. write_run_json sets the order of the
 * top-level keys and calls one writer per section; values and series go down to write_value_json
 * and write_array_json, which append to the same JsonTextWriter. run_json collects the whole text
 * in a string. stream_run_json instead registers its buffer in a thread-local pointer, through
 * which the array writer hands text to the sink as it grows. Names and keys from maps are sorted
 * where a section must not depend on the map's own order.
 */
#include "zir/interpreter/outcome_json.h"
#include "zir/interpreter/outcome_json_stream.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zir/parser/parser.h"
#include "zir/records/records_json.h"

namespace zir {

using quenlor::codec::JsonTextWriter;

namespace {

// The text being written by stream_run_json on this thread, if any, with
// where it goes. Writers pass the text on between elements once it has grown
// past a chunk, so the text never holds much more than one chunk.
struct JsonStream {
  // Borrowed: the very string the JsonTextWriter appends to, owned by the running stream_run_json
  // call.
  std::string* text;
  // Borrowed from the caller of stream_run_json for the length of that call.
  const JsonSink* sink;
};
// Null unless stream_run_json is at work on this thread, so arrays written through run_json or a
// direct call stay whole in their text. One pointer per thread keeps runs streamed at the same
// time apart.
thread_local JsonStream* active_stream = nullptr;
// The size that triggers a hand-over (65536 bytes), not an upper limit: the text can pass it
// before the next check.
constexpr std::size_t kStreamChunkBytes = 64 * 1024;

// Called from write_array_json alone, as the series make up the bulk of the text. Below the
// threshold, or with no stream, it does nothing.
void pass_on_written_text() {
  JsonStream* stream = active_stream;
  if (stream != nullptr && stream->text->size() >= kStreamChunkBytes) {
    (*stream->sink)(*stream->text);
    // Emptied only after the sink returns, so no piece is sent twice; the writer goes on appending
    // to this same string.
    stream->text->clear();
  }
}

}  // namespace

// Works on the flat element order, with the last dimension as the row. For 2 x 3, element 2 of row
// 1 is flat position 1 * 3 + 2 = 5, and the text is two lists of three.
void write_array_json(JsonTextWriter& out, const Array& array) {
  // Rows of a batch (tickers x bars) nest; a single series is a flat list.
  const auto dims = array.shape().dims();
  if (dims.empty()) {
    // Integer types take the 64-bit integer path because a double is exact only up to 2^53:
    // 9007199254740993 would come out changed.
    if (is_integer(array.dtype())) {
      out.int64(array.element_i64(0));
    } else {
      out.float64(array.element_f64(0));
    }
    return;
  }
  const std::size_t row_length = dims.back();
  // Counted from the leading dimensions: a batch of tickers with no bars
  // still has a row per ticker.
  std::size_t rows = 1;
  // A single series skips this loop and keeps one row. A 3 x 0 batch gives rows = 3, hence three
  // empty lists; a 2 x 3 x 4 array gives 6 rows of 4 inside one outer list, not a third level.
  for (std::size_t d = 0; d + 1 < dims.size(); ++d) rows *= dims[d];
  const bool nested = dims.size() > 1;
  if (nested) out.begin_array();
  for (std::size_t row = 0; row < (nested ? rows : 1); ++row) {
    out.begin_array();
    for (std::size_t i = 0; i < row_length; ++i) {
      const std::size_t flat = row * row_length + i;
      if (is_integer(array.dtype())) {
        out.int64(array.element_i64(flat));
      } else {
        out.float64(array.element_f64(flat));
      }
      // True at i = 1023, 2047 and so on, so a long row is checked once in 1024 elements instead
      // of at each one.
      if ((i & 1023) == 1023) pass_on_written_text();
    }
    out.end_array();
    // Rows shorter than 1024 elements never reach the check inside the loop, so each finished row
    // is checked too.
    pass_on_written_text();
  }
  if (nested) out.end_array();
}

// Each case dereferences get_if without a test, which relies on kind() naming the type actually
// held. Tuples recurse, so nested tuples become nested lists.
void write_value_json(JsonTextWriter& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::Integer: out.int64(*value.get_if<std::int64_t>()); return;
    case ValueKind::Double: out.float64(*value.get_if<double>()); return;
    case ValueKind::String: out.string(*value.get_if<std::string>()); return;
    case ValueKind::Boolean: out.boolean(*value.get_if<bool>()); return;
    case ValueKind::Array: write_array_json(out, *value.get_if<Array>()); return;
    case ValueKind::HotArray: {
      // The rebuilt array must stay in this local while it is written, since get_if only points
      // into it.
      const Value array = ScriptVariables::dehot_array(value);
      write_array_json(out, *array.get_if<Array>());
      return;
    }
    case ValueKind::Tuple:
      out.begin_array();
      for (const Value& element : *value.get_if<Tuple>()) write_value_json(out, element);
      out.end_array();
      return;
    case ValueKind::ObjectRef:
      out.begin_object();
      out.key("ObjectRef");
      out.string(value.get_if<ObjectRef>()->key);
      out.end_object();
      return;
    case ValueKind::Object:
      out.begin_object();
      out.key("Object");
      out.string(value.debug_string());
      out.end_object();
      return;
    case ValueKind::Null: out.null(); return;
  }
}

void write_named_values_json(JsonTextWriter& out, const NameMap<Value>& map) {
  // Pointers into the map spare a copy of every value; they hold because the map is not changed
  // while it is written.
  std::vector<const NameMap<Value>::value_type*> entries;
  for (const auto& entry : map) {
    // A switch's own variables are the evaluator's, not the script's.
    if (!is_switch_rewrite_name(entry.first)) entries.push_back(&entry);
  }
  // Plain string comparison puts capitals before small letters, so "Zeta" comes before "alpha".
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out.begin_object();
  for (const auto* entry : entries) {
    out.key(entry->first);
    write_value_json(out, entry->second);
  }
  out.end_object();
}

void write_signals_json(JsonTextWriter& out, const BarColumns* bars) {
  out.begin_object();
  if (bars != nullptr) {
    // Pointers to the optionals, so that the table of names does not copy whole columns.
    const std::pair<const char*, const std::optional<Array>*> columns[] = {
        {"Buy", &bars->buy}, {"Sell", &bars->sell}, {"Short", &bars->short_}, {"Cover", &bars->cover}};
    for (const auto& [name, column] : columns) {
      if (!column->has_value()) continue;
      out.key(name);
      write_array_json(out, **column);
    }
  }
  out.end_object();
}

namespace {

// Writes null for an absent number, as the caller has already written the key and a value must
// follow it.
void write_optional_number(JsonTextWriter& out, const std::optional<double>& value) {
  if (value) {
    out.float64(*value);
  } else {
    out.null();
  }
}

void write_optional_array(JsonTextWriter& out, const std::optional<Array>& array) {
  if (array) {
    write_array_json(out, *array);
  } else {
    out.null();
  }
}

void write_shape_json(JsonTextWriter& out, const ShapeAnnotation& shape) {
  out.begin_object();
  out.key("shape_type");
  write_array_json(out, shape.shape_type);
  out.key("color_hex");
  write_array_json(out, shape.color_hex);
  out.key("layer");
  out.int64(shape.layer);
  out.key("offset");
  out.int64(shape.offset);
  out.key("x_shift");
  out.int64(shape.x_shift);
  out.end_object();
}

void write_text_annotation_json(JsonTextWriter& out, const TextAnnotation& label) {
  out.begin_object();
  out.key("text");
  out.string(label.text);
  out.key("x");
  out.int64(label.x);
  out.key("y");
  out.float64(label.y);
  out.key("color_hex");
  out.string(label.color_hex);
  out.key("background_hex");
  if (label.background_hex) {
    out.string(*label.background_hex);
  } else {
    out.null();
  }
  out.key("y_offset");
  out.int64(label.y_offset);
  out.end_object();
}

}  // namespace

// Plots form a list with the name inside each entry, which lets the text carry plot order;
// at_position walks that order.
void write_plots_json(JsonTextWriter& out, const PlotMap& plots) {
  out.begin_array();
  for (std::size_t i = 0; i < plots.size(); ++i) {
    const auto& [name, plot] = plots.at_position(i);
    out.begin_object();
    out.key("name");
    out.string(name);
    out.key("values");
    write_array_json(out, plot.data.values());
    if (const auto* shaped = std::get_if<PlotData::WithShape>(&plot.data.value)) {
      out.key("shape_type");
      write_array_json(out, shaped->shape_type);
    }
    out.key("color");
    if (!plot.color) {
      out.null();
    } else if (const auto* fixed = std::get_if<PlotColor::Static>(&plot.color->value)) {
      out.string(fixed->color);
    } else {
      // The last remaining form: std::get would throw if the colour were neither Static nor
      // Dynamic, so a new alternative needs its own branch above.
      write_array_json(out, std::get<PlotColor::Dynamic>(plot.color->value).colors);
    }
    out.key("styles");
    out.begin_array();
    // Walking the fixed style table makes the order of the names independent of the order in which
    // the script combined the styles.
    for (const PlotStyle style : kAllPlotStyles)
      if (plot.styles.contains(style)) out.string(plot_style_name(style));
    out.end_array();
    out.key("min_value");
    write_optional_number(out, plot.min_value);
    out.key("max_value");
    write_optional_number(out, plot.max_value);
    out.key("x_shift");
    out.int64(plot.x_shift);
    out.key("y_offset");
    if (plot.y_offset) {
      out.int64(*plot.y_offset);
    } else {
      out.null();
    }
    out.key("z_order");
    out.int64(plot.z_order);
    out.key("width");
    out.int64(plot.width);
    out.key("shapes");
    out.begin_array();
    for (const ShapeAnnotation& shape : plot.shapes) write_shape_json(out, shape);
    out.end_array();
    out.key("text_annotations");
    out.begin_array();
    for (const TextAnnotation& label : plot.text_annotations) write_text_annotation_json(out, label);
    out.end_array();
    out.end_object();
  }
  out.end_array();
}

void write_params_json(JsonTextWriter& out, const ParamRegistry& params) {
  out.begin_object();
  out.key("declarations");
  out.begin_array();
  for (const ParamConfig& config : params.params) quenlor::codec::ValueCodec<ParamConfig>::write(out, config);
  out.end_array();
  out.key("values");
  // Sorted through pointers, like the named values; the declarations above keep the order in which
  // they stand in the registry.
  std::vector<const ParamValues::value_type*> values;
  for (const auto& entry : params.values) values.push_back(&entry);
  std::sort(values.begin(), values.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out.begin_object();
  for (const auto* entry : values) {
    out.key(entry->first);
    quenlor::codec::ValueCodec<ParamValue>::write(out, entry->second);
  }
  out.end_object();
  out.key("optimize");
  // Copied out because the keys need an order of their own while the registry is const.
  std::vector<std::string> keys(params.optimize_keys.begin(), params.optimize_keys.end());
  std::sort(keys.begin(), keys.end());
  out.begin_array();
  for (const std::string& key : keys) out.string(key);
  out.end_array();
  out.end_object();
}

void write_columns_json(JsonTextWriter& out, const ColumnMap& columns) {
  out.begin_array();
  for (const auto& [name, column] : columns) {
    out.begin_object();
    out.key("name");
    out.string(name);
    out.key("format");
    out.string(column.format);
    out.key("texts");
    // An absent list of texts gives null and a present but empty one gives [], so a reader can
    // tell them apart.
    if (column.texts) {
      out.begin_array();
      for (const std::string& text : *column.texts) out.string(text);
      out.end_array();
    } else {
      out.null();
    }
    out.key("data");
    write_array_json(out, column.data);
    out.key("color");
    write_optional_array(out, column.color);
    out.key("background");
    write_optional_array(out, column.background);
    out.key("chart_data");
    write_optional_array(out, column.chart_data);
    out.key("width");
    out.int64(column.width);
    out.end_object();
  }
  out.end_array();
}

void write_run_json(JsonTextWriter& out, const ZirContext& context) {
  out.begin_object();
  out.key("variables");
  write_named_values_json(out, context.variables().globals());
  out.key("plots");
  write_plots_json(out, context.chart().plots());
  out.key("params");
  write_params_json(out, context.parameters().registry());
  out.key("columns");
  write_columns_json(out, context.chart().columns());
  out.key("options");
  write_named_values_json(out, context.options());
  out.key("signals");
  // The bars may be null, which write_signals_json turns into an empty object.
  write_signals_json(out, context.data().current_data().get());
  out.end_object();
}

std::string run_json(const ZirContext& context) {
  std::string text;
  JsonTextWriter out(text);
  write_run_json(out, context);
  return text;
}

void stream_run_json(const ZirContext& context, const JsonSink& sink) {
  std::string text;
  // Two chunks of room, because the text runs on past one chunk until the array writer's next
  // check.
  text.reserve(2 * kStreamChunkBytes);
  JsonTextWriter out(text);
  JsonStream stream{&text, &sink};
  // Kept so that a call nested in another on this thread gives the outer stream back when it ends.
  JsonStream* const outer = active_stream;
  active_stream = &stream;
  // Done in a destructor because the sink or a writer may throw; otherwise active_stream would be
  // left pointing at a local that no longer exists.
  struct Restore {
    JsonStream* outer;
    ~Restore() { active_stream = outer; }
  } restore{outer};
  write_run_json(out, context);
  // Sends what has gathered since the last hand-over. Only arrays trigger one, so this piece holds
  // at least the closing brace and may be larger than a chunk.
  if (!text.empty()) sink(text);
}

}  // namespace zir
