/*
 * Turns one window request into broker calls on the blocking pool and shapes the replies into
 * prints, probe bars or an auction quote. The resolver's variant selects a small function object,
 * which holds its own provider pointer and copies of the request's values, so the pool thread
 * needs nothing from the waiting coroutine's frame. These objects rewrap provider failures as
 * AppError, and the coroutine then checks coverage and works out which evidence the prints
 * support. Sealing follows the same pattern, with a task object that owns its draft and first
 * stores the new revision, then retires the old one.
 */
#include "app/live/replay/execution_resolver.h"

#include <algorithm>
#include <chrono>

#include <date/date.h>

#include "app/shell/app_error.h"
#include "common/async/blocking_pool.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/futu/futu_replies.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/bridge/tws/tws_trades.h"
#include "zir/error/interpreter_error.h"
#include "zir/paper/paper_events.h"
#include "zir/paper/paper_evidence.h"

namespace quenlor::app {

namespace execution_resolver_detail {

using zir::UtcDateTime;

// Longer probes are split at this length counted from the start, not at midnight: 200,000 seconds
// become pieces of 86,400, 86,400 and 27,200.
constexpr std::chrono::seconds kLongestProbePiece{86'400};
// This count limits how far back the recent-ticker variant can reach: a window whose acquisition
// start lies before the oldest print returned is refused in resolve_window.
constexpr std::uint32_t kRecentPrints = 1000;

std::string at(UtcDateTime t) { return zir::format_rfc3339_utc(t); }

std::string span_text(const zir::Ticker& ticker, UtcDateTime from, UtcDateTime to) {
  return ticker.to_string() + " [" + at(from) + ", " + at(to) + ")";
}

// 00:00:00 UTC of the day after the instant's UTC date.
UtcDateTime next_utc_midnight(UtcDateTime t) { return std::chrono::floor<date::days>(t) + date::days(1); }

// The Time & Sales of [start, end) in UTC-day pieces; with opening-auction
// evidence the fetch ends after the piece holding the opening print.
struct TwsTapeFetch {
  // Shared ownership keeps the provider alive while the pool runs the fetch.
  std::shared_ptr<zir::TWSDataProvider> provider;
  zir::Ticker ticker;
  UtcDateTime start{};
  UtcDateTime end{};
  bool use_rth = true;
  bool opening_auction = false;
  std::vector<zir::TradeEvent> operator()() const {
    std::vector<zir::TradeEvent> trades;
    // The same evidence rule goes with each piece, since the kind asked for does not change during
    // the loop.
    const zir::TwsTradeEvidence evidence =
        opening_auction ? zir::TwsTradeEvidence::opening_auction() : zir::TwsTradeEvidence::whole_window();
    for (UtcDateTime cursor = start; cursor < end;) {
      // A window from 22:00 to 03:00 UTC gives the pieces 22:00 to 00:00 and 00:00 to 03:00. The
      // next midnight is later than the cursor even when the cursor stands on midnight, so the
      // loop moves forward.
      const UtcDateTime piece_end = std::min(end, next_utc_midnight(cursor));
      std::vector<zir::TradeEvent> piece;
      try {
        piece = provider->fetch_historical_trade_events_with_evidence(ticker, cursor, piece_end, use_rth, evidence);
      } catch (const std::exception& e) {
        // The text names the failing piece, not the whole window. Throwing here also drops the
        // pieces already collected, so a caller does not get a tape with a hole in it.
        throw AppError("failed to acquire bounded IB historical trades for " + span_text(ticker, cursor, piece_end) +
                       ": " + e.what());
      }
      // This test has to run before the prints are moved into the result below, because moved-from
      // events can no longer be relied on.
      const bool found_opening =
          opening_auction && std::any_of(piece.begin(), piece.end(), [](const zir::TradeEvent& trade) {
            return zir::NormalizedTradeEvent::from_trade(trade).is_opening_auction;
          });
      trades.insert(trades.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
      // The break comes after the insert, so the piece with the opening print is kept whole,
      // including prints that follow the auction.
      if (found_opening) break;
      // Pieces are half-open, so the next one starts exactly where this one ended, with neither a
      // gap nor an overlap.
      cursor = piece_end;
    }
    return trades;
  }
};

// One stateful paper-book interval: the fetch ends once the prints settle
// the snapshot.
struct TwsPaperBookFetch {
  std::shared_ptr<zir::TWSDataProvider> provider;
  zir::Ticker ticker;
  UtcDateTime start{};
  UtcDateTime end{};
  bool use_rth = true;
  zir::PaperExecutionEvidence evidence;
  std::vector<zir::TradeEvent> operator()() const {
    try {
      // The interval goes out as one call because the evidence is judged over the prints as a
      // running whole; cutting it by day would restart that judgement at each piece.
      return provider->fetch_historical_trade_events_with_evidence(ticker, start, end, use_rth,
                                                                   zir::TwsTradeEvidence::paper_book(evidence));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }
};

// Takes no time range: the reply is simply the latest prints, and resolve_window does the coverage
// check and the trimming.
struct FutuRecentFetch {
  std::shared_ptr<zir::FutuDataProvider> provider;
  zir::Ticker ticker;
  std::vector<zir::TradeEvent> operator()() const {
    try {
      return provider->recent_trades(ticker, kRecentPrints);
    } catch (const std::exception& e) {
      throw AppError("failed to acquire bounded recent Futu trades for " + ticker.to_string() + ": " + e.what());
    }
  }
};

struct TwsProbeFetch {
  std::shared_ptr<zir::TWSDataProvider> provider;
  zir::Ticker ticker;
  UtcDateTime start{};
  UtcDateTime end{};
  bool use_rth = true;
  std::vector<zir::ReplayProbeBar> operator()() const {
    std::vector<zir::ReplayProbeBar> bars;
    for (UtcDateTime cursor = start; cursor < end;) {
      // The remaining length is compared first, so the last piece ends exactly at the end of the
      // range and does not run past it.
      const UtcDateTime piece_end = end - cursor > kLongestProbePiece ? cursor + kLongestProbePiece : end;
      std::vector<zir::ReplayProbeBar> piece;
      try {
        piece = provider->fetch_execution_bars(ticker, cursor, piece_end, "TRADES", use_rth);
      } catch (const std::exception& e) {
        throw AppError("failed to probe IB OHLC cover for " + span_text(ticker, cursor, piece_end) + ": " + e.what());
      }
      bars.insert(bars.end(), piece.begin(), piece.end());
      cursor = piece_end;
    }
    // Orders the bars across all pieces by start time. The stable sort keeps bars with equal start
    // times in the order they arrived; duplicates are not removed.
    std::stable_sort(bars.begin(), bars.end(), [](const zir::ReplayProbeBar& a, const zir::ReplayProbeBar& b) {
      return a.start_time < b.start_time;
    });
    return bars;
  }
};

// Asks for the whole range in one call and has no regular-hours switch, unlike the TWS probe.
struct FutuProbeFetch {
  std::shared_ptr<zir::FutuDataProvider> provider;
  zir::Ticker ticker;
  UtcDateTime start{};
  UtcDateTime end{};
  std::vector<zir::ReplayProbeBar> operator()() const {
    try {
      return provider->fetch_execution_probe_bars(ticker, start, end);
    } catch (const zir::InterpreterError& e) {
      // An empty history is an answer, not a failure, so it becomes an empty list. This handler
      // stands before the general one because handlers are tried in order.
      if (zir::is_futu_empty_history(e)) return {};
      throw AppError("failed to probe Futu Min1 cover for " + span_text(ticker, start, end) + ": " + e.what());
    } catch (const std::exception& e) {
      throw AppError("failed to probe Futu Min1 cover for " + span_text(ticker, start, end) + ": " + e.what());
    }
  }
};

struct TwsAuctionQuoteFetch {
  std::shared_ptr<zir::TWSDataProvider> provider;
  zir::Ticker ticker;
  UtcDateTime start{};
  UtcDateTime end{};
  bool use_rth = true;
  bool opening = true;
  ReplayAuctionQuote operator()() const {
    try {
      // The pair arrives as bid first, then ask, and is stored in that order.
      auto [bid, ask] = provider->fetch_historical_auction_bid_ask(ticker, start, end, use_rth, opening);
      return ReplayAuctionQuote{bid, ask};
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }
};

// Good for one call: running it moves the draft out, which is why the call operator is not const.
struct SealTask {
  std::filesystem::path root;
  zir::ReplayBundleDraft draft;
  zir::ReplayBundleManifest superseded;
  zir::ReplaySealedBundle operator()() { return seal_replay_revision(root, std::move(draft), superseded); }
};

// The evidence the prints prove for the kind asked.
zir::ReplayWindowEvidence proven_evidence(const ReplayExecutionWindowRequest& request,
                                          const std::vector<zir::TradeEvent>& trades) {
  // Evidence can be lowered here but not raised: a request for an auction print or a settled book
  // falls back to a continuous tape when the prints do not bear it out.
  switch (request.evidence) {
    case zir::ReplayWindowEvidence::OpeningAuctionPrint: {
      const bool printed = std::any_of(trades.begin(), trades.end(), [](const zir::TradeEvent& trade) {
        return zir::NormalizedTradeEvent::from_trade(trade).is_opening_auction;
      });
      return printed ? zir::ReplayWindowEvidence::OpeningAuctionPrint : zir::ReplayWindowEvidence::ContinuousTape;
    }
    case zir::ReplayWindowEvidence::PaperBookSettled: {
      bool settled = false;
      if (request.paper_evidence) {
        try {
          settled = request.paper_evidence->is_settled_by(trades);
        } catch (const std::exception&) {
          // A settlement check that throws counts as not settled, so the prints are still
          // delivered under the weaker claim instead of the whole window being lost.
          settled = false;
        }
      }
      return settled ? zir::ReplayWindowEvidence::PaperBookSettled : zir::ReplayWindowEvidence::ContinuousTape;
    }
    default: return request.evidence;
  }
}

}  // namespace execution_resolver_detail

namespace xr = execution_resolver_detail;

// The provider that belongs to the variant must be set, since the fetch objects use it without a
// null check; the factories below pass null for the other one.
GrafynReplayExecutionResolver::GrafynReplayExecutionResolver(Variant variant,
                                                             std::shared_ptr<zir::TWSDataProvider> tws,
                                                             std::shared_ptr<zir::FutuDataProvider> futu,
                                                             async::BlockingPool& pool)
    : variant_(variant), tws_(std::move(tws)), futu_(std::move(futu)), pool_(&pool) {}

std::shared_ptr<GrafynReplayExecutionResolver> GrafynReplayExecutionResolver::tws(
    std::shared_ptr<zir::TWSDataProvider> provider, async::BlockingPool& pool) {
  return std::make_shared<GrafynReplayExecutionResolver>(Variant::Tws, std::move(provider), nullptr, pool);
}

std::shared_ptr<GrafynReplayExecutionResolver> GrafynReplayExecutionResolver::futu_recent_ticker(
    std::shared_ptr<zir::FutuDataProvider> provider, async::BlockingPool& pool) {
  return std::make_shared<GrafynReplayExecutionResolver>(Variant::FutuRecentTicker, nullptr, std::move(provider),
                                                         pool);
}

// Takes the same provider type as the recent-ticker factory, so the variant alone decides whether
// the resolver offers prints or bars.
std::shared_ptr<GrafynReplayExecutionResolver> GrafynReplayExecutionResolver::futu_intraday_bars(
    std::shared_ptr<zir::FutuDataProvider> provider, async::BlockingPool& pool) {
  return std::make_shared<GrafynReplayExecutionResolver>(Variant::FutuIntradayBars, nullptr, std::move(provider),
                                                         pool);
}

boost::asio::awaitable<zir::ReplayExecutionWindow> GrafynReplayExecutionResolver::resolve_window(
    ReplayExecutionWindowRequest request) const {
  // Equal instants are refused as well, since a half-open interval of no length holds nothing.
  if (!(request.start < request.end)) throw AppError("replay execution window must be a valid half-open interval");
  std::vector<zir::TradeEvent> trades;
  switch (variant_) {
    case Variant::FutuIntradayBars:
      // Thrown before any provider call, so a caller that wants prints from this variant fails at
      // once.
      throw AppError("Futu intraday-bar replay has no historical Time & Sales for " +
                     xr::span_text(request.ticker, request.start, request.end) +
                     "; this window must resolve from probe bars");
    case Variant::Tws:
      if (request.evidence == zir::ReplayWindowEvidence::PaperBookSettled) {
        // Must precede the fetch below, which dereferences the optional snapshot.
        if (!request.paper_evidence) throw AppError("paper-book replay evidence requires a paper venue snapshot");
        // The fetch begins at the acquisition start, not at the window's own start, so the
        // settlement is judged on prints from that earlier instant on.
        xr::TwsPaperBookFetch fetch{tws_, request.ticker, request.acquisition_start, request.end, request.use_rth,
                                *request.paper_evidence};
        trades = co_await pool_->run(std::move(fetch));
      } else {
        xr::TwsTapeFetch fetch{tws_, request.ticker, request.acquisition_start, request.end, request.use_rth,
                           request.evidence == zir::ReplayWindowEvidence::OpeningAuctionPrint};
        trades = co_await pool_->run(std::move(fetch));
      }
      break;
    case Variant::FutuRecentTicker: {
      xr::FutuRecentFetch fetch{futu_, request.ticker};
      std::vector<zir::TradeEvent> recent = co_await pool_->run(std::move(fetch));
      // The cache proves the window only when it reaches back to the
      // acquisition start and on to the end.
      const auto [earliest, latest] = std::minmax_element(
          recent.begin(), recent.end(),
          [](const zir::TradeEvent& a, const zir::TradeEvent& b) { return a.event_time < b.event_time; });
      // The empty test comes first because the iterators above then point at the end and must not
      // be read. For an acquisition start of 10:00 and an end of 10:05, prints from 09:59 to 10:05
      // pass, while a latest print at 10:04:59 is refused.
      if (recent.empty() || request.acquisition_start < earliest->event_time || latest->event_time < request.end) {
        throw AppError("recent Futu ticker cache does not prove complete coverage for " +
                       xr::span_text(request.ticker, request.start, request.end));
      }
      for (zir::TradeEvent& trade : recent) {
        // A print exactly at the end helps to prove coverage above but stays out of the window,
        // which is half-open.
        if (request.acquisition_start <= trade.event_time && trade.event_time < request.end) {
          trades.push_back(std::move(trade));
        }
      }
      break;
    }
  }
  zir::ReplayExecutionWindow window;
  // Evidence is worked out first, while both the request and the prints are still intact; the
  // lines below move parts of them away.
  window.evidence = xr::proven_evidence(request, trades);
  window.ticker = std::move(request.ticker);
  // The window keeps the requested start even though its prints may begin earlier, at the
  // acquisition start.
  window.start_time = request.start;
  window.end_time = request.end;
  window.interest_ids = std::move(request.interest_ids);
  // Reads the prints before they are moved on the next line. No trade means the fetch succeeded
  // without prints; a failed fetch has already thrown.
  window.coverage = trades.empty() ? zir::ReplayCoverageKind::NoTrade : zir::ReplayCoverageKind::Covered;
  window.trades = std::move(trades);
  co_return window;
}

// The interval is not checked here: for TWS, a start at or after the end gives an empty list
// without a provider call. The regular-hours flag has an effect for TWS alone.
boost::asio::awaitable<std::vector<zir::ReplayProbeBar>> GrafynReplayExecutionResolver::probe_execution_ranges(
    zir::Ticker ticker, zir::UtcDateTime start, zir::UtcDateTime end, bool use_rth) const {
  switch (variant_) {
    case Variant::Tws: {
      xr::TwsProbeFetch fetch{tws_, std::move(ticker), start, end, use_rth};
      co_return co_await pool_->run(std::move(fetch));
    }
    case Variant::FutuRecentTicker: co_return std::vector<zir::ReplayProbeBar>{};
    case Variant::FutuIntradayBars: {
      xr::FutuProbeFetch fetch{futu_, std::move(ticker), start, end};
      co_return co_await pool_->run(std::move(fetch));
    }
  }
  co_return std::vector<zir::ReplayProbeBar>{};
}

boost::asio::awaitable<std::optional<ReplayAuctionQuote>> GrafynReplayExecutionResolver::resolve_auction_quote(
    ReplayExecutionWindowRequest request) const {
  // Answers before a provider is touched, so the Futu variants can be asked for a quote without
  // causing an error.
  if (!request.auction || variant_ != Variant::Tws) co_return std::nullopt;
  xr::TwsAuctionQuoteFetch fetch{tws_,        std::move(request.ticker), request.acquisition_start, request.end,
                             request.use_rth, *request.auction == ReplayAuctionBoundary::Opening};
  co_return co_await pool_->run(std::move(fetch));
}

std::shared_ptr<const ReplayExecutionWindowResolver> make_replay_execution_resolver(
    ReplayDatasetSource source, std::shared_ptr<zir::DataProvider> provider, async::BlockingPool& pool) {
  switch (source) {
    case ReplayDatasetSource::IbHistoricalTrades:
    case ReplayDatasetSource::IbHistoricalBars:
      // The cast yields null for a missing provider as well as for one of another type, so both
      // cases end in the null return below.
      if (auto tws = std::dynamic_pointer_cast<zir::TWSDataProvider>(provider)) {
        return GrafynReplayExecutionResolver::tws(std::move(tws), pool);
      }
      return nullptr;
    case ReplayDatasetSource::FutuRecentTickerCache:
      if (auto futu = std::dynamic_pointer_cast<zir::FutuDataProvider>(provider)) {
        return GrafynReplayExecutionResolver::futu_recent_ticker(std::move(futu), pool);
      }
      return nullptr;
    case ReplayDatasetSource::FutuHistoricalMinuteBars:
      if (auto futu = std::dynamic_pointer_cast<zir::FutuDataProvider>(provider)) {
        return GrafynReplayExecutionResolver::futu_intraday_bars(std::move(futu), pool);
      }
      return nullptr;
    case ReplayDatasetSource::FutuCapturedTicker: return nullptr;
  }
  return nullptr;
}

// Seals before retiring, so a failed seal leaves the superseded revision untouched in the store.
zir::ReplaySealedBundle seal_replay_revision(const std::filesystem::path& store_root, zir::ReplayBundleDraft draft,
                                             const zir::ReplayBundleManifest& superseded) {
  const zir::ReplayBundleStore store(store_root);
  zir::ReplaySealedBundle sealed;
  try {
    sealed = store.seal_revision(std::move(draft));
  } catch (const zir::InterpreterError& e) {
    // Interpreter errors keep their own text, while other exceptions get the task prefix.
    throw AppError(e.what());
  } catch (const std::exception& e) {
    throw AppError(std::string("replay bundle sealing task failed: ") + e.what());
  }
  try {
    (void)store.retire_superseded_revision(superseded, sealed.manifest);
  } catch (const std::exception& e) {
    // The new revision is already stored at this point, so a failed retirement is only logged and
    // the sealed bundle is still returned.
    kReplaySupervisorLog.warn("failed to retire superseded replay revision",
                              {{"revision", superseded.revision_hash}, {"error", e.what()}});
  }
  return sealed;
}

boost::asio::awaitable<zir::ReplaySealedBundle> run_replay_seal_task(async::BlockingPool& pool,
                                                                     std::filesystem::path store_root,
                                                                     zir::ReplayBundleDraft draft,
                                                                     zir::ReplayBundleManifest superseded) {
  // The task takes ownership of the path, draft and manifest, since it runs on another thread.
  xr::SealTask task{std::move(store_root), std::move(draft), std::move(superseded)};
  try {
    co_return co_await pool.run(std::move(task));
  } catch (const AppError&) {
    // Passed on unchanged, because the seal has already given it its final text and the handler
    // below would add the prefix a second time.
    throw;
  } catch (const std::exception& e) {
    throw AppError(std::string("replay bundle sealing task failed: ") + e.what());
  }
}

}  // namespace quenlor::app
