// The order commands and callbacks against an in-process fake TWS: what is
// placed and echoed, what is refused, open orders and statuses, the replay
// of rejections, completed orders, executions and commissions.
#include <gtest/gtest.h>

#include <limits>

#include "twslink_fixture.h"

namespace {

using namespace twslink_test;
using twslink::IbtwsProbe;
using ibcmd::CmdType;
namespace api = twslink::api;

// Builds the smallest order these tests need. The client id defaults to 0, which the bridge under
// test counts as its own, so a test that wants a foreign order passes another id. The quantity is
// 1; the filled quantity and permId keep the library's defaults.
api::Order order_of(long long id, long long client_id = 0, bool what_if = false) {
  api::Order order;
  order.orderId = id;
  order.clientId = client_id;
  order.action = "BUY";
  order.orderType = "LMT";
  order.totalQuantity = api::doubleToDecimal(1);
  order.whatIf = what_if;
  return order;
}

api::Contract stock(const char* symbol = "AAPL") {
  api::Contract c;
  c.symbol = symbol;
  c.secType = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

// A refused order leaves exactly one message on the error topic and no echo on the request topic.
// The bad quantity is sent back in the message, and because JSON has no infinity, the infinite one
// appears as null.
TEST(TwslinkPlaceOrder, RefusesQuantitiesThatAreNotPositive) {
  Harness h;
  ASSERT_TRUE(h.connect());
  const struct {
    double quantity;
    const char* published;
  } cases[] = {
      {0, R"({"event":"invalidPlaceOrder","orderId":7,"reason":"total_quantity must be a finite positive number","totalQuantity":0.0})"},
      {-1, R"({"event":"invalidPlaceOrder","orderId":7,"reason":"total_quantity must be a finite positive number","totalQuantity":-1.0})"},
      {std::numeric_limits<double>::infinity(),
       R"({"event":"invalidPlaceOrder","orderId":7,"reason":"total_quantity must be a finite positive number","totalQuantity":null})"},
  };
  for (const auto& c : cases) {
    // Each case must start from an empty record, or the count of one below would include the
    // errors of earlier cases.
    h.forget_publications();
    h.dispatch(place_order(7, {.total_quantity = c.quantity}));
    // An ASSERT rather than an EXPECT, because the next line reads element 0 and must not run on
    // an empty list.
    ASSERT_EQ(h.on("ibtws:error").size(), 1u) << c.quantity;
    EXPECT_EQ(h.on("ibtws:error")[0].body, c.published);
    EXPECT_TRUE(h.on("ibtws:orders:request").empty());
  }
  // Requests reach the fake asynchronously, so an empty list proves something only once the
  // traffic has settled.
  h.settle();
  EXPECT_TRUE(h.fake.requests("placeOrder").empty());
}

// An explicit id above the counter moves the counter just past it: 500 lifts it from 10 to 501. An
// order id of 0 asks the bridge to choose, so the second order takes 501 and leaves the counter at
// 502.
TEST(TwslinkPlaceOrder, PlacesEchoesAndTakesIds) {
  Harness h(R"({"next_valid_id": 10})");
  ASSERT_TRUE(h.connect());
  h.dispatch(place_order(500, {.total_quantity = 2.5}, {}, 3));
  EXPECT_EQ(IbtwsProbe::nextOrderId(*h.bridge), 501);
  h.dispatch(place_order(0, {.lmt_price = 0}));
  EXPECT_EQ(IbtwsProbe::nextOrderId(*h.bridge), 502);
  ASSERT_TRUE(h.fake.wait_for_requests("placeOrder", 2));
  const auto placed = h.fake.requests("placeOrder");
  // In the recorded arguments, index 0 is the order id and index 2 the order. Quantities travel as
  // decimal text, hence "2.5" and not a number.
  EXPECT_EQ(placed[0]["args"][0], 500);
  EXPECT_EQ(placed[0]["args"][2]["totalQuantity"], "2.5");
  EXPECT_EQ(placed[1]["args"][0], 501);
  // A limit price of 0 is left at the library's unset value; no parent.
  EXPECT_EQ(placed[1]["args"][2]["lmtPrice"], std::numeric_limits<double>::max());
  EXPECT_EQ(placed[1]["args"][2]["parentId"], 0);
  const auto echoes = h.on("ibtws:orders:request");
  ASSERT_EQ(echoes.size(), 2u);
  const Json first = echoes[0].json();
  EXPECT_EQ(first["event"], "placeOrder");
  EXPECT_EQ(first["orderId"], 500);
  EXPECT_EQ(first["reqId"], 3);
  EXPECT_EQ(first["order"]["totalQuantity"], "2.5");
  EXPECT_EQ(first["contract"]["symbol"], "AAPL");
  // The submitted book is keyed by order id and holds the order's JSON with the final id filled
  // in. The replay of rejections later takes its contract and order from this book.
  EXPECT_EQ(IbtwsProbe::submittedOrders(*h.bridge).at(500)["order"]["orderId"], 500);
}

// Places 4097 orders against a limit of 4096, so one entry has to go and ids 2 to 4097 stay. The
// ids ascend, which makes the dropped id 1 both the lowest and the oldest. The rejection seeded
// for id 3 must vanish when that id is placed.
TEST(TwslinkPlaceOrder, KeepsTheLast4096Orders) {
  Harness h;
  // Not connected: the requests go nowhere, the book keeping stands.
  IbtwsProbe::rejectedOrders(*h.bridge)[3] = {201, "no", h.clock.now()};
  for (int id = 1; id <= 4097; ++id) {
    h.queue(place_order(id));
    h.bridge->dispatchNextCommand();
  }
  const auto& submitted = IbtwsProbe::submittedOrders(*h.bridge);
  EXPECT_EQ(submitted.size(), 4096u);
  EXPECT_EQ(submitted.begin()->first, 2);
  EXPECT_EQ(submitted.rbegin()->first, 4097);
  // Placing an id again drops its recorded rejection.
  EXPECT_TRUE(IbtwsProbe::rejectedOrders(*h.bridge).empty());
}

TEST(TwslinkOrderCommands, EchoTheirDefaults) {
  Harness h(R"({"next_valid_id": 30})");
  ASSERT_TRUE(h.connect());
  h.dispatch(command(CmdType::CancelOrder, 4, 12));
  h.dispatch(command(CmdType::CancelOrder, 4, 0));  // below 1: nothing
  h.dispatch(command(CmdType::ReqCompletedOrders));
  h.dispatch(command(CmdType::ReqOpenOrders));
  h.dispatch(command(CmdType::ReqAllOpenOrders));
  h.dispatch(command(CmdType::ReqExecutions));
  // Six commands give four echoes here: the cancel of order 0 is ignored, and reqExecutions is
  // echoed on its own topic, checked further down.
  const auto echoes = h.on("ibtws:orders:request");
  ASSERT_EQ(echoes.size(), 4u);
  // Bodies are compared as exact text, which works because the keys come out in alphabetical
  // order. A key added or renamed in the bridge breaks these lines on purpose, since subscribers
  // read the same text.
  EXPECT_EQ(echoes[0].body, R"({"event":"cancelOrder","manualCancelTime":"","orderId":12,"reqId":4})");
  EXPECT_EQ(echoes[1].body, R"({"apiOnly":true,"event":"reqCompletedOrders"})");
  EXPECT_EQ(echoes[2].body, R"({"event":"reqOpenOrders"})");
  EXPECT_EQ(echoes[3].body, R"({"event":"reqAllOpenOrders"})");
  ASSERT_EQ(h.on("ibtws:exec:request").size(), 1u);
  // No request id was given, so the bridge takes the next valid id, 30. The same number must reach
  // the fake as the first argument, or the answers could not be matched to this echo.
  EXPECT_EQ(h.on("ibtws:exec:request")[0].body,
            R"({"event":"reqExecutions","filter":{"acctCode":"","clientId":0,"exchange":"","secType":"","side":"","symbol":"","time":""},"reqId":30})");
  h.settle();
  EXPECT_EQ(h.requests(), (std::vector<std::string>{"cancelOrder", "reqCompletedOrders", "reqOpenOrders",
                                                    "reqAllOpenOrders", "reqExecutions"}));
  EXPECT_EQ(h.fake.requests("cancelOrder")[0]["args"], Json::parse(R"([12, ""])"));
  EXPECT_EQ(h.fake.requests("reqCompletedOrders")[0]["args"], Json::parse("[true]"));
  EXPECT_EQ(h.fake.requests("reqExecutions")[0]["args"][0], 30);
}

TEST(TwslinkOpenOrders, WhatIfOrdersOfOthersAreDroppedAndIdsRaiseTheCounter) {
  Harness h;
  // The probe hands out a reference, so the counter can be set directly. Starting at 10 makes an
  // unwanted raise visible: had either dropped order counted, it would stand at 78 or 79.
  IbtwsProbe::nextOrderId(*h.bridge) = 10;
  h.bridge->openOrder(77, stock(), order_of(77, 7, true), {});
  h.bridge->openOrder(78, stock(), order_of(78, 0, true), {});  // our client, not a preview
  // Neither what-if order may leave a trace: no message on any topic, no log line and no change to
  // the counter.
  EXPECT_TRUE(h.all().empty());
  EXPECT_FALSE(h.out.has("OpenOrder."));
  EXPECT_EQ(IbtwsProbe::nextOrderId(*h.bridge), 10);
  // An open order moves the counter to its id plus one, but only upwards. Id 41 gives 42, and id 5
  // afterwards leaves it at 42, so ids already in use are not handed out again.
  h.bridge->openOrder(41, stock(), order_of(41, 7), {});
  EXPECT_EQ(IbtwsProbe::nextOrderId(*h.bridge), 42);
  h.bridge->openOrder(5, stock(), order_of(5, 7), {});
  EXPECT_EQ(IbtwsProbe::nextOrderId(*h.bridge), 42);
  const auto open = h.on("ibtws:orders:open");
  ASSERT_EQ(open.size(), 2u);
  const Json first = open[0].json();
  EXPECT_EQ(first["orderId"], 41);
  EXPECT_EQ(first["order"]["clientId"], 7);
  EXPECT_EQ(first["contract"]["symbol"], "AAPL");
  EXPECT_TRUE(first["orderState"].contains("status"));
  EXPECT_TRUE(h.out.has("OpenOrder. PermId: 0, ClientId: 7, OrderId: 41, Account: , Symbol: AAPL"));
}

TEST(TwslinkOrderStatus, PublishesElevenKeysAndKeeps4096) {
  Harness h;
  // The values differ where they can, so that swapped arguments show: 55 must come out as permId,
  // 7 as clientId and 3 as remaining. Filled and remaining are decimals and are published as text,
  // the prices as numbers.
  h.bridge->orderStatus(9, "Submitted", api::doubleToDecimal(0), api::doubleToDecimal(3), 0, 55, 0, 0, 7, "", 0);
  EXPECT_EQ(h.on("ibtws:orders:status")[0].body,
            R"({"avgFillPrice":0.0,"clientId":7,"filled":"0","lastFillPrice":0.0,"mktCapPrice":0.0,"orderId":9,)"
            R"("parentId":0,"permId":55,"remaining":"3","status":"Submitted","whyHeld":""})");
  // With id 9 from above, 4098 statuses have now arrived, two more than are kept. The two lowest
  // ids, 9 and 100, are dropped and 101 becomes the first.
  for (long long id = 100; id < 100 + 4097; ++id) h.bridge->orderStatus(id, "Submitted", {}, {}, 0, 0, 0, 0, 7, "", 0);
  const auto& statuses = IbtwsProbe::orderStatuses(*h.bridge);
  EXPECT_EQ(statuses.size(), 4096u);
  EXPECT_EQ(statuses.count(9), 0u);
  EXPECT_EQ(statuses.count(100), 0u);
  EXPECT_EQ(statuses.begin()->first, 101);
}

// A rejection as the error callback records it, of an order placed
// through the bridge `age` ago.
void reject(Harness& h, long long id, std::chrono::seconds age, int code = 201, const char* text = "T") {
  // Both books need an entry, because the replayed message is put together from the two: contract
  // and order come from here, the code and text from the rejection.
  IbtwsProbe::submittedOrders(*h.bridge)[id] =
      Json{{"contract", Json{{"symbol", "AAPL"}}}, {"order", Json{{"orderId", id}}}};
  // The time is counted back from the harness's clock, so a rejection can be made old without any
  // waiting.
  IbtwsProbe::rejectedOrders(*h.bridge)[id] = {code, text, h.clock.now() - age};
}

// A rejection is replayed when it is no more than about half an hour old and no later status shows
// the order working or filled. The cases sit on both sides of the age limit, at 29 minutes and at
// 30 minutes and one second.
TEST(TwslinkRejections, AreReplayedAtEveryOpenOrderEndByTheirRules) {
  Harness h;
  using std::chrono::minutes;
  using std::chrono::seconds;
  reject(h, 1, seconds(0), 201, "T");           // replayed
  reject(h, 2, minutes(30) + seconds(1));       // too old: erased
  reject(h, 3, minutes(29));                    // replayed
  reject(h, 4, seconds(0));                     // working: kept, not replayed
  reject(h, 5, seconds(0));                     // filled: removed
  reject(h, 6, seconds(0));                     // cancelled: still replayed
  h.bridge->orderStatus(4, "Submitted", {}, {}, 0, 0, 0, 0, 0, "", 0);
  h.bridge->orderStatus(5, "Filled", {}, {}, 0, 0, 0, 0, 0, "", 0);
  h.bridge->orderStatus(6, "Cancelled", {}, {}, 0, 0, 0, 0, 0, "", 0);
  // The three status calls publish messages of their own, which would otherwise be counted in the
  // total below.
  h.forget_publications();
  h.bridge->openOrderEnd();
  const auto all = h.all();
  // Three replays, for ids 1, 3 and 6 in ascending order, and then the end marker. The marker has
  // to come last, because a subscriber takes it as the close of the list.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].topic, "ibtws:orders:open");
  EXPECT_EQ(all[0].body,
            R"({"contract":{"symbol":"AAPL"},"order":{"orderId":1},"orderId":1,"orderState":{"status":"Rejected","warningText":"code 201: T"}})");
  EXPECT_EQ(all[1].json()["orderId"], 3);
  EXPECT_EQ(all[2].json()["orderId"], 6);
  EXPECT_EQ(all[3].topic, "ibtws:orders:openEnd");
  EXPECT_EQ(all[3].body, R"({"event":"openOrderEnd"})");
  // Replaying does not use a rejection up: 6 is still recorded after being sent. Order 4 also
  // stays on record though it was held back, while the expired 2 and the filled 5 are gone.
  const auto& left = IbtwsProbe::rejectedOrders(*h.bridge);
  EXPECT_EQ(left.count(2), 0u);
  EXPECT_EQ(left.count(4), 1u);
  EXPECT_EQ(left.count(5), 0u);
  EXPECT_EQ(left.count(6), 1u);
  // The same rejections again at the next end.
  h.forget_publications();
  h.bridge->openOrderEnd();
  EXPECT_EQ(h.on("ibtws:orders:open").size(), 3u);
}

TEST(TwslinkCompletedOrders, CarryTheFilledQuantityAndDropWhatIfOrders) {
  Harness h;
  api::Order done = order_of(12, 3);
  done.permId = 901;
  done.filledQuantity = api::doubleToDecimal(1);
  api::OrderState state;
  state.status = "Filled";
  // The what-if order comes first, so the single record found below must belong to order 12. The
  // callback has no id argument of its own; the published orderId and permId are taken from the
  // order.
  h.bridge->completedOrder(stock(), order_of(13, 3, true), state);
  h.bridge->completedOrder(stock(), done, state);
  h.bridge->completedOrdersEnd();
  const auto completed = h.on("ibtws:orders:completed");
  ASSERT_EQ(completed.size(), 1u);
  const Json record = completed[0].json();
  EXPECT_EQ(record["orderId"], 12);
  EXPECT_EQ(record["permId"], 901);
  EXPECT_EQ(record["order"]["filledQuantity"], "1");
  EXPECT_EQ(record["orderState"]["status"], "Filled");
  EXPECT_EQ(h.on("ibtws:orders:completedEnd")[0].body, R"({"event":"completedOrdersEnd"})");
}

TEST(TwslinkExecutions, ArePublishedAsTheyCome) {
  Harness h;
  api::Execution fill;
  fill.execId = "e.1";
  fill.orderId = 12;
  fill.shares = api::doubleToDecimal(2);
  fill.cumQty = api::doubleToDecimal(2);
  // A request id of -1 is passed on unchanged, and the bridge does not filter by execId, so
  // subscribers have to remove duplicates themselves.
  h.bridge->execDetails(-1, stock(), fill);
  h.bridge->execDetails(-1, stock(), fill);  // reported twice, published twice
  h.bridge->execDetailsEnd(8);
  api::CommissionReport report;
  report.execId = "e.1";
  report.commission = 1.25;
  report.currency = "USD";
  h.bridge->commissionReport(report);
  const auto details = h.on("ibtws:exec:details");
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].json()["reqId"], -1);
  EXPECT_EQ(details[0].json()["execution"]["shares"], "2");
  EXPECT_EQ(details[0].json()["contract"]["symbol"], "AAPL");
  EXPECT_EQ(h.on("ibtws:exec:detailsEnd")[0].body, R"({"event":"execDetailsEnd","reqId":8})");
  // Realized profit and yield were left unset, and the record publishes the library's unset
  // marker, the largest double, as it stands. The log line checked below prints the same unset
  // profit as empty text instead.
  EXPECT_EQ(h.on("ibtws:exec:commission")[0].body,
            R"({"commission":1.25,"currency":"USD","execId":"e.1","realizedPNL":1.7976931348623157e+308,)"
            R"("yield":1.7976931348623157e+308,"yieldRedemptionDate":0})");
  EXPECT_TRUE(h.out.has("ExecDetails. ReqId: -1 - AAPL, STK, USD - e.1, 12, 2, 2, 0\n"));
  EXPECT_TRUE(h.out.has("CommissionReport. e.1 - 1.25 USD RPNL \n"));
}

}  // namespace
