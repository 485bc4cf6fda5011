// zir run FILE | -e TEXT --data DIR --ticker SYM
// Runs a script over a ticker's daily bars from the local CSV layout
// (DIR/1_day/SYM.csv) and prints, as one JSON object, the global variables
// (by name), the plots (in plot order) and the options (by name). A script
// that fails prints its located error on stderr and exits 1; usage errors
// exit 2.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "common/codec/json_text_writer.h"
#include "csv_bars.h"
#include "zir/context/zir_context.h"
#include "zir/interpreter/interpreter.h"
#include "zir/parser/parser.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonTextWriter;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "zir run: %s\n", message.c_str());
  std::fputs("usage: zir run FILE --data DIR --ticker SYM\n       zir run -e TEXT --data DIR --ticker SYM\n", stderr);
  return 2;
}

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

std::shared_ptr<const zir::BarColumns> load_bars(const std::string& data_dir, const std::string& ticker) {
  CsvBars bars = read_csv_bars(std::filesystem::path(data_dir) / "1_day" / (ticker + ".csv"));
  auto columns = std::make_shared<zir::BarColumns>();
  std::vector<std::int64_t> volume;
  volume.reserve(bars.volume.size());
  for (const double v : bars.volume) volume.push_back(static_cast<std::int64_t>(v));
  columns->open = zir::Array::from_vector(std::move(bars.open));
  columns->high = zir::Array::from_vector(std::move(bars.high));
  columns->low = zir::Array::from_vector(std::move(bars.low));
  columns->close = zir::Array::from_vector(std::move(bars.close));
  columns->volume = zir::Array::from_vector(std::move(volume));
  columns->dates = zir::Array::from_vector(std::move(bars.time));
  return columns;
}

void write_array(JsonTextWriter& out, const zir::Array& array) {
  // Rows of a batch (tickers x bars) nest; a single series is a flat list.
  const auto dims = array.shape().dims();
  if (dims.empty()) {
    if (zir::is_integer(array.dtype())) {
      out.int64(array.element_i64(0));
    } else {
      out.float64(array.element_f64(0));
    }
    return;
  }
  const std::size_t row_length = dims.back();
  const std::size_t rows = row_length == 0 ? 0 : array.element_count() / row_length;
  const bool nested = dims.size() > 1;
  if (nested) out.begin_array();
  for (std::size_t row = 0; row < (nested ? rows : 1); ++row) {
    out.begin_array();
    for (std::size_t i = 0; i < row_length; ++i) {
      const std::size_t flat = row * row_length + i;
      if (zir::is_integer(array.dtype())) {
        out.int64(array.element_i64(flat));
      } else {
        out.float64(array.element_f64(flat));
      }
    }
    out.end_array();
  }
  if (nested) out.end_array();
}

void write_value(JsonTextWriter& out, const zir::Value& value) {
  switch (value.kind()) {
    case zir::ValueKind::Integer: out.int64(*value.get_if<std::int64_t>()); return;
    case zir::ValueKind::Double: out.float64(*value.get_if<double>()); return;
    case zir::ValueKind::String: out.string(*value.get_if<std::string>()); return;
    case zir::ValueKind::Boolean: out.boolean(*value.get_if<bool>()); return;
    case zir::ValueKind::Array: write_array(out, *value.get_if<zir::Array>()); return;
    case zir::ValueKind::HotArray: {
      const zir::Value array = zir::ZirContext::dehot_array(value);
      write_array(out, *array.get_if<zir::Array>());
      return;
    }
    case zir::ValueKind::Tuple:
      out.begin_array();
      for (const zir::Value& element : *value.get_if<zir::Tuple>()) write_value(out, element);
      out.end_array();
      return;
    case zir::ValueKind::ObjectRef:
      out.begin_object();
      out.key("ObjectRef");
      out.string(value.get_if<zir::ObjectRef>()->key);
      out.end_object();
      return;
    case zir::ValueKind::Object:
      out.begin_object();
      out.key("Object");
      out.string(value.debug_string());
      out.end_object();
      return;
    case zir::ValueKind::Null: out.null(); return;
  }
}

template <class Map>
void write_sorted_values(JsonTextWriter& out, const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out.begin_object();
  for (const auto* entry : entries) {
    out.key(entry->first);
    write_value(out, entry->second);
  }
  out.end_object();
}

void write_plots(JsonTextWriter& out, const zir::PlotMap& plots) {
  out.begin_array();
  for (std::size_t i = 0; i < plots.size(); ++i) {
    const auto& [name, plot] = plots.at_position(i);
    out.begin_object();
    out.key("name");
    out.string(name);
    out.key("values");
    write_array(out, plot.data.values());
    out.key("color");
    if (!plot.color) {
      out.null();
    } else if (const auto* fixed = std::get_if<zir::PlotColor::Static>(&plot.color->value)) {
      out.string(fixed->color);
    } else {
      write_array(out, std::get<zir::PlotColor::Dynamic>(plot.color->value).colors);
    }
    out.key("styles");
    out.begin_array();
    for (const zir::PlotStyle style : zir::kAllPlotStyles)
      if (plot.styles.contains(style)) out.string(zir::plot_style_name(style));
    out.end_array();
    out.end_object();
  }
  out.end_array();
}

}  // namespace

int run_run_command(const std::vector<std::string>& args) {
  std::optional<std::string> file, text, data_dir, ticker;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-e" || arg == "--data" || arg == "--ticker") {
      if (i + 1 >= args.size()) return usage_error(arg + " needs a value");
      const std::string& value = args[++i];
      (arg == "-e" ? text : arg == "--data" ? data_dir : ticker) = value;
    } else if (!file && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      return usage_error("unexpected argument '" + arg + "'");
    }
  }
  if (file.has_value() == text.has_value()) return usage_error("give either FILE or -e TEXT");
  if (!data_dir) return usage_error("missing --data DIR");
  if (!ticker) return usage_error("missing --ticker SYM");
  if (!is_safe_symbol(*ticker)) return usage_error("invalid ticker symbol");

  std::string source;
  if (file) {
    std::optional<std::string> content = read_text_file(*file);
    if (!content) {
      std::fprintf(stderr, "zir run: cannot read %s: %s\n", file->c_str(), std::strerror(errno));
      return 1;
    }
    source = std::move(*content);
  } else {
    source = *text;
  }

  zir::ZirContext context;
  try {
    context.install_current_data(load_bars(*data_dir, *ticker), *ticker);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zir run: %s\n", error.what());
    return 1;
  }

  zir::ZirInterpreter interpreter(std::move(context));
  interpreter.set_source(source);
  interpreter.allocate_run_id();
  const zir::ParseResult parsed = zir::parse_statements(source);
  if (!parsed) {
    const zir::ZirError error = zir::to_parser_error(*parsed.failure, source);
    std::fwrite(error.text().data(), 1, error.text().size(), stderr);
    return 1;
  }
  if (std::optional<zir::ZirError> error = interpreter.run_statements(parsed.statements)) {
    std::fwrite(error->text().data(), 1, error->text().size(), stderr);
    return 1;
  }

  std::string json;
  JsonTextWriter out(json);
  out.begin_object();
  out.key("variables");
  write_sorted_values(out, interpreter.context().globals());
  out.key("plots");
  write_plots(out, interpreter.context().plots());
  out.key("options");
  write_sorted_values(out, interpreter.context().options());
  out.end_object();
  json.push_back('\n');
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}

}  // namespace zir_tool
