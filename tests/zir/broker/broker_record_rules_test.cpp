// How broker records are selected and ordered: FX rates, bridge orders,
// external closes of a run position and the positions a run owns.
#include <gtest/gtest.h>

#include <limits>

#include "broker_test_support.h"
#include "common/codec/json_value_codec.h"
#include "zir/broker/broker_record_rules.h"
#include "zir/broker/order_tag.h"

namespace zir {
namespace {

using broker_test::fill;

using broker_test::kAapl;

// Builds the order tag that marks a fill as placed by a run. The run and symbol can be varied, so
// own_tag("r2") gives a well-formed tag that belongs to some other run, while the role, the absent
// reason and the trailing id stay fixed.
std::string own_tag(std::string run = "r1", std::string symbol = "AAPL") {
  return build_order_tag_with_reason(run, Ticker::symbol(symbol), OrderRole::Entry, std::nullopt, "i1");
}

// When both sides carry a nonzero contract number, the number alone decides: ES and ESZ4 match on
// 42, and two ES contracts differ on 42 against 43. When one side has zero or is a plain symbol,
// the symbols are compared instead, so es_zero and es_a both match the bare ES.
TEST(BrokerRecordRules, SameBrokerInstrument) {
  const Ticker es_a = IbContract{"ES", 42, "FUT", "CME", "USD", std::nullopt};
  const Ticker es_b = IbContract{"ESZ4", 42, "FUT", "CME", "USD", std::nullopt};
  const Ticker es_c = IbContract{"ES", 43, "FUT", "CME", "USD", std::nullopt};
  const Ticker es_zero = IbContract{"ES", 0, "FUT", "CME", "USD", std::nullopt};
  EXPECT_TRUE(same_broker_instrument(es_a, es_b));
  EXPECT_FALSE(same_broker_instrument(es_a, es_c));
  EXPECT_TRUE(same_broker_instrument(es_zero, Ticker::symbol("ES")));
  EXPECT_TRUE(same_broker_instrument(es_a, Ticker::symbol("ES")));
  EXPECT_FALSE(same_broker_instrument(Ticker::symbol("ES"), Ticker::symbol("NQ")));
}

// Rates are ordered by currency text, and the sort must be stable because one currency can occur
// twice with different values.
TEST(BrokerRecordRules, FxRatesByCurrencyStably) {
  const auto rate = [](const char* currency, double value) {
    return BrokerFxRate{"USD", currency, value, "s", make_utc(2024, 1, 1)};
  };
  // The two EUR entries stand apart with JPY between them, so keeping 1.1 ahead of 1.2 shows
  // stability. EU comes last in the input and must move to the front, since a prefix sorts before
  // the longer text EUR.
  std::vector<BrokerFxRate> rates = {rate("USD", 1), rate("EUR", 1.1), rate("JPY", 0.007), rate("EUR", 1.2),
                                     rate("EU", 3)};
  sort_fx_rates(rates);
  std::vector<std::pair<std::string, double>> order;
  for (const auto& r : rates) order.emplace_back(r.currency, r.base_per_unit);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, double>>{
                       {"EU", 3}, {"EUR", 1.1}, {"EUR", 1.2}, {"JPY", 0.007}, {"USD", 1}}));
}

TEST(BrokerRecordRules, BridgeOrdersByTopic) {
  // The selectors take the parser as an argument and drop a record for which it returns nullopt.
  // This one needs an object with an id and reads a missing qty as 0, so the bare string below is
  // the payload it refuses.
  const BridgeOrderParser parse = [](const quenlor::codec::JsonValue& record) -> std::optional<BrokerOrder> {
    if (!record.is_object() || !record.contains("id")) return std::nullopt;
    BrokerOrder order;
    order.order_id = record.at("id").get<std::string>();
    order.qty = record.value("qty", 0.0);
    return order;
  };
  // The ibtws:error and ibtws:orders:open:x payloads would both parse, so their absence from the
  // results can only come from the topic. The topic must match in full, not by prefix.
  const std::vector<BridgeMessage> messages = {
      {"ibtws:orders:completed", RawJson::parse(R"({"id":"7","qty":1})")},
      {"ibtws:orders:open", RawJson::parse(R"({"id":"7","qty":1})")},
      {"ibtws:error", RawJson::parse(R"({"id":"9"})")},
      {"ibtws:orders:completed", RawJson::parse(R"({"id":"7","qty":2})")},
      {"ibtws:orders:open", RawJson::parse(R"({"id":"7","qty":2})")},
      {"ibtws:orders:open", RawJson::parse(R"("not an order")")},
      {"ibtws:orders:completed", RawJson::parse(R"({"id":"8","qty":3})")},
      {"ibtws:orders:open:x", RawJson::parse(R"({"id":"5"})")},
  };
  // Open orders are not merged by id: both records of order 7 are kept in arrival order, with qty
  // 1 and then qty 2. The string payload on the same topic is skipped without an error.
  const auto open = select_open_orders(messages, parse);
  ASSERT_EQ(open.size(), 2U);
  EXPECT_EQ(open[0].qty, 1);
  EXPECT_EQ(open[1].qty, 2);
  // Completed orders are merged by id and the first record wins, so order 7 keeps qty 1 and the
  // later qty 2 is dropped.
  const auto completed = select_completed_orders(messages, parse);
  ASSERT_EQ(completed.size(), 2U);
  EXPECT_EQ(completed[0].order_id, "7");
  EXPECT_EQ(completed[0].qty, 1);
  EXPECT_EQ(completed[1].order_id, "8");
}

// An external close is a fill that reduces the run's position but was not placed by a tagged or
// registered order. Each row of the broker list below fails one condition or passes them all, so a
// change to one rule shows up as one id gained or lost.
TEST(BrokerRecordRules, ExternalClosesOfALongPosition) {
  const ProtectiveReconciler reconciler;
  // Run r1 holds 10 + 5 = 15 shares, and its latest own fill is at 10:05:00. The r2 fill at
  // 11:00:00 must not move that time: if it did, the closes at 10:06:00 and 10:30:00 would be
  // dropped as too old.
  const std::vector<BrokerExecution> held = {
      fill("own1", "o1", BrokerSide::Buy, 10, 100, own_tag(), "20240301 10:00:00"),
      fill("own2", "o2", BrokerSide::Buy, 5, 101, own_tag(), "20240301 10:05:00"),
      fill("other-run", "o3", BrokerSide::Buy, 5, 101, own_tag("r2"), "20240301 11:00:00"),
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rejected rows are a buy, which cannot close a long, a zero quantity, a NaN price, an
  // execution id already held (own2), another symbol and two tagged fills. A tag counts even when
  // it is malformed or names a different run. x-old falls exactly on 10:05:00 and is refused, so a
  // close has to be strictly later than the last own fill.
  const std::vector<BrokerExecution> broker = {
      fill("x-new", "b1", BrokerSide::Sell, 5, 99, std::nullopt, "20240301 10:30:00"),
      fill("x-buy", "b2", BrokerSide::Buy, 5, 99, std::nullopt, "20240301 10:30:00"),
      fill("x-zero", "b3", BrokerSide::Sell, 0, 99, std::nullopt, "20240301 10:30:00"),
      fill("x-nan", "b4", BrokerSide::Sell, 5, nan, std::nullopt, "20240301 10:30:00"),
      fill("own2", "b5", BrokerSide::Sell, 5, 99, std::nullopt, "20240301 10:30:00"),
      fill("x-badtag", "b6", BrokerSide::Sell, 5, 99, "quenlor:not a tag", "20240301 10:30:00"),
      fill("x-old", "b7", BrokerSide::Sell, 5, 99, std::nullopt, "20240301 10:05:00"),
      fill("x-untimed", "b8", BrokerSide::Short, 1, 99, std::nullopt, std::nullopt),
      fill("x-msft", "b9", BrokerSide::Sell, 5, 99, std::nullopt, "20240301 10:30:00", "MSFT"),
      fill("x-early", "b10", BrokerSide::Sell, 2, 99, std::nullopt, "20240301 10:06:00"),
      fill("x-run-tag", "b11", BrokerSide::Sell, 2, 99, own_tag("r3"), "20240301 10:06:00"),
  };
  const auto closes = external_closes(broker, held, "r1", "AAPL", 15, std::nullopt, reconciler);
  std::vector<std::string> ids;
  for (const auto& e : closes) ids.push_back(e.execution_id);
  // The result is ordered by time and not by input position: the fill with no time comes first,
  // then 10:06:00, then 10:30:00. A Short fill closes a long just as a Sell does.
  EXPECT_EQ(ids, (std::vector<std::string>{"x-untimed", "x-early", "x-new"}));

  // A known protective order of the reconciler is the run's own, not external.
  ProtectiveReconciler knows;
  // The match is made on the order id. b1 is the order of x-new, so that fill drops out and
  // x-untimed and x-early remain.
  knows.register_order("b1", "r1", kAapl, OrderRole::StopLoss);
  EXPECT_EQ(external_closes(broker, held, "r1", "AAPL", 15, std::nullopt, knows).size(), 2U);

  // Without an own fill or a cached spec the position has no tickers.
  EXPECT_TRUE(external_closes(broker, {}, "r1", "AAPL", 15, std::nullopt, reconciler).empty());
  // Without own times every matching fill passes the time condition.
  const auto untimed = external_closes(broker, {}, "r1", "AAPL", 15, kAapl, reconciler);
  // The five are x-new, own2, x-old, x-untimed and x-early. With nothing held, own2 is no longer a
  // known execution id and x-old has no own fill to be compared with. The cached spec kAapl
  // supplies the ticker that the held fills gave before.
  EXPECT_EQ(untimed.size(), 5U);
}

// The sign of the quantity selects the closing sides. At -10 a Buy or a Cover closes, while a Sell
// or a Short would add to the position.
TEST(BrokerRecordRules, ExternalClosesOfAShortPosition) {
  const ProtectiveReconciler reconciler;
  const std::vector<BrokerExecution> broker = {
      fill("buy", "b1", BrokerSide::Buy, 5, 99),   fill("cover", "b2", BrokerSide::Cover, 5, 99),
      fill("sell", "b3", BrokerSide::Sell, 5, 99), fill("short", "b4", BrokerSide::Short, 5, 99),
  };
  const auto closes = external_closes(broker, {}, "r1", "AAPL", -10, kAapl, reconciler);
  ASSERT_EQ(closes.size(), 2U);
  EXPECT_EQ(closes[0].execution_id, "buy");
  EXPECT_EQ(closes[1].execution_id, "cover");
}

// The quantity and average cost of a run's position come from the executions the reconciler has
// ingested. The snapshot, the held fills, the cached specs and the intents must not change those
// numbers, and the inputs are chosen to disagree with them.
TEST(BrokerRecordRules, RunOwnedPositions) {
  ProtectiveReconciler reconciler;
  reconciler.ingest_execution(fill("e1", "o", BrokerSide::Buy, 10, 100, own_tag()));
  reconciler.ingest_execution(fill("e2", "o", BrokerSide::Short, 3, 50, own_tag("r1", "MSFT")));
  reconciler.ingest_execution(fill("e3", "o", BrokerSide::Buy, 0.0000005, 50, own_tag("r1", "TINY")));
  reconciler.ingest_execution(fill("e4", "o", BrokerSide::Buy, 4, 20, own_tag("r1", "NVDA")));

  // The account reports -100 MSFT while run r1 sold only 3 short. The result must show -3 and take
  // nothing but the market price of 48 from this entry.
  BrokerAccountSnapshot snapshot;
  BrokerPosition reported;
  reported.ticker = Ticker::symbol("MSFT");
  reported.qty = -100;
  reported.market_price = 48;
  reported.adopted = true;
  snapshot.positions = {reported};

  // e1b was never ingested, so AAPL must come out as 10 and not as 10 + 1 = 11.
  const std::vector<BrokerExecution> held = {fill("e1", "o", BrokerSide::Buy, 10, 100, own_tag()),
                                             fill("e1b", "o", BrokerSide::Buy, 1, 100, own_tag())};
  // Neither ticker yields a position. TINY has a fill of 0.0000005, which counts as flat, and GONE
  // has no fill at all.
  const std::vector<Ticker> cached = {Ticker::symbol("TINY"), Ticker::symbol("GONE")};
  const std::vector<Ticker> intents = {Ticker::symbol("NVDA"), kAapl};
  const std::unordered_map<std::string, double> prices = {{"AAPL", 101.5},
                                                          {"NVDA", std::numeric_limits<double>::quiet_NaN()}};
  const auto positions = run_owned_positions(
      snapshot, RunOwnedInputs{"r1", std::string("U1"), held, cached, intents, &prices}, reconciler);
  // AAPL, MSFT and NVDA remain, in ticker order. MSFT is named in none of held, cached and
  // intents, yet it is still found.
  ASSERT_EQ(positions.size(), 3U);
  EXPECT_EQ(positions[0].ticker, kAapl);
  EXPECT_EQ(positions[0].qty, 10);
  EXPECT_EQ(positions[0].avg_cost, 100);
  EXPECT_EQ(positions[0].market_price, 101.5);
  EXPECT_EQ(positions[0].account, "U1");
  EXPECT_EQ(positions[0].run_id, "r1");
  EXPECT_FALSE(positions[0].adopted);
  EXPECT_FALSE(positions[0].raw || positions[0].market_value || positions[0].unrealized_pnl);
  EXPECT_EQ(positions[1].ticker, Ticker::symbol("MSFT"));
  EXPECT_EQ(positions[1].qty, -3);
  EXPECT_EQ(positions[1].market_price, 48.0);  // from the snapshot
  EXPECT_EQ(positions[2].ticker, Ticker::symbol("NVDA"));
  EXPECT_FALSE(positions[2].market_price);  // a price that is not finite counts as none
  for (const auto& position : positions) EXPECT_TRUE(position.all_finite());
}

}  // namespace
}  // namespace zir
