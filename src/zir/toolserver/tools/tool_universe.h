#pragma once
// The universe and data provider of a tool that runs a strategy (backtest,
// minimum capital): the selection checked, a watchlist resolved over the
// run's dates (a day-trading watchlist as a per-day universe), an index
// loaded into the provider, and the provider built from the call's options
// through the confinement of create_data_provider (data_dir and
// tws_cache_dir under the allowed folders, a loopback TWS host).
//
// Errors (ToolError): those of select_universe, the resolver, the provider,
// "index was not loaded into the provider: {cause}", "Resolved ticker list
// is empty", and "A watchlist or index needs the server's watchlist
// resolver" when a caller without one names a watchlist or an index.
// This header brings in Boost.Asio.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zir/market/data_provider.h"
#include "zir/toolserver/dispatch.h"
#include "zir/toolserver/universe.h"
#include "zir/toolserver/watchlist_resolver.h"

namespace zir::toolserver {

struct ToolUniverse {
  std::shared_ptr<DataProvider> provider;
  ResolvedUniverse universe;         // a fixed symbol list (an index: the provider's members) or a per-day one
  std::vector<std::string> symbols;  // never empty
  bool index_or_watchlist = false;
};

// `options`: the call's provider options (run_arguments.h: provider_options).
boost::asio::awaitable<ToolUniverse> resolve_tool_universe(Universe selection, ProviderOpts options,
                                                           const ToolContext& context, DateRange dates);

}  // namespace zir::toolserver
