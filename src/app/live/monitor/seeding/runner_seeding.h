#pragma once
// What a live runner is given before it starts, beside its warm-up bars:
//
// seed_runner_reference_series: the series of the other symbols its
// strategy reads through Foreign() and SetForeign(). Each symbol the script
// names is keyed trimmed with ASCII letters upper-cased; a key seen before,
// one of the symbols the session already serves, or one that resolves to
// one of the session's own tickers is not fetched. The first ticker the key
// resolves to for the provider's source name is fetched over the session's
// window (adjusted for splits, in the ticker's contract zone) and handed to
// the runner. Symbols are handled one after another; no failure stops it:
//   "could not resolve a script reference symbol"            symbol, error, context (warning)
//   "reference series unavailable; the strategy's Foreign() reads will fail"   ticker, error, context
//   "reference series bars were unreadable"                  ticker, error, context
//   "seeded a script reference series"                       ticker, bars, context (info)
//
// seed_runner_corporate_actions: the splits of the session's tickers from
// the window's start to its base plus 366 days (corporate_actions.h), as the
// runner's schedule; when they cannot be had, the warning
//   "corporate-action schedule unavailable; price gaps are never treated as corporate actions, so a real split on this run would need the schedule"
// (error, context) and the runner runs without one.
//
// Both block only on the pool; the caller holds the runner alone while they
// run. Neither fails its caller.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {
class DataProvider;
class LiveRunner;
}  // namespace zir

namespace quenlor::async {
class BlockingPool;
}

namespace quenlor::app {

struct ReferenceSeeding {
  std::string strategy_script;
  std::vector<zir::Ticker> tickers;  // the session's own
  std::vector<std::string> served;   // symbol texts the session already serves
  std::shared_ptr<zir::DataProvider> provider;
  std::string source;  // the provider's name, for symbol resolution
  zir::UtcDateTime start{};
  zir::UtcDateTime end{};
  zir::BarSize bar_size = zir::BarSize::Kind::Daily;
  bool use_rth = true;
  std::string context;
};

boost::asio::awaitable<void> seed_runner_reference_series(async::BlockingPool& pool, zir::LiveRunner& runner,
                                                          ReferenceSeeding seeding);

boost::asio::awaitable<void> seed_runner_corporate_actions(async::BlockingPool& pool, zir::LiveRunner& runner,
                                                           std::vector<zir::Ticker> tickers,
                                                           zir::UtcDateTime window_start, zir::UtcDateTime window_base,
                                                           std::string context);

// The key a reference symbol is compared by.
std::string reference_symbol_key(std::string_view symbol);

}  // namespace quenlor::app
