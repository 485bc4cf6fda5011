// The readers of what the bridge publishes about orders, executions and the
// account, and of the margin preview: pure functions of one JSON value.
#include <gtest/gtest.h>

#include "bridge_fixtures.h"
#include "common/codec/json_value_codec.h"
#include "zir/bridge/tws/tws_broker_replies.h"
#include "zir/bridge/tws/tws_margin.h"

namespace zir::bridge_test {
namespace {

// Readers walk members in document order: parse keeping it.
using ojson = quenlor::codec::JsonValue;

// Builds the futures ticker that the margin tests pass as the requested contract. The default id
// equals the conId inside preview(), so the contract check passes unless a test changes one of the
// two. The currency is the argument that decides whether a preview has to be converted.
Ticker es_future(const std::string& currency = "USD", std::int64_t conid = 495512563) {
  return Ticker(IbContract{"ES", conid, "FUT", "CME", currency, std::nullopt});
}

TEST(TwsOrderReader, SidesTickersAndIds) {
  struct Case {
    const char* text;
    std::optional<BrokerSide> side;
  };
  // Sides are matched after trimming and without regard to case, so " bot " reads as Buy. SSHORT
  // gives Short while SHORT is not accepted, and unknown or empty text gives no side instead of a
  // default.
  for (const Case& c : {Case{"BUY", BrokerSide::Buy}, Case{" bot ", BrokerSide::Buy}, Case{"sld", BrokerSide::Sell},
                        Case{"SELL", BrokerSide::Sell}, Case{"SSHORT", BrokerSide::Short}, Case{"SHORT", std::nullopt},
                        Case{"", std::nullopt}}) {
    EXPECT_EQ(parse_tws_side(c.text), c.side) << c.text;
  }
  // A conId of 0, even as text, counts as no id. The result is then the plain symbol ticker,
  // although the record says FUT.
  EXPECT_EQ(tws_ticker_from_contract(ojson::parse(R"({"symbol":"AAPL","conId":"0","secType":"FUT"})")),
            Ticker::symbol("AAPL"));
  // With a usable id, a missing security type becomes STK and a missing exchange SMART, while a
  // missing currency stays empty. The lower-case key "conid" is read as well as "conId".
  EXPECT_EQ(tws_ticker_from_contract(ojson::parse(R"({"symbol":"AAPL","conid":265598})")),
            Ticker(IbContract{"AAPL", 265598, "STK", "SMART", "", std::nullopt}));
  // An id without a symbol is not enough to make a ticker.
  EXPECT_FALSE(tws_ticker_from_contract(ojson::parse(R"({"conId":5})")).has_value());

  // The orderId of the event itself takes precedence over the one in the nested order.
  EXPECT_EQ(parse_tws_order(ojson::parse(R"({"orderId":"123","order":{"orderId":456}})"))->order_id, "123");
  // Numeric text is normalised, so "007" and 7 name the same order. Text that is no number, such
  // as "A-1" below, is kept as it stands.
  EXPECT_EQ(parse_tws_order(ojson::parse(R"({"order":{"orderId":"007"}})"))->order_id, "7");
  EXPECT_FALSE(parse_tws_order(ojson::parse(R"({"order":{"action":"BUY"}})")).has_value());
  // An empty id names no order (every record of the book is found by it).
  EXPECT_FALSE(parse_tws_order(ojson::parse(R"({"orderId":"","action":"BUY"})")).has_value());
  EXPECT_FALSE(parse_tws_order(ojson::parse(R"({"order":{"orderId":"","action":"BUY"}})")).has_value());
  EXPECT_EQ(parse_tws_order(ojson::parse(R"({"order":{"orderId":"A-1"}})"))->order_id, "A-1");
  // Without a nested "order" object the fields are read from the event itself. A missing contract
  // or state does not discard the order: the ticker stays empty and the status is Unknown.
  const std::optional<BrokerOrder> bare = parse_tws_order(ojson::parse(R"({"orderId":9,"action":"BUY","totalQuantity":"5"})"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->ticker.has_value());
  EXPECT_EQ(bare->status, BrokerOrderStatus::Unknown);
  EXPECT_EQ(bare->side, BrokerSide::Buy);
  EXPECT_EQ(bare->qty, 5);
}

// limit_price carries the one price an order works at, and the order type decides which key
// supplies it.
TEST(TwsOrderReader, WorkingPriceFollowsTheOrderType) {
  struct Case {
    const char* order;
    std::optional<double> price;
  };
  // For STP LMT the trigger 99.5 comes before the limit 99.0, but the largest finite double counts
  // as unset and gives way to 99.0. For LMT a present lmtPrice of 0 ends the search with no price,
  // so limitPrice 101 is used only when lmtPrice is absent. MKT has no working price whatever the
  // record holds. TRAIL takes trailStopPrice 97 and not auxPrice 1, while REL does read auxPrice.
  const Case cases[] = {
      {R"({"orderType":"STP LMT","auxPrice":99.5,"lmtPrice":99.0})", 99.5},
      {R"({"orderType":"STP LMT","auxPrice":1.7976931348623157e308,"lmtPrice":99.0})", 99.0},
      {R"({"orderType":" stp ","stopPrice":"98.25"})", 98.25},
      {R"({"orderType":"LMT","lmtPrice":0,"limitPrice":101})", std::nullopt},
      {R"({"orderType":"LMT","limitPrice":101})", 101.0},
      {R"({"orderType":"MKT","lmtPrice":101})", std::nullopt},
      {R"({"orderType":"TRAIL","auxPrice":1,"trailStopPrice":97})", 97.0},
      {R"({"orderType":"REL","auxPrice":3})", 3.0},
  };
  for (const Case& c : cases) {
    // The order text of a case has no id, and an order without one is not parsed at all, so the
    // event around it must supply the id before the result can be dereferenced.
    ojson event = {{"orderId", 1}, {"order", ojson::parse(c.order)}};
    EXPECT_EQ(parse_tws_order(event)->limit_price, c.price) << c.order;
  }
}

TEST(TwsOrderReader, StateTagAndRawRecord) {
  const ojson event = ojson::parse(R"({"orderId":17,"contract":{"symbol":"AAPL","conId":265598,"currency":"USD"},
      "order":{"action":"SELL","totalQuantity":10,"filledQuantity":4,"orderType":"LMT","lmtPrice":190,
               "orderRef":"quenlor:r1:AAPL:exit:r1=sx:i9","account":"DU1"},
      "orderState":{"status":"PreSubmitted","whyHeld":"","warningText":"margin"}})");
  // Dereferenced without a check because the event has an orderId; an event without one would give
  // an empty optional here.
  const BrokerOrder order = *parse_tws_order(event);
  // PreSubmitted is folded into Submitted.
  EXPECT_EQ(order.status, BrokerOrderStatus::Submitted);
  // The reason is recovered from the orderRef tag, the one member of this event that tells a
  // signal exit from another sell.
  EXPECT_EQ(order.reason, OrderReason::SignalExit);
  EXPECT_EQ(order.account, "DU1");
  EXPECT_EQ(order.filled_qty, 4);
  EXPECT_FALSE(order.rejection_reason.has_value());  // the first key wins even when empty
  ASSERT_TRUE(order.raw.has_value());
  // The raw record is the whole event, with contract and orderState, not just its "order" member.
  EXPECT_EQ(order.raw->value(), event);
  EXPECT_EQ(order.ticker->to_string(), "AAPL");
}

TEST(TwsOrderReader, CompletedOrders) {
  struct Case {
    const char* event;
    // Empty when the event must yield no order; the other expectations of that row are then not
    // compared.
    std::optional<std::string> id;
    BrokerOrderStatus status;
    double qty;
    double filled;
  };
  // An orderId of 0 falls back to the permId as "perm-88", and when both are 0 there is no order.
  // completedStatus overrides status, and its text is searched without regard to case: a
  // cancellation outweighs "filled" in the same text, expiry counts as Cancelled, and unknown
  // wording such as "done" gives Inactive. "Order FILLED SIZE: 100." also supplies both
  // quantities. In the last row the total of 3 is raised to the filled 7, so that filled never
  // exceeds the quantity.
  const Case cases[] = {
      {R"({"orderId":0,"permId":88,"orderState":{"status":"Filled"}})", "perm-88", BrokerOrderStatus::Filled, 0, 0},
      {R"({"orderId":0,"order":{"permId":0}})", std::nullopt, BrokerOrderStatus::Unknown, 0, 0},
      {R"({"orderId":5,"orderState":{"status":"Submitted","completedStatus":"Cancelled"}})", "5",
       BrokerOrderStatus::Cancelled, 0, 0},
      {R"({"orderId":5,"orderState":{"status":"Submitted","completedStatus":"Order FILLED SIZE: 100."}})", "5",
       BrokerOrderStatus::Filled, 100, 100},
      {R"({"orderId":5,"orderState":{"completedStatus":"partly filled then cancelled"}})", "5",
       BrokerOrderStatus::Cancelled, 0, 0},
      {R"({"orderId":5,"orderState":{"completedStatus":"expired at close"}})", "5", BrokerOrderStatus::Cancelled, 0, 0},
      {R"({"orderId":5,"orderState":{"completedStatus":"done"}})", "5", BrokerOrderStatus::Inactive, 0, 0},
      {R"({"orderId":5,"orderState":{"completedStatus":"Rejected: no funds"}})", "5", BrokerOrderStatus::Rejected, 0, 0},
      {R"({"orderId":5,"order":{"totalQuantity":3,"filledQuantity":7},"orderState":{"status":"PartiallyFilled"}})", "5",
       BrokerOrderStatus::PartiallyFilled, 7, 7},
  };
  for (const Case& c : cases) {
    const std::optional<BrokerOrder> order = parse_tws_completed_order(ojson::parse(c.event));
    // Presence is compared with ASSERT so that a wrongly missing order stops the test before
    // anything is dereferenced. The row expecting no order passes here and is skipped by the next
    // line.
    ASSERT_EQ(order.has_value(), c.id.has_value()) << c.event;
    if (!order) continue;
    EXPECT_EQ(order->order_id, *c.id) << c.event;
    EXPECT_EQ(order->status, c.status) << c.event;
    EXPECT_EQ(order->qty, c.qty) << c.event;
    EXPECT_EQ(order->filled_qty, c.filled) << c.event;
  }
  // The completion text stands as the rejection text of an order not filled.
  EXPECT_EQ(parse_tws_completed_order(ojson::parse(R"({"orderId":5,"orderState":{"completedStatus":" Cancelled "}})"))
                ->rejection_reason,
            "Cancelled");
}

// Fills and their commissions are read by separate functions from separate payloads, so an
// execution starts without a commission.
TEST(TwsExecutionReader, ExecutionsAndCommissions) {
  const ojson payload = ojson::parse(R"({"reqId":50001,"contract":{"symbol":"ES","conId":5,"secType":"FUT"},
      "execution":{"execId":"0001.01","orderId":0,"side":"BOT","cumQty":100,"avgPrice":"4000.25","time":"20240315 10:00:01",
                   "orderRef":"quenlor:r1:ES:entry:entry"}})");
  const BrokerExecution execution = *parse_tws_execution(payload);
  EXPECT_EQ(execution.execution_id, "0001.01");
  // An orderId of 0 is kept as "0" here, whereas the completed-order reader replaces it by the
  // permId.
  EXPECT_EQ(execution.order_id, "0");
  // The payload has no "shares" or "price", so the quantity comes from cumQty and the price from
  // avgPrice.
  EXPECT_EQ(execution.qty, 100);
  EXPECT_EQ(execution.price, 4000.25);
  EXPECT_EQ(execution.side, BrokerSide::Buy);
  EXPECT_EQ(execution.time, "20240315 10:00:01");
  EXPECT_FALSE(execution.commission.has_value());
  // Both ids are required: an execution without an execId, or without an orderId as in the next
  // check, is not returned.
  EXPECT_FALSE(parse_tws_execution(ojson::parse(R"({"execution":{"orderId":1}})")).has_value());
  EXPECT_FALSE(parse_tws_execution(ojson::parse(R"({"execution":{"execId":"x"}})")).has_value());

  struct Case {
    const char* payload;
    std::optional<BrokerCommission> commission;
  };
  // The currency is trimmed and upper-cased, then has to be a three-letter code, so "US" or a
  // missing currency discards the whole commission. Negative amounts are kept. "inf" is refused,
  // and so is 1e100, although that is a finite number.
  const Case cases[] = {
      {R"({"commission":1.25,"currency":" usd "})", BrokerCommission{1.25, "USD"}},
      {R"({"commission":"-0.5","currency":"EUR"})", BrokerCommission{-0.5, "EUR"}},
      {R"({"commission":1,"currency":"US"})", std::nullopt},
      {R"({"commission":1})", std::nullopt},
      {R"({"commission":"inf","currency":"USD"})", std::nullopt},
      {R"({"commission":1e100,"currency":"USD"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tws_commission(ojson::parse(c.payload)), c.commission) << c.payload;
}

TEST(TwsRecordReaders, NumbersThatAreNotFiniteCountAsAbsent) {
  // A record holding inf or nan could be written but never read back: such
  // values are unreadable, and the next key of a list is taken.
  const std::optional<BrokerOrder> order = parse_tws_order(
      ojson::parse(R"({"orderId":1,"order":{"totalQuantity":"inf","qty":4,"filledQuantity":"nan","orderType":"REL",
                       "lmtPrice":"infinity","auxPrice":2.5}})"));
  ASSERT_TRUE(order.has_value());
  // "inf" in totalQuantity is passed over and "qty" supplies the 4. filledQuantity has no readable
  // alternative, so the filled quantity stays 0.
  EXPECT_EQ(order->qty, 4);
  EXPECT_EQ(order->filled_qty, 0);
  EXPECT_EQ(order->limit_price, 2.5);
  EXPECT_TRUE(order->all_finite());
  const std::optional<BrokerExecution> execution = parse_tws_execution(
      ojson::parse(R"({"execution":{"execId":"e","orderId":1,"shares":"-inf","cumQty":5,"price":"nan"}})"));
  ASSERT_TRUE(execution.has_value());
  // "shares" is tried first but reads "-inf", so cumQty supplies the 5. The unreadable price
  // leaves 0 and does not discard the execution.
  EXPECT_EQ(execution->qty, 5);
  EXPECT_EQ(execution->price, 0);
  const std::vector<BrokerPosition> positions = parse_tws_positions(
      ojson::parse(R"({"Portfolio":{"A":{"Position":"nan"},"B":{"Position":2,"AverageCost":"inf","avgCost":7,
                       "MarketValue":"inf"}}})"),
      std::nullopt);
  // Entry A is dropped because its quantity is unreadable. Entry B survives, since a bad cost or
  // value costs it only that field. ASSERT guards the indexing below.
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].avg_cost, 7);
  // Market value has no second key here, so it is left empty instead of 0, which would read as a
  // real value.
  EXPECT_FALSE(positions[0].market_value.has_value());
  const BrokerAccountSnapshot values =
      account_snapshot_values(ojson::parse(R"({"DailyPnL":"inf","dailyPnL":3,"TotalCashBalance":"nan","CashBalance":9})"));
  EXPECT_EQ(values.daily_pnl, 3);
  EXPECT_EQ(values.cash_balance, 9);
}

// Account-wide figures are looked up at the top level and in the currency sections. The section
// holding NetLiquidation identifies the base currency, and cash and exchange rates depend on that
// choice.
TEST(TwsAccountReader, ValuesCashAndBaseSection) {
  const ojson payload = ojson::parse(R"({"account":"DU1","DailyPnL":"n/a","dailyPnL":-120.5,"UnrealizedPnL":15,
      "unrealizedPnL":99,"USD":{"NetLiquidation":100000,"GrossPositionValue":"2500","TotalCashValue":7000},
      "BASE":{"CashBalance":6000},"EUR":{"ExchangeRate":1.08,"ExchangeRateAsOf":1710500000123},
      "HKD":{"ExchangeRate":0.13},"usd":{"ExchangeRate":1}})");
  const BrokerAccountSnapshot values = account_snapshot_values(payload);
  // "n/a" is unreadable, so the second spelling of the key is used. For UnrealizedPnL both
  // spellings are readable, and the first one, 15, wins over 99.
  EXPECT_EQ(values.daily_pnl, -120.5);
  EXPECT_EQ(values.unrealized_pnl, 15);
  EXPECT_FALSE(values.realized_pnl.has_value());
  // There is no top-level value, so this comes from the USD section, where a number given as text
  // is accepted.
  EXPECT_EQ(values.gross_position_value, 2500);
  EXPECT_EQ(values.currency, "USD");
  EXPECT_EQ(values.cash_balance, 6000);  // BASE before the base section
  // EUR is the one section with both a rate and a time. HKD and "usd" have no ExchangeRateAsOf,
  // and a rate of unknown age is not reported.
  ASSERT_EQ(values.fx_rates.size(), 1u);
  const BrokerFxRate& rate = values.fx_rates[0];
  EXPECT_EQ(rate.base_currency, "USD");
  EXPECT_EQ(rate.currency, "EUR");
  EXPECT_EQ(rate.base_per_unit, 1.08);
  EXPECT_EQ(rate.source, "accountUpdates.ExchangeRate");
  // ExchangeRateAsOf is in milliseconds since the Unix epoch: 1710500000 seconds is 10:53:20 UTC
  // on 15 March 2024, and the remaining 123 ms are kept.
  EXPECT_EQ(rate.as_of, make_utc(2024, 3, 15, 10, 53, 20) + std::chrono::milliseconds(123));

  // The top-level cash of 5 is taken before the 6 in BASE.
  EXPECT_EQ(parse_tws_cash_balance(ojson::parse(R"({"TotalCashBalance":5,"BASE":{"CashBalance":6},"USD":{"NetLiquidation":1}})")), 5);
  // BASE alone is no base section, so it gives no cash either.
  EXPECT_FALSE(parse_tws_cash_balance(ojson::parse(R"({"BASE":{"CashBalance":6},"Portfolio":{}})")).has_value());
  // Two sections with NetLiquidation leave the base currency ambiguous, so none is chosen. The EUR
  // rate is complete, yet it is dropped too, because a rate means nothing without the currency it
  // is quoted in.
  const ojson two = ojson::parse(R"({"USD":{"NetLiquidation":1},"EUR":{"NetLiquidation":2,"ExchangeRate":1.1,"ExchangeRateAsOf":1}})");
  EXPECT_FALSE(tws_base_currency_section(two).has_value());
  EXPECT_FALSE(account_snapshot_values(two).currency.has_value());
  EXPECT_TRUE(account_snapshot_values(two).fx_rates.empty());
}

TEST(TwsAccountReader, FxRatesSortedAndStrict) {
  // Three sections survive. A rate may be text, as for GBP, but the time has to be a whole JSON
  // number, which rules out "4" for CHF and 4.5 for CAD. AUD has a rate of 0, and USD is the base
  // itself.
  const ojson payload = ojson::parse(R"({"JPY":{"ExchangeRate":0.0067,"ExchangeRateAsOf":1},
      "EUR":{"ExchangeRate":1.08,"ExchangeRateAsOf":2},"GBP":{"ExchangeRate":"1.27","ExchangeRateAsOf":3},
      "CHF":{"ExchangeRate":1.1,"ExchangeRateAsOf":"4"},"CAD":{"ExchangeRate":0.7,"ExchangeRateAsOf":4.5},
      "AUD":{"ExchangeRate":0,"ExchangeRateAsOf":5},"USD":{"ExchangeRate":1,"ExchangeRateAsOf":6}})");
  std::vector<std::string> currencies;
  for (const BrokerFxRate& rate : parse_tws_fx_rates(payload, "USD")) currencies.push_back(rate.currency);
  // The order is alphabetical and not that of the payload, where JPY comes first.
  EXPECT_EQ(currencies, (std::vector<std::string>{"EUR", "GBP", "JPY"}));
}

TEST(TwsAccountReader, Positions) {
  const ojson payload = ojson::parse(R"({"Portfolio":{
      "ES,FUT":{"Position":2,"Contract":{"conId":7,"symbol":"ES","secType":"FUT","multiplier":"50"},"AverageCost":5000,
                "MarketPrice":"n/a","Currency":"usd","PnLCurrency":"xx"},
      "ES again":{"Position":3,"Contract":{"conId":7,"symbol":"ES","secType":"FUT","multiplier":0},"AverageCost":5000,
                  "MarketPrice":4001},
      "NQ,FUT,202406":{"Position":-3,"Contract":{"secType":"FUT"},"avgCost":1},
      "FLAT":{"Position":0},
      "AAPL":{"Position":"1e-17"}}})");
  const std::vector<BrokerPosition> positions = parse_tws_positions(payload, std::string("DU1"));
  // Five entries give two positions: the two entries of contract 7 collapse into one, the zero
  // quantity of FLAT is dropped, and so is 1e-17, which is too small to count as a holding.
  ASSERT_EQ(positions.size(), 2u);
  // The second entry of contract 7 has a market price the first lacks.
  EXPECT_EQ(positions[0].qty, 3);
  EXPECT_EQ(positions[0].avg_cost, 5000);  // a multiplier of 0 divides nothing
  EXPECT_EQ(positions[0].market_price, 4001);
  EXPECT_EQ(positions[0].account, "DU1");
  EXPECT_TRUE(positions[0].adopted);
  // This contract has neither symbol nor id, so the ticker is the part of the portfolio key before
  // the first comma: "NQ,FUT,202406" gives NQ.
  EXPECT_EQ(positions[1].ticker, Ticker::symbol("NQ"));
  EXPECT_EQ(positions[1].qty, -3);

  // A single entry for contract 7, so that its own cost and currencies can be checked without
  // another entry replacing it.
  const ojson single = ojson::parse(R"({"Portfolio":{"ES":{"Position":1,"Contract":{"conId":7,"symbol":"ES",
      "secType":"FUT","multiplier":"50"},"AverageCost":5000,"Currency":" usd ","PnLCurrency":"xx"}}})");
  const BrokerPosition es = parse_tws_positions(single, std::nullopt).at(0);
  // The published average cost includes the contract multiplier, which is divided out: 5000 / 50 =
  // 100 per unit.
  EXPECT_EQ(es.avg_cost, 100);
  EXPECT_EQ(es.currency, "USD");
  // "xx" is not a currency code, so the position's own currency is used.
  EXPECT_EQ(es.pnl_currency, "USD");
  // A Portfolio that is not an object yields no positions and does not throw.
  EXPECT_TRUE(parse_tws_positions(ojson::parse(R"({"Portfolio":[]})"), std::nullopt).empty());
}

// The function returns the reason an update cannot be used yet, or nothing when it can.
TEST(TwsAccountReader, CompletePayloads) {
  struct Case {
    const char* payload;
    std::optional<std::string> reason;
  };
  // The rows follow the order of the checks. The account comes first, so even DownloadComplete
  // true does not help an update with a missing or foreign account; names are compared trimmed and
  // without regard to case. After that, an explicit DownloadComplete decides alone: false blocks
  // an update whose values are all there. Only when the flag is absent is completeness inferred
  // from the Time marker, a single base section, its three margin values and account-wide cash,
  // which may sit in the base section as in the last row.
  const Case cases[] = {
      {R"({"DownloadComplete":true})", "Runtime error: TWS account update for DU1 did not identify its account"},
      {R"({"account":"DU2","DownloadComplete":true})",
       "Runtime error: TWS account update belongs to DU2, not the requested account DU1"},
      {R"({"Account":" du1 ","DownloadComplete":true})", std::nullopt},
      {R"({"account":"DU1","DownloadComplete":false,"Time":"10:00","USD":{"NetLiquidation":1,"AvailableFunds":1,
          "ExcessLiquidity":1},"TotalCashValue":1})", "account window download still in progress"},
      {R"({"account":"DU1"})", "account values not yet downloaded (no account time marker)"},
      {R"({"account":"DU1","Time":"10:00","USD":{"NetLiquidation":1},"EUR":{"NetLiquidation":2}})",
       "base-currency margin values not yet downloaded"},
      {R"({"account":"DU1","Time":"10:00","USD":{"NetLiquidation":1,"AvailableFunds":"2"}})",
       "USD ExcessLiquidity not yet downloaded"},
      {R"({"account":"DU1","Time":"10:00","USD":{"NetLiquidation":1,"AvailableFunds":1,"ExcessLiquidity":1}})",
       "account-wide cash not yet downloaded"},
      {R"({"AccountCode":"DU1","Time":"10:00","USD":{"NetLiquidation":1,"AvailableFunds":1,"ExcessLiquidity":1,
          "TotalCashValue":5}})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(account_update_skip_reason(ojson::parse(c.payload), "DU1"), c.reason) << c.payload;
}

TEST(TwsContractDetails, MinTick) {
  struct Case {
    const char* reply;
    std::optional<double> tick;
  };
  // An entry with a tick of 0 is passed over for the next entry, but within one entry "MinTick"
  // settles the matter: its 0 is not replaced by "minTick" 0.5. Unlike the account readers this
  // one refuses a number given as text. A reply that is no array, or no JSON, gives no tick and
  // does not throw.
  for (const Case& c : {Case{R"([{"MinTick":0},{"minTick":0.25}])", 0.25}, Case{R"([{"MinTick":"0.25"}])", std::nullopt},
                        Case{R"([{"MinTick":0,"minTick":0.5}])", std::nullopt}, Case{R"({"MinTick":1})", std::nullopt},
                        Case{"not json", std::nullopt}, Case{R"([{"minTick":0.01}])", 0.01}}) {
    EXPECT_EQ(parse_min_tick(c.reply), c.tick) << c.reply;
  }
}

// The contract-details replies carry no request id: one naming another
// contract is a late answer to an earlier request, not this one's.
TEST(TwsContractDetails, RepliesOfAnotherContract) {
  struct Case {
    const char* reply;
    bool ours;
  };
  // A missing field does not disqualify a reply, so an entry with just a MinTick is accepted. A
  // field that is present has to match, the symbol without regard to case, and one foreign entry
  // rejects the whole array, as the row with ids 7 and 8 shows.
  const Case cases[] = {
      {R"([{"ConId":7,"MinTick":0.25,"Symbol":"ES"}])", true},
      {R"([{"ConId":7,"MinTick":0.25,"Symbol":"es"}])", true},
      {R"([{"MinTick":0.25}])", true},
      {R"([{"ConId":9,"MinTick":0.01,"Symbol":"ES"}])", false},
      {R"([{"MinTick":0.01,"Symbol":"AAPL"}])", false},
      {R"([{"ConId":7,"Symbol":"ES"},{"ConId":8,"Symbol":"ES"}])", false},
      {R"({"ConId":7})", false},
      {"not json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(contract_details_for(c.reply, "ES", 7), c.ours) << c.reply;
  EXPECT_TRUE(contract_details_for(R"([{"ConId":9,"Symbol":"ES"}])", "ES", 0));  // no id asked: the symbol decides
}

TEST(TwsOrderCorrelation, RepliesAndRejections) {
  struct Reply {
    const char* reply;
    // The order id the caller already expects, if it has one; a reply naming a different id is
    // then not matched.
    std::optional<std::int64_t> expected;
    std::optional<std::int64_t> matched;
  };
  // Event name and request id must both match, and numbers given as text are accepted. An orderId
  // of 0 names no order, and 12 is refused when 13 is expected.
  const Reply replies[] = {
      {R"({"event":"placeOrder","reqId":50000,"orderId":17})", std::nullopt, 17},
      {R"({"event":"placeOrder","reqId":"50000","orderId":"17"})", std::nullopt, 17},
      {R"({"event":"placeOrder","reqId":50000,"orderId":0})", std::nullopt, std::nullopt},
      {R"({"event":"placeOrder","reqId":50000,"orderId":12})", 13, std::nullopt},
      {R"({"event":"cancelOrder","reqId":50000,"orderId":17})", std::nullopt, std::nullopt},
      {R"({"event":"placeOrder","reqId":50001,"orderId":17})", std::nullopt, std::nullopt},
  };
  for (const Reply& r : replies) {
    EXPECT_EQ(correlated_order_id(ojson::parse(r.reply), "placeOrder", 50000, r.expected), r.matched) << r.reply;
  }
  struct Rejection {
    const char* event;
    std::optional<std::string> text;
  };
  // The order is named by "reqId" or "id", the code by "errorCode" or "code". A rejection is
  // reported only for a code known to be final for the order: 201, 103 and 110 qualify, whereas
  // notices, holds and the remaining codes here give nothing, since treating a live order as
  // rejected would lose track of it. A missing message becomes "order rejected", and a message
  // that is not text is printed as it is, like the 7. Another order's id or another event type is
  // ignored.
  const Rejection rejections[] = {
      {R"({"event":"error","reqId":17,"errorCode":2104,"errorMsg":"farm ok"})", std::nullopt},
      {R"({"event":"error","reqId":17,"errorCode":201,"errorMsg":"no margin"})", "TWS order 17: code 201: no margin"},
      {R"({"event":"error","id":"17"})", std::nullopt},  // no code: not certain
      {R"({"event":"error","id":"17","errorCode":201})", "TWS order 17: code 201: order rejected"},
      {R"({"event":"error","reqId":17,"errorCode":404,"errorMsg":"held while located"})", std::nullopt},
      {R"({"event":"error","reqId":17,"errorCode":104})", std::nullopt},
      {R"({"event":"error","reqId":17,"errorCode":108})", std::nullopt},
      {R"({"event":"error","reqId":17,"errorCode":202})", std::nullopt},
      {R"({"event":"error","reqId":17,"errorCode":10148})", std::nullopt},
      {R"({"event":"error","reqId":17,"errorCode":10349,"error":"Order TIF was set to DAY based on order preset."})",
       std::nullopt},
      {R"({"event":"error","reqId":17,"errorCode":103})", "TWS order 17: code 103: order rejected"},
      {R"({"event":"error","reqId":17,"code":"110","message":7})", "TWS order 17: code 110: 7"},
      {R"({"event":"error","reqId":17,"errorCode":1101})", std::nullopt},
      {R"({"event":"error","reqId":17,"errorCode":399})", std::nullopt},
      {R"({"event":"error","reqId":18,"errorCode":201})", std::nullopt},
      {R"({"event":"warning","reqId":17,"errorCode":201})", std::nullopt},
  };
  for (const Rejection& r : rejections) EXPECT_EQ(order_rejection(ojson::parse(r.event), 17), r.text) << r.event;
}

// A complete, acceptable reply to request 7, which the tests copy and then spoil in one place.
// Amounts are in USD, and 1.25 USD make one unit of the contract currency. One margin is given as
// text so that both number forms are covered.
ojson preview(const std::string& side, const std::string& account = "DU1") {
  return {{"reqId", 7},
          {"account", account},
          {"side", side},
          {"contract", {{"conId", 495512563}}},
          {"accountCurrency", "USD"},
          {"accountCurrencySource", "accountSummary.NetLiquidation"},
          {"accountBasePerContractCurrency", 1.25},
          {"accountFxSource", "accountSummary.ExchangeRate"},
          {"accountFxTimestampMs", 1710500000000},
          {"initialMarginChange", 6250},
          {"maintenanceMarginChange", "5000"},
          {"commission", 2.5},
          {"commissionCurrency", "USD"}};
}

TEST(TwsMarginPreview, ConvertsIntoTheContractCurrency) {
  const Ticker eur = es_future("EUR");
  const TwsMarginSide side = *parse_futures_margin_preview(preview("BUY"), 7, eur, "", "BUY");
  // Amounts are divided by the rate: 6250 / 1.25 = 5000, 5000 / 1.25 = 4000 for maintenance, and
  // 2.50 / 1.25 = 2.00 for the commission.
  EXPECT_EQ(side.initial, 5000);
  EXPECT_EQ(side.maintenance, 4000);
  EXPECT_EQ(side.commission, 2.0);
  // The call asked for no particular account, so the one named in the reply is accepted and passed
  // on.
  EXPECT_EQ(side.account, "DU1");
  ASSERT_TRUE(side.conversion.has_value());
  EXPECT_EQ(side.conversion->source_currency, "USD");
  EXPECT_EQ(side.conversion->target_currency, "EUR");
  EXPECT_EQ(side.conversion->as_of, make_utc(2024, 3, 15, 10, 53, 20));
  // The commission has a currency of its own. EUR is already the contract currency and stays 2.5.
  // For GBP there is no rate, and with null the currency is unknown, so the commission is left out
  // while the margins remain valid.
  for (const auto& [currency, commission] : std::vector<std::pair<ojson, std::optional<double>>>{
           {"EUR", 2.5}, {"GBP", std::nullopt}, {nullptr, std::nullopt}}) {
    ojson reply = preview("BUY");
    reply["commissionCurrency"] = currency;
    EXPECT_EQ(parse_futures_margin_preview(reply, 7, eur, "", "BUY")->commission, commission) << currency;
  }
  // The same currency needs no FX keys.
  ojson same = preview("BUY");
  // With account and contract both in USD the rate is not needed, so removing these keys must not
  // raise the FX errors tested below. The amounts then pass unchanged and no conversion is
  // recorded.
  for (const char* key : {"accountBasePerContractCurrency", "accountFxSource", "accountFxTimestampMs"}) same.erase(key);
  const TwsMarginSide usd = *parse_futures_margin_preview(same, 7, es_future("USD"), "DU1", "BUY");
  EXPECT_EQ(usd.initial, 6250);
  EXPECT_FALSE(usd.conversion.has_value());
  // Another request's reply is not an error, only not ours.
  ojson other = preview("BUY");
  // The request id is compared by value, also when it is text: "8" belongs to another request and
  // gives an empty result, "7" is accepted.
  other["reqId"] = "8";
  EXPECT_FALSE(parse_futures_margin_preview(other, 7, eur, "", "BUY").has_value());
  other["reqId"] = "7";
  EXPECT_TRUE(parse_futures_margin_preview(other, 7, eur, "", "BUY").has_value());
}

// Once the request id matches, a defect in the margins, identity, currency or FX data throws
// instead of returning empty, because an empty result already means another request's reply.
TEST(TwsMarginPreview, RefusesWhatCannotBeTrusted) {
  const Ticker eur = es_future("EUR");
  const std::string unusable =
      "Runtime error: TWS futures margin preview returned unusable initialMarginChange (missing, offsetting, or unset); "
      "specify explicit futures margin settings";
  const std::string mismatch = "Runtime error: TWS futures margin preview contract/account/side mismatch";
  struct Case {
    const char* key;
    ojson value;  // null: the key removed
    std::string error;
  };
  // Margins have to be positive and of plausible size, so 0, -5 and 1e100 fail like missing ones.
  // The account currency must be three capital letters as sent: "usd" is not upper-cased here,
  // unlike in the account readers. The rate needs an accepted source and a non-zero time as well
  // as a positive value.
  const Case cases[] = {
      {"initialMarginChange", "n/a", unusable},
      {"initialMarginChange", 0, unusable},
      {"initialMarginChange", -5, unusable},
      {"initialMarginChange", 1e100, unusable},
      {"initialMarginChange", nullptr, unusable},
      {"error", "no permissions",
       "Runtime error: TWS futures margin preview failed: no permissions; specify explicit futures margin settings"},
      {"account", "", mismatch},
      {"account", "DU9", mismatch},
      {"side", "SELL", mismatch},
      {"contract", {{"conId", 1}}, mismatch},
      {"accountCurrency", "usd",
       "Runtime error: TWS futures margin preview account base currency is unknown; specify explicit futures margin settings"},
      {"accountCurrency", "USDT",
       "Runtime error: TWS futures margin preview account base currency is unknown; specify explicit futures margin settings"},
      {"accountCurrencySource", "guess", "Runtime error: TWS margin account currency lacks authoritative summary provenance"},
      {"accountBasePerContractCurrency", 0, "Runtime error: TWS margin preview missing valid account-to-contract FX rate"},
      {"accountFxSource", nullptr, "Runtime error: TWS margin preview lacks authoritative FX provenance"},
      {"accountFxTimestampMs", 0, "Runtime error: TWS margin preview missing FX timestamp"},
  };
  for (const Case& c : cases) {
    ojson reply = preview("BUY");
    // Null stands for a missing key, so the key is erased and not set to a JSON null.
    if (c.value.is_null()) {
      reply.erase(c.key);
    } else {
      reply[c.key] = c.value;
    }
    // The call names account DU1; with an empty account, as in the other tests, the reply's "DU9"
    // would have nothing to differ from.
    EXPECT_EQ(thrown_text([&] { parse_futures_margin_preview(reply, 7, eur, "DU1", "BUY"); }), c.error) << c.key;
  }
}

// The snapshot joins a buy and a sell preview, which are separate replies, so both have to rest on
// the same currency and rate before their figures can stand side by side.
TEST(TwsMarginPreview, SidesMustAgree) {
  const Ticker eur = es_future("EUR");
  const TwsMarginSide buy = *parse_futures_margin_preview(preview("BUY"), 7, eur, "", "BUY");
  ojson sell_reply = preview("SELL");
  sell_reply["accountFxTimestampMs"] = 1710500999000;  // FX times alone may differ
  // 3.75 / 1.25 = 3.00, different from the 2.00 of the buy side, so that a swap of the long and
  // short estimates would show.
  sell_reply["commission"] = 3.75;
  const TwsMarginSide sell = *parse_futures_margin_preview(sell_reply, 7, eur, "", "SELL");
  const UtcDateTime now = make_utc(2024, 3, 15, 11);
  const FuturesMarginSnapshot snapshot = futures_margin_snapshot(buy, sell, eur, "ES_495512563_FUT_EUR_CME", now);
  EXPECT_EQ(snapshot.long_initial, 5000);
  EXPECT_EQ(snapshot.short_maintenance, 4000);
  ASSERT_TRUE(snapshot.commission_estimate.has_value());
  EXPECT_EQ(snapshot.commission_estimate->long_per_contract, 2.0);
  EXPECT_EQ(snapshot.commission_estimate->short_per_contract, 3.0);
  EXPECT_EQ(snapshot.currency, "EUR");
  EXPECT_EQ(snapshot.account, "DU1");
  EXPECT_EQ(snapshot.requested_ticker, "ES");
  // The snapshot is dated with the time passed in, not with either side's FX time.
  EXPECT_EQ(snapshot.as_of, now);

  // A copy, so that the valid sell side can be used again below. Changing the rate from 1.25 to
  // 1.3 is enough to make the two sides incomparable.
  TwsMarginSide moved = sell;
  moved.conversion->source_per_target = 1.3;
  EXPECT_EQ(thrown_text([&] { futures_margin_snapshot(buy, moved, eur, "c", now); }),
            "Runtime error: TWS futures margin preview currency or FX rate changed between sides; retry preview");
  // The estimate needs the commission of both sides; if one is missing there is no estimate, but
  // the margins are still returned.
  TwsMarginSide bare = sell;
  bare.commission.reset();
  EXPECT_FALSE(futures_margin_snapshot(buy, bare, eur, "c", now).commission_estimate.has_value());
}

}  // namespace
}  // namespace zir::bridge_test
