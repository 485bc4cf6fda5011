#pragma once
// What the paper book of a replay child needs of replay evidence: a trade
// with the auction windows of its session marked, whether a trade may be
// delivered at all, synthetic trades standing for an auction without a
// print, the next session's open for overnight stops, a fingerprint of a
// broker order, a key matching tickers across spellings ("HK.00700",
// "700.HK" and "0700.HK" are one), and the due time of an opening-auction
// order.
//
// A price counts only when finite and above zero. Synthetic trades carry
// size 9223372036854775807 (never limiting a fill), source ordinal 0, no
// sequence or exchange, and the flags and labels:
//   quote, both sides   "opening_auction"|"closing_auction", "auction_bid_ask_opening"|
//                       "auction_bid_ask_closing", "auction_quote_bid" / "auction_quote_ask";
//                       "Historical Auction Bid" / "Historical Auction Ask"
//   quote, one side     phase, quote label; "Historical Auction Quote"
//   end-of-day price    phase, "auction_eod_open"|"auction_eod_close";
//                       "Replay EOD Open Fallback" / "Replay EOD Close Fallback"
// timed at the acquisition start (opening) or one nanosecond before the
// window end (closing).
//
// Errors: AppError: "invalid replay bundle timezone {zone}", the market-data
// manager's text, "failed to fingerprint replay order {id}: {error}".

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/live/supervisor/replay_support.h"
#include "app/live/supervisor/swing_edges.h"  // due_opening_auction_submit
#include "zir/broker/broker_records.h"
#include "zir/instruments/auction_schedule.h"
#include "zir/live/execution_market_data.h"
#include "zir/live/session_edge_clock.h"
#include "zir/paper/paper_events.h"
#include "zir/replay/bundle_store.h"

namespace quenlor::app {

inline constexpr std::int64_t kSyntheticTradeSize = 9223372036854775807;

std::string replay_auction_ticker_key(const zir::Ticker& ticker);
bool replay_auction_tickers_match(const zir::Ticker& a, const zir::Ticker& b);

// The auction's price from the bundle's canonical daily bars of the
// anchor's trading date (the window start, or the end minus 1 ns).
std::optional<double> replay_auction_eod_price(const zir::ReplaySealedBundle& bundle, const zir::Ticker& ticker,
                                               ReplayAuctionBoundary boundary, zir::UtcDateTime window_start,
                                               zir::UtcDateTime window_end);

std::vector<zir::TradeEvent> replay_auction_fallback_trades(const ReplayExecutionWindowRequest& request,
                                                            zir::ReplayProvider provider,
                                                            std::optional<zir::VenueKey> venue,
                                                            const std::optional<ReplayAuctionQuote>& quote);

// The open of the forming observation bar that starts at the next session
// open, when that open falls on a later trading date than `now`.
std::optional<double> replay_overnight_open_price(std::span<const zir::SourceBarEvent> source_bars,
                                                  const zir::Ticker& ticker, zir::UtcDateTime now,
                                                  zir::UtcDateTime next_session_open, std::string_view time_zone);

using ReplaySessionSchedules = std::map<zir::SessionKey, zir::AuctionSchedule>;

zir::NormalizedTradeEvent replay_normalized_trade(std::uint64_t ordinal, const zir::TradeEvent& trade,
                                                  const ReplaySessionSchedules& schedules);

// "tws", "futu", "capture", "synthetic".
std::string_view execution_provider_name(zir::ReplayProvider provider) noexcept;

// No lease for the trade's key: false, and nothing is ingested. Otherwise
// the trade is ingested as live data and counts when the update delivers it.
bool replay_trade_is_deliverable(zir::ExecutionMarketDataManager& manager, const zir::TradeEvent& trade);

// {"ticker","side","qty","limitPrice","orderRef"} as compact JSON text.
std::string replay_order_fingerprint(const zir::BrokerOrder& order);

}  // namespace quenlor::app
