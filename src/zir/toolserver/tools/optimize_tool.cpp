/*
 * Turns a zir_optimize call into a grid run: it decodes and parses the arguments, settles on one
 * ticker list, and has optimize_results backtest the script over it through an interpreter built
 * on the requested provider. Dates, bar size and worker count are read before the watchlist is
 * resolved or the provider created, so bad input fails early.
 */
#include "zir/toolserver/tools/optimize_tool.h"

#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tools/run_arguments.h"
#include "zir/toolserver/tools/tool_runs.h"

namespace zir::toolserver {

boost::asio::awaitable<Json> run_optimize_call(Json arguments, const ToolContext& context) {
  const OptimizeArgs args = decode_arguments<OptimizeArgs>("zir_optimize", arguments);
  const ServerConfig no_config;
  const std::string source =
      load_script(args.script, ScriptFiles::for_config(context.config != nullptr ? *context.config : no_config));
  const UtcDateTime start = parse_date(args.start_date);
  const UtcDateTime end = parse_date(args.end_date);
  const BarSize bar_size = parse_bar_size(args.timeframe.value_or(std::string(kDefaultTimeframe)));
  const std::string provider = args.provider.value_or(std::string(kDefaultProvider));
  const std::size_t workers = worker_limit(args.max_workers);

  std::optional<std::string> watchlist;
  // A blank watchlist counts as absent: beside tickers it raises no conflict, and alone it leads
  // to the "Must provide" error.
  if (args.watchlist && !text_rules::trim(*args.watchlist).empty()) {
    watchlist = std::string(text_rules::trim(*args.watchlist));
  }
  const bool has_tickers = args.tickers && !args.tickers->empty();
  if (has_tickers && watchlist) throw ToolError("Provide either 'watchlist' or 'tickers', not both");
  if (!has_tickers && !watchlist) throw ToolError("Must provide either 'watchlist' or 'tickers'");
  // (No co_await inside a conditional expression: GCC mishandles the
  // temporaries of its branches.)
  std::vector<std::string> symbols;
  if (has_tickers) {
    symbols = *args.tickers;
  } else {
    symbols = co_await resolver_of(context).resolve_symbols(*watchlist, calendar_day(start));
  }
  // Only a watchlist that resolves to nothing can get here, since given tickers are known to be
  // non-empty.
  if (symbols.empty()) throw ToolError("Resolved ticker list is empty");
  // The symbols are moved away here, so later code must use tickers, as the count in the result
  // does.
  const std::vector<Ticker> tickers = resolve_tickers_for_provider(provider, std::move(symbols));

  std::shared_ptr<DataProvider> data_provider =
      create_data_provider(provider_options(provider, provider_arguments_of(args), context));
  std::unique_ptr<ZirInterpreter> interpreter = new_interpreter(std::move(data_provider), context);
  Json results = optimize_results(*interpreter, source, tickers, bar_size, start, end, workers);
  Json result = Json::object();
  result["result"] = std::move(results);
  result["ticker_count"] = tickers.size();
  co_return result;
}

}  // namespace zir::toolserver
