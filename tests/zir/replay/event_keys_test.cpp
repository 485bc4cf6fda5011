/*
 * Pins the identity keys of replay events as exact text, and the order their sort keys give. An
 * identity key joins a kind prefix with parts such as source, ticker and time, and then either a
 * provider sequence or the event's content, so the smaller key builders are checked first and
 * reused in later expectations. Sort keys compare time first, then a rank by kind of event, then
 * sequence and ticker. Corporate actions come last, with a key taken from their id or built from
 * their content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "replay_fixtures.h"

namespace zir {
namespace {

using replay_test::at;
using replay_test::trade;

// Expected source key, with its label, that the trade keys below are built on; the first test
// checks it against the real key builder.
const std::string kIbTradesKey =
    R"({"provider":"ib","source_type":"historical_trades","venue":"nyse","label":"IB Historical Trades"})";

// The variant name is the first thing inside the outer brace, so it decides the order between
// variants before any of their content is compared. Absent optional members are written as null
// and keep their place.
TEST(StableKeys, TickerKeysAreCompactJsonAndOrderVariants) {
  EXPECT_EQ(stable_ticker_key(Ticker::symbol("AAPL")), R"({"Symbol":"AAPL"})");
  EXPECT_EQ(stable_ticker_key(FutuSecurity{FutuMarket::HK, "00700", std::nullopt}),
            R"({"FutuSecurity":{"market":"HK","code":"00700","name":null}})");
  EXPECT_EQ(stable_ticker_key(IbContract{"ES", 42, "FUT", "CME", "USD", std::nullopt}),
            R"({"IbContract":{"symbol":"ES","contract_id":42,"security_type":"FUT","primary_exchange":"CME","currency":"USD","description":null}})");
  // Byte order of the keys: Custom < FutuSecurity < IbContract < Symbol, and
  // "BRK B" before "BRK" (a blank sorts before the closing quotation mark).
  std::vector<std::string> keys = {stable_ticker_key(Ticker::symbol("BRK")), stable_ticker_key(Ticker::symbol("BRK B")),
                                   stable_ticker_key(IbContract{"A", 1, "STK", "X", "USD", std::nullopt}),
                                   stable_ticker_key(FutuSecurity{FutuMarket::US, "Z", std::nullopt}),
                                   stable_ticker_key(Ticker::custom("zzz"))};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{R"({"Custom":"zzz"})",
                                            R"({"FutuSecurity":{"market":"US","code":"Z","name":null}})",
                                            R"({"IbContract":{"symbol":"A","contract_id":1,"security_type":"STK","primary_exchange":"X","currency":"USD","description":null}})",
                                            R"({"Symbol":"BRK B"})", R"({"Symbol":"BRK"})"}));
  EXPECT_EQ(stable_source_key(replay_test::ib_trades()), kIbTradesKey);
}

TEST(StableKeys, KeyTimeAndFloatBits) {
  EXPECT_EQ(replay_key_time(at(14, 30)), "2024-03-01T14:30:00+00:00");
  EXPECT_EQ(replay_key_time(at(14, 30, 0, 250'000'000)), "2024-03-01T14:30:00.250+00:00");
  EXPECT_EQ(float_bits(1.5), 4609434218613702656u);
  EXPECT_NE(float_bits(0.0), float_bits(-0.0));
}

TEST(TradeIdentity, SequencedAndContentKeys) {
  TradeEvent sequenced = trade("AAPL", at(14, 30), 1.5, 100, 77, 3);
  EXPECT_EQ(sequenced.identity_key(),
            "trade-seq:" + kIbTradesKey + R"(:{"Symbol":"AAPL"}:2024-03-01T14:30:00+00:00:77)");
  // With a provider sequence, the key ends in that number, here 77, and price, size and flags play
  // no part, so a corrected trade keeps its identity.
  TradeEvent repriced = sequenced;
  repriced.price = 2.5;
  repriced.size = 1;
  repriced.flags = {"x"};
  EXPECT_EQ(repriced.identity_key(), sequenced.identity_key());

  // Without a sequence, the content identifies the trade: source ordinal 3, the bits of price 1.5,
  // size -7, an empty exchange, then conditions and flags as a JSON pair of lists. The JSON
  // escaping keeps the quotation mark inside a condition from ending its string.
  TradeEvent content = trade("AAPL", at(14, 30), 1.5, -7, std::nullopt, 3);
  content.conditions = {"T", "a\"b"};
  content.flags = {"f"};
  EXPECT_EQ(content.identity_key(), "trade-content:" + kIbTradesKey +
                                        R"(:{"Symbol":"AAPL"}:2024-03-01T14:30:00+00:00:3:4609434218613702656:-7::[["T","a\"b"],["f"]])");
  TradeEvent other_price = content;
  other_price.price = 1.25;
  EXPECT_NE(other_price.identity_key(), content.identity_key());

  // A missing exchange and an empty one give the same key; both leave nothing between two colons.
  TradeEvent no_exchange = trade("AAPL", at(14, 30), 1.5);
  TradeEvent empty_exchange = no_exchange;
  empty_exchange.exchange = "";
  EXPECT_EQ(no_exchange.identity_key(), empty_exchange.identity_key());
  EXPECT_NE(no_exchange.identity_key().find("::[[],[]]"), std::string::npos);

  TradeEvent zero = trade("AAPL", at(14, 30), 0.0);
  TradeEvent negative_zero = trade("AAPL", at(14, 30), -0.0);
  EXPECT_NE(zero.identity_key(), negative_zero.identity_key());

  // The label is part of the source key, so dropping it alone makes a different identity.
  TradeEvent relabelled = no_exchange;
  relabelled.source.label.reset();
  EXPECT_NE(relabelled.identity_key(), no_exchange.identity_key());
}

TEST(SourceBarIdentity, SequencedBarsUseTheBarTimeAndContentBarsTheStart) {
  // This bar starts at 14:30 and is stamped with its end, 14:35. The content key uses the start
  // and the length, 300 seconds; the sequence key uses the stamp.
  SourceBarEvent bar = replay_test::source_bar("AAPL", at(14, 30), 10.0, 2);
  bar.bar.v = -4;
  bar.source_bar_kind = SourceBarKind::CanonicalSessionBar;
  const std::string prefix = stable_source_key(bar.source) + R"(:{"Symbol":"AAPL"}:)";
  EXPECT_EQ(bar.identity_key(), "bar-content:" + prefix + "2024-03-01T14:30:00+00:00:300:" +
                                    std::to_string(float_bits(10.0)) + ":" + std::to_string(float_bits(11.0)) + ":" +
                                    std::to_string(float_bits(9.0)) + ":" + std::to_string(float_bits(10.0)) +
                                    ":-4:3");
  // Setting a sequence switches the key to the short form, and the prices, volume and bar kind no
  // longer appear in it.
  bar.provider_sequence = 9;
  EXPECT_EQ(bar.identity_key(), "bar-seq:" + prefix + "2024-03-01T14:35:00+00:00:9");
}

TEST(OtherIdentities, ExecutionBarsEdgesAndControls) {
  // Both start and end are in the key, and the source comes last instead of first. The 1.5 stands
  // before the 2.5 here, whereas the source bar key has the larger 11.0 before the 9.0; the two
  // layouts are not interchangeable.
  const ReplayExecutionBar bar = replay_test::execution_bar("A", at(10, 0), at(10, 1), 2.0, 4);
  EXPECT_EQ(execution_bar_identity_key(bar),
            R"(execution_bar:{"Symbol":"A"}:2024-03-01T10:00:00+00:00:2024-03-01T10:01:00+00:00:)" +
                std::to_string(float_bits(2.0)) + ":" + std::to_string(float_bits(1.5)) + ":" +
                std::to_string(float_bits(2.5)) + ":" + std::to_string(float_bits(2.0)) + ":4:" +
                stable_source_key(bar.source));
  const ReplayScheduledSessionEdge edge{5, at(20, 59), replay_test::nyse_session(1), SessionEdge::CanonicalClose};
  EXPECT_EQ(session_edge_identity_key(edge),
            R"(edge:{"venue":"nyse","trading_date":"2024-03-01"}:2024-03-01T20:59:00+00:00:CanonicalClose:5)");
  // Without an id, the closing colon stays and nothing follows it, so the number of parts does not
  // change.
  EXPECT_EQ(control_event_identity_key(ReplayControlEvent{std::nullopt, 2, at(21, 0), ReplayControlKind::EndOfSession}),
            "control:2024-03-01T21:00:00+00:00:EndOfSession:2:");
  EXPECT_EQ(control_event_identity_key(ReplayControlEvent{"x", 2, at(21, 0), ReplayControlKind::OrderTimer}),
            "control:2024-03-01T21:00:00+00:00:OrderTimer:2:x");
}

TEST(EventOrder, RanksAtOneInstant) {
  const UtcDateTime t = at(10, 1);
  // Starts five minutes early because a source bar sorts by its end stamp, which then equals t.
  // All seven events must share one instant, or time would decide the order and the ranks would go
  // untested.
  SourceBarEvent bar = replay_test::source_bar("A", t - std::chrono::minutes(5), 1.0);
  const std::vector<ReplayEvent> in_order = {
      ReplayEvent{trade("A", t, 1.0)},
      ReplayEvent{bar},
      ReplayEvent{ReplayControlEvent{std::nullopt, 0, t, ReplayControlKind::FlushBoundary}},
      ReplayEvent{ReplayScheduledSessionEdge{0, t, replay_test::nyse_session(1), SessionEdge::OpenReconcile}},
      ReplayEvent{ReplayControlEvent{std::nullopt, 0, t, ReplayControlKind::OrderTimer}},
      ReplayEvent{ReplayControlEvent{std::nullopt, 0, t, ReplayControlKind::EndOfSession}},
      ReplayEvent{ReplayControlEvent{std::nullopt, 0, t, ReplayControlKind::EndOfDataset}},
  };
  // Comparing neighbours is enough, as the order of the others follows from them.
  for (std::size_t i = 1; i < in_order.size(); ++i) {
    EXPECT_LT(in_order[i - 1].sort_key(), in_order[i].sort_key()) << i;
  }
  // Fixes the rank numbers themselves, not just their order.
  const std::uint8_t ranks[] = {0, 1, 2, 3, 4, 5, 6};
  for (std::size_t i = 0; i < in_order.size(); ++i) EXPECT_EQ(in_order[i].sort_key().rank, ranks[i]);
}

TEST(EventOrder, TiesBreakBySequenceThenTickerOrdinalAndSource) {
  // The source ordinal stands in for a missing sequence: 3 before 7.
  const TradeEvent sequenced = trade("A", at(10, 0), 1.0, 1, 7, 0);
  const TradeEvent unsequenced = trade("A", at(10, 0), 1.0, 1, std::nullopt, 3);
  EXPECT_LT(unsequenced.sort_key(), sequenced.sort_key());
  // Tickers are compared by key text: after BRK, the blank in one key sorts before the closing
  // quotation mark in the other.
  EXPECT_LT(trade("BRK B", at(10, 0), 1.0).sort_key(), trade("BRK", at(10, 0), 1.0).sort_key());

  // An execution bar sits at its end: after a trade at 10:00:59, before a
  // source bar stamped 10:01.
  const ReplayExecutionBar bar = replay_test::execution_bar("A", at(10, 0), at(10, 1), 2.0);
  SourceBarEvent source = replay_test::source_bar("A", at(9, 56), 2.0);
  // The comparison below rests on this: the bar started at 9:56 and the execution bar must both
  // stand at 10:01, so that the tie is settled by something other than time.
  ASSERT_EQ(source.bar.t, at(10, 1));
  EXPECT_LT(trade("A", at(10, 0, 59), 1.0).sort_key(), execution_bar_sort_key(bar));
  EXPECT_LT(execution_bar_sort_key(bar), source.sort_key());
  // Wrapping an event in the general event type leaves its sort key unchanged.
  EXPECT_EQ(ReplayEvent{source}.sort_key(), source.sort_key());
}

TEST(CorporateActionIdentity, KeysFromIdOrContent) {
  // Without an id, the key is ticker, time, factor with twelve decimals, and source, joined by
  // bars. The source is trimmed and put in lower case, so "Yahoo " ends up as yahoo.
  CorporateAction split{Ticker::symbol("AAPL"), make_utc(2024, 6, 10), 4.0, "Yahoo ", std::nullopt};
  EXPECT_EQ(corporate_action_identity_key(split), R"({"Symbol":"AAPL"}|2024-06-10T00:00:00+00:00|4.000000000000|yahoo)");
  CorporateAction same = split;
  same.source = "\xe3\x80\x80 YAHOO\t";  // ideographic space, upper case
  EXPECT_EQ(corporate_action_identity_key(same), corporate_action_identity_key(split));
  // Lower-casing covers ASCII letters only; a Unicode-aware version would change the second byte
  // here and so change the key.
  same.source = "\xc3\x89yahoo";  // a non-ASCII capital stays as it is
  EXPECT_EQ(corporate_action_identity_key(same), R"({"Symbol":"AAPL"}|2024-06-10T00:00:00+00:00|4.000000000000|)"
                                                 "\xc3\x89yahoo");
  // Factors that are not finite have a fixed spelling, NaN or -inf, in place of the twelve
  // decimals.
  same.factor = std::nan("");
  EXPECT_NE(corporate_action_identity_key(same).find("|NaN|"), std::string::npos);
  same.factor = -std::numeric_limits<double>::infinity();
  EXPECT_NE(corporate_action_identity_key(same).find("|-inf|"), std::string::npos);
  // An id that is present replaces the whole key and is used as given, blanks included, unlike the
  // trimmed source.
  same.id = " id-1 ";
  EXPECT_EQ(corporate_action_identity_key(same), " id-1 ");
  // Presence decides, not content: an empty id still wins and gives an empty key.
  same.id = "";
  EXPECT_EQ(corporate_action_identity_key(same), "");
}

}  // namespace
}  // namespace zir
