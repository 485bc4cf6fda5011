/*
 * Turns a universe selection into symbols and a data provider. A watchlist is resolved before the
 * provider exists, plain tickers are taken as given, and an index goes through the provider: its
 * symbols are loaded by way of the options, then read back as the provider's members.
 */
#include "zir/toolserver/tools/tool_universe.h"

#include <utility>
#include <variant>

#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {

boost::asio::awaitable<ToolUniverse> resolve_tool_universe(Universe selection, ProviderOpts opts,
                                                           const ToolContext& context, DateRange dates) {
  ToolUniverse out;
  // Plain tickers need no lookup, so a context without a resolver still serves them.
  const bool needs_resolver = !std::holds_alternative<TickersUniverse>(selection.value);
  if (needs_resolver && context.resolver == nullptr) {
    throw ToolError("A watchlist or index needs the server's watchlist resolver");
  }
  std::optional<MarketIndex> market;
  if (auto* watchlist = std::get_if<WatchlistUniverse>(&selection.value)) {
    out.universe = co_await context.resolver->resolve(watchlist->name, dates.end, dates);
    out.index_or_watchlist = true;
  } else if (auto* index = std::get_if<IndexUniverse>(&selection.value)) {
    std::vector<std::string> symbols = co_await resolve_index_symbols(index->name, *context.resolver);
    market = parse_market_index(index->name);
    // Must be set before create_data_provider, which consumes the options.
    opts.index = std::make_pair(*market, std::move(symbols));
    out.index_or_watchlist = true;
  } else {
    out.universe.value = std::get<TickersUniverse>(selection.value).tickers;
  }
  out.provider = create_data_provider(std::move(opts));
  // The universe takes what the provider reports, not the resolver's list, so the run's symbols
  // are ones the provider holds.
  if (market) {
    std::vector<Ticker> members;
    try {
      members = out.provider->get_index_tickers(*market);
    } catch (const std::exception& error) {
      throw ToolError(std::string("index was not loaded into the provider: ") + error.what());
    }
    std::vector<std::string> texts;
    texts.reserve(members.size());
    for (const Ticker& ticker : members) texts.push_back(ticker.to_string());
    out.universe.value = std::move(texts);
  }
  out.symbols = out.universe.symbols();
  // Checked after the branches join, so an empty selection of whichever kind ends here.
  if (out.symbols.empty()) throw ToolError("Resolved ticker list is empty");
  co_return out;
}

}  // namespace zir::toolserver
