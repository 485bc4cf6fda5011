// Time & Sales pages and probe bars: the page collector's rules, and the
// fetches against the fake bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_fixtures.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_trades.h"
#include "zir/market/utc_time.h"

namespace zir::bridge_test {
namespace {

// Covers trade and probe bar fetching at three levels: the page collector fed by hand, the command
// builders and window filter, and the provider's fetches against a scripted bridge. The collector
// takes each page with the time it was asked from, keeps the prints it has not counted yet, and
// answers with the time to ask from next, or nullopt when paging is over. A next page starts at
// the latest second of the last one, so pages overlap and much here turns on what counts as a
// repeat. Calling finish ends a collector and hands over its events.
constexpr std::int64_t kPrintBase = 1710509400;  // 2024-03-15 13:30:00 UTC

// The size is stored both cut to whole units and as read, so 10.5 gives 10 units but can still be
// told apart from a print of 10.
TwsHistoricalTradeRecord trade_print(std::int64_t time, double price = 100, double size = 10,
                               std::optional<std::string> conditions = std::nullopt) {
  TwsHistoricalTradeRecord record;
  record.time = time;
  record.price = price;
  record.size = TwsTradeSize{static_cast<std::int64_t>(size), size};
  record.exchange = "ARCA";
  record.specialConditions = std::move(conditions);
  return record;
}

// The conversion's optional is used unchecked, so this is only for seconds that a UtcDateTime can
// hold.
UtcDateTime utc_at(std::int64_t seconds) { return *utc_from_unix_seconds(seconds); }

TEST(TwsTradeCollector, CountsIdentitiesAcrossPages) {
  TwsHistoricalTradeCollector collector(stock("SPY", 756733), utc_at(kPrintBase), utc_at(kPrintBase + 3600), TwsTradeEvidence::whole_window());
  std::vector<TwsHistoricalTradeRecord> first;
  // These 997 prints differ in price and cover the first 100 seconds. With the three identical
  // ones after them they make exactly 1000, a full page.
  for (int i = 0; i < 997; ++i) first.push_back(trade_print(kPrintBase + i / 10, 100 + i * 0.01));
  for (int i = 0; i < 3; ++i) first.push_back(trade_print(kPrintBase + 120));
  // A full page continues at its latest second.
  EXPECT_EQ(collector.ingest_page(utc_at(kPrintBase), first), utc_at(kPrintBase + 120));
  // Three of these four were already counted on the first page, so one is new. Together with the
  // print a second later, the total is 1000 + 2 = 1002.
  std::vector<TwsHistoricalTradeRecord> second(4, trade_print(kPrintBase + 120));
  second.push_back(trade_print(kPrintBase + 121, 100, 10.5));
  EXPECT_EQ(collector.ingest_page(utc_at(kPrintBase + 120), second), std::nullopt);  // fewer than 1000
  // finish is called on an rvalue: the collector is spent afterwards and must not take more pages.
  const std::vector<TradeEvent> events = std::move(collector).finish();
  ASSERT_EQ(events.size(), 1002u);
  EXPECT_EQ(events[1000].event_time, utc_at(kPrintBase + 120));  // the fourth identical print only
  // The ordinal keeps counting across pages and does not restart with the second one.
  EXPECT_EQ(events[1000].source_ordinal, 1000u);
  // The print was 10.5; the event reports whole units.
  EXPECT_EQ(events[1001].size, 10);
  EXPECT_EQ(events[0].exchange, "ARCA");
  EXPECT_EQ(events[0].source.label, "IB Historical Trades");
  EXPECT_EQ(events[0].source.source_type, ReplaySourceType::HistoricalTrades);
}

TEST(TwsTradeCollector, IdentityKeepsNumbersAsWritten) {
  TwsHistoricalTradeCollector collector(stock("SPY", 756733), utc_at(kPrintBase), utc_at(kPrintBase + 60), TwsTradeEvidence::whole_window());
  // 0.0 equals -0.0 when compared as numbers, and 100.2 and 100.7 both cut to 100, yet all four
  // prints must stay distinct. The last two lie one second before the window and exactly at its
  // end: the start is included and the end is not.
  std::vector<TwsHistoricalTradeRecord> page{trade_print(kPrintBase, 0.0), trade_print(kPrintBase, -0.0), trade_print(kPrintBase, 1, 100.2), trade_print(kPrintBase, 1, 100.7),
                                             trade_print(kPrintBase - 1), trade_print(kPrintBase + 60)};
  collector.ingest_page(utc_at(kPrintBase), page);
  // A repeat of the page adds nothing; the window's edges are left out.
  collector.ingest_page(utc_at(kPrintBase), page);
  const std::vector<TradeEvent> events = std::move(collector).finish();
  ASSERT_EQ(events.size(), 4u);
  // Both sizes come out as 100, so the whole units alone could not have told these prints apart.
  EXPECT_EQ(events[2].size, 100);
  EXPECT_EQ(events[3].size, 100);
}

TEST(TwsTradeCollector, EveryIdentityIsKeptWhileTheCountsGrow) {
  // Thousands of distinct prints, every page taken in twice: the second time
  // adds nothing, however far the counts have grown since.
  TwsHistoricalTradeCollector collector(stock("SPY", 756733), utc_at(kPrintBase), utc_at(kPrintBase + 3600),
                                        TwsTradeEvidence::whole_window());
  for (int p = 0; p < 6; ++p) {
    std::vector<TwsHistoricalTradeRecord> page;
    for (int i = 0; i < 1000; ++i) {
      // Page p covers seconds p*10 to p*10+9 with prices from 100 to 109.99, so no two prints
      // match. Size and conditions change from page to page as well, which brings those fields
      // into the identities.
      page.push_back(trade_print(kPrintBase + p * 10 + i / 100, 100 + i * 0.01, 1 + p, p % 2 ? std::optional<std::string>("@") : std::nullopt));
    }
    collector.ingest_page(utc_at(kPrintBase + p * 10), page);
    collector.ingest_page(utc_at(kPrintBase + p * 10), page);
  }
  EXPECT_EQ(std::move(collector).finish().size(), 6000u);
}

TEST(TwsTradeCollector, ASecondFullerThanAPageMovesOn) {
  TwsHistoricalTradeCollector collector(stock("SPY", 756733), utc_at(kPrintBase), utc_at(kPrintBase + 2), TwsTradeEvidence::whole_window());
  std::vector<TwsHistoricalTradeRecord> busy;
  // All 1000 prints share one second, so the latest second of this full page is the one it was
  // asked from.
  for (int i = 0; i < 1000; ++i) busy.push_back(trade_print(kPrintBase, 100 + i * 0.01));
  EXPECT_EQ(collector.ingest_page(utc_at(kPrintBase), busy), utc_at(kPrintBase));
  // The repeat brings nothing new, so the collector steps on by one second; asking again from the
  // same second would never end.
  EXPECT_EQ(collector.ingest_page(utc_at(kPrintBase), busy), utc_at(kPrintBase + 1));
  std::vector<TwsHistoricalTradeRecord> next;
  for (int i = 0; i < 1000; ++i) next.push_back(trade_print(kPrintBase + 1, 100 + i * 0.01));
  EXPECT_EQ(collector.ingest_page(utc_at(kPrintBase + 1), next), utc_at(kPrintBase + 1));
  EXPECT_EQ(collector.ingest_page(utc_at(kPrintBase + 1), next), std::nullopt);  // one second on is the window's end
  EXPECT_EQ(std::move(collector).finish().size(), 2000u);
  EXPECT_EQ(thrown_text([] {
              TwsHistoricalTradeCollector bad(stock("SPY"), utc_at(0), utc_at(10), TwsTradeEvidence::whole_window());
              // A time that no instant can hold is an error; it is not dropped as a print outside
              // the window.
              bad.ingest_page(utc_at(0), {trade_print(std::numeric_limits<std::int64_t>::max())});
            }),
            "Runtime error: invalid TWS historical tick time 9223372036854775807");
}

TEST(TwsTradeCollector, OpeningAuctionPrintEndsThePaging) {
  struct Case {
    const char* conditions;
    bool opening;
  };
  // The conditions are split at white space, tabs included, and must hold both O and X as separate
  // words, in any order and either case. Other codes may stand beside them, but "OX" and "Open X"
  // do not count.
  for (const Case& c : {Case{"O X", true}, Case{"x\t o", true}, Case{"@ O F X", true}, Case{"OX", false},
                        Case{"Open X", false}, Case{"", false}}) {
    EXPECT_EQ(is_opening_auction_print(c.conditions), c.opening) << c.conditions;
  }
  TwsHistoricalTradeCollector collector(stock("SPY", 756733), utc_at(kPrintBase), utc_at(kPrintBase + 600), TwsTradeEvidence::opening_auction());
  std::vector<TwsHistoricalTradeRecord> page;
  // The times repeat every 50 prints, so the order within the page is not the order of time. Print
  // 50 falls at second 0, before the auction print at second 2, but it comes later in the page and
  // is left out.
  for (int i = 0; i < 1000; ++i) page.push_back(trade_print(kPrintBase + i % 50, 100 + i * 0.01, 10, i == 2 ? "O X" : "@"));
  // A full page would normally ask for another; the auction print ends the paging instead.
  EXPECT_EQ(collector.ingest_page(utc_at(kPrintBase), page), std::nullopt);
  const std::vector<TradeEvent> events = std::move(collector).finish();
  ASSERT_EQ(events.size(), 3u);
  // The conditions stay one string, not one entry for each code.
  EXPECT_EQ(events[2].conditions, std::vector<std::string>{"O X"});
}

TEST(TwsProbeBars, CommandsAndWindowFilter) {
  const UtcDateTime start = make_utc(2024, 3, 15, 9, 30);
  const UtcDateTime end = make_utc(2024, 3, 15, 9, 45);
  // The bridge is told the end of the window and its length, not the start: 09:30 to 09:45 is 900
  // seconds back from 09:45.
  const TwsCommand command = build_execution_probe_bars_msg(stock("SPY", 756733), start, end, 900000001, true, "BID");
  const json text = json::parse(quenlor::testing::tws_command_text(
      std::string_view(reinterpret_cast<const char*>(command.data()), command.size())));
  EXPECT_EQ(text["historical_bars"], json::parse(R"({"end_date_time":"20240315-09:45:00","duration":"900 S",
      "bar_size":"1 min","what_to_show":"BID","use_rth":true,"date_format":1})"));
  // A window of zero length still asks for one second.
  const TwsCommand empty = build_execution_probe_bars_msg(stock("SPY", 756733), start, start, 1, false, "TRADES");
  EXPECT_EQ(json::parse(quenlor::testing::tws_command_text(std::string_view(
                reinterpret_cast<const char*>(empty.data()), empty.size())))["historical_bars"]["duration"],
            "1 S");
  // A tick request names only its start; it has no end to limit what comes back.
  const TwsCommand ticks = build_historical_ticks_msg(stock("SPY", 756733), start, 900000002, false);
  EXPECT_EQ(json::parse(quenlor::testing::tws_command_text(std::string_view(
                reinterpret_cast<const char*>(ticks.data()), ticks.size())))["historical_ticks"],
            json::parse(R"({"start_date_time":"20240315-09:30:00","what_to_show":"TRADES"})"));

  // Builds a one-minute bar whose minute is counted from 09:00, so 30 is the window's start and 45
  // its end.
  auto bar = [](double open, double low, double high, double close, int minute) {
    const UtcDateTime begin = make_utc(2024, 3, 15, 9, 0) + std::chrono::minutes(minute);
    return ReplayProbeBar{open, low, high, close, begin, begin + std::chrono::minutes(1)};
  };
  // Four of the seven bars drop out: minute 29 is before the start, minute 45 begins at the
  // excluded end, one bar opens at 0, and one has its low of 2 above its high of 1. The rest are
  // sorted by start time.
  const std::vector<ReplayProbeBar> kept = keep_probe_bars_in_window(
      {bar(1, 1, 2, 1.5, 40), bar(1, 1, 2, 1.5, 29), bar(1, 1, 2, 1.5, 30), bar(0, 1, 2, 1, 31), bar(1, 2, 1, 1, 32),
       bar(1, 1, 2, 1.5, 45), bar(2, 1, 2, 1.5, 30)},
      start, end);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].open, 1);  // minute 30, first of the two, stable
  EXPECT_EQ(kept[1].open, 2);
  EXPECT_EQ(kept[2].start_time, make_utc(2024, 3, 15, 9, 40));
  // The opening price is the first bar's open and the closing price is the last bar's close.
  EXPECT_EQ(auction_price(kept, true), 1);
  EXPECT_EQ(auction_price(kept, false), 1.5);
  // A close of 0 is not a price, so no value is given.
  EXPECT_EQ(auction_price({bar(1, 1, 2, 0, 30)}, false), std::nullopt);
}

// ---- against the fake bridge

json ticks_page(const std::vector<json>& ticks) {
  // The id is chosen by the provider when it sends the request, so the script holds a placeholder
  // for the bridge to fill in.
  return {{"topic", "ibtws:ticks:historical:${req_id}"},
          {"json", {{"event", "historicalTicksLastBatch"}, {"reqId", "${req_id}"}, {"ticks", ticks}}}};
}

// A page is a batch followed by this end message on the same topic.
json ticks_end() {
  return {{"topic", "ibtws:ticks:historical:${req_id}"}, {"json", {{"event", "historicalTicksEnd"}, {"reqId", "${req_id}"}}}};
}

class TwsTradeFetch : public BridgeTest {};

TEST_F(TwsTradeFetch, OpeningAuctionFetchStopsAtThePrint) {
  std::vector<json> ticks;
  // A full page on purpose: by its size alone the provider would ask again, so the single command
  // checked below shows that the auction print stopped it. The sizes are sent as strings and must
  // still arrive as numbers.
  for (int i = 0; i < 1000; ++i) {
    ticks.push_back({{"reqId", "${req_id}"}, {"time", kPrintBase + i / 100}, {"price", 100 + i * 0.01}, {"size", "5"},
                     {"specialConditions", i == 2 ? "O X" : "@"}});
  }
  const auto bridge = start_bridge({{"bridge", "tws"},
                                    {"rules", {{{"on", {{"type", "ReqHistoricalTicks"}}},
                                                {"publish", {ticks_page(ticks), ticks_end()}}}}}});
  const auto provider = connected_provider(*bridge);
  const std::vector<TradeEvent> events = provider->fetch_historical_trade_events_with_evidence(
      stock("SPY", 756733), utc_at(kPrintBase), utc_at(kPrintBase + 600), false, TwsTradeEvidence::opening_auction());
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(command_types(*bridge), std::vector<std::string>{"ReqHistoricalTicks"});
  EXPECT_EQ(events.at(2).size, 5);
}

TEST_F(TwsTradeFetch, RefusedBeforeAnyRequest) {
  // This provider has no bridge, so an error other than "not connected" shows that its check runs
  // before the connection is looked at.
  TWSDataProvider offline(cache_.path());
  EXPECT_EQ(thrown_text([&] {
              offline.fetch_historical_trade_events_with_evidence(stock("SPY"), utc_at(kPrintBase), utc_at(kPrintBase), false,
                                                                  TwsTradeEvidence::whole_window());
            }),
            "Runtime error: TWS historical tick window must satisfy start < end (2024-03-15T13:30:00Z..2024-03-15T13:30:00Z)");
  EXPECT_EQ(thrown_text([&] {
              offline.fetch_historical_trade_events_with_evidence(Ticker::symbol("SPY"), utc_at(kPrintBase), utc_at(kPrintBase + 1), false,
                                                                  TwsTradeEvidence::whole_window());
            }),
            "Runtime error: TWS live feed requires an IB contract ticker");
  EXPECT_EQ(thrown_text([&] {
              offline.fetch_historical_trade_events_with_evidence(stock("SPY"), utc_at(kPrintBase), utc_at(kPrintBase + 1), false,
                                                                  TwsTradeEvidence::whole_window());
            }),
            "Runtime error: TWS provider is not connected");
  EXPECT_EQ(thrown_text([&] { offline.fetch_execution_bars(stock("SPY"), utc_at(kPrintBase), utc_at(kPrintBase + 86401), "TRADES", false); }),
            "Runtime error: TWS probe window 2024-03-15T13:30:00Z..2024-03-16T13:30:01Z exceeds the 86400s "
            "single-request span");
  // Exactly 86400 seconds gets past the span check and fails only on the connection, so the limit
  // is inclusive.
  EXPECT_EQ(thrown_text([&] { offline.fetch_execution_bars(stock("SPY"), utc_at(kPrintBase), utc_at(kPrintBase + 86400), "TRADES", false); }),
            "Runtime error: TWS provider is not connected");
  // With neither side to be had, the call throws; when only one side fails, that side is just left
  // empty.
  EXPECT_EQ(thrown_text([&] { offline.fetch_historical_auction_bid_ask(stock("SPY"), utc_at(kPrintBase), utc_at(kPrintBase + 60), false, true); }),
            "Runtime error: TWS historical bid and ask are unavailable for SPY [2024-03-15T13:30:00Z, 2024-03-15T13:31:00Z)");
}

// The dotted key looks inside the command, so BID, ASK and TRADES requests can each have their own
// rule. The entries of more are merged in last and win over keys already in the rule.
json probe_rule(const std::string& what, const json& publish, const json& more = json::object()) {
  json rule = {{"on", {{"type", "ReqHistoricalBars"}, {"historical_bars.what_to_show", what}}}, {"publish", publish}};
  rule.update(more);
  return rule;
}

json hist_bars(const json& bars) { return {{"topic", "ibtws:hist:${req_id}"}, {"json", bars}}; }

TEST_F(TwsTradeFetch, AuctionSidesAreIndependent) {
  // 09:30 in New York is 13:30 UTC on this date, so the first bar begins exactly at the window's
  // start. The two bars have different opens and closes, which shows which one each auction price
  // came from.
  const json ask_bars = json::parse(R"([{"Date":"20240315 09:30:00 America/New_York","Open":101.5,"High":102,
      "Low":101,"Close":101.75,"Volume":0},{"Date":"20240315 09:31:00 America/New_York","Open":101.25,"High":102,
      "Low":101,"Close":101.0,"Volume":0}])");
  const json no_data = {{"event", "error"}, {"reqId", "${req_id}"}, {"errorCode", 162},
                        {"error", "Historical Market Data Service error message:HMDS query returned no data"}};
  // BID is refused with an error that affects only that side. ASK first gets an empty reply under
  // another request's id, which has to be passed over, or the ask would come back empty. TRADES
  // gets the "no data" form of error 162.
  const auto bridge = start_bridge(
      {{"bridge", "tws"},
       {"rules",
        {probe_rule("BID", json::array({{{"topic", "ibtws:error"},
                                         {"json", {{"event", "error"}, {"reqId", "${req_id}"}, {"errorCode", 200},
                                                   {"error", "No security definition"}}}}})),
         probe_rule("ASK", json::array({{{"topic", "ibtws:hist:1"}, {"json", json::array()}}, hist_bars(ask_bars)})),
         probe_rule("TRADES", json::array({{{"topic", "ibtws:error"}, {"json", no_data}}}))}}});
  const auto provider = connected_provider(*bridge);
  const UtcDateTime open = make_utc(2024, 3, 15, 13, 30);
  const auto [bid, ask] = provider->fetch_historical_auction_bid_ask(stock("SPY", 756733), open,
                                                                     open + std::chrono::minutes(5), true, true);
  EXPECT_FALSE(bid.has_value());
  // The open of the first bar; the closing call below gives 101.0, the close of the last.
  EXPECT_EQ(ask, 101.5);
  const auto [no_bid, closing_ask] = provider->fetch_historical_auction_bid_ask(
      stock("SPY", 756733), open, open + std::chrono::minutes(5), true, false);
  EXPECT_EQ(closing_ask, 101.0);
  // "No data" is an answer, so the result is an empty list and nothing is thrown.
  EXPECT_TRUE(provider->fetch_execution_bars(stock("SPY", 756733), open, open + std::chrono::minutes(5), "TRADES", false)
                  .empty());
}

TEST_F(TwsTradeFetch, ASocketPairIsRebuiltAfterAFailedAcknowledgement) {
  const json bars = json::parse(R"([{"Date":"20240315 09:30:00 America/New_York","Open":1,"High":2,"Low":1,
      "Close":1.5,"Volume":3}])");
  // The first rule withholds the acknowledgement once and is then used up, so the second request
  // gets both its acknowledgement and a bar.
  const auto bridge = start_bridge({{"bridge", "tws"},
                                    {"rules", {probe_rule("TRADES", json::array(), {{"no_ack", true}, {"times", 1}}),
                                               probe_rule("TRADES", json::array({hist_bars(bars)}))}}});
  const auto provider = connected_provider(*bridge);
  const UtcDateTime open = make_utc(2024, 3, 15, 13, 30);
  // This is the system's text for EAGAIN: the wait for the acknowledgement ended with nothing
  // received.
  EXPECT_EQ(thrown_text([&] { provider->fetch_execution_bars(stock("SPY", 756733), open, open + 60s, "TRADES", false); }),
            "Runtime error: TWS probe bar command ACK failed: Resource temporarily unavailable");
  // The same thread asks again: a request socket left waiting for its
  // acknowledgement could not send, a new pair can.
  const std::vector<ReplayProbeBar> kept =
      provider->fetch_execution_bars(stock("SPY", 756733), open, open + 60s, "TRADES", false);
  ASSERT_EQ(kept.size(), 1u);
  // The reply dates only the start of a bar; the end is that start plus one minute.
  EXPECT_EQ(kept[0].end_time, open + 60s);
}

}  // namespace
}  // namespace zir::bridge_test
