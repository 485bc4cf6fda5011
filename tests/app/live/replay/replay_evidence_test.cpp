// Auction and trade evidence of a replay: ticker keys, end-of-day auction
// prices, synthetic auction trades, overnight opens, the session windows
// of a normalized trade, delivery through the lease manager, order
// fingerprints and the opening-auction submit.
#include <gtest/gtest.h>

#include <limits>

#include "app/live/supervisor/replay_evidence.h"
#include "replay_fixtures.h"

namespace {

using namespace replay_testing;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Each spelling passes through Ticker::symbol first, so the table pins the result of both steps. A
// Hong Kong code is reduced to its number and padded to four digits, with the market moved behind
// it: hk.5 gives 0005.HK, HK.00700 drops a zero to 0700.HK, and HK.12345 keeps all five digits. A
// missing code counts as zero, while a bare HK has no dot and stays an ordinary symbol.
TEST(ReplayAuctionTickerKey, Spellings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hk.5", "0005.HK"},      {"HK.000", "0000.HK"},   {"AAPL ", "AAPL"},       {"HK", "HK"},
      {"HK.00700", "0700.HK"},  {"700.HK", "0700.HK"},   {"0700.hk", "0700.HK"},  {"HK.12345", "12345.HK"},
      {".HK", "0000.HK"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(replay_auction_ticker_key(zir::Ticker::symbol(text)), key) << text;
  EXPECT_TRUE(replay_auction_tickers_match(zir::Ticker::symbol("HK.00700"), zir::Ticker::symbol("700.HK")));
  // The number has to match as a whole: 0700.HK and 7000.HK share their digits but not their
  // value.
  EXPECT_FALSE(replay_auction_tickers_match(zir::Ticker::symbol("700.HK"), zir::Ticker::symbol("7000.HK")));
}

// Describes one session twice with different prices, so a result tells which record was consulted:
// the canonical bar opens at 300 and the source bar at 301. The two tickers are also spelled
// differently, and the tests ask with a third spelling, so a lookup that compared raw text would
// find nothing.
zir::ReplaySealedBundle hk_bundle() {
  zir::ReplaySealedBundle bundle;
  bundle.manifest.timezone = "Asia/Hong_Kong";
  zir::ReplayCanonicalSessionBar canonical;
  canonical.ticker = zir::Ticker::symbol("HK.00700");
  canonical.session = {zir::VenueKey::Hkex, date("2024-03-11")};
  // The values run open, high, low, close, volume and time. The close is zero on purpose, which
  // makes this bar usable for the opening price and useless for the closing one.
  canonical.bar = {300, 310, 295, 0, 1000, instant("2024-03-11T00:00:00Z")};
  canonical.source_bar_kind = zir::SourceBarKind::CanonicalSessionBar;
  bundle.canonical_session_bars.push_back(canonical);
  zir::SourceBarEvent source;
  source.ticker = zir::Ticker::symbol("0700.HK");
  // 01:30 UTC is 09:30 in Hong Kong, so the bar falls on trading date 2024-03-11 in the manifest's
  // zone.
  source.start_time = instant("2024-03-11T01:30:00Z");
  source.is_complete = true;
  source.source_bar_kind = zir::SourceBarKind::CanonicalSessionBar;
  source.bar = {301, 311, 296, 305, 1000, source.start_time};
  bundle.source_bars.push_back(source);
  return bundle;
}

// The canonical bar has priority over source bars and is final once it matches. The closing lookup
// therefore yields nothing, although the source bar holds a close of 305.
TEST(ReplayAuctionEodPrice, CanonicalBarDecidesEvenWithoutAValidPrice) {
  const auto bundle = hk_bundle();
  const auto ticker = zir::Ticker::symbol("700.HK");
  const auto start = instant("2024-03-11T01:30:00Z");
  const auto end = instant("2024-03-11T08:00:00Z");
  EXPECT_EQ(replay_auction_eod_price(bundle, ticker, ReplayAuctionBoundary::Opening, start, end), 300.0);
  EXPECT_EQ(replay_auction_eod_price(bundle, ticker, ReplayAuctionBoundary::Closing, start, end), std::nullopt)
      << "a zero close is no price, and the canonical bar ends the search";

  // With the canonical list emptied, the search goes on to the source bars and finds the close of
  // 305.
  auto sources_only = bundle;
  sources_only.canonical_session_bars.clear();
  EXPECT_EQ(replay_auction_eod_price(sources_only, ticker, ReplayAuctionBoundary::Closing, start, end), 305.0);
  // The window now lies on 12 March in Hong Kong and the only bar on 11 March, so the price of a
  // neighbouring day is not borrowed.
  EXPECT_EQ(replay_auction_eod_price(sources_only, ticker, ReplayAuctionBoundary::Closing,
                                     instant("2024-03-12T01:30:00Z"), instant("2024-03-12T08:00:00Z")),
            std::nullopt)
      << "another trading date";
  // An unknown zone throws with its name in the message instead of passing for a missing price.
  sources_only.manifest.timezone = "Bad/Zone";
  EXPECT_EQ(failure([&] {
              (void)replay_auction_eod_price(sources_only, ticker, ReplayAuctionBoundary::Closing, start, end);
            }),
            "invalid replay bundle timezone Bad/Zone");
}

// The start, the acquisition start and the end are three different instants, so the time stamped
// on a synthetic trade shows which of them it was taken from.
ReplayExecutionWindowRequest auction_request(ReplayAuctionBoundary boundary) {
  ReplayExecutionWindowRequest request;
  request.ticker = zir::Ticker::symbol("SPY");
  request.start = instant("2024-03-11T13:20:00Z");
  request.acquisition_start = instant("2024-03-11T13:25:00Z");
  request.end = instant("2024-03-11T13:35:00Z");
  request.auction = boundary;
  return request;
}

// The fallbacks are tried in order: a quote with two usable sides gives two trades, a quote with
// one gives one, and only a quote with none lets the end-of-day price in.
TEST(ReplayAuctionFallbackTrades, QuoteSidesThenEndOfDayPrice) {
  const auto opening = auction_request(ReplayAuctionBoundary::Opening);
  const auto venue = std::optional(zir::VenueKey::Nyse);

  auto both = replay_auction_fallback_trades(opening, zir::ReplayProvider::Ib, venue, ReplayAuctionQuote{10.0, 10.5});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].price, 10.0);
  EXPECT_EQ(both[0].flags, (std::vector<std::string>{"opening_auction", "auction_bid_ask_opening", "auction_quote_bid"}));
  EXPECT_EQ(both[0].source.label, "Historical Auction Bid");
  EXPECT_EQ(both[1].source.label, "Historical Auction Ask");
  // An opening trade is stamped 13:25, the acquisition start, and not 13:20, where the request
  // itself begins.
  EXPECT_EQ(both[1].event_time, opening.acquisition_start);
  // The size is the largest value the type can hold, since a quote carries no traded volume to
  // copy.
  EXPECT_EQ(both[1].size, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(both[1].source.source_type, zir::ReplaySourceType::HistoricalTrades);
  EXPECT_EQ(both[1].source.venue, venue);
  EXPECT_EQ(both[1].provider_sequence, std::nullopt);

  // A zero bid is no price, so the ask stands alone. The trade then gets the neutral quote label
  // and loses the flag that names a side.
  auto one = replay_auction_fallback_trades(opening, zir::ReplayProvider::Ib, venue, ReplayAuctionQuote{0.0, 10.5});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].price, 10.5);
  EXPECT_EQ(one[0].source.label, "Historical Auction Quote");
  EXPECT_EQ(one[0].flags, (std::vector<std::string>{"opening_auction", "auction_bid_ask_opening"}));

  // Two unusable sides and no end-of-day price leave nothing to build a trade from.
  EXPECT_TRUE(replay_auction_fallback_trades(opening, zir::ReplayProvider::Ib, venue, ReplayAuctionQuote{0.0, 0.0})
                  .empty());
  // The boundary is required: without it, even a valid end-of-day price of 9.0 produces no trade.
  auto no_auction = opening;
  no_auction.auction.reset();
  no_auction.auction_eod_price = 9.0;
  EXPECT_TRUE(replay_auction_fallback_trades(no_auction, zir::ReplayProvider::Ib, venue, std::nullopt).empty());

  auto closing = auction_request(ReplayAuctionBoundary::Closing);
  closing.auction_eod_price = 9.75;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN and a negative number are both refused as quote prices, which is what brings the
  // end-of-day price of 9.75 into play. NaN needs its own case because every ordered comparison
  // with it is false.
  auto eod = replay_auction_fallback_trades(closing, zir::ReplayProvider::Futu, std::nullopt, ReplayAuctionQuote{nan, -1});
  ASSERT_EQ(eod.size(), 1u);
  // A closing trade sits one nanosecond before 13:35, so it is still inside a window whose end is
  // excluded.
  EXPECT_EQ(eod[0].event_time, closing.end - nanoseconds(1));
  EXPECT_EQ(eod[0].flags, (std::vector<std::string>{"closing_auction", "auction_eod_close"}));
  EXPECT_EQ(eod[0].source.label, "Replay EOD Close Fallback");
  // The source type follows the origin of the price: quote trades count as historical trades, an
  // end-of-day price as minute bars.
  EXPECT_EQ(eod[0].source.source_type, zir::ReplaySourceType::MinuteBars);
  EXPECT_EQ(eod[0].source.provider, zir::ReplayProvider::Futu);
}

// An overnight open exists only when the two instants fall on different trading dates in the given
// zone, and it comes from an intraday observation of the same ticker at the open.
TEST(ReplayOvernightOpenPrice, OnlyAcrossTradingDates) {
  zir::SourceBarEvent observation;
  observation.ticker = zir::Ticker::symbol("SPY");
  observation.start_time = instant("2024-03-12T13:30:00Z");
  observation.source_bar_kind = zir::SourceBarKind::IntradayObservation;
  observation.bar.o = 512.5;
  const std::vector<zir::SourceBarEvent> bars = {observation};
  const std::string ny = "America/New_York";
  const auto open = instant("2024-03-12T13:30:00Z");
  // 21:00 UTC is 17:00 in New York on 11 March and the open is 09:30 on 12 March, so a night lies
  // between them.
  EXPECT_EQ(replay_overnight_open_price(bars, observation.ticker, instant("2024-03-11T21:00:00Z"), open, ny), 512.5);
  // 12:00 UTC is 08:00 in New York, already the date of the open.
  EXPECT_EQ(replay_overnight_open_price(bars, observation.ticker, instant("2024-03-12T12:00:00Z"), open, ny),
            std::nullopt)
      << "same trading date";
  EXPECT_EQ(replay_overnight_open_price(bars, zir::Ticker::symbol("QQQ"), instant("2024-03-11T21:00:00Z"), open, ny),
            std::nullopt);
  // Marking the same bar complete is enough to disqualify it, even though its kind, ticker and
  // start still fit.
  auto complete = bars;
  complete[0].is_complete = true;
  EXPECT_EQ(replay_overnight_open_price(complete, observation.ticker, instant("2024-03-11T21:00:00Z"), open, ny),
            std::nullopt);
}

// A regular New York day, 09:30 to 16:00 local time, written in UTC. It has no opening auction;
// tests that need one add it to their own copy.
zir::AuctionSchedule us_schedule() {
  zir::AuctionSchedule s;
  s.session = {zir::VenueKey::Nyse, date("2024-03-11")};
  s.session_open = instant("2024-03-11T13:30:00Z");
  s.session_close = instant("2024-03-11T20:00:00Z");
  s.open_reconcile_at = s.session_open + seconds(60);
  s.pre_close_decision_at = s.session_close - seconds(600);
  // Two minutes past the close, 20:02 UTC. The closing window below runs up to and including this
  // instant.
  s.canonical_close_at = s.session_close + seconds(120);
  return s;
}

// The provider is left at its default, and the delivery test relies on that default belonging to
// the key "tws".
zir::TradeEvent trade_at(zir::UtcDateTime time) {
  zir::TradeEvent trade;
  trade.ticker = zir::Ticker::symbol("SPY");
  trade.event_time = time;
  trade.price = 100;
  trade.size = 10;
  return trade;
}

// The flags come from the schedule that contains the trade's time. A trade may lie within a
// schedule and carry neither flag, as the one half an hour before the open does.
TEST(ReplayNormalizedTrade, SessionWindowsMarkTheTrade) {
  const auto s = us_schedule();
  const ReplaySessionSchedules schedules = {{s.session, s}};
  struct Case {
    zir::UtcDateTime time;
    bool opening;
    bool closing;
  };
  // Both ends of the plain windows are included. For the opening, 13:30:00 and 13:31:00 count and
  // 13:31:01 does not; for the closing, 20:02:00 counts and one nanosecond more does not.
  const std::vector<Case> cases = {
      {s.session_open - seconds(1800), false, false},  // inside the window, before the open
      {s.session_open, true, false},
      {s.session_open + seconds(60), true, false},
      {s.session_open + seconds(61), false, false},
      {s.session_close - seconds(60), false, true},
      {s.canonical_close_at, false, true},
      {s.canonical_close_at + nanoseconds(1), false, false},  // outside every schedule
  };
  for (const auto& c : cases) {
    const auto normalized = replay_normalized_trade(42, trade_at(c.time), schedules);
    EXPECT_EQ(normalized.ordinal, 42u);
    EXPECT_EQ(normalized.in_opening_window, c.opening) << zir::format_rfc3339_utc(c.time);
    EXPECT_EQ(normalized.in_closing_window, c.closing) << zir::format_rfc3339_utc(c.time);
  }

  // Auction phases replace the plain windows; [start, end) each.
  auto hk = s;
  // Two separate phases, 13:00 to 13:15 and 13:20 to 13:22, with a gap between them.
  hk.opening_auction = zir::AuctionWindow{s.session_open - seconds(1800), s.session_open - seconds(900),
                                          s.session_open - seconds(600),  s.session_open - seconds(480),
                                          {}, {}, {}};
  const ReplaySessionSchedules hk_schedules = {{hk.session, hk}};
  EXPECT_TRUE(replay_normalized_trade(1, trade_at(hk.session_open - seconds(1800)), hk_schedules).in_opening_window);
  // 13:15 is the excluded end of the first phase and falls into the gap, so it is not an opening
  // trade.
  EXPECT_FALSE(replay_normalized_trade(1, trade_at(hk.session_open - seconds(900)), hk_schedules).in_opening_window);
  EXPECT_TRUE(replay_normalized_trade(1, trade_at(hk.session_open - seconds(600)), hk_schedules).in_opening_window);
  // The open itself was an opening trade under the plain schedule. With auction phases present it
  // no longer is, because the second phase ended at 13:22.
  EXPECT_FALSE(replay_normalized_trade(1, trade_at(hk.session_open), hk_schedules).in_opening_window);
}

// The check has an effect: a trade that is delivered is used up, so asking twice gives two
// answers.
TEST(ReplayTradeDelivery, OnlyThroughALease) {
  zir::ExecutionMarketDataManager manager;
  const auto trade = trade_at(instant("2024-03-11T14:00:00Z"));
  EXPECT_FALSE(replay_trade_is_deliverable(manager, trade));
  // Asking without a lease must not create one as a side effect.
  EXPECT_TRUE(manager.leases().empty()) << "nothing ingested";

  const zir::ExecutionMarketDataKey key{"tws", trade.ticker};
  zir::ExecutionLeaseRequest request;
  request.key = key;
  request.owner = {"run-1-replay-1", 0, "order-1"};
  request.backend = zir::ExecutionLeaseBackend::Replay;
  // The lease is active from 13:59:30, so the trade at 14:00 lies after its activation and may
  // reach the order.
  request.activation = zir::ExecutionActivationCursor::inclusive_market_time(trade.event_time - seconds(30));
  (void)manager.acquire(request);
  (void)manager.ingest_historical(key, {trade.event_time - seconds(60), trade.event_time}, trade.event_time);
  EXPECT_TRUE(replay_trade_is_deliverable(manager, trade));
  EXPECT_FALSE(replay_trade_is_deliverable(manager, trade)) << "delivered once";

  // The provider is part of the lease key, so the lease held under "tws" does not serve the same
  // trade from another provider.
  auto futu = trade;
  futu.source.provider = zir::ReplayProvider::Futu;
  EXPECT_FALSE(replay_trade_is_deliverable(manager, futu)) << "another provider's key";
}

// The fingerprint is exact JSON text with a fixed member order and quantities written as floating
// point. A change of order or number format would make equal orders look different.
TEST(ReplayOrderFingerprint, FiveMembers) {
  zir::BrokerOrder order;
  order.order_id = "7";
  order.ticker = zir::Ticker::symbol("SPY");
  order.side = zir::BrokerSide::Buy;
  order.qty = 10;
  order.limit_price = 101.25;
  EXPECT_EQ(replay_order_fingerprint(order),
            R"({"ticker":{"Symbol":"SPY"},"side":"Buy","qty":10.0,"limitPrice":101.25,"orderRef":null})");
  // The order id and the filled quantity are left out, so an order keeps its fingerprint when it
  // is renumbered or partly filled.
  auto other = order;
  other.order_id = "8";
  other.filled_qty = 3;
  EXPECT_EQ(replay_order_fingerprint(other), replay_order_fingerprint(order));
  other.order_ref = "tag";
  EXPECT_NE(replay_order_fingerprint(other), replay_order_fingerprint(order));
  // Unset members are written as null and not dropped, so the text has the same five members for
  // every order.
  zir::BrokerOrder bare;
  EXPECT_EQ(replay_order_fingerprint(bare),
            R"({"ticker":null,"side":null,"qty":0.0,"limitPrice":null,"orderRef":null})");
}

TEST(ReplayOpeningAuctionSubmit, DueFiveSecondsAfterOrderEntryOpens) {
  auto hk = us_schedule();
  EXPECT_EQ(due_opening_auction_submit(hk, hk.session_open, false), std::nullopt) << "no opening auction";
  // Order entry runs from 13:00 to the cutoff at 13:15, so the submit is due from 13:00:05. At
  // 13:00:04.999 there is still nothing to do.
  const auto entry = hk.session_open - seconds(1800);
  const auto cutoff = hk.session_open - seconds(900);
  hk.opening_auction = zir::AuctionWindow{entry, cutoff, cutoff, cutoff + seconds(60), {}, {}, {}};
  EXPECT_EQ(due_opening_auction_submit(hk, entry + milliseconds(4999), false), std::nullopt);
  const auto due = due_opening_auction_submit(hk, entry + seconds(5), false);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->edge, zir::SessionEdge::AuctionSubmit);
  EXPECT_EQ(due->session, hk.session);
  // The edge carries the cutoff as its time, not the moment it became due.
  EXPECT_EQ(due->at, cutoff);
  EXPECT_FALSE(due->deadline_passed);
  // Past the cutoff the submit is still reported, marked as late, so a caller can tell a missed
  // deadline from nothing being due.
  EXPECT_TRUE(due_opening_auction_submit(hk, cutoff + seconds(1), false)->deadline_passed);
  EXPECT_EQ(due_opening_auction_submit(hk, entry + seconds(5), true), std::nullopt) << "already submitted";
}

}  // namespace
