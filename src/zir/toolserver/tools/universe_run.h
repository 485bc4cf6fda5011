#pragma once
// The common first half of zir_scan and zir_explore: script, dates,
// timeframe, provider, intraday refusal, worker limit, universe and data
// provider, in the order the tools report their errors. Nothing is fetched
// before every argument has been checked.
// This header brings in Boost.Asio.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zir/market/bar_size.h"
#include "zir/market/data_provider.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/tool_error.h"
#include "zir/toolserver/tools/run_arguments.h"
#include "zir/toolserver/universe.h"

namespace zir::toolserver {

struct UniverseRun {
  std::string source;
  UtcDateTime start;
  UtcDateTime end;
  BarSize bar_size;
  std::size_t workers = 1;
  std::shared_ptr<DataProvider> provider;
  std::vector<Ticker> tickers;
};

// Args: ScanArgs or ExploreArgs (the same fields).
template <class Args>
boost::asio::awaitable<UniverseRun> prepare_universe_run(const Args& args, const ToolContext& context) {
  const ServerConfig no_config;
  UniverseRun run;
  run.source = load_script(args.script, ScriptFiles::for_config(context.config != nullptr ? *context.config : no_config));
  run.start = parse_date(args.start_date);
  run.end = parse_date(args.end_date);
  const std::string timeframe = args.timeframe.value_or(std::string(kDefaultTimeframe));
  run.bar_size = parse_bar_size(timeframe);
  const std::string provider = args.provider.value_or(std::string(kDefaultProvider));
  require_live_provider_for_intraday(provider, timeframe, run.bar_size);
  run.workers = worker_limit(args.max_workers);
  const CalendarDate as_of = calendar_day(run.start);
  Universe universe = select_universe(args.index, args.watchlist, args.tickers);
  ProviderOpts opts = provider_options(provider, provider_arguments_of(args), context);
  auto [data_provider, tickers] =
      co_await resolve_universe_and_provider(std::move(universe), std::move(opts), resolver_of(context), as_of);
  if (tickers.empty()) throw ToolError("Resolved ticker list is empty");
  run.provider = std::move(data_provider);
  run.tickers = std::move(tickers);
  co_return run;
}

}  // namespace zir::toolserver
