/*
 * Prepares a chart's formula script and turns the plots of a run into JSON rows and series. Before
 * the run, overlay instances read from the view's JSON pick library scripts that are merged behind
 * a base chart, and the section list from that merge is what the parameter step works on. After
 * the run, one pass over the plots fixes column names and checks lengths, then a pass over the
 * dates writes one row per bar. The one-time library installation must come before the first run
 * and is the only state kept between calls.
 */
#include "app/financial/chart_payload.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <date/date.h>
#include <date/tz.h>

#include "app/shell/app_error.h"
#include "common/codec/codec_error.h"
#include "zir/context/zir_context.h"
#include "zir/functions/library/function_library.h"
#include "zir/records/records_json.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app::financial {

namespace {

using codec::JsonValue;

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the tail.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The first white-space-separated word as 0-255 with an optional "+".
std::optional<std::uint8_t> leading_count(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  std::string_view word = text.substr(begin, end - begin);
  // from_chars accepts no leading plus sign, so one is dropped here: "+5" gives 5, while "++5"
  // still fails below.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [next, failed] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The parse must end exactly at the end of the word, which refuses "5x". The range test precedes
  // the narrowing cast, which would turn 256 into 0.
  if (failed != std::errc() || next != word.data() + word.size() || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

bool is_numeric_tail(char c) { return c >= '0' && c <= '9'; }

JsonValue number_or_null(double value) {
  // JSON has no NaN or infinity, so such a bar keeps its key with a null value.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// The element of a value array at a bar, as the payload writes it.
JsonValue single_value(const zir::Array& values, std::size_t i) {
  // Integers are written as integers and not through double, so large values keep all their
  // digits. The type is tested as an element is read, so its error can only arise when there is at
  // least one date.
  switch (values.dtype()) {
    case zir::DType::F64: return number_or_null(values.values<double>()[i]);
    case zir::DType::I64: return values.values<std::int64_t>()[i];
    default: throw AppError("Unsupported data type: " + std::string(zir::dtype_name(values.dtype())));
  }
}

JsonValue shape_number(const zir::Array& values, std::size_t i) {
  // Unlike single_value, this has no type error of its own: integer types stay integers and the
  // rest are read as double.
  if (zir::is_integer(values.dtype())) return values.element_i64(i);
  return number_or_null(values.element_f64(i));
}

enum class ColumnKind { Ohlc, Band, Shape, Single };

// What the row pass needs to know about one plot. The pointers refer into the PlotMap, so they
// hold only while that map lives unchanged, here for the length of one chart_payload call.
struct PlotColumns {
  const std::string* name;
  const zir::PlotConfig* plot;
  ColumnKind kind;
  // Row keys in writing order: names[k] labels rows[k] for OHLC and bands, and a shape plot has
  // its value key first and its shape key second.
  std::vector<std::string> names;
  std::string color_column;                 // empty without per-bar colours
  std::vector<std::vector<double>> rows;    // OHLC and band rows, as doubles
};

std::size_t bars_of(const zir::Array& array) { return array.rank() == 0 ? 1 : array.dim(array.rank() - 1); }

void require_length(const std::string& name, std::size_t have, std::size_t need) {
  // Having more values than bars is allowed; the surplus after the last date is not written.
  if (have < need) throw AppError("Plot " + name + " has fewer values than bars");
}

}  // namespace

void ensure_function_library() {
  // A function-local static is initialised once even when several threads arrive together. If the
  // installation throws, the next call tries again.
  static const bool installed = [] {
    zir::install_function_library();
    return true;
  }();
  (void)installed;
}

std::optional<std::vector<zir::IndicatorInstance>> indicator_instances(const JsonValue& indicators) {
  if (!indicators.is_object()) return std::nullopt;
  std::vector<zir::IndicatorInstance> out;
  for (const auto& [key, value] : indicators.items()) {
    if (!value.is_array()) continue;
    for (const JsonValue& element : value) {
      // One unreadable element ends the whole call, so a list is returned only when each element
      // of the arrays was read.
      try {
        out.push_back(codec::read_json_value<zir::IndicatorInstance>(JsonValue(element)));
      } catch (const codec::CodecError& e) {
        throw AppError("Invalid indicator instance: " + e.message());
      }
    }
  }
  return out;
}

ChartScript assemble_chart_script(const zir::Scripts& scripts, std::string_view series,
                                  const std::vector<zir::IndicatorInstance>& instances,
                                  const std::optional<std::string>& custom_script) {
  const auto names = scripts.get_indicator_name_map();
  // The base chart must stay first, because apply_indicator_params skips the first section as
  // belonging to it.
  std::vector<std::string> paths{series == "Line" ? "charts/Line" : "charts/Candles"};
  for (const auto& instance : instances) {
    std::string_view name = instance.id;
    while (!name.empty() && is_numeric_tail(name.back())) name.remove_suffix(1);
    const auto found = names.find(std::string(name));
    // An id without a library match adds nothing and raises no error. Two ids that reduce to the
    // same name add the same path twice.
    if (found != names.end()) paths.push_back(found->second);
  }
  zir::MergedScript merged;
  try {
    merged = scripts.merge(paths);
  } catch (const zir::ScriptError& e) {
    throw AppError(e.what());
  }
  ChartScript out{std::move(merged.text), std::move(merged.sections)};
  // The custom script extends only the text. No section is recorded for it, so the parameter step
  // does not see it.
  if (custom_script) {
    out.text += "\n\n";
    out.text += *custom_script;
  }
  return out;
}

void apply_indicator_params(zir::ZirContext& context, const ChartScript& script,
                            const std::vector<zir::IndicatorInstance>& instances) {
  // With only the base chart there is nothing to update. The test also keeps begin() + 1 valid
  // when the list is empty.
  if (script.sections.size() <= 1) return;
  std::vector<std::optional<std::string>> sections(script.sections.begin() + 1, script.sections.end());
  context.parameters().update_param_values(std::move(sections), instances);
}

ChartBarSizeOrError parse_chart_bar_size(std::string_view text) {
  // The space belongs to the suffix, so "5min" ends as "Unsupported bar size", while "x min" gets
  // "Invalid minute format". Both spellings are tested because " min" is not the tail of "5 mins".
  if (text.size() >= 4 && (ends_with(text, " min") || ends_with(text, " mins"))) {
    if (auto count = leading_count(text)) return ChartBarSize{zir::BarSize::minutes(*count), true};
    return std::string("Invalid minute format");
  }
  if (text.size() >= 4 && (ends_with(text, " hour") || ends_with(text, " hours"))) {
    if (auto count = leading_count(text)) return ChartBarSize{zir::BarSize::hours(*count), true};
    return std::string("Invalid hour format");
  }
  // These three have no count to parse, so "2 day" and "1 days" are both unsupported.
  if (text == "1 day") return ChartBarSize{zir::BarSize::Kind::Daily, false};
  if (text == "1 week") return ChartBarSize{zir::BarSize::Kind::Weekly, false};
  if (text == "1 month") return ChartBarSize{zir::BarSize::Kind::Monthly, false};
  return std::string("Unsupported bar size");
}

ChartDateTexts ChartDateTexts::daily() { return ChartDateTexts(); }

ChartDateTexts ChartDateTexts::in_zone(std::string zone) {
  ChartDateTexts out;
  out.intraday_ = true;
  try {
    // locate_zone throws for a name it does not know; the null zone set in the handler makes
    // text() keep the UTC clock. The name is moved into the result only afterwards, since the
    // lookup still needs it.
    out.zone_ = date::locate_zone(zone);
  } catch (const std::exception&) {
    out.zone_ = nullptr;
  }
  out.name_ = std::move(zone);
  return out;
}

ChartDateTexts ChartDateTexts::utc_clock_named(std::string name) {
  ChartDateTexts out;
  out.intraday_ = true;
  out.name_ = std::move(name);
  return out;
}

std::string ChartDateTexts::text(zir::UtcDateTime at) const {
  using namespace std::chrono;
  // Flooring, unlike truncation, keeps times before 1970 right: half a second before the epoch
  // becomes 23:59:59 of the previous day.
  const auto seconds = floor<std::chrono::seconds>(at);
  char buffer[40];
  if (!intraday_) {
    const date::year_month_day ymd{floor<days>(seconds)};
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
  }
  // Starts from the UTC count relabelled as local time, so the code below serves both cases and a
  // zone only replaces the value.
  date::local_seconds local{seconds.time_since_epoch()};
  if (zone_) local = zone_->to_local(seconds);
  const auto day = floor<days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> clock{local - day};
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02u %02d:%02d:%02d ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out(buffer);
  // The name is appended outside the fixed buffer, so its length is not bound by the buffer's 40
  // characters.
  out += name_;
  return out;
}

std::string color_hex(std::int64_t value) {
  char buffer[24];
  // 255 gives "#0000FF"; the width is a minimum, so larger values are not cut. The buffer also
  // holds the sixteen digits of a negative value.
  std::snprintf(buffer, sizeof buffer, "#%06llX", static_cast<unsigned long long>(value));
  return buffer;
}

// Works in two passes: the first decides the columns of each plot, checks their lengths and builds
// the series entries, the second fills the rows from those columns. Because lengths are checked
// first, the row loop can index by bar without further tests.
ChartPayload chart_payload(const zir::PlotMap& plots, const std::vector<zir::UtcDateTime>& dates,
                           const ChartDateTexts& dates_as) {
  const std::size_t n = dates.size();
  std::vector<PlotColumns> columns;
  ChartPayload out;
  for (const auto& [name, plot] : plots) {
    PlotColumns c{&name, &plot, ColumnKind::Single, {}, {}, {}};
    const zir::Array& values = plot.data.values();
    const bool shaped = plot.data.value.index() == 1;
    // The order of the tests matters: these two names win over style and shape, and a
    // two-dimensional Area plot wins over a shaped one. An Area plot of another rank falls through
    // to the shape or single case.
    if (name == "OHLC" || name == "Heikin Ashi") {
      c.kind = ColumnKind::Ohlc;
      c.names = {"Open", "High", "Low", "Close"};
    } else if (plot.styles.contains(zir::PlotStyle::Area) && values.rank() == 2) {
      c.kind = ColumnKind::Band;
      c.names = {name + "_top", name + "_bot"};
    } else if (shaped) {
      c.kind = ColumnKind::Shape;
      c.names = {name + "_value", name + "_shape"};
    } else {
      c.names = {name};
    }
    if (c.kind == ColumnKind::Ohlc || c.kind == ColumnKind::Band) {
      const std::size_t wanted = c.kind == ColumnKind::Ohlc ? 4 : 2;
      // The rank is tested first so that dim(1) exists below. Rows beyond those wanted are
      // ignored.
      if (values.rank() != 2 || values.dim(0) < wanted) throw AppError("Plot " + name + " has fewer rows than columns");
      const std::size_t width = values.dim(1);
      require_length(name, width, n);
      const std::vector<double> all = values.to_f64_vector();
      // The flat copy holds one row after another, so row r starts at r * width. With width 5 and
      // 3 dates, row 1 is elements 5 to 7, and the last two values of the row are dropped.
      for (std::size_t r = 0; r < wanted; ++r) c.rows.emplace_back(all.begin() + r * width, all.begin() + r * width + n);
    } else if (c.kind == ColumnKind::Shape) {
      require_length(name, values.element_count(), n);
      require_length(name, std::get<zir::PlotData::WithShape>(plot.data.value).shape_type.element_count(), n);
    } else {
      require_length(name, values.element_count(), n);
    }
    JsonValue colour_hex = nullptr;
    JsonValue colour = nullptr;
    // At most one of the two keys is set: a fixed colour goes into "colorHex", per-bar colours put
    // the name of their row column into "color". Without a colour both stay null.
    if (plot.color) {
      if (const auto* fixed = std::get_if<zir::PlotColor::Static>(&plot.color->value)) {
        colour_hex = fixed->color;
      } else {
        c.color_column = name + "_color";
        colour = c.color_column;
        require_length(name, std::get<zir::PlotColor::Dynamic>(plot.color->value).colors.element_count(), n);
      }
    }
    JsonValue styles = JsonValue::array();
    // Walking the full style list gives the names a fixed order, whatever way the plot holds its
    // set.
    for (const zir::PlotStyle style : zir::kAllPlotStyles) {
      if (plot.styles.contains(style)) styles.push_back(std::string(zir::plot_style_name(style)));
    }
    JsonValue series = JsonValue::object();
    series["data"] = c.names;
    series["name"] = name;
    series["colorHex"] = std::move(colour_hex);
    series["color"] = std::move(colour);
    series["styles"] = std::move(styles);
    series["xShift"] = plot.x_shift;
    series["zOrder"] = plot.z_order;
    series["width"] = plot.width;
    out.series.push_back(std::move(series));
    columns.push_back(std::move(c));
  }
  out.rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    JsonValue row = JsonValue::object();
    row["Date"] = dates_as.text(dates[i]);
    for (const PlotColumns& c : columns) {
      const zir::PlotConfig& plot = *c.plot;
      switch (c.kind) {
        case ColumnKind::Ohlc:
        case ColumnKind::Band:
          for (std::size_t k = 0; k < c.rows.size(); ++k) row[c.names[k]] = number_or_null(c.rows[k][i]);
          break;
        case ColumnKind::Shape: {
          const auto& shaped = std::get<zir::PlotData::WithShape>(plot.data.value);
          row[c.names[0]] = shape_number(shaped.values, i);
          row[c.names[1]] = shape_number(shaped.shape_type, i);
          break;
        }
        case ColumnKind::Single: row[c.names[0]] = single_value(plot.data.values(), i); break;
      }
      if (!c.color_column.empty()) {
        const zir::Array& colours = std::get<zir::PlotColor::Dynamic>(plot.color->value).colors;
        std::int64_t value = 0;
        // A colour element that cannot be read as an integer is reported as a payload error, not
        // as the array's own exception.
        try {
          value = colours.element_i64(i);
        } catch (const std::exception&) {
          throw AppError("Failed to get color value");
        }
        row[c.color_column] = color_hex(value);
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

JsonValue payload_object(ChartPayload payload) {
  JsonValue out = JsonValue::object();
  // The payload is taken by value so that rows and series can be moved, not copied, into the
  // result.
  out["data"] = JsonValue(std::move(payload.rows));
  JsonValue config = JsonValue::object();
  config["plots"] = std::move(payload.series);
  out["config"] = std::move(config);
  return out;
}

}  // namespace quenlor::app::financial
