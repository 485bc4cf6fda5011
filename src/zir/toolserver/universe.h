#pragma once
// The universe of a multi-ticker tool: exactly one of a named index, a named
// watchlist or an explicit ticker list, resolved to a data provider and the
// tickers it serves.
//
//   Universe u = select_universe(args.index, args.watchlist, args.tickers);
//   auto [provider, tickers] = co_await resolve_universe_and_provider(u, opts, resolver, as_of);
//
// Index names: the four standard ids (any ASCII case) are fetched through
// the watchlist resolver; any other name is a custom index of the store,
// matched exactly. Index and watchlist members are resolved before any
// provider is built.
//
// Errors (ToolError): "Provide exactly one of 'index', 'watchlist', or
// 'tickers'", "Must provide one of 'index', 'watchlist', or 'tickers'",
// "unknown index '{}': not a standard index and no custom index by that name
// (define one with zir_define_index)", "custom index '{}' has no members",
// "failed to resolve standard index '{}'", "index '{}' was not loaded into
// the provider: {}", "index '{}' resolved to no tickers", "watchlist '{}'
// resolved to no tickers", and those of the provider and of ticker
// resolution. This header brings in Boost.Asio.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zir/market/data_provider.h"
#include "zir/toolserver/data_providers.h"
#include "zir/toolserver/watchlist_resolver.h"

namespace zir::toolserver {

struct IndexUniverse {
  std::string name;
};
struct WatchlistUniverse {
  std::string name;
};
struct TickersUniverse {
  std::vector<std::string> tickers;
};

struct Universe {
  std::variant<IndexUniverse, WatchlistUniverse, TickersUniverse> value;
};

Universe select_universe(const std::optional<std::string>& index, const std::optional<std::string>& watchlist,
                         const std::optional<std::vector<std::string>>& tickers);

MarketIndex parse_market_index(const std::string& name);

boost::asio::awaitable<std::vector<std::string>> resolve_index_symbols(std::string name, WatchlistResolver& resolver);

boost::asio::awaitable<std::pair<std::shared_ptr<DataProvider>, std::vector<Ticker>>> resolve_universe_and_provider(
    Universe universe, ProviderOpts opts, WatchlistResolver& resolver, CalendarDate as_of);

}  // namespace zir::toolserver
