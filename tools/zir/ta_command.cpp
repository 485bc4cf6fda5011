// zir ta NAME [PARAM ...] --data DIR --ticker SYM [--bar-size SIZE]
// Runs one indicator of the engine over every bar of a ticker's local CSV
// file (DIR/<bar-size dir>/SYM.csv, read through the CSV provider; daily
// unless told otherwise, forms in bar_size_text.h) and prints
// {"<output>": [...], ...} with NaN as null.
//
// Exit codes: 0 success; 1 a bad bar size or data that cannot be loaded
// (missing file, a symbol that would leave DIR, a bad record), with one
// message on stderr; 2 a usage error.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bar_size_text.h"
#include "commands.h"
#include "common/float_text.h"
#include "date_window.h"
#include "error_line.h"
#include "zir/history/csv_data_provider.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/ta/session_segmentation.h"
#include "zir/ta/ta_lib.h"

namespace zir_tool {
namespace {

using zir::Array;
using zir::ta::TaLib;

constexpr double kRequired = std::numeric_limits<double>::quiet_NaN();

enum class ParamKind { Period, Number, Flag };

struct Param {
  ParamKind kind;
  double fallback;  // kRequired when the parameter must be given
};

struct Prices {
  Array open, high, low, close, volume;
};

using Args = std::vector<double>;
using Runner = std::function<std::vector<Array>(const TaLib&, const Prices&, const Args&)>;

struct Function {
  std::string_view name;
  std::vector<Param> params;
  std::vector<std::string_view> outputs;  // one name per result
  Runner run;
};

std::uint64_t u(double v) { return static_cast<std::uint64_t>(v); }

Param period(double fallback = kRequired) { return {ParamKind::Period, fallback}; }
Param number(double fallback = kRequired) { return {ParamKind::Number, fallback}; }

template <std::size_t N>
std::vector<Array> all(std::array<Array, N> a) {
  return {a.begin(), a.end()};
}

// One-input indicators of the closes with one period.
Function over_close(std::string_view name, Array (TaLib::*method)(const Array&, std::uint64_t) const,
                    double fallback = kRequired) {
  return {name, {period(fallback)}, {name}, [method](const TaLib& ta, const Prices& p, const Args& a) {
            return std::vector<Array>{(ta.*method)(p.close, u(a[0]))};
          }};
}

Function over_hlc(std::string_view name,
                  Array (TaLib::*method)(const Array&, const Array&, const Array&, std::uint64_t) const) {
  return {name, {period(14)}, {name}, [method](const TaLib& ta, const Prices& p, const Args& a) {
            return std::vector<Array>{(ta.*method)(p.high, p.low, p.close, u(a[0]))};
          }};
}

const std::vector<Function>& functions() {
  static const std::vector<Function> table = {
      over_close("sma", &TaLib::sma),
      over_close("ema", &TaLib::ema),
      over_close("wma", &TaLib::wma),
      over_close("dema", &TaLib::dema),
      over_close("tema", &TaLib::tema),
      over_close("hma", &TaLib::hma),
      over_close("sum", &TaLib::sum),
      over_close("prod", &TaLib::prod),
      over_close("wilders", &TaLib::wilders),
      over_close("rsi", &TaLib::rsi, 14),
      over_close("trix", &TaLib::trix, 9),
      {"roc", {period(12), {ParamKind::Flag, 0}}, {"roc"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return std::vector<Array>{ta.roc(p.close, u(a[0]), a[1] != 0)};
       }},
      {"rmi", {period(20), period(5)}, {"rmi"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return std::vector<Array>{ta.rmi(p.close, u(a[0]), u(a[1]))};
       }},
      {"macd", {period(12), period(26), period(9)}, {"macd", "signal", "histogram"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return all(ta.macd(p.close, u(a[0]), u(a[1]), u(a[2])));
       }},
      {"stoch", {period(14), period(3), period(3)}, {"k", "d"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return all(ta.stoch(p.high, p.low, p.close, u(a[0]), u(a[1]), u(a[2])));
       }},
      {"ultimate", {period(7), period(14), period(28)}, {"ultimate"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return std::vector<Array>{ta.ultimate(p.high, p.low, p.close, u(a[0]), u(a[1]), u(a[2]))};
       }},
      over_hlc("adx", &TaLib::adx),
      over_hlc("cci", &TaLib::cci),
      over_hlc("pdi", &TaLib::pdi),
      over_hlc("mdi", &TaLib::mdi),
      {"mfi", {period(14)}, {"mfi"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return std::vector<Array>{ta.mfi(p.high, p.low, p.close, p.volume, u(a[0]))};
       }},
      {"bbands", {period(15), number(2)}, {"upper", "middle", "lower"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return all(ta.bollinger_bands(p.close, u(a[0]), a[1]));
       }},
      {"atr", {period()}, {"atr"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return std::vector<Array>{ta.atr(p.open, p.high, p.low, p.close, u(a[0]))};
       }},
      {"sar", {number(0.02), number(0.2)}, {"sar"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return std::vector<Array>{ta.sar(p.high, p.low, std::fabs(a[0]), std::fabs(a[1]))};
       }},
      {"obv", {}, {"obv"},
       [](const TaLib& ta, const Prices& p, const Args&) {
         return std::vector<Array>{ta.obv(p.close, p.volume)};
       }},
      {"nvi", {}, {"nvi"},
       [](const TaLib& ta, const Prices& p, const Args&) {
         return std::vector<Array>{ta.nvi(p.close, p.volume)};
       }},
      {"pvi", {}, {"pvi"},
       [](const TaLib& ta, const Prices& p, const Args&) {
         return std::vector<Array>{ta.pvi(p.close, p.volume)};
       }},
      {"accdist", {}, {"accdist"},
       [](const TaLib& ta, const Prices& p, const Args&) {
         return std::vector<Array>{ta.accdist(p.high, p.low, p.close, p.volume)};
       }},
      {"ama", {number()}, {"ama"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return std::vector<Array>{ta.ama_scalar(p.close, a[0])};
       }},
      {"ama2", {number(), number()}, {"ama2"},
       [](const TaLib& ta, const Prices& p, const Args& a) {
         return std::vector<Array>{ta.ama2_scalar(p.close, a[0], a[1])};
       }},
  };
  return table;
}

const Function* find_function(std::string_view name) {
  for (const Function& f : functions())
    if (f.name == name) return &f;
  return nullptr;
}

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
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--data" || arg == "--ticker" || arg == "--bar-size") {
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
  const Function* function = find_function(name);
  if (!function) return ta_usage_error("unknown indicator '" + name + "'");
  if (!data_dir) return ta_usage_error("missing --data DIR");
  if (!ticker) return ta_usage_error("missing --ticker SYM");
  if (raw_params.size() > function->params.size())
    return ta_usage_error(name + " takes at most " + std::to_string(function->params.size()) +
                       " parameters");

  Args params;
  for (std::size_t j = 0; j < function->params.size(); ++j) {
    const Param& spec = function->params[j];
    if (j >= raw_params.size()) {
      if (std::isnan(spec.fallback))
        return ta_usage_error(name + ": parameter " + std::to_string(j + 1) + " is required");
      params.push_back(spec.fallback);
      continue;
    }
    const std::optional<double> v = parse_number(raw_params[j]);
    if (!v) return ta_usage_error("parameter '" + raw_params[j] + "' is not a number");
    const bool whole = std::isfinite(*v) && std::floor(*v) == *v;
    if (spec.kind == ParamKind::Period && !(whole && *v >= 1 && *v <= 1e15))
      return ta_usage_error("parameter '" + raw_params[j] + "' must be a whole number above 0");
    if (spec.kind == ParamKind::Flag && *v != 0 && *v != 1)
      return ta_usage_error("parameter '" + raw_params[j] + "' must be 0 or 1");
    params.push_back(*v);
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
    request.timezone = std::string(zir::kSingleTickerRequestZone);
    const zir::SharedTickerData bars = provider.get_ticker_data(request);
    // The indicators take volume as a price-like series of floats.
    Prices prices{bars->open, bars->high, bars->low, bars->close, Array::from_vector(bars->volume.to_f64_vector())};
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
