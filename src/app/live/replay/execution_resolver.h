#pragma once
// The execution window resolver of a replay child: when the paper book of
// the replay needs execution evidence that its sealed bundle lacks, it asks
// the broker the dataset came from, over one bounded window of one
// instrument, for the Time & Sales prints, the OHLC probe bars or the
// auction bid and ask; and the seal task that stores a resolved window as
// the bundle's next revision.
//
// GrafynReplayExecutionResolver serves one of three variants:
//   Tws                Time & Sales in UTC-day pieces (an opening-auction
//                      request stops after the piece holding the opening
//                      print; a paper-book request is one interval), TRADES
//                      probe bars in pieces of at most 86 400 s, the auction
//                      bid and ask
//   FutuRecentTicker   the 1000 latest prints as Time & Sales, kept only
//                      when they reach back to the acquisition start and on
//                      to the end; no probe bars (an empty list), no quote
//   FutuIntradayBars   one-minute probe bars cut from minute history; no
//                      Time & Sales, no quote
// Each provider call runs on the blocking pool; nothing is cached between
// calls and nothing is retried.
//
// resolve_window answers the window of the request: its ticker, start, end
// and interest ids, the prints of [acquisition_start, end), no bars,
// coverage covered with prints and no_trade without, and the evidence
// proven: opening_auction_print when a print is an opening-auction print,
// paper_book_settled when the prints settle the paper snapshot, otherwise
// continuous_tape in their place; other kinds are carried over.
//
// Errors: AppError with the texts
//   "replay execution window must be a valid half-open interval"   start >= end, before any call
//   "Futu intraday-bar replay has no historical Time & Sales for {ticker} [{start}, {end}); this window must resolve from probe bars"
//   "paper-book replay evidence requires a paper venue snapshot"
//   "failed to acquire bounded IB historical trades for {ticker} [{from}, {to}): {error}"   (a day piece)
//   "failed to acquire bounded recent Futu trades for {ticker}: {error}"
//   "recent Futu ticker cache does not prove complete coverage for {ticker} [{start}, {end})"
//   "failed to probe IB OHLC cover for {ticker} [{from}, {to}): {error}"
//   "failed to probe Futu Min1 cover for {ticker} [{start}, {end}): {error}"
//   the client's own text for a paper-book fetch and for the auction quote
//   ("Runtime error: TWS historical bid and ask are unavailable for ...")
// Instants are written as RFC 3339 UTC.
//
// The seal task seals a child draft into the store and retires the revision
// it supersedes; a failed retirement is logged ("failed to retire superseded
// replay revision", revision and error) and does not fail the seal. Its
// errors: the seal's own text, or "replay bundle sealing task failed:
// {error}" for anything else that ended the task.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/replay/replay_records.h"
#include "app/live/supervisor/replay_support.h"
#include "zir/replay/bundle_store.h"

namespace zir {
class DataProvider;
class FutuDataProvider;
class TWSDataProvider;
}  // namespace zir

namespace quenlor::async {
class BlockingPool;
}

namespace quenlor::app {

class ReplayExecutionWindowResolver {
 public:
  virtual ~ReplayExecutionWindowResolver() = default;
  virtual boost::asio::awaitable<zir::ReplayExecutionWindow> resolve_window(
      ReplayExecutionWindowRequest request) const = 0;
  // The bars of [start, end), sorted by start time.
  virtual boost::asio::awaitable<std::vector<zir::ReplayProbeBar>> probe_execution_ranges(zir::Ticker ticker,
                                                                                         zir::UtcDateTime start,
                                                                                         zir::UtcDateTime end,
                                                                                         bool use_rth) const = 0;
  // Nothing without an auction (or where no quote can be had).
  virtual boost::asio::awaitable<std::optional<ReplayAuctionQuote>> resolve_auction_quote(
      ReplayExecutionWindowRequest request) const = 0;
};

class GrafynReplayExecutionResolver final : public ReplayExecutionWindowResolver {
 public:
  enum class Variant : std::uint8_t { Tws, FutuRecentTicker, FutuIntradayBars };

  // `pool` outlives the resolver.
  static std::shared_ptr<GrafynReplayExecutionResolver> tws(std::shared_ptr<zir::TWSDataProvider> provider,
                                                            async::BlockingPool& pool);
  static std::shared_ptr<GrafynReplayExecutionResolver> futu_recent_ticker(
      std::shared_ptr<zir::FutuDataProvider> provider, async::BlockingPool& pool);
  static std::shared_ptr<GrafynReplayExecutionResolver> futu_intraday_bars(
      std::shared_ptr<zir::FutuDataProvider> provider, async::BlockingPool& pool);

  Variant variant() const noexcept { return variant_; }

  boost::asio::awaitable<zir::ReplayExecutionWindow> resolve_window(ReplayExecutionWindowRequest request) const override;
  boost::asio::awaitable<std::vector<zir::ReplayProbeBar>> probe_execution_ranges(zir::Ticker ticker,
                                                                                 zir::UtcDateTime start,
                                                                                 zir::UtcDateTime end,
                                                                                 bool use_rth) const override;
  boost::asio::awaitable<std::optional<ReplayAuctionQuote>> resolve_auction_quote(
      ReplayExecutionWindowRequest request) const override;

  GrafynReplayExecutionResolver(Variant variant, std::shared_ptr<zir::TWSDataProvider> tws,
                                std::shared_ptr<zir::FutuDataProvider> futu, async::BlockingPool& pool);

 private:
  Variant variant_;
  std::shared_ptr<zir::TWSDataProvider> tws_;
  std::shared_ptr<zir::FutuDataProvider> futu_;
  async::BlockingPool* pool_;
};

// The resolver of a replay of `source`, over the live provider the
// application holds for it: Tws for ib_historical_trades and
// ib_historical_bars, FutuRecentTicker for futu_recent_ticker_cache,
// FutuIntradayBars for futu_historical_minute_bars; none for
// futu_captured_ticker, without a provider, or for a provider of another
// kind.
std::shared_ptr<const ReplayExecutionWindowResolver> make_replay_execution_resolver(
    ReplayDatasetSource source, std::shared_ptr<zir::DataProvider> provider, async::BlockingPool& pool);

// The seal task's body (blocking).
zir::ReplaySealedBundle seal_replay_revision(const std::filesystem::path& store_root, zir::ReplayBundleDraft draft,
                                             const zir::ReplayBundleManifest& superseded);
// The seal task on the blocking pool, awaited.
boost::asio::awaitable<zir::ReplaySealedBundle> run_replay_seal_task(async::BlockingPool& pool,
                                                                     std::filesystem::path store_root,
                                                                     zir::ReplayBundleDraft draft,
                                                                     zir::ReplayBundleManifest superseded);

}  // namespace quenlor::app
