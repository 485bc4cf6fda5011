/*
 * Turns one ticker, a chart script and a strategy script into a chart payload by running them
 * through an interpreter built for that call, and holds the small choices made around such a
 * chart. build_symbol_chart_payload joins the scripts, puts the indicators' values into the run's
 * parameters, runs the analysis and hands the same interpreter, now holding the results, to the
 * payload builder. A stage that gives nothing ends the call with an empty optional. No state lives
 * here between calls; the provider is the one object that several runs may share.
 */
#include "app/charts/symbol_chart.h"

#include "app/charts/chart_payload.h"
#include "app/financial/chart_payload.h"
#include "common/ascii_case.h"
#include "common/codec/codec_error.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/interpreter/interpreter.h"
#include "zir/records/records_json.h"
#include "zir/runs/analysis_run.h"

namespace quenlor::app {

using codec::JsonValue;

std::string symbol_chart_script(const GrafynChartScript& chart_script, std::string_view strategy_script) {
  if (chart_script.script.empty()) return std::string(strategy_script);
  std::string text = chart_script.script;
  text += kMergedStrategyScriptLine;
  text += strategy_script;
  return text;
}

std::optional<JsonValue> build_symbol_chart_payload(const zir::Ticker& ticker, const GrafynChartScript& chart_script,
                                                    std::shared_ptr<zir::DataProvider> provider,
                                                    std::string_view strategy_script, std::string_view symbol,
                                                    zir::UtcDateTime start, zir::UtcDateTime end,
                                                    zir::BarSize bar_size) {
  financial::ensure_function_library();
  const std::string script = symbol_chart_script(chart_script, strategy_script);
  const std::string zone = zir::get_contract_timezone(ticker).value_or("UTC");

  zir::ZirContext context(std::move(provider));
  context.signals().set_trace_enabled(true);
  // The context is set up first and then moved in, so from here on only interpreter.context()
  // reaches the live one.
  zir::ZirInterpreter interpreter(std::move(context));
  // The size test also keeps begin() + 1 valid for an empty list. Sections {"price", "a", "b"}
  // pass on {"a", "b"}; a single section leaves nothing to apply, so the parameters stay
  // untouched.
  if (chart_script.sections.size() >= 2) {
    std::vector<std::optional<std::string>> values(chart_script.sections.begin() + 1, chart_script.sections.end());
    try {
      interpreter.context().parameters().update_param_values(std::move(values),
                                                             grafyn_indicator_instances(chart_script.indicators));
    } catch (const std::exception& e) {
      log::warn("session prefetch: indicator params rejected", {{"symbol", symbol}, {"error", e.what()}});
      return std::nullopt;
    }
  }

  zir::AnalysisSettings settings;
  settings.source = script;
  settings.ticker = ticker;
  settings.bar_size = bar_size;
  settings.start = start;
  settings.end = end;
  // A value here means failure, the reverse of the usual optional result.
  if (auto failed = zir::run_analysis(interpreter, settings)) {
    log::warn("session prefetch: run_analysis failed",
              {{"symbol", symbol}, {"bar_size", bar_size.to_string()}, {"error", failed->text()}});
    return std::nullopt;
  }
  if (!interpreter.context().data().current_ticker()) return std::nullopt;
  ChartPayloadOutcome outcome = build_chart_payload_from_interp(interpreter, symbol, bar_size, zone);
  // A member of a local is not moved implicitly on return; without std::move the whole payload
  // would be copied.
  return std::move(outcome.payload);
}

std::vector<zir::IndicatorInstance> grafyn_indicator_instances(const JsonValue& indicators) {
  std::vector<zir::IndicatorInstance> out;
  if (!indicators.is_object()) return out;
  for (const auto& [key, value] : indicators.items()) {
    if (!value.is_array()) continue;
    for (const JsonValue& element : value) {
      // The try sits inside the loop so that a bad element costs only itself: {"a": [good, 7],
      // "b": 3} still yields the one good instance.
      try {
        out.push_back(codec::read_json_value<zir::IndicatorInstance>(JsonValue(element)));
      } catch (const codec::CodecError&) {
        // Not an instance: it places nothing on the chart.
      }
    }
  }
  return out;
}

std::string grafyn_history_provider_name(std::optional<std::string_view> requested, zir::BarSize bar_size,
                                         std::string_view runtime_provider) {
  if (bar_size.kind() != zir::BarSize::Kind::Daily) return std::string(runtime_provider);
  // An absent request becomes an empty view and so matches neither name below. " TWS " is trimmed,
  // then lowered to "tws".
  const std::string name = ascii_lower(requested ? codec::trim_unicode_white_space(*requested) : std::string_view());
  if (name == "tws" || name == "futu") return name;
  return "vesko";
}

void prioritize_grafyn_live_provider(std::vector<provider_selection::ProviderChoice>& choices, bool live_chart,
                                     bool has_hk_symbol, bool futu_available) {
  if (live_chart && has_hk_symbol && futu_available) provider_selection::prioritize_futu_provider(choices);
}

}  // namespace quenlor::app
