#include "zir/toolserver/tools/tool_universe.h"

#include <utility>
#include <variant>

#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {

ProviderOpts provider_opts(const ProviderArgs& args, const ToolContext& context) {
  ProviderOpts opts;
  opts.provider = args.provider;
  if (context.config != nullptr) opts.default_cache_dir = context.config->cache_dir;
  if (args.data_dir && !args.data_dir->empty()) opts.data_dir = expand_tilde_path(*args.data_dir);
  if (args.tws_cache_dir && !args.tws_cache_dir->empty()) opts.tws_cache_dir = expand_tilde_path(*args.tws_cache_dir);
  if (args.tws_host) {
    const std::string_view host = text_rules::trim(*args.tws_host);
    if (!host.empty()) opts.tws_host = std::string(host);
  }
  opts.tws_pub_port = args.tws_pub_port;
  opts.tws_cmd_port = args.tws_cmd_port;
  opts.credentials = context.credentials;
  return opts;
}

boost::asio::awaitable<ToolUniverse> resolve_tool_universe(Universe selection, ProviderArgs args,
                                                           const ToolContext& context, DateRange dates) {
  ToolUniverse out;
  ProviderOpts opts = provider_opts(args, context);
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
    opts.index = std::make_pair(*market, std::move(symbols));
    out.index_or_watchlist = true;
  } else {
    out.universe.value = std::get<TickersUniverse>(selection.value).tickers;
  }
  out.provider = create_data_provider(std::move(opts));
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
  if (out.symbols.empty()) throw ToolError("Resolved ticker list is empty");
  co_return out;
}

}  // namespace zir::toolserver
