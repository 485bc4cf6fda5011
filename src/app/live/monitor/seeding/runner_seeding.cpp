/*
 * Gives a runner the data a strategy needs beyond its own tickers' bars: series for the symbols
 * its script reads through Foreign(), and a schedule of corporate actions. Lookups and fetches run
 * on the blocking pool, so the awaiting coroutine does not hold its thread, and results are handed
 * to the runner once each await returns. Failures reported as standard exceptions are logged and
 * cost only the item concerned. The runner is held by reference and must outlive the awaited call.
 */
#include "app/live/monitor/seeding/runner_seeding.h"

#include <chrono>
#include <exception>
#include <set>
#include <unordered_set>

#include "app/live/corporate_actions/corporate_actions.h"
#include "common/ascii_case.h"
#include "common/async/blocking_pool.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/analysis/foreign_symbols.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/liverun/live_runner.h"
#include "zir/market/data_provider.h"
#include "zir/market/in_memory_providers.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace runner_seeding_detail {

// Named calls for the pool (g++ 12 and owning lambdas in a co_await).
struct ResolveSymbol {
  std::string source;
  std::string key;
  std::vector<zir::Ticker> operator()() const { return zir::toolserver::resolve_tickers_for_provider(source, {key}); }
};

// Holds the provider by shared pointer, so it stays alive until the pool has finished the call.
struct FetchSeries {
  std::shared_ptr<zir::DataProvider> provider;
  zir::DataRequest request;
  zir::SharedTickerData operator()() const { return provider->get_ticker_data(request); }
};

struct FetchActions {
  std::vector<zir::Ticker> tickers;
  zir::UtcDateTime start;
  zir::UtcDateTime end;
  std::vector<zir::CorporateAction> operator()() const { return fetch_zir_actions(tickers, start, end); }
};

}  // namespace runner_seeding_detail

using namespace runner_seeding_detail;

// Both sides of each text comparison go through this key, so " spy" and "SPY" count as one symbol.
// Only ASCII letters change case.
std::string reference_symbol_key(std::string_view symbol) {
  return ascii_upper(codec::trim_unicode_white_space(symbol));
}

// Works through the script's symbols one at a time, each awaited before the next. Every failure
// path continues the loop, so one bad symbol does not keep the later ones from being seeded.
boost::asio::awaitable<void> seed_runner_reference_series(async::BlockingPool& pool, zir::LiveRunner& runner,
                                                          ReferenceSeeding seeding) {
  // Compared after resolution, as tickers rather than text, so a script symbol spelled differently
  // from the chart's own is still recognised.
  const std::unordered_set<zir::Ticker> own(seeding.tickers.begin(), seeding.tickers.end());
  std::set<std::string> served;
  for (const std::string& text : seeding.served) served.insert(reference_symbol_key(text));
  std::set<std::string> seen;
  for (const std::string& symbol : zir::script_foreign_symbols(seeding.strategy_script)) {
    const std::string key = reference_symbol_key(symbol);
    // The key is recorded before any lookup, so a repeated symbol is not tried again even when its
    // first attempt failed.
    if (!seen.insert(key).second || served.contains(key)) continue;
    std::vector<zir::Ticker> resolved;
    try {
      ResolveSymbol resolve{seeding.source, key};
      resolved = co_await pool.run(std::move(resolve));
    } catch (const std::exception& e) {
      log::warn("could not resolve a script reference symbol",
                {{"symbol", key}, {"error", e.what()}, {"context", seeding.context}});
      continue;
    }
    // Only the first match counts. No match, or one of the session's own tickers, is passed over
    // without a log line.
    if (resolved.empty() || own.contains(resolved.front())) continue;
    const zir::Ticker ticker = resolved.front();
    const std::string shown = ticker.to_string();
    zir::DataRequest request{ticker,           seeding.start,   seeding.end,
                             seeding.bar_size, zir::AdjustType::Split, seeding.use_rth,
                             zir::get_contract_timezone(ticker)};
    zir::SharedTickerData data;
    try {
      FetchSeries fetch{seeding.provider, std::move(request)};
      data = co_await pool.run(std::move(fetch));
    } catch (const std::exception& e) {
      log::warn("reference series unavailable; the strategy's Foreign() reads will fail",
                {{"ticker", shown}, {"error", e.what()}, {"context", seeding.context}});
      continue;
    }
    std::vector<zir::Bar> bars;
    try {
      // A null result is thrown so that it takes the same logged path as bars that cannot be
      // converted.
      if (!data) throw std::runtime_error("the provider returned no series");
      bars = zir::ticker_data_to_bars(*data);
    } catch (const std::exception& e) {
      log::warn("reference series bars were unreadable",
                {{"ticker", shown}, {"error", e.what()}, {"context", seeding.context}});
      continue;
    }
    // Logged before the bars are moved into the runner, while their count can still be read.
    log::info("seeded a script reference series",
              {{"ticker", shown}, {"bars", bars.size()}, {"context", seeding.context}});
    runner.seed_reference_series(ticker, std::move(bars));
  }
}

boost::asio::awaitable<void> seed_runner_corporate_actions(async::BlockingPool& pool, zir::LiveRunner& runner,
                                                           std::vector<zir::Ticker> tickers,
                                                           zir::UtcDateTime window_start, zir::UtcDateTime window_base,
                                                           std::string context) {
  // 31,622,400 seconds is 366 days of 86,400, so the window reaches a full year past window_base
  // even across a leap day. It is measured from the base, not from window_start, which only sets
  // how far back the schedule goes.
  const zir::UtcDateTime end = window_base + std::chrono::seconds(31'622'400);
  try {
    FetchActions fetch{std::move(tickers), window_start, end};
    std::vector<zir::CorporateAction> actions = co_await pool.run(std::move(fetch));
    // Inside the try as well, so an exception from the runner ends in the same warning.
    runner.seed_corporate_actions(std::move(actions));
  } catch (const std::exception& e) {
    log::warn(
        "corporate-action schedule unavailable; price gaps are never treated as corporate actions, so a real split on "
        "this run would need the schedule",
        {{"error", e.what()}, {"context", context}});
  }
}

}  // namespace quenlor::app
