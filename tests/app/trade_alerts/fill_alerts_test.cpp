// Fill alerts as the trader reads and hears them: positions replayed from
// every fill of the run, only the new fills announced, partial fills of one
// order merged, old fills left unsaid.

#include <gtest/gtest.h>

#include "app/trade_alerts/fill_alerts.h"
#include "zir/market/utc_time.h"

namespace quenlor::app::trade_alerts {
namespace {

using zir::BrokerSide;
using zir::LiveFillRecord;

// Puts one text into both the ticker and the run symbol, so the fill's position key is never in
// doubt. Time, commission, notional and the paper flag keep their defaults; a test that needs one
// sets it on the returned record.
LiveFillRecord fill(std::string symbol, BrokerSide side, double qty, double price, std::string order,
                    std::optional<std::string> execution = std::nullopt) {
  LiveFillRecord f;
  f.ticker = zir::Ticker::symbol(symbol);
  f.run_symbol = symbol;
  f.side = side;
  f.qty = qty;
  f.price = price;
  f.order_id = std::move(order);
  f.execution_id = std::move(execution);
  return f;
}

// An instant on 5 March 2024 in UTC. On that day US/Eastern is still five hours behind, so 09:44
// there is 14:44 here. The cast brings make_utc's result to the system clock's own duration.
std::chrono::system_clock::time_point at(int hour, int minute, int second = 0) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      zir::make_utc(2024, 3, 5, static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                    static_cast<unsigned>(second)));
}

TEST(FillAlerts, APaperBuyOnAnEmptyBook) {
  LiveFillRecord buy = fill("MNQ", BrokerSide::Buy, 2, 27304.25, "o1");
  buy.paper = true;
  // The first list is the whole run, replayed to find positions; the second names the fills to
  // announce. One fill in both stands for the first trade of a run.
  const auto events = fill_events({buy}, {buy}, std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  const TradeAlert alert = fill_alert(events[0], "trend_rider", "tws");
  EXPECT_EQ(alert.title, "Order filled · trend_rider");
  // The message groups thousands in the price and names the broker in full, while the speech below
  // drops the comma and turns the underscore of the strategy's name into a space.
  EXPECT_EQ(alert.message, "Bought 2 MNQ @ 27,304.25 (IB TWS, paper)\nNow long 2");
  EXPECT_EQ(alert.speech, "Paper trade. trend rider: bought 2 MNQ at 27304.25. Position is now long 2.");
  EXPECT_EQ(alert.severity, AlertSeverity::Success);
  EXPECT_EQ(alert.clip, AlertClip::FillBought);
}

TEST(FillAlerts, ALossThatClosesThePosition) {
  LiveFillRecord buy = fill("AAPL", BrokerSide::Buy, 5, 100, "o1", "e1");
  LiveFillRecord sell = fill("AAPL", BrokerSide::Sell, 5, 97.5, "o2", "e2");
  // The buy is only in the replayed list: it opens the long of 5 and gives the cost of 100, but
  // makes no event. The currency arrives with spaces and in lower case, and must still be shown as
  // USD.
  const auto events = fill_events({buy, sell}, {sell}, std::string(" usd "));
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].realized_pnl);
  // 5 x (97.5 - 100) = -12.5. Neither fill carries a commission, so nothing else is taken off.
  EXPECT_DOUBLE_EQ(*events[0].realized_pnl, -12.5);
  EXPECT_EQ(events[0].position_after, 0.0);
  // An empty broker name must still read well, so the message falls back to the word broker. The
  // dash and slash in the strategy's name survive in the title but become single spaces in the
  // speech.
  const TradeAlert alert = fill_alert(events[0], "mean - rev/v2", "");
  EXPECT_EQ(alert.title, "Position closed · mean - rev/v2");
  EXPECT_EQ(alert.message, "Sold 5 AAPL @ 97.50 (broker)\nPosition closed · realized -12.50 USD");
  EXPECT_EQ(alert.speech,
            "mean rev v2: sold 5 AAPL at 97.5. Position closed. Realized loss of 12.5 US dollars.");
  EXPECT_EQ(alert.severity, AlertSeverity::Warning);
  EXPECT_EQ(alert.clip, AlertClip::ClosedLoss);
}

TEST(FillAlerts, PartialFillsOfOneOrderAreOneEvent) {
  LiveFillRecord a = fill("ES", BrokerSide::Buy, 1, 5000, "o1", "e1");
  a.time = "2024-03-05T14:30:00Z";
  LiveFillRecord b = fill("ES", BrokerSide::Buy, 2, 5003, "o1", "e2");
  b.time = "2024-03-05T14:30:02Z";
  LiveFillRecord c = fill("ES", BrokerSide::Buy, 1, 5004, "o1", "e3");  // carries no time
  const auto events = fill_events({a, b, c}, {a, b, c}, std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_DOUBLE_EQ(events[0].qty, 4);
  // The price is weighted by quantity: (5000 + 10006 + 5004) / 4 = 5002.5. A plain average of the
  // three prices would give about 5002.33.
  EXPECT_DOUBLE_EQ(events[0].price, (5000 + 2 * 5003 + 5004) / 4.0);
  // The latest known time is kept. The last fill has none and must not wipe out the time of the
  // one before it.
  EXPECT_EQ(events[0].time, "2024-03-05T14:30:02Z");
  EXPECT_DOUBLE_EQ(events[0].position_after, 4);
}

TEST(FillAlerts, AReversalRealizesOnTheClosedPartAndKeepsTheRestOfTheCommission) {
  LiveFillRecord buy = fill("X", BrokerSide::Buy, 2, 10, "o1", "e1");
  buy.commission = zir::BrokerCommission{2.0, "USD"};
  LiveFillRecord sell = fill("X", BrokerSide::Sell, 3, 12, "o2", "e2");
  // The lower-case code must count as the run's USD. Were it treated as another currency, the
  // sell's commission would be left out and the first result would be 2 instead of 0.
  sell.commission = zir::BrokerCommission{3.0, "usd"};
  LiveFillRecord cover = fill("X", BrokerSide::Buy, 1, 11, "o3", "e3");
  // The sell of 3 meets a long of 2: two close it and the third opens a short. The cover then
  // closes that short, so both new fills realize something.
  const auto events = fill_events({buy, sell, cover}, {sell, cover}, std::string("USD"));
  ASSERT_EQ(events.size(), 2u);
  // 2 x (12 - 10) less the buy's 2 and two thirds of the sell's 3.
  EXPECT_DOUBLE_EQ(*events[0].realized_pnl, 4 - 2 - 2);
  EXPECT_DOUBLE_EQ(events[0].position_after, -1);
  // The short of 1 opened at 12 with the sell's remaining 1 of commission.
  EXPECT_DOUBLE_EQ(*events[1].realized_pnl, 1 - 1);
  EXPECT_EQ(events[1].position_after, 0.0);
  // A result of exactly zero is still printed, with a plus sign. The position line says short 1,
  // not closed, because the sell went through zero.
  EXPECT_EQ(fill_alert(events[0], "s", "futu").message,
            "Sold 3 X @ 12.00 (Futu)\nNow short 1 · realized +0.00 USD");
}

TEST(FillAlerts, CommissionsInAnotherCurrencyAndFuturesMultipliers) {
  LiveFillRecord buy = fill("X", BrokerSide::Buy, 1, 100, "o1", "e1");
  // A commission in euros can't be taken from a result in dollars, so it is left out: the expected
  // 50 would otherwise be 45.
  buy.commission = zir::BrokerCommission{5.0, "EUR"};
  LiveFillRecord sell = fill("X", BrokerSide::Sell, 1, 101, "o2", "e2");
  // The notional divided by quantity and price, 5050 / 101, gives back the 50 per point. The
  // result is then 1 x (101 - 100) x 50.
  sell.notional = 1 * 101 * 50.0;  // a point value of 50 recorded with the fill
  const auto events = fill_events({buy, sell}, {sell}, std::string("USD"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_DOUBLE_EQ(*events[0].realized_pnl, 50);
}

TEST(FillAlerts, ABareContractJoinsItsOneRunSymbol) {
  LiveFillRecord keyed = fill("MNQ=F", BrokerSide::Buy, 1, 20000, "o1", "e1");
  keyed.ticker = zir::IbContract{"MNQ", 1, "FUT", "CME", "USD", std::nullopt};
  // Built by hand because the helper would fill in a run symbol, and this fill must have none.
  LiveFillRecord bare;
  bare.ticker = zir::IbContract{" MNQ ", 2, "FUT", "CME", "usdt", std::nullopt};
  bare.side = BrokerSide::Sell;
  bare.qty = 1;
  bare.price = 20010;
  bare.order_id = "o2";
  bare.execution_id = "e2";
  // The contract's symbol is compared without its surrounding spaces, and the differing second
  // field, 1 against 2, doesn't prevent the join.
  EXPECT_EQ(position_keys({keyed, bare}), (std::vector<std::string>{"MNQ=F", "MNQ=F"}));
  const auto events = fill_events({keyed, bare}, {bare}, std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].symbol, "MNQ=F");
  // The currency comes from the announced fill's own contract, in upper case, since no run
  // currency is given.
  EXPECT_EQ(events[0].currency, "USDT");
  const TradeAlert alert = fill_alert(events[0], "s", "tws");
  EXPECT_NE(alert.speech.find("sold 1 MNQ at 20010."), std::string::npos) << alert.speech;
  // The contract's currency is spoken as written.
  EXPECT_NE(alert.speech.find(" USDT."), std::string::npos) << alert.speech;
  // With two run symbols for the root the bare fill keeps its ticker's text.
  LiveFillRecord other = keyed;
  other.run_symbol = "MNQ2";
  // Two candidates make the join ambiguous, so no guess is made; even the spaces around the symbol
  // stay in the key.
  EXPECT_EQ(position_keys({keyed, other, bare})[2], " MNQ ");
}

TEST(FillAlerts, OnlyMatchingNewFillsAreAnnounced) {
  LiveFillRecord a = fill("A", BrokerSide::Buy, 1, 10, "o1");
  a.time = "t1";
  LiveFillRecord same_order_other_time = a;
  same_order_other_time.time = "t2";
  // Without an execution id, the order id alone is not enough: the same order at another time is a
  // different fill, and one that isn't in the run is not announced.
  EXPECT_TRUE(fill_events({a}, {same_order_other_time}, std::nullopt).empty());
  EXPECT_TRUE(fill_events({a}, {}, std::nullopt).empty());
  EXPECT_EQ(fill_events({a}, {a}, std::nullopt).size(), 1u);
  LiveFillRecord with_id = fill("A", BrokerSide::Buy, 1, 10, "o1", "e9");
  LiveFillRecord other_id = with_id;
  other_id.execution_id = "e8";
  // When both carry execution ids, these decide, although order, time and price all agree.
  EXPECT_TRUE(fill_events({with_id}, {other_id}, std::nullopt).empty());
}

TEST(FillAlerts, StaleFillTimes) {
  const auto now = at(15, 0);
  const struct {
    std::optional<std::string> time;
    bool stale;
  } cases[] = {
      {std::nullopt, false},
      {"2024-03-05T14:44:00Z", true},            // 16 minutes
      {"2024-03-05T14:46:00Z", false},           // 14 minutes
      {"2024-03-05T14:45:00Z", false},           // exactly 900 s
      {"2024-03-05T09:44:00-05:00", true},       // RFC 3339 with an offset
      {"20240305 09:44:00 US/Eastern", true},    // 16 minutes, in the exchange's zone
      {" 20240305 09:46:00  US/Eastern", false},  // 14 minutes
      {"20240305 09:44:00 Nowhere/City", false},
      {"20240305T09:44:00", false},               // no space, not RFC 3339
      {"2024-03-05T16:00:00Z", false},            // in the future
      {"7744438174:4: Zulu", false},              // seconds the date library read as NaN
      {"20240305 09:44:00.5 US/Eastern", false},  // not the exchange's form
  };
  // Each time is judged against 15:00 UTC with a limit of 900 seconds, which itself is not yet
  // stale. A time that is absent or can't be read counts as fresh, so the trader hears an alert
  // too many rather than one too few.
  for (const auto& c : cases) {
    EXPECT_EQ(fill_is_stale(c.time, now), c.stale) << c.time.value_or("(none)");
  }
  // A local time that does not exist (the spring gap) is unreadable; an
  // ambiguous one (the autumn repeat) is the earlier instant.
  const auto after_gap = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      zir::make_utc(2024, 3, 10, 12, 0));
  // Either reading of 02:30, 06:30 or 07:30 UTC, would be more than four hours before noon and so
  // stale. A false answer therefore shows that the time was rejected.
  EXPECT_FALSE(fill_is_stale(std::string("20240310 02:30:00 US/Eastern"), after_gap));
  const auto autumn = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      zir::make_utc(2024, 11, 3, 5, 50));  // 01:50 EDT is 05:50 UTC; 01:50 EST 06:50
  EXPECT_FALSE(fill_is_stale(std::string("20241103 01:50:00 US/Eastern"), autumn));
  // The earlier reading is 05:30 UTC, 20 minutes ago. The later one, 06:30, would lie in the
  // future and count as fresh, so this line tells the two apart.
  EXPECT_TRUE(fill_is_stale(std::string("20241103 01:30:00 US/Eastern"), autumn));
}

TEST(FillAlerts, NumbersAndLabels) {
  // The second argument of plain_number is an upper limit on decimals, with trailing zeros
  // dropped; grouped writes exactly that many.
  EXPECT_EQ(plain_number(2.5, 4), "2.5");
  EXPECT_EQ(plain_number(3, 4), "3");
  EXPECT_EQ(plain_number(27304.25, 2), "27304.25");
  EXPECT_EQ(grouped(1234.5, 2), "1,234.50");
  // The sign is not part of the grouped text, so a caller that needs one must write it itself.
  EXPECT_EQ(grouped(-0.05, 4), "0.0500");
  EXPECT_EQ(grouped(1234567, 0), "1,234,567");
  FillEvent event;
  event.symbol = "P";
  event.qty = 0.5;
  // A price of 0.5 is shown with four decimals, while 1234.5 further down gets two. The speech has
  // no such padding and says 0.5.
  event.price = 0.5;
  event.position_after = 0.5;
  const TradeAlert cheap = fill_alert(event, "n", " TWS ");
  EXPECT_EQ(cheap.message, "Bought 0.5 P @ 0.5000 (IB TWS)\nNow long 0.5");
  EXPECT_NE(cheap.speech.find("at 0.5."), std::string::npos);
  event.price = 1234.5;
  event.side = BrokerSide::Short;
  event.position_after = -0.5;
  // A broker name that isn't recognised is shown as written, whereas the padded upper-case TWS
  // above was still recognised.
  const TradeAlert dear = fill_alert(event, "n", "ibkr-live");
  EXPECT_EQ(dear.message, "Sold short 0.5 P @ 1,234.50 (ibkr-live)\nNow short 0.5");
  EXPECT_NE(dear.speech.find("sold short 0.5 P at 1234.5."), std::string::npos);
  // A short sale has its own verb in the text but shares the sound of an ordinary sale.
  EXPECT_EQ(dear.clip, AlertClip::FillSold);
}

}  // namespace
}  // namespace quenlor::app::trade_alerts
