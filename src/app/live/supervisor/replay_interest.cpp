/*
 * Gives the working paper orders of a replay run the historical market data they need to fill.
 * sync_replay_execution_interest puts each active order under a lease, groups the uncovered ones
 * by ticker and builds one request per ticker, choosing the cheapest evidence that settles it:
 * sealed bars, an overnight open, an excluded price range, an auction print or the full tape. The
 * resulting window is checked and sealed as a new bundle revision, its coverage goes to the
 * market-data manager, and only then is the handler told to go on. The lease owners and the bundle
 * are shared across calls, and sealing replaces the bundle, so the index is fetched again through
 * the state whenever it is needed. Two further functions summarise the run's leases and release
 * them at the end.
 */
#include "app/live/supervisor/replay_interest.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "app/live/corporate_actions/corporate_actions.h"
#include "app/shell/app_error.h"
#include "zir/bridge/payload_values.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/paper/paper_events.h"

namespace quenlor::app {

namespace replay_interest_detail {

using zir::UtcDateTime;
using E = zir::ReplayWindowEvidence;

std::string at(UtcDateTime t) { return zir::format_rfc3339_utc(t); }

// Wall-clock time, used to stamp a new bundle revision. Replay time is a different clock and
// reaches the functions below as the parameter t.
UtcDateTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

bool valid_price(std::optional<double> price) { return price && std::isfinite(*price) && *price > 0; }

// The manager's and the handler's failures end the synchronisation with
// their own text.
template <class F>
auto checked(F&& call) -> decltype(call()) {
  // An AppError passes through unchanged, while any other standard exception is turned into one
  // with the same text. The AppError handler has to stay first, or such errors would be rebuilt by
  // the general handler.
  try {
    return call();
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
}

// Tests the state of one owner inside the lease, not the state of the lease itself, because
// several orders on one ticker share a lease and can differ. An absent lease or an unknown owner
// counts as not ready.
bool owner_ready(const zir::ExecutionMarketDataManager& manager, const zir::ExecutionMarketDataKey& key,
                 const zir::ExecutionLeaseOwnerId& owner) {
  const zir::ExecutionLease* lease = manager.lease(key);
  if (lease == nullptr) return false;
  const auto found = lease->owners.find(owner);
  return found != lease->owners.end() && found->second.state == zir::ExecutionLeaseState::Ready;
}

// An order whose lease still lacks data at the current time. Key and owner are copies, so an entry
// stays valid when the owners map changes later in the same pass.
struct Pending {
  std::string order_id;
  zir::ExecutionMarketDataKey key;
  zir::ExecutionLeaseOwnerId owner;
};

// The pending interest of each ticker, tickers in the order first met.
struct PendingByTicker {
  std::vector<zir::Ticker> order;
  std::unordered_map<zir::Ticker, std::vector<Pending>> entries;
  // Orders met as A, B, A give the order A, B with two entries under A. The separate vector
  // matters because iterating the unordered map would give no dependable sequence for resolving
  // and sealing.
  void add(const zir::Ticker& ticker, Pending pending) {
    auto [slot, fresh] = entries.try_emplace(ticker);
    if (fresh) order.push_back(ticker);
    slot->second.push_back(std::move(pending));
  }
};

// An empty window carrying the logical interval of the request, not the acquisition start. It
// claims full coverage from the outset, so a caller that returns it without trades or bars states
// that nothing had to be delivered; callers with data add it afterwards.
zir::ReplayExecutionWindow window_of(const ReplayExecutionWindowRequest& request) {
  zir::ReplayExecutionWindow w;
  w.ticker = request.ticker;
  w.start_time = request.start;
  w.end_time = request.end;
  w.interest_ids = request.interest_ids;
  w.coverage = zir::ReplayCoverageKind::Covered;
  w.evidence = request.evidence;
  return w;
}

// The low bound above zero, together with the ordering tests, makes all four prices positive. Open
// 10, low 9, high 11, close 10.5 passes; the same bar with close 11.5 fails. The finite test is
// needed because an infinite high would satisfy the ordering.
bool well_formed_bar(const zir::ReplayExecutionBar& bar) {
  const bool finite =
      std::isfinite(bar.open) && std::isfinite(bar.low) && std::isfinite(bar.high) && std::isfinite(bar.close);
  return finite && bar.start_time < bar.end_time && bar.low <= bar.open && bar.open <= bar.high &&
         bar.low <= bar.close && bar.close <= bar.high && bar.low > 0 && bar.open > 0;
}

// Whether the window covers the request with data of its ticker.
bool covers_request(const zir::ReplayExecutionWindow& w, const ReplayExecutionWindowRequest& request) {
  // The window may be wider than the request but not narrower. A continuous tape answers a request
  // for any kind of evidence, since it holds the prints themselves; every other kind must match
  // exactly.
  if (!(w.ticker == request.ticker) || w.start_time > request.start || w.end_time < request.end ||
      w.coverage == zir::ReplayCoverageKind::UnknownGap ||
      (w.evidence != E::ContinuousTape && w.evidence != request.evidence)) {
    return false;
  }
  // Trades must lie in the half-open interval, so one stamped exactly at the window end is
  // refused. An empty list passes, which lets windows without a trade through.
  const bool trades_ok = std::all_of(w.trades.begin(), w.trades.end(), [&](const zir::TradeEvent& trade) {
    return trade.ticker == w.ticker && w.start_time <= trade.event_time && trade.event_time < w.end_time;
  });
  // A bar needs to overlap the window, not lie inside it, because bars from the provider may
  // straddle either edge.
  const bool bars_ok = std::all_of(w.bars.begin(), w.bars.end(), [&](const zir::ReplayExecutionBar& bar) {
    return bar.ticker == w.ticker && bar.end_time > w.start_time && bar.start_time < w.end_time &&
           well_formed_bar(bar);
  });
  return trades_ok && bars_ok;
}

// Decides whether an auction tape is good enough by itself: one reportable print suffices, while a
// tape with trades that are all unreportable still sends tape_window to its fallbacks.
bool has_reportable_print(const zir::ReplayExecutionWindow& w) {
  return std::any_of(w.trades.begin(), w.trades.end(), [](const zir::TradeEvent& trade) {
    return zir::NormalizedTradeEvent::from_trade(trade).is_reportable;
  });
}

// Provider and venue come from the bundle's manifest, so synthetic prices and bars are attributed
// to the same origin as the sealed data; type and label tell them apart.
zir::ReplayMarketSource bundle_source(const zir::ReplaySealedBundle& bundle, zir::ReplaySourceType type,
                                      std::string label) {
  zir::ReplayMarketSource source;
  source.provider = bundle.manifest.provider;
  source.source_type = type;
  source.venue = bundle.manifest.venue;
  source.label = std::move(label);
  return source;
}

// The window of an intraday-bar bundle: the probe bars of the window as
// execution bars, restored to the split state of the start session.
boost::asio::awaitable<zir::ReplayExecutionWindow> intraday_bar_window(const zir::ReplaySealedBundle& bundle,
                                                                       const ReplayExecutionResolution& resolution,
                                                                       const ReplayExecutionWindowRequest& request) {
  // Without a resolver there is nothing to fall back on here, so the request fails, unlike an
  // auction request in tape_window.
  if (!resolution.resolver) {
    throw AppError("historical intraday-bar provider is unavailable for " + request.ticker.to_string() +
                   " signal window");
  }
  const std::vector<zir::ReplayProbeBar> probe = co_await resolution.resolver->probe_execution_ranges(
      request.ticker, request.acquisition_start, request.end, request.use_rth);
  std::vector<zir::ReplayExecutionBar> bars;
  for (const zir::ReplayProbeBar& p : probe) {
    // The probe is asked from the acquisition start, but bars are kept by overlap with the logical
    // window. For 10:00 to 10:05, a bar ending at 10:00 or starting at 10:05 is dropped, and one
    // from 09:59:30 to 10:00:30 is kept.
    if (!(p.end_time > request.start && p.start_time < request.end)) continue;
    zir::ReplayExecutionBar bar;
    bar.ticker = request.ticker;
    bar.start_time = p.start_time;
    bar.end_time = p.end_time;
    bar.open = p.open;
    bar.low = p.low;
    bar.high = p.high;
    bar.close = p.close;
    // Read before the push, so the ordinals of the kept bars run 0, 1, 2 without gaps even when
    // bars were skipped.
    bar.source_ordinal = bars.size();
    bar.source = bundle_source(bundle, zir::ReplaySourceType::HistoricalBars, "Replay Intraday Bars");
    bars.push_back(std::move(bar));
  }
  // Works on the bars in place and must come before they are moved into the window, since the
  // sealed window has to hold the restored prices.
  try {
    restore_point_in_time_execution_bars(bars, bundle.manifest.start_session, bundle.manifest.timezone,
                                         request.ticker, bundle.corporate_actions);
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
  kReplaySupervisorLog.info("replay resolved execution from intraday bars without requesting Time & Sales",
                            {{"ticker", request.ticker.to_string()},
                             {"start", at(request.acquisition_start)},
                             {"end", at(request.end)},
                             {"bars", bars.size()}});
  zir::ReplayExecutionWindow w = window_of(request);
  // An empty probe result means no trading took place, which covers_request accepts, whereas an
  // unknown gap would be refused. The emptiness has to be read before the bars are moved on the
  // next line.
  w.coverage = bars.empty() ? zir::ReplayCoverageKind::NoTrade : zir::ReplayCoverageKind::Covered;
  w.bars = std::move(bars);
  w.evidence = E::IntradayBars;
  co_return w;
}

// Time & Sales for the window, and for an auction order without a
// reportable print the bid and ask, then the canonical daily bar.
boost::asio::awaitable<zir::ReplayExecutionWindow> tape_window(const zir::ReplaySealedBundle& bundle,
                                                               const ReplayExecutionResolution& resolution,
                                                               const ReplayExecutionWindowRequest& request) {
  const std::string ticker = request.ticker.to_string();
  // Tape and error text are kept side by side instead of failing at once, because an auction order
  // can still be settled by a quote or a daily price. The text is thrown later if those give
  // nothing.
  std::optional<zir::ReplayExecutionWindow> tape;
  std::string tape_error;
  if (!resolution.resolver) {
    tape_error = "historical Time & Sales provider is unavailable for " + ticker + " signal window";
  } else {
    kReplaySupervisorLog.info("replay requesting historical Time & Sales for actionable paper interest",
                              {{"ticker", ticker},
                               {"start", at(request.start)},
                               {"acquisition_start", at(request.acquisition_start)},
                               {"end", at(request.end)},
                               {"interest_count", request.interest_ids.size()},
                               {"evidence", zir::replay_window_evidence_name(request.evidence)}});
    try {
      tape = co_await resolution.resolver->resolve_window(request);
    } catch (const std::exception& e) {
      tape_error = e.what();
    }
  }
  // Outside an auction there is no substitute for the tape: it is returned even when it holds no
  // trades, and a failed request ends here with the stored error.
  if (!request.auction) {
    if (!tape) throw AppError(tape_error);
    co_return std::move(*tape);
  }
  // A real print takes precedence over quote and daily price. The quote is requested only past
  // this point, which saves a provider call when the auction did print.
  if (tape && has_reportable_print(*tape)) co_return std::move(*tape);
  if (!tape) {
    kReplaySupervisorLog.warn("auction Time & Sales unavailable; trying bid/ask then EOD bar",
                              {{"ticker", ticker}, {"error", tape_error}});
  }
  // A failed quote request is logged and leaves this empty, and the fallback below then works from
  // the daily price alone. The call sits outside the earlier catch block because C++ does not
  // allow co_await inside a handler.
  std::optional<ReplayAuctionQuote> quote;
  if (resolution.resolver) {
    try {
      quote = co_await resolution.resolver->resolve_auction_quote(request);
    } catch (const std::exception& e) {
      kReplaySupervisorLog.warn("historical auction bid/ask unavailable; using EOD bar fallback",
                                {{"ticker", ticker}, {"error", e.what()}});
    }
  }
  std::vector<zir::TradeEvent> trades =
      replay_auction_fallback_trades(request, bundle.manifest.provider, bundle.manifest.venue, quote);
  // No quote and no daily price: a tape that did arrive is returned even though it has no
  // reportable print, and otherwise the error of the tape request is the one reported.
  if (trades.empty()) {
    if (!tape) throw AppError(tape_error);
    co_return std::move(*tape);
  }
  const std::string source =
      trades.front().source.label ? *trades.front().source.label : std::string("auction fallback");
  kReplaySupervisorLog.info("replay resolved auction order without Time & Sales",
                            {{"ticker", ticker},
                             {"auction", auction_boundary_text(*request.auction)},
                             {"source", source},
                             {"trade_count", trades.size()}});
  // The evidence stays the one requested although the trades are synthetic, so that covers_request
  // accepts the window. The source label and flags on the trades are what show their real origin.
  zir::ReplayExecutionWindow w = window_of(request);
  w.trades = std::move(trades);
  co_return w;
}

// The window of the request, before it is checked and sealed.
boost::asio::awaitable<zir::ReplayExecutionWindow> obtain_window(const zir::ReplaySealedBundle& bundle,
                                                                 const ReplayExecutionResolution& resolution,
                                                                 const ReplayExecutionWindowRequest& request) {
  // The order of the cases matters: an intraday-bar bundle is settled first and does not reach the
  // tape, whatever evidence was asked for.
  const bool intraday = bundle.manifest.fidelity == zir::ReplayFidelity::IntradayBars;
  const std::string ticker = request.ticker.to_string();
  if (intraday && !request.auction) co_return co_await intraday_bar_window(bundle, resolution, request);
  if (intraday) {
    // No quote is passed, so an auction in an intraday-bar bundle is priced from the sealed daily
    // bar. Without that price the order cannot be settled and the request fails.
    std::vector<zir::TradeEvent> trades =
        replay_auction_fallback_trades(request, bundle.manifest.provider, bundle.manifest.venue, std::nullopt);
    if (trades.empty()) throw AppError("replay has no sealed session open/close price for " + ticker + " auction order");
    zir::ReplayExecutionWindow w = window_of(request);
    w.trades = std::move(trades);
    w.evidence = E::IntradayBars;
    co_return w;
  }
  if (request.evidence == E::PaperBookRangeExcluded) {
    if (request.excluded_ranges.empty()) throw AppError("paper-book range exclusion requires at least one sealed OHLC range");
    // Gathers the outer bounds of the ranges for the log entry: 10 to 11 and 9.5 to 10.5 give 9.5
    // and 11. The infinite starting values let the first range set both bounds.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const auto& [l, h] : request.excluded_ranges) {
      low = std::min(low, l);
      high = std::max(high, h);
    }
    kReplaySupervisorLog.info(
        "replay skipped historical Time & Sales because the sealed OHLC cover cannot reach the paper book",
        {{"ticker", ticker},
         {"start", at(request.start)},
         {"end", at(request.end)},
         {"low", low},
         {"high", high},
         {"ranges", request.excluded_ranges.size()},
         {"interest_count", request.interest_ids.size()}});
    // The window is sealed without trades. What lets the book move on is the list of ranges, which
    // sync_replay_execution_interest hands to the handler separately.
    co_return window_of(request);
  }
  if (request.evidence == E::OvernightOpenPrice) {
    // Checked before the price is read below, so an absent, non-finite or non-positive open ends
    // the request instead of becoming a fill price.
    if (!valid_price(request.overnight_open_price)) {
      throw AppError("overnight-open replay evidence requires a valid next-session open price");
    }
    kReplaySupervisorLog.info("replay skipped opening Time & Sales for overnight protective trailing stops",
                              {{"ticker", ticker},
                               {"open_time", at(request.acquisition_start)},
                               {"open_price", *request.overnight_open_price},
                               {"interest_count", request.interest_ids.size()}});
    // One synthetic trade at the acquisition start, which here is the next session's open. That
    // instant lies inside the window because resolve_and_seal_replay_window has already checked
    // the acquisition interval, so the trade passes covers_request.
    zir::TradeEvent open;
    open.ticker = request.ticker;
    open.event_time = request.acquisition_start;
    open.price = *request.overnight_open_price;
    open.size = kSyntheticTradeSize;
    open.flags = {"overnight_open"};
    open.source = bundle_source(bundle, zir::ReplaySourceType::MinuteBars, "Replay Overnight Open");
    open.source_ordinal = 0;
    zir::ReplayExecutionWindow w = window_of(request);
    w.trades = {std::move(open)};
    co_return w;
  }
  co_return co_await tape_window(bundle, resolution, request);
}

// The request for the pending interest of one ticker (see the header).
boost::asio::awaitable<ReplayExecutionWindowRequest> build_request(const ReplayBundleIndex& index,
                                                                   const ReplayExecutionResolution& resolution,
                                                                   const zir::LiveExecutionHandler& handler,
                                                                   const zir::Ticker& ticker,
                                                                   std::vector<std::string> interest_ids,
                                                                   ReplayInterestWindow window, UtcDateTime t) {
  const zir::ReplaySealedBundle& bundle = index.bundle();
  const bool intraday = bundle.manifest.fidelity == zir::ReplayFidelity::IntradayBars;
  const std::string text = ticker.to_string();
  ReplayExecutionWindowRequest request;

  // Set when a single price at the next open can replace the tape: a tape bundle limited to
  // regular hours, no auction window, and nothing but trailing stops among the interest. It stays
  // empty when the open does not fall on a later trading date.
  std::optional<double> overnight;
  if (!intraday && bundle.manifest.rth_only && !window.is_auction_window &&
      checked([&] { return handler.paper_interest_is_trailing_stop_only(ticker, interest_ids); })) {
    overnight = replay_overnight_open_price(bundle.source_bars, ticker, t, window.acquisition_start,
                                            bundle.manifest.timezone);
    // Only the open is needed, so the window shrinks to its first second: 09:30 to 09:31 becomes
    // 09:30:00 to 09:30:01. An end that is already earlier is kept. The window was passed by
    // value, so the caller's copy does not change.
    if (overnight) window.end = std::min(window.end, window.acquisition_start + std::chrono::seconds(1));
  }

  // What the paper book needs in order to move on from t. It is left out for auctions and
  // overnight opens, which are settled by a price, and this also switches off the range proofs
  // below.
  std::optional<zir::PaperExecutionEvidence> evidence;
  if (!window.is_auction_window && !overnight) {
    evidence = checked([&] { return handler.paper_execution_evidence(ticker, interest_ids, t); });
  }

  // Price ranges that prove the book cannot be reached in this window. Left empty, they mean
  // nothing was proved and trades are needed.
  std::vector<std::pair<double, double>> ranges;
  if (!intraday && evidence) {
    // The sealed bars are tried first because they cost no provider request. If the interest has
    // trailing orders, the range is used only when it belongs to a forming observation.
    const auto range = replay_execution_observation_range(index, ticker, window.acquisition_start, window.end);
    if (range && (range->is_forming_observation ||
                  !checked([&] { return handler.paper_interest_has_trailing_orders(ticker, interest_ids); }))) {
      bool unreachable = false;
      // A test that throws counts as reachable. The cost is a tape that may not have been needed,
      // whereas the opposite choice could skip a fill.
      try {
        unreachable = evidence->can_advance_without_trade_tape(range->low, range->high);
      } catch (const std::exception&) {
        unreachable = false;
      }
      if (unreachable) ranges = {{range->low, range->high}};
    }
    // The second attempt asks the provider for finer bars, and is made for windows of at least 120
    // seconds: 09:30 to 09:32 qualifies, 09:30 to 09:31 goes to the tape.
    if (ranges.empty() && !window.is_auction_window &&
        window.end - window.acquisition_start >= std::chrono::seconds(120) && resolution.resolver) {
      try {
        const std::vector<zir::ReplayProbeBar> probe = co_await resolution.resolver->probe_execution_ranges(
            ticker, window.acquisition_start, window.end, bundle.manifest.rth_only);
        std::vector<std::pair<double, double>> candidates;
        for (const zir::ReplayProbeBar& bar : probe) candidates.emplace_back(bar.low, bar.high);
        bool unreachable = false;
        // An empty probe proves nothing, so the evidence is not asked about an empty list.
        if (!candidates.empty()) {
          try {
            unreachable = evidence->can_advance_without_trade_tape_over(candidates);
          } catch (const std::exception&) {
            unreachable = false;
          }
        }
        if (unreachable) {
          kReplaySupervisorLog.info("replay OHLC probe proved the window cannot reach the paper book",
                                    {{"ticker", text},
                                     {"start", at(window.acquisition_start)},
                                     {"end", at(window.end)},
                                     {"bars", probe.size()}});
          // All the probe ranges are kept, not just their outer bounds, because the handler later
          // advances the book over the same list that the proof was made with.
          ranges = std::move(candidates);
        }
      } catch (const std::exception& e) {
        // The probe merely saves work, so its failure is not an error: the ranges stay empty and
        // the request falls through to trades.
        kReplaySupervisorLog.warn("replay OHLC probe failed; acquiring the full tape instead",
                                  {{"ticker", text},
                                   {"start", at(window.acquisition_start)},
                                   {"end", at(window.end)},
                                   {"error", e.what()}});
      }
    }
  }

  // From the most specific case to the most general. A closing auction has neither ranges nor
  // paper evidence, so in a tape bundle it ends as a continuous tape, and so does an opening
  // window whose interest is not purely for the open.
  if (intraday) {
    request.evidence = E::IntradayBars;
  } else if (overnight) {
    request.evidence = E::OvernightOpenPrice;
  } else if (window.is_auction_window && checked([&] { return handler.paper_interest_is_open_auction_only(ticker); })) {
    request.evidence = E::OpeningAuctionPrint;
  } else if (!ranges.empty()) {
    request.evidence = E::PaperBookRangeExcluded;
  } else if (evidence) {
    request.evidence = E::PaperBookSettled;
  } else {
    request.evidence = E::ContinuousTape;
  }

  // The window says that it is an auction but not which one; a working opening-auction order on
  // the ticker decides for the opening, otherwise it is the closing. The daily price must be
  // looked up after that choice.
  if (window.is_auction_window) {
    request.auction = checked([&] { return handler.has_working_paper_open_auction_order(ticker); })
                          ? ReplayAuctionBoundary::Opening
                          : ReplayAuctionBoundary::Closing;
    request.auction_eod_price = replay_auction_eod_price(bundle, ticker, *request.auction, window.start, window.end);
  }
  request.overnight_open_price = overnight;
  // The moves come last because the ids, ranges and evidence are all read by the decisions above.
  request.interest_ids = std::move(interest_ids);
  request.excluded_ranges = std::move(ranges);
  request.paper_evidence = std::move(evidence);
  request.ticker = ticker;
  request.start = window.start;
  request.acquisition_start = window.acquisition_start;
  request.end = window.end;
  request.use_rth = bundle.manifest.rth_only;
  co_return request;
}

}  // namespace replay_interest_detail

namespace ri = replay_interest_detail;

// Decides which orders hold a lease. An unknown status counts as active, so an order keeps its
// lease until it is known to be finished.
bool replay_order_is_active(zir::BrokerOrderStatus status) noexcept {
  switch (status) {
    case zir::BrokerOrderStatus::Unknown:
    case zir::BrokerOrderStatus::PendingSubmit:
    case zir::BrokerOrderStatus::Submitted:
    case zir::BrokerOrderStatus::PartiallyFilled: return true;
    case zir::BrokerOrderStatus::Filled:
    case zir::BrokerOrderStatus::Cancelled:
    case zir::BrokerOrderStatus::Inactive:
    case zir::BrokerOrderStatus::Rejected: return false;
  }
  return false;
}

// Text for the progress report. Only a resolver failure carries a detail, which is added in quoted
// form; the other kinds are plain names.
std::string degraded_reason_text(const zir::ExecutionLeaseDegradedReason& reason) {
  switch (reason.kind) {
    case zir::ExecutionDegradedKind::Capacity: return "Capacity";
    case zir::ExecutionDegradedKind::CoverageGap: return "CoverageGap";
    case zir::ExecutionDegradedKind::ProviderUnavailable: return "ProviderUnavailable";
    case zir::ExecutionDegradedKind::ReplayResolverFailed:
      return "ReplayResolverFailed(" + zir::quoted_literal(reason.detail) + ")";
  }
  return "Capacity";
}

// Takes a window from the bundle if it has a fitting one, and otherwise obtains, checks and seals
// it. The caller's bundle is assigned after sealing has succeeded, so an error at any earlier step
// leaves it as it was.
boost::asio::awaitable<zir::ReplayExecutionWindow> resolve_and_seal_replay_window(
    zir::ReplaySealedBundle& bundle, const ReplayExecutionResolution& resolution,
    ReplayExecutionWindowRequest request) {
  const std::string ticker = request.ticker.to_string();
  // A hit returns without a new revision, so repeating the same request neither calls the provider
  // nor changes the bundle.
  if (auto reused = cached_replay_window(bundle, request.ticker, request.start, request.end, request.evidence,
                                         request.interest_ids)) {
    kReplaySupervisorLog.info("replay reused sealed historical Time & Sales signal window",
                              {{"ticker", ticker},
                               {"start", ri::at(request.start)},
                               {"end", ri::at(request.end)},
                               {"trade_count", reused->trades.size()}});
    co_return std::move(*reused);
  }
  // The acquisition may start later than the logical window but must leave a non-empty interval. A
  // window from 16:00 to 09:31 the next day can be acquired from 09:30; starting at 09:31 would be
  // refused.
  if (!(request.start <= request.acquisition_start && request.acquisition_start < request.end)) {
    throw AppError("invalid replay acquisition interval for " + ticker + ": logical [" + ri::at(request.start) + ", " +
                   ri::at(request.end) + "), provider [" + ri::at(request.acquisition_start) + ", " + ri::at(request.end) + ")");
  }
  zir::ReplayExecutionWindow window = co_await ri::obtain_window(bundle, resolution, request);
  if (!ri::covers_request(window, request)) {
    throw AppError("historical replay execution resolver returned incomplete coverage for " + ticker + " [" +
                   ri::at(request.start) + ", " + ri::at(request.end) + ")");
  }
  // The draft receives a copy of the window, since the original is still logged and returned
  // below.
  zir::ReplayBundleDraft draft = bundle.child_draft_with_execution_windows(ri::utc_now(), {window});
  zir::ReplaySealedBundle sealed;
  // With an executor the sealing runs as an awaited task; without one it runs here and holds up
  // the calling thread until it is done.
  if (resolution.blocking != nullptr) {
    sealed = co_await run_replay_seal_task(*resolution.blocking, resolution.store_root, std::move(draft),
                                           bundle.manifest);
  } else {
    sealed = seal_replay_revision(resolution.store_root, std::move(draft), bundle.manifest);
  }
  kReplaySupervisorLog.info("replay sealed historical execution signal window",
                            {{"ticker", ticker},
                             {"start", ri::at(window.start_time)},
                             {"end", ri::at(window.end_time)},
                             {"trade_count", window.trades.size()},
                             {"bar_count", window.bars.size()},
                             {"coverage", zir::replay_coverage_kind_name(window.coverage)},
                             {"revision", sealed.manifest.revision_hash}});
  // Comes after the log entry, which still reads the new revision's hash from the sealed bundle.
  // From here on, an index obtained for the former revision no longer describes the bundle.
  bundle = std::move(sealed);
  co_return window;
}

// Brings leases and paper book into line at time t, in the three steps marked below. A ticker
// whose data cannot be resolved has its orders rejected and the loop goes on, while a failure of
// the manager or handler ends the whole call. The result holds the windows of the tickers that
// became ready, including reused ones.
boost::asio::awaitable<std::vector<zir::ReplayExecutionWindow>> sync_replay_execution_interest(
    std::string_view run_id, zir::ReplaySealedBundle& bundle, const ReplayExecutionResolution& resolution,
    zir::ExecutionMarketDataManager& manager, zir::LiveExecutionHandler& handler, ReplayInterestState& state,
    const ReplaySessionSchedules& schedules, zir::UtcDateTime t) {
  ReplayLeaseOwners& owners = state.owners;
  const std::string provider(execution_provider_name(bundle.manifest.provider));

  // 1. Interest that is gone.
  const quenlor::CowList<zir::BrokerOrder> orders = ri::checked([&] { return handler.paper_orders(); });
  // Ids of the orders that still work, taken from one snapshot that both of the first two steps
  // use.
  std::set<std::string> active;
  for (const zir::BrokerOrder& order : orders) {
    if (replay_order_is_active(order.status)) active.insert(order.order_id);
  }
  for (auto it = owners.begin(); it != owners.end();) {
    if (active.contains(it->first)) {
      ++it;
      continue;
    }
    // Copied before the erase, because the release needs key and owner after the map entry is
    // gone. The erase supplies the next iterator.
    const ReplayLeaseOwner gone = it->second;
    it = owners.erase(it);
    ri::checked([&] { return manager.release(gone.key, gone.owner, t); });
  }
  // Time moves after the releases, so the manager no longer counts finished orders as owners when
  // it reaches t.
  ri::checked([&] { return manager.advance_time(t); });

  // 2. Every active order under a lease.
  ri::PendingByTicker pending;
  for (const zir::BrokerOrder& order : orders) {
    if (!active.contains(order.order_id)) continue;
    // Past the replay horizon no further data is sought. A lease the order already holds is left
    // as it is.
    if (order.ticker &&
        replay_execution_horizon_reached(state.index_for(bundle), *order.ticker, t, schedules)) {
      continue;
    }
    const std::string fingerprint = replay_order_fingerprint(order);
    // An unchanged order keeps its lease. If the coverage includes t there is nothing to do; if it
    // has run out, the order joins the pending list under the same key and owner, without a second
    // acquire.
    if (const auto held = owners.find(order.order_id);
        held != owners.end() && held->second.fingerprint == fingerprint) {
      const zir::ExecutionLease* lease = manager.lease(held->second.key);
      if (lease != nullptr && lease->coverage.covers(t)) continue;
      if (order.ticker) pending.add(*order.ticker, {order.order_id, held->second.key, held->second.owner});
      continue;
    }
    // The order was altered, for instance its limit moved from 10 to 11, which changes the
    // fingerprint. The old lease goes first, since the new one is acquired under the same order id
    // and data obtained for the old terms may not fit.
    if (const auto held = owners.find(order.order_id); held != owners.end()) {
      const ReplayLeaseOwner changed = held->second;
      owners.erase(held);
      ri::checked([&] { return manager.release(changed.key, changed.owner, t); });
    }
    if (!order.ticker) continue;
    const zir::Ticker& ticker = *order.ticker;
    zir::ExecutionMarketDataKey key{provider, ticker};
    // The run id is part of the owner, and that is how the progress functions recognise the leases
    // of their run.
    zir::ExecutionLeaseOwnerId owner{std::string(run_id), 0, order.order_id};
    const std::optional<ReplayInterestWindow> window =
        replay_execution_interest_window(state.index_for(bundle), ticker, t, handler, schedules);
    zir::ExecutionLeaseRequest lease_request;
    lease_request.key = key;
    lease_request.owner = owner;
    lease_request.backend = zir::ExecutionLeaseBackend::Replay;
    lease_request.priority = zir::ExecutionLeasePriority{1};
    // An auction order must see data from the start of its window, so activation goes there and
    // includes that instant. Any other order, and one without a window, starts at t and is not
    // matched against earlier prints.
    if (window && window->is_auction_window) {
      lease_request.activation = zir::ExecutionActivationCursor::inclusive_market_time(window->start);
    } else {
      lease_request.activation.market_time = t;
    }
    ri::checked([&] { return manager.acquire(lease_request); });
    // Another order may already have brought coverage for this ticker, and then the new one can go
    // on without a request. Auction orders are excluded and go through resolution, because they
    // need evidence from their own window.
    if ((!window || !window->is_auction_window) && ri::owner_ready(manager, key, owner)) {
      kReplaySupervisorLog.info("replay reused active sealed Time & Sales coverage for new paper interest",
                                {{"ticker", ticker.to_string()}, {"order_id", order.order_id}, {"activation", ri::at(t)}});
      ri::checked([&] {
        handler.mark_paper_execution_data_ready(ticker, t);
        return 0;
      });
    } else {
      pending.add(ticker, {order.order_id, key, owner});
    }
    // Key and owner are moved here after their last use; the pending entry above took copies. The
    // fingerprint is stored so the next call can tell whether the order has changed.
    owners.insert_or_assign(order.order_id, ReplayLeaseOwner{std::move(key), std::move(owner), fingerprint});
  }

  // 3. The pending interest of each ticker, one after the other.
  std::vector<zir::ReplayExecutionWindow> out;
  for (const zir::Ticker& ticker : pending.order) {
    // Every entry of a ticker has a key made of provider and ticker, so the first one serves for
    // the whole group.
    const std::vector<ri::Pending>& entries = pending.entries.at(ticker);
    const zir::ExecutionMarketDataKey key = entries.front().key;
    std::vector<std::string> ids;
    for (const ri::Pending& entry : entries) ids.push_back(entry.order_id);
    // Records the failure with the manager and then rejects the ticker's orders at the handler,
    // both with the same text, so the progress report and the orders give the same reason.
    const auto reject = [&](const std::string& text) {
      ri::checked([&] { return manager.set_replay_resolver_state(key, zir::ReplayResolverState::Failed, text); });
      ri::checked([&] {
        handler.reject_paper_execution_data_unavailable(ticker, t, text);
        return 0;
      });
    };
    // Worked out again, not carried over from step 2, because sealing for a previous ticker may
    // have replaced the bundle and with it the index.
    const std::optional<ReplayInterestWindow> window =
        replay_execution_interest_window(state.index_for(bundle), ticker, t, handler, schedules);
    if (!window) {
      reject("replay has no immediate next strategy bar for " + ticker.to_string() + " after " + ri::at(t));
      continue;
    }
    // Set before the first wait, so a progress reading taken while the provider is working can
    // tell that this ticker is being resolved.
    ri::checked([&] { return manager.set_replay_resolver_state(key, zir::ReplayResolverState::Resolving, std::nullopt); });
    ReplayExecutionWindowRequest request =
        co_await ri::build_request(state.index_for(bundle), resolution, handler, ticker, ids, *window, t);
    // Ranges and kind of evidence are saved now because the request is moved into the resolver
    // below, and both are needed once the window is there.
    const std::vector<std::pair<double, double>> ranges = request.excluded_ranges;
    const bool range_excluded = request.evidence == zir::ReplayWindowEvidence::PaperBookRangeExcluded;
    std::optional<zir::ReplayExecutionWindow> resolved;
    std::string failure;
    try {
      resolved = co_await resolve_and_seal_replay_window(bundle, resolution, std::move(request));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!resolved) {
      reject(failure);
      continue;
    }
    // The covered end is taken from the window itself and serves as both the end of the interval
    // and the time passed with it. The interval must be ingested before the resolver is set to
    // ready.
    const zir::UtcDateTime end = replay_window_coverage_end(*resolved);
    ri::checked([&] { return manager.ingest_historical(key, zir::UtcInterval{resolved->start_time, end}, end); });
    ri::checked([&] { return manager.set_replay_resolver_state(key, zir::ReplayResolverState::Ready, std::nullopt); });
    // Coverage on the lease is not enough; each waiting order must have become ready itself. If
    // one has not, the ticker's orders are rejected and the window is left out of the result,
    // though it stays sealed in the bundle.
    const bool all_ready = std::all_of(entries.begin(), entries.end(),
                                       [&](const ri::Pending& entry) { return ri::owner_ready(manager, key, entry.owner); });
    if (!all_ready) {
      ri::checked([&] {
        handler.reject_paper_execution_data_unavailable(ticker, t, "historical replay execution data is unavailable");
        return 0;
      });
      continue;
    }
    // There are no trades to deliver in this case, so the book is advanced over the proven ranges.
    // Announcing ready data instead would lose the proof that these prices could not fill an
    // order.
    if (range_excluded) {
      if (ranges.empty()) throw AppError("resolved paper-book range exclusion lost its price ranges");
      ri::checked([&] {
        handler.advance_paper_execution_without_trade_tape_over(ticker, ids, t, ranges);
        return 0;
      });
    } else {
      ri::checked([&] {
        handler.mark_paper_execution_data_ready(ticker, t);
        return 0;
      });
    }
    out.push_back(std::move(*resolved));
  }
  co_return out;
}

// Sums up the leases that have at least one owner from the run; a lease shared by three of its
// orders counts once. The worst state wins, so one ready and one acquiring lease give "acquiring",
// and no lease at all gives "idle".
ReplayExecutionProgress replay_execution_progress(const zir::ExecutionMarketDataManager& manager,
                                                  std::string_view run_id) {
  ReplayExecutionProgress progress;
  bool degraded = false;
  bool acquiring = false;
  bool ready = false;
  for (const auto& [key, lease] : manager.leases()) {
    const bool of_run = std::any_of(lease.owners.begin(), lease.owners.end(),
                                    [&](const auto& entry) { return entry.first.primary == run_id; });
    if (!of_run) continue;
    ++progress.active_lease_count;
    switch (lease.state) {
      case zir::ExecutionLeaseState::Degraded: degraded = true; break;
      case zir::ExecutionLeaseState::Awaiting:
      case zir::ExecutionLeaseState::Acquiring: acquiring = true; break;
      case zir::ExecutionLeaseState::Ready: ready = true; break;
    }
    // Keeps the latest watermark among the leases: 10:05 and 10:07 give 10:07. It therefore shows
    // how far the furthest ticker has come, not a time that all of them have reached.
    if (lease.coverage.watermark &&
        (!progress.coverage_watermark || *progress.coverage_watermark < *lease.coverage.watermark)) {
      progress.coverage_watermark = lease.coverage.watermark;
    }
    // The first reason in the manager's order is kept; later ones do not replace it.
    if (!progress.degraded_reason && lease.degraded_reason) {
      progress.degraded_reason = degraded_reason_text(*lease.degraded_reason);
    }
  }
  progress.state = degraded ? "degraded" : acquiring ? "acquiring" : ready ? "ready" : "idle";
  return progress;
}

// Releases all leases of the run and reports how it ended. The progress is read before the release
// because watermark and reason are taken from leases that may then be gone.
ReplayExecutionProgress finish_replay_execution_interest(zir::ExecutionMarketDataManager& manager,
                                                         ReplayLeaseOwners& owners, std::string_view run_id,
                                                         zir::UtcDateTime t) {
  const ReplayExecutionProgress before = replay_execution_progress(manager, run_id);
  // Emptied before the releases, so the caller's map holds no stale owners even if a release
  // throws. The explicit clear is needed because a moved-from map is not guaranteed to be empty.
  ReplayLeaseOwners draining = std::move(owners);
  owners.clear();
  for (const auto& [order_id, entry] : draining) {
    ri::checked([&] { return manager.release(entry.key, entry.owner, t); });
  }
  // Moves the manager five seconds past t, from 16:00:00 to 16:00:05 for example, before the
  // leases are counted again.
  ri::checked([&] { return manager.advance_time(t + std::chrono::seconds(5)); });
  const ReplayExecutionProgress after = replay_execution_progress(manager, run_id);
  ReplayExecutionProgress out;
  // A degraded run stays degraded in the final report, even if just a reason was recorded. Every
  // other state, an unfinished acquisition included, ends as idle.
  out.state = before.state == "degraded" || before.degraded_reason ? "degraded" : "idle";
  out.active_lease_count = after.active_lease_count;
  out.coverage_watermark = before.coverage_watermark;
  out.degraded_reason = before.degraded_reason;
  return out;
}

}  // namespace quenlor::app
