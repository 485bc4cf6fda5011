/*
 * Builds the inputs of the replay tests as plain values, the larger helpers on top of the smaller:
 * a plain bar becomes a forming observation, a buy entry becomes a protective stop, and a day
 * becomes a session key and then a schedule. Defaults agree with one another (SYM, run id r1,
 * paper-live mode), so a test states just what it varies. The resolver passes each request to a
 * callback the test has set, and those callbacks can build their answers with the window and print
 * helpers at the end. It records a call before answering it, so a request that fails is counted
 * too.
 */
#pragma once
// Shared pieces of the execution-interest tests: source bars and bundles
// written in a line, the schedules of one NYSE or HKEX session, a paper
// handler with orders of each kind, and a resolver whose answers a test
// scripts.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/live/supervisor/replay_interest.h"
#include "app/shell/app_error.h"
#include "replay_fixtures.h"
#include "support/paper_symbol_index.h"
#include "zir/instruments/auction_schedule.h"
#include "zir/live_execution/live_execution_handler.h"

namespace interest_testing {

using namespace std::chrono_literals;
using namespace quenlor::app;
using replay_testing::date;
using replay_testing::instant;
using zir::UtcDateTime;

inline const zir::Ticker kSym = zir::Ticker::symbol("SYM");
// Not in the symbols that bundle_of puts in its manifest; a test that needs both tickers there has
// to list them itself.
inline const zir::Ticker kOther = zir::Ticker::symbol("NICK");

// A bar of [start, start + length] with the given low and high.
inline zir::SourceBarEvent source_bar(const zir::Ticker& ticker, UtcDateTime start, std::chrono::seconds length,
                                      bool complete = true,
                                      zir::SourceBarKind kind = zir::SourceBarKind::Standard, double low = 99,
                                      double high = 101) {
  zir::SourceBarEvent bar;
  bar.ticker = ticker;
  bar.start_time = start;
  bar.duration_secs = length.count();
  // Stamped with its end: a 300 s bar from 14:30 has time 14:35. Open and close stay 100 and 100.5
  // whatever range is passed, so keep low at or below 100 and high at or above 100.5.
  bar.bar = zir::Bar{100, high, low, 100.5, 1000, start + length};
  bar.is_complete = complete;
  bar.source_bar_kind = kind;
  return bar;
}

// A forming intraday observation of [start, bar time].
inline zir::SourceBarEvent observation(const zir::Ticker& ticker, UtcDateTime start, UtcDateTime bar_time,
                                       double low = 99, double high = 101) {
  zir::SourceBarEvent bar = source_bar(ticker, start, std::chrono::duration_cast<std::chrono::seconds>(bar_time - start),
                                       false, zir::SourceBarKind::IntradayObservation, low, high);
  // The cast above drops any part of a second, so source_bar stamps start plus whole seconds. This
  // puts the exact time back: for a span of 90.5 s the duration says 90 while the bar time keeps
  // the half second.
  bar.bar.t = bar_time;
  return bar;
}

// An unsealed bundle of SYM on the NYSE, 2024-03-04 to 2024-03-05.
inline zir::ReplaySealedBundle bundle_of(std::vector<zir::SourceBarEvent> bars,
                                         zir::ReplayFidelity fidelity = zir::ReplayFidelity::TradeTicks,
                                         bool rth_only = true) {
  zir::ReplaySealedBundle bundle;
  // Fills the descriptive fields alone. The revision number and hash keep their defaults, as no
  // store has sealed this bundle.
  bundle.manifest.dataset_id = "interest-ds";
  bundle.manifest.dataset_hash = "00aa";
  bundle.manifest.symbols = {kSym};
  bundle.manifest.venue = zir::VenueKey::Nyse;
  bundle.manifest.timezone = "America/New_York";
  bundle.manifest.start_session = date("2024-03-04");
  bundle.manifest.end_session = date("2024-03-05");
  bundle.manifest.fidelity = fidelity;
  bundle.manifest.rth_only = rth_only;
  bundle.manifest.adjustment_mode = "split";
  bundle.source_bars = std::move(bars);
  return bundle;
}

inline zir::SessionKey nyse(const std::string& day) { return zir::SessionKey{zir::VenueKey::Nyse, date(day)}; }

// The schedule of a session [open, close] with the canonical bar at its date.
inline zir::AuctionSchedule schedule_of(zir::SessionKey key, UtcDateTime open, UtcDateTime close) {
  zir::ResolvedExchangeSession spec;
  // One segment spans the whole session, so a midday break is not modelled, not even for HKEX.
  spec.segments = {zir::TradingSegment{open, close}};
  spec.session = key;
  spec.session_open = open;
  spec.session_close = close;
  // An HKEX session completes ten minutes after its close, so 08:00 gives 08:10; for other venues
  // the close itself is the completion.
  spec.completed_at = key.venue == zir::VenueKey::Hkex ? close + 600s : close;
  // Midnight UTC of the trading date, whatever the venue's own time zone: 2024-03-04 gives
  // 2024-03-04T00:00:00Z.
  spec.canonical_daily_timestamp = zir::UtcDateTime(std::chrono::sys_days(key.trading_date));
  return zir::auction_schedule_for_session(spec, zir::AuctionRealization::NativeMoc, 0);
}

// 14:30 to 21:00 UTC on each day.
inline ReplaySessionSchedules nyse_sessions(std::initializer_list<const char*> days) {
  ReplaySessionSchedules out;
  for (const char* day : days) {
    const zir::SessionKey key = nyse(day);
    // These hours are 09:30 to 16:00 in New York under winter time. On a daylight-time day the
    // real session is an hour earlier in UTC, so pass winter dates.
    out.emplace(key, schedule_of(key, instant(std::string(day) + "T14:30:00Z"), instant(std::string(day) + "T21:00:00Z")));
  }
  return out;
}

inline zir::LiveExecutionHandler paper_handler(std::string run_id = "r1") {
  (void)test_support::use_paper_fixture_symbol_index();
  zir::LiveExecutionConfig config;
  // Orders from order_of carry run id r1 whatever is passed here, so a handler of another run
  // needs its orders changed to match.
  config.run_id = std::move(run_id);
  config.execution_mode = zir::ExecutionMode::PaperLive;
  zir::LiveExecutionHandler handler = zir::LiveExecutionHandler::create(std::move(config), zir::RiskLimits{});
  handler.timings = zir::kNoPauses;
  return handler;
}

// Sets no price. A caller that asks for a Limit or Stop order must add limit_price or stop_price
// afterwards, as stop_of does.
inline zir::OrderRequest order_of(zir::BrokerOrderType type, const zir::Ticker& ticker = kSym, double qty = 10) {
  zir::OrderRequest r;
  r.ticker = ticker;
  r.side = zir::BrokerSide::Buy;
  r.qty = qty;
  r.order_type = type;
  r.run_id = "r1";
  r.execution_mode = zir::ExecutionMode::PaperLive;
  r.role = zir::OrderRole::Entry;
  return r;
}

// A protective sell stop at `stop`.
inline zir::OrderRequest stop_of(double stop, const zir::Ticker& ticker = kSym) {
  zir::OrderRequest r = order_of(zir::BrokerOrderType::Stop, ticker);
  // A sell stop is reached when the price falls to it: with the default bar low of 99, a stop at
  // 100 is within reach and one at 90 is not.
  r.side = zir::BrokerSide::Sell;
  r.role = zir::OrderRole::StopLoss;
  r.stop_price = stop;
  return r;
}

// A resolver whose answers the test gives, counting what it was asked.
class ScriptedResolver final : public ReplayExecutionWindowResolver {
 public:
  std::function<zir::ReplayExecutionWindow(const ReplayExecutionWindowRequest&)> window;
  std::function<std::vector<zir::ReplayProbeBar>(UtcDateTime, UtcDateTime)> probe;
  std::function<std::optional<ReplayAuctionQuote>(const ReplayExecutionWindowRequest&)> quote;
  // Mutable because the interface's methods are const. No lock guards these two lists, so read
  // them after the sync or resolve call has returned.
  mutable std::vector<std::string> calls;
  mutable std::vector<ReplayExecutionWindowRequest> requests;

  boost::asio::awaitable<zir::ReplayExecutionWindow> resolve_window(ReplayExecutionWindowRequest request) const override {
    calls.push_back("window");
    requests.push_back(request);
    // The call is already recorded here. As this is a coroutine, the error reaches whoever awaits
    // the result.
    if (!window) throw AppError("no tape scripted");
    co_return window(request);
  }
  boost::asio::awaitable<std::vector<zir::ReplayProbeBar>> probe_execution_ranges(zir::Ticker, UtcDateTime start,
                                                                                 UtcDateTime end,
                                                                                 bool) const override {
    // Probes and quotes leave their name in calls but add nothing to requests, so requests.at(0)
    // is the first window request even when a probe came before it.
    calls.push_back("probe");
    if (!probe) throw AppError("no probe scripted");
    co_return probe(start, end);
  }
  boost::asio::awaitable<std::optional<ReplayAuctionQuote>> resolve_auction_quote(
      ReplayExecutionWindowRequest request) const override {
    calls.push_back("quote");
    if (!quote) throw AppError("no quote scripted");
    co_return quote(request);
  }
};

// A window answering the request with the given prints.
inline zir::ReplayExecutionWindow tape_for(const ReplayExecutionWindowRequest& request,
                                           std::vector<zir::TradeEvent> trades = {},
                                           std::optional<zir::ReplayWindowEvidence> evidence = std::nullopt) {
  zir::ReplayExecutionWindow w;
  w.ticker = request.ticker;
  w.start_time = request.start;
  w.end_time = request.end;
  w.interest_ids = request.interest_ids;
  // Read trades before it is moved from below; afterwards it may be empty, and a window with
  // prints would claim NoTrade.
  w.coverage = trades.empty() ? zir::ReplayCoverageKind::NoTrade : zir::ReplayCoverageKind::Covered;
  // The kind of evidence the request asked for is not copied: a PaperBookSettled request is
  // answered as ContinuousTape unless the test passes a kind.
  w.evidence = evidence.value_or(zir::ReplayWindowEvidence::ContinuousTape);
  w.trades = std::move(trades);
  return w;
}

inline zir::TradeEvent print_at(const zir::Ticker& ticker, UtcDateTime at, double price,
                                std::vector<std::string> flags = {}) {
  zir::TradeEvent trade;
  trade.ticker = ticker;
  trade.event_time = at;
  trade.price = price;
  trade.size = 100;
  trade.flags = std::move(flags);
  // The auction tests tell tape prints from fallback prices by this label.
  trade.source.label = "IB Historical Trades";
  return trade;
}

}  // namespace interest_testing
