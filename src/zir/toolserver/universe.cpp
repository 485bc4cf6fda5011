#include "zir/toolserver/universe.h"

#include "zir/toolserver/custom_index_store.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {

Universe select_universe(const std::optional<std::string>& index, const std::optional<std::string>& watchlist,
                         const std::optional<std::vector<std::string>>& tickers) {
  std::optional<std::string> index_name;
  if (index && !text_rules::trim(*index).empty()) index_name = std::string(text_rules::trim(*index));
  std::optional<std::string> watchlist_name;
  if (watchlist && !text_rules::trim(*watchlist).empty()) watchlist_name = std::string(text_rules::trim(*watchlist));
  const bool has_tickers = tickers && !tickers->empty();
  const int given = int(index_name.has_value()) + int(watchlist_name.has_value()) + int(has_tickers);
  if (given > 1) throw ToolError("Provide exactly one of 'index', 'watchlist', or 'tickers'");
  if (given == 0) throw ToolError("Must provide one of 'index', 'watchlist', or 'tickers'");
  if (index_name) return Universe{IndexUniverse{std::move(*index_name)}};
  if (watchlist_name) return Universe{WatchlistUniverse{std::move(*watchlist_name)}};
  return Universe{TickersUniverse{*tickers}};
}

MarketIndex parse_market_index(const std::string& name) {
  const std::string lower = text_rules::lower_ascii(name);
  if (lower == "sp500") return MarketIndex(MarketIndex::Kind::SP500);
  if (lower == "nasdaq100") return MarketIndex(MarketIndex::Kind::NASDAQ100);
  if (lower == "dow30") return MarketIndex(MarketIndex::Kind::DowJones);
  if (lower == "russell2000") return MarketIndex(MarketIndex::Kind::Russell2000);
  return MarketIndex::custom(name);
}

boost::asio::awaitable<std::vector<std::string>> resolve_index_symbols(std::string name, WatchlistResolver& resolver) {
  if (!is_standard_index(name)) {
    std::optional<CustomIndex> custom = CustomIndexStore::open_default().get(name);
    if (!custom) {
      throw ToolError("unknown index '" + name +
                      "': not a standard index and no custom index by that name (define one with zir_define_index)");
    }
    if (custom->symbols.empty()) throw ToolError("custom index '" + name + "' has no members");
    co_return std::move(custom->symbols);
  }
  try {
    co_return co_await resolver.resolve_symbols(text_rules::lower_ascii(name), std::nullopt);
  } catch (const ToolError& error) {
    throw ToolError("failed to resolve standard index '" + name + "'", error);
  }
}

boost::asio::awaitable<std::pair<std::shared_ptr<DataProvider>, std::vector<Ticker>>> resolve_universe_and_provider(
    Universe universe, ProviderOpts opts, WatchlistResolver& resolver, CalendarDate as_of) {
  const std::string provider_name = opts.provider;
  if (auto* index = std::get_if<IndexUniverse>(&universe.value)) {
    std::vector<std::string> symbols = co_await resolve_index_symbols(index->name, resolver);
    const MarketIndex market = parse_market_index(index->name);
    opts.index = std::make_pair(market, std::move(symbols));
    std::shared_ptr<DataProvider> provider = create_data_provider(std::move(opts));
    std::vector<Ticker> members;
    try {
      members = provider->get_index_tickers(market);
    } catch (const std::exception& error) {
      throw ToolError("index '" + index->name + "' was not loaded into the provider: " + error.what());
    }
    std::vector<std::string> texts;
    texts.reserve(members.size());
    for (const Ticker& ticker : members) texts.push_back(ticker.to_string());
    if (texts.empty()) throw ToolError("index '" + index->name + "' resolved to no tickers");
    std::vector<Ticker> tickers = resolve_tickers_for_provider(provider_name, std::move(texts));
    co_return std::make_pair(std::move(provider), std::move(tickers));
  }
  if (auto* watchlist = std::get_if<WatchlistUniverse>(&universe.value)) {
    std::vector<std::string> symbols = co_await resolver.resolve_symbols(watchlist->name, as_of);
    if (symbols.empty()) throw ToolError("watchlist '" + watchlist->name + "' resolved to no tickers");
    std::shared_ptr<DataProvider> provider = create_data_provider(std::move(opts));
    std::vector<Ticker> tickers = resolve_tickers_for_provider(provider_name, std::move(symbols));
    co_return std::make_pair(std::move(provider), std::move(tickers));
  }
  std::shared_ptr<DataProvider> provider = create_data_provider(std::move(opts));
  std::vector<Ticker> tickers =
      resolve_tickers_for_provider(provider_name, std::move(std::get<TickersUniverse>(universe.value).tickers));
  co_return std::make_pair(std::move(provider), std::move(tickers));
}

}  // namespace zir::toolserver
