// zir ta NAME [PARAM ...] --data DIR --ticker SYM [--bar-size SIZE]
// Runs one indicator of the engine (its form in the function catalogue, with
// the defaults shown there) over every bar of a ticker's local CSV
// file (DIR/<bar-size dir>/SYM.csv, read through the CSV provider; daily
// unless told otherwise, forms in bar_size_text.h) and prints
// {"<output>": [...], ...} with NaN as null.
//
// Exit codes: 0 success; 1 a bad bar size or data that cannot be loaded
// (missing file, a symbol that would leave DIR, a bad record), with one
// message on stderr; 2 a usage error, parameter values the indicator cannot
// compute with included (zir/ta/parameter_checks.h).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bar_size_text.h"
#include "commands.h"
#include "common/float_text.h"
#include "date_window.h"
#include "error_line.h"
#include "zir/functions/library/function_library.h"
#include "zir/history/csv_data_provider.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/ta/parameter_checks.h"
#include "zir/ta/session_segmentation.h"
#include "zir/ta/ta_lib.h"

namespace zir_tool {
namespace {

using zir::Array;
using zir::IndicatorForm;
using zir::IndicatorParam;
using zir::IndicatorParamKind;
using zir::ta::TaLib;

int ta_usage_error(const std::string& message) {
  std::fprintf(stderr, "zir ta: %s\n", message.c_str());
  std::fputs("usage: zir ta NAME [PARAM ...] --data DIR --ticker SYM [--bar-size SIZE]\n", stderr);
  return 2;
}

std::optional<double> parse_number(const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

void append_json_array(std::string& out, const Array& values) {
  out += '[';
  const std::vector<double> v = values.to_f64_vector();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    if (std::isfinite(v[i]))
      quenlor::append_float_text(out, v[i]);
    else
      out += "null";
  }
  out += ']';
}

}  // namespace

int run_ta_command(const std::vector<std::string>& args) {
  std::string name;
  std::vector<std::string> raw_params;
  std::optional<std::string> data_dir, ticker;
  std::string bar_size_text = "daily";
  bool bar_size_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--data" || arg == "--ticker" || arg == "--bar-size") {
      // Given twice, the last value would silently win over the first.
      if ((arg == "--data" && data_dir) || (arg == "--ticker" && ticker) || (arg == "--bar-size" && bar_size_given)) {
        return ta_usage_error("option " + arg + " given twice");
      }
      bar_size_given = bar_size_given || arg == "--bar-size";
      const std::optional<std::string> v = value();
      if (!v) return ta_usage_error(arg + " needs a value");
      if (arg == "--data")
        data_dir = *v;
      else if (arg == "--ticker")
        ticker = *v;
      else
        bar_size_text = *v;
    } else if (name.empty()) {
      name = arg;
    } else {
      raw_params.push_back(arg);
    }
  }
  if (name.empty()) return ta_usage_error("missing indicator name");
  const IndicatorForm* function = zir::find_indicator_form(name);
  if (!function) return ta_usage_error("unknown indicator '" + name + "'");
  if (!data_dir) return ta_usage_error("missing --data DIR");
  if (!ticker) return ta_usage_error("missing --ticker SYM");
  if (raw_params.size() > function->params.size())
    return ta_usage_error(name + " takes at most " + std::to_string(function->params.size()) +
                       " parameters");

  std::vector<double> params;
  for (std::size_t j = 0; j < function->params.size(); ++j) {
    const IndicatorParam& spec = function->params[j];
    if (j >= raw_params.size()) {
      if (spec.required())
        return ta_usage_error(name + ": parameter " + std::to_string(j + 1) + " is required");
      params.push_back(spec.fallback);
      continue;
    }
    const std::optional<double> v = parse_number(raw_params[j]);
    if (!v) return ta_usage_error("parameter '" + raw_params[j] + "' is not a number");
    const bool whole = std::isfinite(*v) && std::floor(*v) == *v;
    if (spec.kind == IndicatorParamKind::Period && !(whole && *v >= 1 && *v <= 1e15))
      return ta_usage_error("parameter '" + raw_params[j] + "' must be a whole number above 0");
    if (spec.kind == IndicatorParamKind::Flag && *v != 0 && *v != 1)
      return ta_usage_error("parameter '" + raw_params[j] + "' must be 0 or 1");
    params.push_back(*v);
  }

  if (const std::optional<std::string> problem = zir::ta::indicator_parameter_problem(name, params)) {
    return ta_usage_error(*problem);
  }

  const std::optional<zir::BarSize> bar_size = parse_bar_size_text(bar_size_text);
  if (!bar_size) {
    print_error_line("ta", "unknown bar size '" + bar_size_text + "' (accepted: " + std::string(kBarSizeForms) + ")");
    return 1;
  }

  try {
    const zir::CsvDataProvider provider(*data_dir);
    const DateWindow window = whole_history();
    // The request of a single current ticker, as a script run makes it.
    zir::DataRequest request;
    request.ticker = zir::Ticker::symbol(*ticker);
    request.start_date = window.start;
    request.end_date = window.end;
    request.bar_size = *bar_size;
    request.timezone = zir::request_zone(request.ticker);
    const zir::SharedTickerData bars = provider.get_ticker_data(request);
    // The indicators take volume as a price-like series of floats.
    const zir::IndicatorPrices prices{bars->open, bars->high, bars->low, bars->close,
                                      Array::from_vector(bars->volume.to_f64_vector())};
    // Sessions cut as a script run over the same ticker cuts them: the
    // default segment options, in the zone the instrument hours give.
    TaLib ta;
    const zir::ta::SessionBars session{bars->dates, bars->open, bars->close, std::nullopt, *bar_size};
    const std::optional<std::string> zone = zir::session_zone(request.ticker, request.timezone);
    zir::ta::SessionSegmentation segmentation;
    segmentation.refresh(&session, zone ? std::optional<std::string_view>(*zone) : std::nullopt);
    ta.set_segment_layout(segmentation.layout());
    const std::vector<Array> results = function->run(ta, prices, params);
    std::string out = "{";
    for (std::size_t j = 0; j < results.size(); ++j) {
      if (j) out += ',';
      out += '"';
      out += function->outputs[j];
      out += "\":";
      append_json_array(out, results[j]);
    }
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  } catch (const std::exception& e) {
    print_error_line("ta", e.what());
  }
  return 1;
}

}  // namespace zir_tool
