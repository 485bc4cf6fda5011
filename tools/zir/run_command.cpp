// zir run FILE | -e TEXT [--source csv|vesko|yahoo] [--data DIR] --ticker SYM
//         [--bar-size SIZE] [--from DATE] [--to DATE]
// Runs a script over a ticker's bars, which the evaluation context fetches
// from the chosen source (data_source_args.h; by default the local CSV files
// DIR/<bar-size dir>/SYM.csv), and prints, as one JSON object, the global variables (by name),
// the plots (in plot order), the options (by name) and the trade signals
// the script assigned (Buy, Sell, Short, Cover, per bar). Daily bars and the
// whole file unless told otherwise (bar_size_text.h and date_window.h give
// the accepted forms).
//
// Exit codes: 0 success; 1 a bad bar size or date, data that cannot be
// loaded (missing file, a symbol that would leave DIR, a bad record) or a
// failing script, each with one message on stderr (a script's error is the
// located, multi-line report); 2 a usage error.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bar_size_text.h"
#include "commands.h"
#include "data_source_args.h"
#include "script_file.h"
#include "common/codec/json_text_writer.h"
#include "date_window.h"
#include "error_line.h"
#include "zir/context/zir_context.h"
#include "zir/interpreter/interpreter.h"
#include "zir/parser/parser.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonTextWriter;

int run_usage_error(const std::string& message) {
  std::fprintf(stderr, "zir run: %s\n", message.c_str());
  std::fputs(
      "usage: zir run FILE [--source csv|vesko|yahoo] [--data DIR] --ticker SYM [--bar-size SIZE] [--from DATE] [--to DATE]\n"
      "       zir run -e TEXT [--source csv|vesko|yahoo] [--data DIR] --ticker SYM [--bar-size SIZE] [--from DATE] [--to DATE]\n"
      "       (--data DIR: the CSV folder, required for csv; the cache folder for vesko)\n",
      stderr);
  return 2;
}

constexpr std::string_view kDateForms = "accepted: YYYY-MM-DD or an RFC 3339 time, years 1678 to 2261";

int failure(const std::string& message) {
  print_error_line("run", message);
  return 1;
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

// The signal columns a script assigned, in the fixed order a backtest reads them.
void write_signals(JsonTextWriter& out, const zir::BarColumns* bars) {
  out.begin_object();
  if (bars != nullptr) {
    const std::pair<const char*, const std::optional<zir::Array>*> columns[] = {
        {"Buy", &bars->buy}, {"Sell", &bars->sell}, {"Short", &bars->short_}, {"Cover", &bars->cover}};
    for (const auto& [name, column] : columns) {
      if (!column->has_value()) continue;
      out.key(name);
      write_array(out, **column);
    }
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
  std::optional<std::string> file, text, data_dir, ticker, from, to, source_name;
  std::string bar_size_text = "1_day";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string>* option = arg == "-e"         ? &text
                                         : arg == "--data"   ? &data_dir
                                         : arg == "--ticker" ? &ticker
                                         : arg == "--from"   ? &from
                                         : arg == "--to"     ? &to
                                         : arg == "--source" ? &source_name
                                                             : nullptr;
    if (option != nullptr || arg == "--bar-size") {
      if (i + 1 >= args.size()) return run_usage_error(arg + " needs a value");
      const std::string& value = args[++i];
      if (option != nullptr) {
        *option = value;
      } else {
        bar_size_text = value;
      }
    } else if (!file && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      return run_usage_error("unexpected argument '" + arg + "'");
    }
  }
  if (file.has_value() == text.has_value()) return run_usage_error("give either FILE or -e TEXT");
  DataSourceArgs data_source;
  if (source_name) data_source.source = *source_name;
  data_source.data_dir = data_dir;
  if (std::optional<std::string> usage = data_source_usage_error(data_source)) return run_usage_error(*usage);
  if (!ticker) return run_usage_error("missing --ticker SYM");

  const std::optional<zir::BarSize> bar_size = parse_bar_size_text(bar_size_text);
  if (!bar_size) {
    return failure("unknown bar size '" + bar_size_text + "' (accepted: " + std::string(kBarSizeForms) + ")");
  }
  DateWindow window = whole_history();
  if (data_source.source != "csv") {
    // A service is asked for what it can hold: from 1970 up to now.
    window = remote_history(std::chrono::system_clock::now());
  }
  if (from) {
    const std::optional<zir::UtcDateTime> start = parse_window_start(*from);
    if (!start) return failure("invalid --from date '" + *from + "' (" + std::string(kDateForms) + ")");
    window.start = *start;
  }
  if (to) {
    const std::optional<zir::UtcDateTime> end = parse_window_end(*to);
    if (!end) return failure("invalid --to date '" + *to + "' (" + std::string(kDateForms) + ")");
    window.end = *end;
  }
  if (window.start > window.end) {
    return failure("empty date window: --from " + zir::format_rfc3339_utc(window.start) + " is after --to " +
                   zir::format_rfc3339_utc(window.end));
  }

  std::string source;
  if (file) {
    std::optional<std::string> content = read_script_file(*file);
    if (!content) {
      std::fprintf(stderr, "zir run: cannot read %s: %s\n", file->c_str(), std::strerror(errno));
      return 1;
    }
    source = std::move(*content);
  } else {
    source = *text;
  }

  std::shared_ptr<zir::DataProvider> provider;
  try {
    provider = make_tool_provider(data_source);
  } catch (const std::exception& error) {
    return failure(error.what());
  }
  zir::ZirContext context(std::move(provider));
  try {
    context.data().set_current_ticker(zir::Ticker::symbol(*ticker), window.start, window.end, *bar_size);
  } catch (const std::exception& error) {
    return failure(error.what());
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
  write_sorted_values(out, interpreter.context().variables().globals());
  out.key("plots");
  write_plots(out, interpreter.context().chart().plots());
  out.key("options");
  write_sorted_values(out, interpreter.context().options());
  out.key("signals");
  write_signals(out, interpreter.context().data().current_data().get());
  out.end_object();
  json.push_back('\n');
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}

}  // namespace zir_tool
