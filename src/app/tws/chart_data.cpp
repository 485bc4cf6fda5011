/*
 * Turns one chart request into payload text by running a script against the TWS provider. The
 * command packs its arguments into a request, and the coroutine moves the whole job to the
 * blocking pool. There the script is put together first, then the contract and bar size are read,
 * and only then is the provider asked for. The interpreter runs the script, and its plots and
 * dates become the payload. The library and the provider come in as callbacks, so the chart code
 * itself does not touch the application state.
 */
#include "app/tws/chart_data.h"

#include <limits>

#include "app/commands/binder.h"
#include "app/financial/chart_data.h"
#include "app/financial/chart_payload.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/status/status_events.h"
#include "common/log/log.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/analysis_run.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app::tws {

namespace {

using codec::JsonValue;
using namespace financial;

// Null means the key is absent. A key that holds a JSON null gives a pointer to that null value,
// so callers must still test the type.
const JsonValue* member(const JsonValue& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The error is the complete message, used both for an absent key and for a value that is not a
// string. The returned reference points into the object, which must outlive it.
const std::string& required_text(const JsonValue& object, const char* key, const char* error) {
  const JsonValue* value = member(object, key);
  if (!value || !value->is_string()) throw AppError(error);
  return value->get_ref<const std::string&>();
}

}  // namespace

zir::Ticker tws_contract_ticker(const JsonValue& contract) {
  if (!contract.is_object()) throw AppError("Invalid contract object");
  zir::IbContract out;
  out.symbol = required_text(contract, "symbol", "Missing symbol");
  const JsonValue* con_id = member(contract, "conId");
  // An unsigned value above the signed 64-bit maximum would not survive the conversion below, so
  // 9223372036854775808 is refused with the same text as an absent id. A number written with a
  // fraction, such as 12.0, is not an integer here and is refused too.
  if (!con_id || !con_id->is_number_integer() ||
      (con_id->is_number_unsigned() &&
       con_id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    throw AppError("Missing conId");
  }
  out.contract_id = con_id->get<std::int64_t>();
  out.security_type = required_text(contract, "secType", "Missing secType");
  out.currency = required_text(contract, "currency", "Missing currency");
  out.primary_exchange = required_text(contract, "primaryExchange", "Missing primaryExchange");
  // The one optional key: absent or of another type, it is passed over without an error.
  if (const JsonValue* description = member(contract, "description"); description && description->is_string()) {
    out.description = description->get<std::string>();
  }
  return zir::Ticker(std::move(out));
}

std::string tws_chart_data(const TwsChartRequest& request, const TwsChartSources& sources) {
  ensure_function_library();
  log::debug("TWS chart series: " + request.series);
  log::debug("TWS chart indicators: " + request.indicators.dump());
  std::vector<zir::IndicatorInstance> instances;
  // With a custom script the indicators are not read, so a malformed object is no error then and
  // the instance list stays empty.
  if (!request.custom_zir_script) {
    auto read = indicator_instances(request.indicators);
    if (!read) throw AppError("Invalid indicators object");
    instances = std::move(*read);
  }
  ChartScript script;
  // The script text is built while the library is held and kept in a local, so the library is not
  // held during the analysis.
  sources.with_scripts([&](const zir::Scripts& scripts) {
    if (!request.custom_zir_script) {
      script = assemble_chart_script(scripts, request.series, instances, std::nullopt);
      return;
    }
    // A library without the candle script is tolerated: the text starts empty and the custom
    // script is still appended.
    try {
      script.text = scripts.get("charts/Candles");
    } catch (const zir::ScriptError&) {
      script.text.clear();
    }
    script.text += "\n\n// Custom ZIR Script from RazuruVozo\n";
    script.text += *request.custom_zir_script;
  });
  log::debug("TWS chart script: " + script.text);

  // Read only after the script is assembled, which fixes the error a request with several faults
  // reports.
  const zir::Ticker ticker = tws_contract_ticker(request.contract);
  auto parsed = parse_chart_bar_size(request.bar_size);
  if (auto* failure = std::get_if<std::string>(&parsed)) throw AppError(*failure);
  const ChartBarSize bar_size = std::get<ChartBarSize>(parsed);

  // Calling an empty std::function would throw, so an unset source is treated like a source that
  // returns null.
  std::shared_ptr<zir::DataProvider> provider = sources.tws ? sources.tws() : nullptr;
  if (!provider) throw AppError("TWS provider not initialized");
  zir::ZirInterpreter interpreter{zir::ZirContext(provider)};
  zir::ZirContext& context = interpreter.context();
  // The parameters must be in the context before the run starts. Engine exceptions are turned into
  // AppError here and around get_dates, while run_analysis returns its failure as a value.
  try {
    apply_indicator_params(context, script, instances);
  } catch (const zir::InterpreterError& e) {
    throw AppError(e.what());
  }
  zir::AnalysisSettings settings;
  settings.source = script.text;
  settings.ticker = ticker;
  settings.bar_size = bar_size.size;
  settings.start = zir::make_utc(2024, 1, 1);
  settings.end = zir::make_utc(2024, 12, 1);
  if (auto failed = zir::run_analysis(interpreter, settings)) throw AppError(failed->text());
  std::vector<zir::UtcDateTime> dates;
  try {
    dates = context.data().get_dates();
  } catch (const zir::InterpreterError& e) {
    throw AppError(e.what());
  }
  const auto plots = context.chart().get_plots();
  log::debug("TWS chart plots: " + std::to_string(plots.size()));
  const ChartDateTexts texts =
      bar_size.intraday ? ChartDateTexts::utc_clock_named("US/Eastern") : ChartDateTexts::daily();
  return codec::to_json_text(payload_object(chart_payload(plots, dates, texts)));
}

boost::asio::awaitable<std::string> get_tws_chart_data(App& app, std::shared_ptr<AppState> state,
                                                       TwsChartRequest request) {
  ActivityGuard activity(app, "tws", "chart_data");
  // The job owns the request and shares ownership of the state, so both last as long as the job
  // does. The app is held by reference only and must outlive it.
  auto work = [&app, state, request = std::move(request)] {
    TwsChartSources sources;
    // These callbacks refer to the job's own captures and are used only until tws_chart_data
    // returns.
    sources.with_scripts = [&](const std::function<void(const zir::Scripts&)>& body) {
      return with_script_library(app, *state, body);
    };
    sources.tws = [&] { return tws_slot_provider(app, *state); };
    return tws_chart_data(request, sources);
  };
  co_return co_await app.runtime().blocking().run(std::move(work));
}

void install_tws_chart_commands(CommandRegistry& commands) {
  bind_async(
      commands, "get_tws_chart_data",
      [](CommandContext& call, std::shared_ptr<AppState> state, JsonValue contract, std::string bar_size,
         std::string series, JsonValue indicators,
         std::optional<std::string> custom) -> boost::asio::awaitable<std::string> {
        // Filled by position: the bar size and the series are both strings, so swapping them would
        // still compile.
        TwsChartRequest request{std::move(contract), std::move(bar_size), std::move(series),
                                     std::move(indicators), std::move(custom)};
        co_return co_await get_tws_chart_data(call.app(), std::move(state), std::move(request));
      },
      managed<AppState>("state"), arg<JsonValue>("contract"), arg<std::string>("barSize"),
      arg<std::string>("series"), arg<JsonValue>("indicators"), arg<std::optional<std::string>>("customZirScript"));
}

}  // namespace quenlor::app::tws
