#pragma once
// The rules both chart commands share: the view's indicator overlays, the
// chart's formula script, the bar-size text and the chart payload.
//
//   indicator_instances    the instances of an `indicators` object, its
//                          values in key order (arrays contribute their
//                          elements, anything else nothing); none when the
//                          value is not an object. An element that is not
//                          an instance throws AppError "Invalid indicator
//                          instance: " + the reader's text.
//   assemble_chart_script  base chart ("charts/Line" for series exactly
//                          "Line", else "charts/Candles"), then one library
//                          script per instance whose id less its trailing
//                          digits names a library indicator, merged; the
//                          custom script after "\n\n". AppError with the
//                          library's text for an unknown path.
//   apply_indicator_params the instances' params on the sections after the
//                          base chart (InterpreterError from the engine)
//   parse_chart_bar_size   "N min(s)" / "N hour(s)" (N 0-255, optional "+"),
//                          "1 day", "1 week", "1 month", matched exactly;
//                          "Unsupported bar size", "Invalid minute format",
//                          "Invalid hour format"
//   chart_payload          {"data": rows, "config": {"plots": series}}; the
//                          payload errors "Unsupported data type: {type}",
//                          "Failed to get color value" and a plot shorter
//                          than the dates ("Plot {name} has fewer values
//                          than bars") throw AppError; nothing is partial.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/utc_time.h"
#include "zir/records/indicator_instance.h"
#include "zir/records/plot_records.h"

namespace date {
class time_zone;
}

namespace zir {
class Scripts;
class ZirContext;
}  // namespace zir

namespace quenlor::app::financial {

// Installs the engine's built-in functions once, before the first run.
void ensure_function_library();

std::optional<std::vector<zir::IndicatorInstance>> indicator_instances(const codec::JsonValue& indicators);

struct ChartScript {
  std::string text;
  std::vector<std::string> sections;
};

ChartScript assemble_chart_script(const zir::Scripts& scripts, std::string_view series,
                                  const std::vector<zir::IndicatorInstance>& instances,
                                  const std::optional<std::string>& custom_script);

void apply_indicator_params(zir::ZirContext& context, const ChartScript& script,
                            const std::vector<zir::IndicatorInstance>& instances);

struct ChartBarSize {
  zir::BarSize size;
  bool intraday = false;
};
using ChartBarSizeOrError = std::variant<ChartBarSize, std::string>;
ChartBarSizeOrError parse_chart_bar_size(std::string_view text);

// How the "Date" of a row is written.
class ChartDateTexts {
 public:
  // "%Y%m%d" of the UTC date.
  static ChartDateTexts daily();
  // "%Y%m%d %H:%M:%S {zone}" in the zone (an unknown name converts as UTC
  // and is still written as given).
  static ChartDateTexts in_zone(std::string zone);
  // The UTC clock followed by a fixed name, unconverted.
  static ChartDateTexts utc_clock_named(std::string name);
  static ChartDateTexts for_chart(bool intraday, std::string zone) {
    return intraday ? in_zone(std::move(zone)) : daily();
  }

  std::string text(zir::UtcDateTime at) const;

 private:
  bool intraday_ = false;
  const date::time_zone* zone_ = nullptr;  // null: UTC
  std::string name_;
};

struct ChartPayload {
  std::vector<codec::JsonValue> rows;
  codec::JsonValue series = codec::JsonValue::array();
};

ChartPayload chart_payload(const zir::PlotMap& plots, const std::vector<zir::UtcDateTime>& dates,
                           const ChartDateTexts& dates_as);

// {"data": rows, "config": {"plots": series}}.
codec::JsonValue payload_object(ChartPayload payload);

// "#" + upper-case hex, at least six digits.
std::string color_hex(std::int64_t value);

}  // namespace quenlor::app::financial
