/*
 * Runs one script once over one ticker and turns what it plotted into the zir_analyze result. The
 * arguments are decoded and checked first, then the ticker is resolved, a data provider is built
 * and handed to a new interpreter, and the chart run fills the interpreter's context. Dates and
 * plots are read from that context, so they must be fetched after the run.
 */
#include "zir/toolserver/tools/analyze_tool.h"

#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/tools/chart_payload.h"
#include "zir/toolserver/tools/run_arguments.h"
#include "zir/toolserver/tools/tool_runs.h"

namespace zir::toolserver {

boost::asio::awaitable<Json> run_analyze_call(Json arguments, const ToolContext& context) {
  const AnalyzeArgs args = decode_arguments<AnalyzeArgs>("zir_analyze", arguments);
  // Default settings stand in when the context carries no config.
  const ServerConfig no_config;
  const std::string source =
      load_script(args.script, ScriptFiles::for_config(context.config != nullptr ? *context.config : no_config));
  // Dates and bar size are parsed before the index is loaded or a provider built, so malformed
  // input fails early.
  const UtcDateTime start = parse_date(args.start_date);
  const UtcDateTime end = parse_date(args.end_date);
  const BarSize bar_size = parse_bar_size(args.timeframe.value_or(std::string(kDefaultTimeframe)));
  const std::string provider = args.provider.value_or(std::string(kDefaultProvider));
  const Ticker ticker = resolve_ticker_for_provider(provider, args.ticker);
  std::shared_ptr<DataProvider> data_provider =
      create_data_provider(provider_options(provider, provider_arguments_of(args), context));
  std::unique_ptr<ZirInterpreter> interpreter = new_interpreter(std::move(data_provider), context);
  chart_analysis(*interpreter, source, ticker, bar_size, start, end);

  std::vector<UtcDateTime> dates;
  try {
    dates = interpreter->context().data().get_dates();
  } catch (const std::exception&) {
    // A run whose dates cannot be read still charts its plots, over no bars.
  }
  const PlotMap plots = interpreter->context().chart().get_plots();
  if (plots.size() == 0) {
    throw ToolError(
        "zir_analyze produced no chart series; add at least one Plot(), PlotOHLC(), or PlotShapes() call");
  }
  ChartPayload chart = build_chart_payload(dates, plots);

  Json result = Json::object();
  result["title"] = args.title;
  // "ticker" echoes the caller's text while "symbol" below shows the resolved ticker; this is why
  // args.ticker is copied, not moved, into the resolver.
  result["ticker"] = args.ticker;
  result["dates"] = std::move(chart.dates);
  result["plots"] = std::move(chart.plots);
  result["symbol"] = ticker.to_string();
  result["provider"] = provider;
  result["timezone"] = "UTC";
  result["data"] = std::move(chart.data);
  result["config"] = std::move(chart.config);
  co_return result;
}

}  // namespace zir::toolserver
