// TWSDataProvider as a broker: how orders are encoded, and the order
// operations, queries and account reads against the fake bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bridge_fixtures.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_link.h"
#include "zir/bridge/tws/tws_orders.h"
#include "zir/instruments/futures_margin.h"
#include "zir/market/utc_time.h"

namespace zir::bridge_test {
namespace {

// Sets both live switches, since placement is refused unless execution_mode is Live and allow_live
// is true. No account is set; tests that place an order add one to the request or to the provider.
OrderRequest live_order(BrokerOrderType type = BrokerOrderType::Market) {
  OrderRequest request;
  request.ticker = stock("AAPL");
  request.side = BrokerSide::Buy;
  request.qty = 10;
  request.order_type = type;
  request.run_id = "r1";
  request.execution_mode = ExecutionMode::Live;
  request.allow_live = true;
  return request;
}

// Decodes the encoded bytes back to JSON through the fake bridge's own decoder, so the encoding
// tests check what a receiver reads. The view borrows the command's storage, which must stay alive
// for the duration of the call. Fields at their default are absent from the result.
json command_json(const TwsCommand& command) { return json::parse(quenlor::testing::tws_command_text(
    std::string_view(reinterpret_cast<const char*>(command.data()), command.size()))); }

// Returns just the order part; at() throws if the command has none. Without an id the command is
// for a new order.
json order_arg(const OrderRequest& request, std::optional<std::int64_t> id = std::nullopt) {
  return command_json(place_order_command_with_id(request, id)).at("order");
}

// Checks how a request maps to the wire fields, without a bridge. Market-on-open has no type of
// its own: it becomes MKT with time in force OPG, which overrides the DAY set in the request.
TEST(TwsOrderEncoding, OrderArgFromTheRequest) {
  OrderRequest moo = live_order(BrokerOrderType::MarketOnOpen);
  moo.time_in_force = "DAY";
  EXPECT_EQ(order_arg(moo).at("order_type"), "MKT");
  EXPECT_EQ(order_arg(moo).at("tif"), "OPG");
  OrderRequest short_sale = live_order();
  // Four sides collapse to two actions: Short is sent as SELL and Cover as BUY.
  short_sale.side = BrokerSide::Short;
  EXPECT_EQ(order_arg(short_sale).at("action"), "SELL");
  short_sale.side = BrokerSide::Cover;
  EXPECT_EQ(order_arg(short_sale).at("action"), "BUY");

  // The meaning of aux_price depends on the trail kind. With an amount it holds the trailing
  // amount, 0.5, and the stop goes to trail_stop_price alone. With a percentage the 1.0 goes to
  // trailing_percent, and the stop of 101.5 fills both aux_price and trail_stop_price.
  OrderRequest trail = live_order(BrokerOrderType::Trailing);
  trail.stop_price = 101.5;
  trail.trail = TrailSpec{TrailKind::Amount, 0.5, std::nullopt};
  json arg = order_arg(trail);
  EXPECT_EQ(arg.at("order_type"), "TRAIL");
  EXPECT_EQ(arg.at("aux_price"), 0.5);
  EXPECT_FALSE(arg.contains("trailing_percent"));
  EXPECT_EQ(arg.at("trail_stop_price"), 101.5);
  trail.trail = TrailSpec{TrailKind::Percent, 1.0, 0.25};
  arg = order_arg(trail);
  EXPECT_EQ(arg.at("trailing_percent"), 1.0);
  EXPECT_EQ(arg.at("aux_price"), 101.5);
  EXPECT_EQ(arg.at("trail_stop_price"), 101.5);

  OrderRequest stop = live_order(BrokerOrderType::Stop);
  stop.stop_price = 99;
  // For a plain stop, aux_price is the stop price itself and no trailing field may appear.
  arg = order_arg(stop);
  EXPECT_EQ(arg.at("aux_price"), 99.0);
  EXPECT_FALSE(arg.contains("trailing_percent") || arg.contains("trail_stop_price"));
  // Defaults are not stored: transmit true and outside-RTH false.
  EXPECT_FALSE(arg.contains("transmit") || arg.contains("outside_rth") || arg.contains("parent_id"));
  // Carries the run id and the symbol from the request.
  EXPECT_EQ(arg.at("order_ref"), "quenlor:r1:AAPL:entry:entry");

  // Pairs the parent reference as a caller may write it with the parent id expected on the wire.
  struct Parent {
    const char* ref;
    std::optional<std::int64_t> id;
  };
  // " 17 " is trimmed and read as 17. Zero, a negative number and text that is no number give no
  // parent_id at all rather than an error.
  for (const Parent& p : {Parent{" 17 ", 17}, Parent{"0", std::nullopt}, Parent{"-3", std::nullopt},
                          Parent{"x7", std::nullopt}}) {
    OrderRequest child = live_order(BrokerOrderType::Limit);
    child.limit_price = 101;
    child.parent_ref = p.ref;
    // False differs from the default and is therefore stored, unlike in the stop order above.
    child.transmit = false;
    // Accounts are trimmed, and an OCA group of blanks counts as none, so its field is left out.
    child.account = "  DU1 ";
    child.oca_group = "  ";
    arg = order_arg(child);
    // Turns an absent field into an empty optional, so present and absent parents are compared in
    // one expectation.
    EXPECT_EQ(arg.contains("parent_id") ? std::optional<std::int64_t>(arg.at("parent_id").get<std::int64_t>()) : std::nullopt,
              p.id)
        << p.ref;
    EXPECT_EQ(arg.at("transmit"), false);
    EXPECT_EQ(arg.at("account"), "DU1");
    EXPECT_FALSE(arg.contains("oca_group"));
  }
  // An explicit id makes the same command address an existing order: it goes to order_id beside
  // the order, while the request still gets a req_id of its own, from 50000 upwards.
  const json modify = command_json(place_order_command_with_id(live_order(), 42));
  EXPECT_EQ(modify.at("type"), "PlaceOrder");
  EXPECT_EQ(modify.at("order_id"), 42);
  EXPECT_GE(modify.at("req_id").get<std::int64_t>(), 50000);
}

// The encoder itself refuses these requests, so no connection is needed to see the errors. Either
// live switch missing gives the same guard message; a quantity of 1.5 and a ticker without
// contract data have their own.
TEST(TwsOrderEncoding, RefusedBeforeAnIdIsDrawn) {
  OrderRequest paper = live_order();
  paper.execution_mode = ExecutionMode::PaperLive;
  OrderRequest not_allowed = live_order();
  not_allowed.allow_live = false;
  OrderRequest fractional = live_order();
  fractional.qty = 1.5;
  OrderRequest symbol = live_order();
  symbol.ticker = Ticker::symbol("AAPL");
  const std::string guard =
      "Runtime error: broker order placement is disabled unless execution_mode=Live and allow_live=true";
  EXPECT_EQ(thrown_text([&] { place_order_command_with_id(paper, std::nullopt); }), guard);
  EXPECT_EQ(thrown_text([&] { place_order_command_with_id(not_allowed, std::nullopt); }), guard);
  EXPECT_EQ(thrown_text([&] { place_order_command_with_id(fractional, std::nullopt); }),
            "Runtime error: order qty 1.5 must be a whole number of units for AAPL");
  EXPECT_EQ(thrown_text([&] { place_order_command_with_id(symbol, std::nullopt); }),
            "Runtime error: TWS live feed requires an IB contract ticker");
}

// Compares whole commands where the content is fixed, which also proves that no extra field is
// stored.
TEST(TwsOrderEncoding, QueryAndCancelCommands) {
  EXPECT_EQ(command_json(completed_orders_command()), json::parse(R"({"type":"ReqCompletedOrders","completed_orders":{"api_only":false}})"));
  EXPECT_EQ(command_json(open_orders_command()), json::parse(R"({"type":"ReqOpenOrders"})"));
  EXPECT_EQ(command_json(executions_command(std::string("  DU1 "), 50001)).at("exec_filter"), json::parse(R"({"acct_code":"DU1"})"));
  // A blank account filter and a missing one both encode as an empty filter object, which is
  // present but names no account.
  EXPECT_EQ(command_json(executions_command(std::string("  "), 50001)).at("exec_filter"), json::object());
  EXPECT_EQ(command_json(executions_command(std::nullopt, 50001)).at("exec_filter"), json::object());
  EXPECT_EQ(command_json(build_cancel_order_command(12, 50002)),
            json::parse(R"({"type":"CancelOrder","req_id":50002,"order_id":12,"cancel_order":{}})"));
  // This builder passes the account on as given, leading blank included, in contrast to the
  // executions filter, which trims it.
  EXPECT_EQ(command_json(build_sub_account_updates_command(" DU1")).at("account_code"), " DU1");
  // Inside the margin request an empty account is stored as an empty string, not left out.
  const json margin = command_json(futures_margin_command(stock("ES", 7), "", "SELL", 50003));
  EXPECT_EQ(margin.at("futures_margin_preview"), json::parse(R"({"side":"SELL","account":""})"));
}

// ---- against the fake bridge

json place_reply(const json& extra = json::object()) {
  // The placeholders are filled by the fake from the command it answers, so the reply matches
  // whatever request id was drawn. Fields in extra replace these: {"orderId": 0} gives a reply to
  // the right request with an unusable order id.
  json reply = {{"event", "placeOrder"}, {"reqId", "${req_id}"}, {"orderId", "${order_id}"}};
  reply.update(extra);
  return reply;
}

using Items = std::vector<json>;

// Converting the vector explicitly makes publish an array for any number of items, none and one
// included. The fields in more, such as ack or times, are merged beside on and publish.
json order_rule(const json& on, const Items& publish, const json& more = json::object()) {
  json out = {{"on", on}, {"publish", json(publish)}};
  out.update(more);
  return out;
}

// Builds one publication with a JSON payload. A delay above 0 is how the scripts fix the order or
// the spacing of messages.
json pub_item(const std::string& topic, const json& payload, int delay_ms = 0) {
  return {{"topic", topic}, {"json", payload}, {"delay_ms", delay_ms}};
}

// The fake numbers new orders from first_order_id, so with the default the first is 17 and the
// next 18.
json order_script(const Items& rules, std::int64_t first_order_id = 17) {
  return {{"bridge", "tws"}, {"first_order_id", first_order_id}, {"rules", json(rules)}};
}

// Confirms a cancel on the same topic as placements, echoing both ids. It matches any CancelOrder,
// so a rule for one particular order has to stand before it.
json cancel_rule() {
  return order_rule({{"type", "CancelOrder"}},
              {pub_item("ibtws:orders:request", {{"event", "cancelOrder"}, {"reqId", "${req_id}"}, {"orderId", "${order_id}"}})});
}

class TwsOrders : public BridgeTest {};

// After the placement reply, place_order listens for a short while for an error that names the
// order id. A certain rejection in that window turns into an exception; otherwise the id is
// returned as text.
TEST_F(TwsOrders, CorrelatedPlacement) {
  struct Case {
    const char* name;
    Items publish;
    std::string outcome;  // the id, or the error's text
  };
  // Sent as raw text so that orderId arrives as the string "17" instead of a number.
  const std::string text_reply = R"({"event":"placeOrder","reqId":"${req_id}","orderId":"17"})";
  // In the first case the reply with order id 0 and the one for request 1 are both passed over
  // before the decimal text is taken. In the others the reply comes at once and the error follows:
  // a code of 201 after 200 ms is caught, after 1500 ms it is too late. A missing code, 2104 and
  // 404 do not count as rejections.
  const Case cases[] = {
      {"ignores another id, takes decimal text",
       {pub_item("ibtws:orders:request", place_reply({{"orderId", 0}})),
        pub_item("ibtws:orders:request", place_reply({{"reqId", 1}})),
        {{"topic", "ibtws:orders:request"}, {"text", text_reply}, {"delay_ms", 20}}},
       "17"},
      {"an informational code in the window",
       {pub_item("ibtws:orders:request", place_reply()),
        pub_item("ibtws:error", {{"event", "error"}, {"reqId", "${order_id}"}, {"errorCode", 2104}}, 100)},
       "17"},
      {"a rejection in the window",
       {pub_item("ibtws:orders:request", place_reply()),
        pub_item("ibtws:error", {{"event", "error"}, {"reqId", "${order_id}"}, {"errorCode", 201}, {"errorMsg", "no margin"}}, 200)},
       "Broker rejected order: TWS order 17: code 201: no margin"},
      // Not certain rejections: the order may be working, and is kept as placed.
      {"an error without a code",
       {pub_item("ibtws:orders:request", place_reply()), pub_item("ibtws:error", {{"event", "error"}, {"id", "${order_id}"}}, 50)},
       "17"},
      {"an order held while shares are located",
       {pub_item("ibtws:orders:request", place_reply()),
        pub_item("ibtws:error", {{"event", "error"}, {"reqId", "${order_id}"}, {"errorCode", 404}}, 100)},
       "17"},
      {"a rejection after the window is not seen",
       {pub_item("ibtws:orders:request", place_reply()),
        pub_item("ibtws:error", {{"event", "error"}, {"reqId", "${order_id}"}, {"errorCode", 201}}, 1500)},
       "17"},
  };
  for (const Case& c : cases) {
    // A new bridge per case restarts the order numbers, so each case can expect 17.
    const auto bridge = start_bridge(order_script({order_rule({{"type", "PlaceOrder"}}, c.publish)}));
    const auto provider = connected_provider(*bridge);
    OrderRequest request = live_order();
    request.account = "DU1";
    std::string outcome;
    // Both endings go into one string, the id on success and the error's text on failure, which is
    // then compared with the case.
    try {
      outcome = provider->place_order(request);
    } catch (const InterpreterError& error) {
      outcome = error.text();
      // Callers can tell a rejection from other failures by the error's kind, not just by its
      // text.
      if (outcome.starts_with("Broker rejected order")) {
        EXPECT_EQ(error.kind(), InterpreterError::Kind::BrokerOrderRejected);
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

// Once PlaceOrder has been sent, a missing reply does not prove that no order exists. The error
// therefore names the request and asks for reconciliation, with the underlying time-out appended,
// and the command is not repeated, since a repeat could place a second order.
TEST_F(TwsOrders, AnUnansweredOrderIsAnUnknownOutcome) {
  const auto bridge = start_bridge(order_script({order_rule({{"type", "PlaceOrder"}}, {})}));
  const auto provider = connected_provider(*bridge);
  OrderRequest request = live_order();
  request.account = "DU1";
  const std::string text = thrown_text([&] { provider->place_order(request); });
  // The request id is drawn inside place_order, so the expected text takes it from the bridge's
  // log.
  const std::int64_t req_id = command_log(*bridge).at(0).at("req_id").get<std::int64_t>();
  EXPECT_EQ(text, "Runtime error: TWS placeOrder outcome unknown for request " + std::to_string(req_id) +
                      "; reconcile the broker order before retrying: Runtime error: Timed out waiting for TWS topic "
                      "ibtws:orders:request");
  // Sent once, never again.
  EXPECT_EQ(command_types(*bridge), std::vector<std::string>{"PlaceOrder"});
  // A refused acknowledgement is no better known.
  const auto refusing = start_bridge(order_script({order_rule({{"type", "PlaceOrder"}}, {}, {{"ack", "ERR:BUSY"}})}));
  const auto other = connected_provider(*refusing);
  // Matches just the end of the message, as the request id in front of it varies.
  EXPECT_THAT(thrown_text([&] { other->place_order(request); }),
              ::testing::EndsWith("; reconcile the broker order before retrying: Runtime error: TWS command rejected by "
                                  "sidecar: ERR:BUSY"));
  // No account anywhere: nothing is sent.
  const auto quiet = connected_provider(*refusing);
  // Neither the request nor the provider has an account here. The count below stays at 1, the
  // command sent by the other provider on this bridge.
  EXPECT_EQ(thrown_text([&] { quiet->place_order(live_order()); }), "Runtime error: TWS live order requires an account");
  EXPECT_EQ(refusing->commands().size(), 1u);
}

// One plan is used for four scripts. The entry is sent first, then the take-profit, then the
// stop-loss; both children refer to the order id that the entry's reply returned.
TEST_F(TwsOrders, Brackets) {
  BracketPlan plan;
  plan.parent = live_order(BrokerOrderType::Limit);
  plan.parent.limit_price = 100;
  // Differs from the provider's DU7 on purpose: the resolved account must replace it on the entry
  // as well as on the children.
  plan.parent.account = "OTHER";
  plan.take_profit = live_order(BrokerOrderType::Limit);
  plan.take_profit->side = BrokerSide::Sell;
  plan.take_profit->limit_price = 110;
  plan.take_profit->role = OrderRole::TakeProfit;
  plan.stop_loss = live_order(BrokerOrderType::Stop);
  plan.stop_loss->side = BrokerSide::Sell;
  plan.stop_loss->stop_price = 95;
  plan.stop_loss->role = OrderRole::StopLoss;

  {  // A child that does not validate sends nothing.
    const auto bridge = start_bridge(order_script({}));
    const auto provider = connected_provider(*bridge);
    provider->with_trade_account("DU7");
    // A copy, so the shared plan stays valid for the blocks below.
    BracketPlan bad = plan;
    bad.take_profit->qty = 0;
    // The fault lies in the second leg, yet no command is logged: the legs are validated before
    // the entry goes out, since an entry placed ahead of a bad child would stand without its
    // exits.
    EXPECT_EQ(thrown_text([&] { provider->place_bracket(bad); }),
              "Runtime error: order qty must be a finite positive number");
    EXPECT_TRUE(bridge->commands().empty());
  }
  {  // Held entry, held take-profit, transmitting stop-loss, all on the resolved account.
    const auto bridge = start_bridge(order_script({order_rule({{"type", "PlaceOrder"}}, {pub_item("ibtws:orders:request", place_reply())})}));
    const auto provider = connected_provider(*bridge);
    provider->with_trade_account("DU7");
    // The script starts numbering at 17, so the returned ids also show the order in which the legs
    // were placed.
    EXPECT_EQ(provider->place_bracket(plan), (std::vector<std::string>{"17", "18", "19"}));
    const std::vector<json> log = command_log(*bridge);
    ASSERT_EQ(log.size(), 3u);
    // A transmit of true is the default and not stored, so the lookup falls back to true. The
    // first two legs are held, and the last one releases the bracket.
    EXPECT_EQ(log[0]["order"].value("transmit", true), false);
    EXPECT_EQ(log[1]["order"].value("transmit", true), false);
    EXPECT_EQ(log[2]["order"].value("transmit", true), true);
    EXPECT_FALSE(log[0]["order"].contains("parent_id"));
    for (const json& leg : log) EXPECT_EQ(leg["order"]["account"], "DU7");
    // The take-profit and the stop-loss both hang on the entry, 17, not on each other.
    EXPECT_EQ(log[1]["order"]["parent_id"], 17);
    EXPECT_EQ(log[2]["order"]["parent_id"], 17);
  }
  {  // Without children the entry must work: it transmits.
    const auto bridge = start_bridge(order_script({order_rule({{"type", "PlaceOrder"}}, {pub_item("ibtws:orders:request", place_reply())})}));
    const auto provider = connected_provider(*bridge);
    provider->with_trade_account("DU7");
    BracketPlan alone;
    alone.parent = plan.parent;
    // With no child to release it, a held entry would stay idle, so transmit must be true here.
    EXPECT_EQ(provider->place_bracket(alone), std::vector<std::string>{"17"});
    EXPECT_EQ(command_log(*bridge).at(0)["order"].value("transmit", true), true);
  }
  {  // A failing stop-loss cancels the take-profit, then the entry, and its error stands.
    // The first matching rule answers, so the narrow ones come first: the STP rule ahead of the
    // general PlaceOrder rule, and the refusal for order 18 ahead of the general cancel rule.
    const auto bridge = start_bridge(order_script(
        {order_rule({{"type", "PlaceOrder"}, {"order.order_type", "STP"}}, {}, {{"ack", "ERR:NO"}}),
         order_rule({{"type", "PlaceOrder"}}, {pub_item("ibtws:orders:request", place_reply())}),
         order_rule({{"type", "CancelOrder"}, {"order_id", 18}}, {}, {{"ack", "ERR:CANCEL"}}), cancel_rule()}));
    const auto provider = connected_provider(*bridge);
    provider->with_trade_account("DU7");
    // The refused cancel of the take-profit must not replace the stop-loss error, which is the one
    // the caller has to act on.
    EXPECT_THAT(thrown_text([&] { provider->place_bracket(plan); }),
                ::testing::AllOf(::testing::StartsWith("Runtime error: TWS placeOrder outcome unknown for request "),
                                 ::testing::EndsWith("TWS command rejected by sidecar: ERR:NO")));
    const std::vector<json> log = command_log(*bridge);
    // Three placements and two cancels. The stop-loss never received an order id, so there is none
    // to cancel; the refused cancel of 18 does not keep 17 from being cancelled.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3]["type"], "CancelOrder");
    EXPECT_EQ(log[3]["order_id"], 18);
    EXPECT_EQ(log[4]["type"], "CancelOrder");
    EXPECT_EQ(log[4]["order_id"], 17);
  }
}

// Publishes the given orders and then the end marker, so an empty list still ends the query
// properly. A delay on the marker keeps the query open for that long.
json open_orders_rule(const Items& orders, int end_delay_ms = 0, const json& more = json::object()) {
  Items publish;
  for (const json& order : orders) publish.push_back(pub_item("ibtws:orders:open", order));
  publish.push_back(pub_item("ibtws:orders:openEnd", json::object(), end_delay_ms));
  return order_rule({{"type", "ReqOpenOrders"}}, publish, more);
}

// An amendment reads the open orders first and sends PlaceOrder again under the same id. What the
// request leaves unset is carried over from the working order, so that amending one value does not
// wipe the others.
TEST_F(TwsOrders, AmendAndCancelIds) {
  // The parentId of 0 stands for no parent and must not be carried over as a parent_id.
  const json working = json::parse(R"({"orderId":12,"order":{"orderType":"TRAIL","trailStopPrice":101.25,"parentId":0,
      "ocaGroup":"g1"},"orderState":{"status":"Submitted"}})");
  const auto bridge = start_bridge(order_script({open_orders_rule({working}),
                                           order_rule({{"type", "PlaceOrder"}}, {pub_item("ibtws:orders:request", place_reply())}),
                                           cancel_rule()}));
  const auto provider = connected_provider(*bridge);
  provider->with_trade_account("DU7");
  OrderRequest trail = live_order(BrokerOrderType::Trailing);
  trail.trail = TrailSpec{TrailKind::Amount, 0.5, std::nullopt};
  // Ids are parsed strictly: neither trailing letters nor a leading blank are accepted, unlike in
  // parent_ref, which is trimmed.
  for (const char* id : {"12a", " 12"}) {
    EXPECT_EQ(thrown_text([&] { provider->amend_order(id, trail); }),
              std::string("Runtime error: TWS amend_order requires numeric order id: ") + id);
    EXPECT_EQ(thrown_text([&] { provider->cancel_order(id); }),
              std::string("Runtime error: TWS cancel_order requires numeric order id: ") + id);
  }
  // No TWS order has an id below 1: such a cancel is refused before it is
  // sent, rather than left as an outcome to reconcile after a time-out.
  for (const char* id : {"0", "-3"}) {
    EXPECT_EQ(thrown_text([&] { provider->cancel_order(id); }),
              "Runtime error: TWS cancel_order requires a positive numeric order id");
  }
  // All the refusals so far happened before any traffic.
  EXPECT_TRUE(bridge->commands().empty());
  // "0" is a number, so it passes the parse. The amendment then reads the open orders and is
  // refused at the positive-id check, which is why one ReqOpenOrders is logged and no PlaceOrder.
  EXPECT_EQ(thrown_text([&] { provider->amend_order("0", trail); }),
            "Runtime error: TWS modify_order requires a positive numeric order id");
  EXPECT_EQ(command_types(*bridge), std::vector<std::string>{"ReqOpenOrders"});

  EXPECT_EQ(provider->amend_order("12", trail), "12");
  const json sent = command_log(*bridge).back();
  EXPECT_EQ(sent["order_id"], 12);
  // The request has no stop price of its own, so the 101.25 comes from the working order.
  EXPECT_EQ(sent["order"]["trail_stop_price"], 101.25);
  EXPECT_EQ(sent["order"]["oca_group"], "g1");
  EXPECT_FALSE(sent["order"].contains("parent_id"));
  provider->cancel_order("12");
  EXPECT_EQ(command_log(*bridge).back()["type"], "CancelOrder");
}

// The status of an order is pieced together from two queries: the open orders, and the executions
// for an order no longer listed there.
TEST_F(TwsOrders, AcknowledgementsAndIncrements) {
  // PreSubmitted counts as acknowledged and is reported as Submitted, whereas PendingSubmit is not
  // yet an answer and keeps the wait going.
  const json submitted = json::parse(R"({"orderId":12,"orderState":{"status":"PreSubmitted"}})");
  const json pending = json::parse(R"({"orderId":13,"orderState":{"status":"PendingSubmit"}})");
  // The contract-details rule sends three publications: a time, a list naming contract 9, and the
  // real answer. In the last one the increment of 0 is unusable, so the 0.25 from the next entry
  // is taken; the field is read under both spellings, MinTick and minTick.
  const auto bridge = start_bridge(order_script(
      {open_orders_rule({submitted, pending}),
       order_rule({{"type", "ReqExecutions"}},
                  {pub_item("ibtws:exec:details",
                            {{"reqId", "${req_id}"}, {"execution", {{"execId", "e1"}, {"orderId", 14}}}}),
                   pub_item("ibtws:exec:detailsEnd", {{"reqId", "${req_id}"}})}),
       order_rule({{"type", "ReqContractDetails"}},
                  {{{"topic", "ibtws:sync"}, {"text", "2024-03-15T10:00:00Z"}},
                   pub_item("ibtws:sync", json::parse(R"([{"ConId":9,"MinTick":0.01,"Symbol":"AAPL"}])"), 20),
                   pub_item("ibtws:sync", json::parse(R"([{"MinTick":0},{"minTick":0.25}])"), 50)})}));
  const auto provider = connected_provider(*bridge);
  const UtcDateTime past = make_utc(2020, 1, 1);
  // A deadline in the past gives Unknown without asking the bridge.
  EXPECT_EQ(provider->await_order_ack("12", past), BrokerOrderStatus::Unknown);
  EXPECT_TRUE(bridge->commands().empty());
  // Cast because the deadline type counts nanoseconds and the system clock's own unit may be
  // coarser.
  const UtcDateTime soon = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
                           std::chrono::seconds(5);
  EXPECT_EQ(provider->await_order_ack("12", soon), BrokerOrderStatus::Submitted);
  // Order 14 is missing from the open orders but has an execution, which is taken as Filled.
  EXPECT_EQ(provider->await_order_ack("14", soon), BrokerOrderStatus::Filled);
  const UtcDateTime brief = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
                            std::chrono::milliseconds(600);
  // Order 13 stays pending, so the wait runs to its 600 ms deadline and ends as Unknown rather
  // than as an error.
  EXPECT_EQ(provider->await_order_ack("13", brief), BrokerOrderStatus::Unknown);
  // A current-time reply first is another request's, skipped, and so is
  // a late answer naming another contract.
  EXPECT_EQ(provider->price_increment(stock("ES", 7), 4000), 0.25);
  EXPECT_EQ(thrown_text([&] { provider->price_increment(Ticker::symbol("ES"), 4000); }),
            "Runtime error: TWS live feed requires an IB contract ticker");
}

// Open-order events carry no request id, so two overlapping queries could not tell their lists
// apart. The provider therefore holds the second query until the first has seen its end marker.
TEST_F(TwsOrders, OrderListsOneQueryAtATime) {
  const json a = json::parse(R"({"orderId":1,"orderState":{"status":"Submitted"}})");
  const json b = json::parse(R"({"orderId":2,"orderState":{"status":"Submitted"}})");
  const json done = json::parse(R"({"orderId":3,"orderState":{"status":"Filled"}})");
  // The same order again with another status. The first event for an id is kept, so the result is
  // one order marked Filled.
  const json done_again = json::parse(R"({"orderId":3,"orderState":{"status":"Cancelled"}})");
  // The first rule applies once and delays its end marker by 300 ms; the second query falls
  // through to the next rule and gets order 2.
  const auto bridge = start_bridge(order_script(
      {open_orders_rule({a}, 300, {{"times", 1}}), open_orders_rule({b}),
       order_rule({{"type", "ReqCompletedOrders"}},
            {pub_item("ibtws:orders:completed", done), pub_item("ibtws:orders:completed", done_again),
             pub_item("ibtws:orders:completedEnd", json::object())})}));
  const auto provider = connected_provider(*bridge);
  auto first = std::async(std::launch::async, [&] { return provider->get_open_orders(); });
  // Starting the second query after the first command has arrived fixes which of them gets which
  // list.
  ASSERT_TRUE(bridge->wait_for_commands(1));
  auto second = std::async(std::launch::async, [&] { return provider->get_open_orders(); });
  const std::vector<BrokerOrder> one = first.get();
  const std::vector<BrokerOrder> two = second.get();
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(one[0].order_id, "1");
  EXPECT_EQ(two[0].order_id, "2");
  const std::vector<quenlor::testing::FakeBridgeCommand> commands = bridge->commands();
  // The gap between the two commands is at least the delay of the first end marker, which proves
  // that the second one waited.
  EXPECT_GE(commands[1].at_ms - commands[0].at_ms, 300);
  const std::vector<BrokerOrder> completed = provider->get_completed_orders();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].status, BrokerOrderStatus::Filled);
  // A list without its end marker is bounded.
  Items flood;
  // Five events and no end marker against a limit of 3: the collection must stop on the count,
  // long before its 8000 ms time-out.
  for (int i = 0; i < 5; ++i) flood.push_back(pub_item("ibtws:orders:open", a));
  const auto flooding = start_bridge(order_script({order_rule({{"type", "ReqOpenOrders"}}, flood)}));
  const auto capped = connected_provider(*flooding);
  EXPECT_EQ(thrown_text([&] {
              capped->link().collect_tws_push_events(open_orders_command(), "ibtws:orders:open",
                                                     std::string_view("ibtws:orders:openEnd"), 8000, 3);
            }),
            "Runtime error: TWS ibtws:orders:open collection exceeded 3 events");
}

// The query gathers executions for its own request id up to the matching end marker, then waits a
// little for commissions still missing. The execution and the end marker of request 1 must be
// ignored.
TEST_F(TwsOrders, ExecutionsWaitBrieflyForCommissions) {
  const json first = {{"reqId", "${req_id}"}, {"execution", {{"execId", "e1"}, {"orderId", 17}, {"shares", 5}}}};
  const json second = {{"reqId", "${req_id}"}, {"execution", {{"execId", "e2"}, {"orderId", 17}, {"shares", 5}}}};
  const json foreign = {{"reqId", 1}, {"execution", {{"execId", "e3"}, {"orderId", 18}}}};
  // The commission carries request id 999 and is still accepted, because commissions are matched
  // by execution id. Its currency "usd" comes back in upper case.
  const auto bridge = start_bridge(order_script(
      {order_rule({{"type", "ReqExecutions"}},
            {pub_item("ibtws:exec:details", first), pub_item("ibtws:exec:details", foreign), pub_item("ibtws:exec:details", second),
             pub_item("ibtws:exec:commission", {{"reqId", 999}, {"execId", "e1"}, {"commission", 1.0}, {"currency", "usd"}}),
             pub_item("ibtws:exec:detailsEnd", {{"reqId", 1}}), pub_item("ibtws:exec:detailsEnd", {{"reqId", "${req_id}"}})},
            {{"times", 1}}),
       order_rule({{"type", "ReqExecutions"}}, {pub_item("ibtws:exec:details", first)})}));
  const auto provider = connected_provider(*bridge);
  const auto started = std::chrono::steady_clock::now();
  const std::vector<BrokerExecution> executions = provider->get_executions();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(executions.size(), 2u);
  EXPECT_EQ(executions[0].commission, (BrokerCommission{1.0, "USD"}));
  // The second execution never gets a commission. It is returned without one, and no error is
  // raised.
  EXPECT_FALSE(executions[1].commission.has_value());
  // The missing commission makes the call use up its grace period, so at least 900 ms must pass;
  // returning at the end marker would be far quicker.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  // Without its end marker the query fails, whatever it had read.
  EXPECT_EQ(thrown_text([&] { provider->get_executions(); }), "Runtime error: Timed out waiting for TWS topic ibtws:exec:");
}

// The first update is complete but belongs to DU2, so the reader must pass over it and wait for
// the one of DU1. That one holds a position and a net liquidation value but no cash balance.
TEST_F(TwsOrders, AccountValues) {
  const json partial = json::parse(R"({"account":"DU1","DownloadComplete":true,"USD":{"NetLiquidation":5},
      "Portfolio":{"AAPL":{"Position":3,"Contract":{"conId":265598,"symbol":"AAPL"}}}})");
  const auto bridge = start_bridge(order_script({order_rule({{"type", "SubAccountUpdates"}},
                                                {pub_item("ibtws:acct:updates", {{"account", "DU2"}, {"DownloadComplete", true}}),
                                                 pub_item("ibtws:acct:updates", partial, 20)}),
                                           open_orders_rule({})}));
  const auto provider = connected_provider(*bridge);
  provider->with_trade_account("DU1");
  // Asking for the cash balance alone fails when it is missing, while the snapshot below reports
  // the same gap as an empty value and keeps the rest.
  EXPECT_EQ(thrown_text([&] { provider->get_cash_balance(); }),
            "Runtime error: TWS account update for DU1 did not include a cash balance");
  // Holdings are read from the same partial update, which is enough for them.
  EXPECT_EQ(provider->get_account_holdings().at(0).qty, 3);
  const BrokerAccountSnapshot snapshot = provider->account_snapshot();
  EXPECT_EQ(snapshot.account, "DU1");
  EXPECT_FALSE(snapshot.cash_balance.has_value());
  EXPECT_EQ(snapshot.currency, "USD");
  EXPECT_EQ(snapshot.positions.size(), 1u);
  EXPECT_EQ(command_log(*bridge).at(0).at("account_code"), "DU1");
}

// The request is acknowledged but no update follows, so this test lasts as long as the 10 s limit
// named in the message. The text separates this case from updates that came but were incomplete: 0
// skipped, none published.
TEST_F(TwsOrders, NoAccountPayload) {
  const auto bridge = start_bridge(order_script({}));
  const auto provider = connected_provider(*bridge);
  EXPECT_EQ(thrown_text([&] { provider->read_account_updates("DU1"); }),
            "Runtime error: TWS account snapshot for DU1 did not complete within 10s (0 partial payload(s) skipped; "
            "last: no account update payload was published): Runtime error: Timed out waiting for TWS topic "
            "ibtws:acct:updates");
}

// ---- the futures margin preview against the fake bridge

Ticker dated_future() { return Ticker(IbContract{"ES", 495512563, "FUT", "CME", "USD", std::nullopt}); }

// The contract id equals that of dated_future, and the side is echoed from the command, so the
// account is the one field a test varies. It can be a literal or a placeholder that the fake fills
// from the command.
json margin_reply(const json& account, int delay_ms) {
  return pub_item("ibtws:margin:preview",
                  {{"reqId", "${req_id}"},
                   {"account", account},
                   {"side", "${cmd.futures_margin_preview.side}"},
                   {"contract", {{"conId", 495512563}}},
                   {"accountCurrency", "USD"},
                   {"accountCurrencySource", "accountSummary.NetLiquidation"},
                   {"initialMarginChange", 12000},
                   {"maintenanceMarginChange", 11000}},
                  delay_ms);
}

// A preview needs a FUT contract with a real contract id. A stock, a bare symbol and a future with
// id 0 get the same refusal, before any command is sent.
TEST_F(TwsOrders, MarginPreviewNeedsADatedContractAndABridge) {
  const auto bridge = start_bridge(order_script({}));
  const auto provider = connected_provider(*bridge);
  const std::string resolved =
      "Runtime error: TWS margin preview requires a resolved dated FUT contract; use explicit margins for continuous or "
      "expired contracts";
  for (const Ticker& ticker : {stock("AAPL"), Ticker::symbol("ES"),
                               Ticker(IbContract{"ES", 0, "FUT", "CME", "USD", std::nullopt})}) {
    EXPECT_EQ(thrown_text([&] { provider->futures_margin(ticker, std::nullopt); }), resolved) << ticker.to_string();
  }
  EXPECT_TRUE(bridge->commands().empty());
  TWSDataProvider offline(cache_.path());
  EXPECT_EQ(thrown_text([&] { offline.futures_margin(dated_future(), std::nullopt); }),
            "Runtime error: TWS must be connected for current futures margin preview; specify explicit futures margin "
            "settings when offline");
}

// One snapshot is put together from two commands, BUY and then SELL, and both replies must agree
// on contract and account.
TEST_F(TwsOrders, MarginPreviewSidesComeFromOneAccount) {
  {  // No account asked for: the bridge's SELL side from another account is refused.
    const auto bridge = start_bridge(order_script(
        {order_rule({{"futures_margin_preview.side", "BUY"}}, {margin_reply("DU1", 0)}),
         order_rule({{"futures_margin_preview.side", "SELL"}}, {margin_reply("DU2", 0)})}));
    const auto provider = connected_provider(*bridge);
    // An account of blanks counts as none and is sent as an empty string. The BUY reply from DU1
    // is accepted, and the SELL reply from DU2 then no longer fits it.
    EXPECT_EQ(thrown_text([&] { provider->futures_margin(dated_future(), std::string("  ")); }),
              "Runtime error: TWS futures margin preview contract/account/side mismatch");
    const std::vector<json> log = command_log(*bridge);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["futures_margin_preview"], json::parse(R"({"side":"SELL","account":""})"));
  }
  {  // Two previews at once keep their replies apart by request id.
    // The 150 ms delay lets the two calls overlap, so replies for both are under way on the same
    // topic. Each reply names the account of its own command, which would expose a mix-up.
    const auto bridge = start_bridge(
        order_script({order_rule({{"type", "ReqFuturesMarginPreview"}},
                                 {margin_reply("${cmd.futures_margin_preview.account}", 150)})}));
    const auto provider = connected_provider(*bridge);
    auto a = std::async(std::launch::async, [&] { return provider->futures_margin(dated_future(), std::string("DUA")); });
    auto b = std::async(std::launch::async, [&] { return provider->futures_margin(dated_future(), std::string("DUB")); });
    const auto snapshot_a = a.get();
    const auto snapshot_b = b.get();
    EXPECT_EQ(snapshot_a->account, "DUA");
    EXPECT_EQ(snapshot_b->account, "DUB");
    EXPECT_EQ(snapshot_a->long_initial, 12000);
    // Built from the contract's symbol, id, type, currency and exchange, in that order.
    EXPECT_EQ(snapshot_a->contract, "ES_495512563_FUT_USD_CME");
    // The account and the contract are both in USD, so there is no conversion to report.
    EXPECT_FALSE(snapshot_a->currency_conversion.has_value());
    // Two calls with one command per side each make four.
    EXPECT_EQ(bridge->commands().size(), 4u);
  }
}

}  // namespace
}  // namespace zir::bridge_test
