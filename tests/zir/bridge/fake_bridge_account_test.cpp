// The fake bridge's simulated accounts met by the real clients: a TWS order
// outlives the client that sent it and is found again by its tag, the
// acknowledgement poll, fills and OCA groups, a reply lost after the
// command was carried out; the Futu simulated account keeps orders by
// remark and is never asked for fills.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_fixtures.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_orders.h"

namespace zir::bridge_test {
namespace {

// Runs the real TWS and Futu clients against a scripted bridge that keeps a simulated account, and
// judges the outcome by what the clients list back. A test starts a bridge from a JSON script,
// connects one or more clients, places orders built by tagged_order and looks them up by tag. The
// command log then shows what was really sent. Call order matters: order ids count up from
// first_order_id, and open-order listings count towards the acknowledgement, so an added call can
// shift later expectations.
OrderRequest tagged_order(BrokerOrderType type = BrokerOrderType::Market, BrokerSide side = BrokerSide::Buy) {
  OrderRequest request;
  request.ticker = stock("AAPL");
  request.side = side;
  request.qty = 10;
  request.order_type = type;
  request.run_id = "r1";
  request.execution_mode = ExecutionMode::Live;
  request.allow_live = true;
  request.account = "DU1";
  return request;
}

UtcDateTime from_now(std::chrono::milliseconds ahead) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) + ahead;
}

// The result points into the caller's vector, so that vector must outlive it; the tests that
// dereference it keep the listing in a named variable. The first match wins and null means no
// order carries the tag.
const BrokerOrder* by_tag(const std::vector<BrokerOrder>& orders, const std::string& tag) {
  for (const BrokerOrder& order : orders) {
    if (order.order_ref == tag) return &order;
  }
  return nullptr;
}

std::size_t count_of(const std::vector<std::string>& types, const std::string& type) {
  return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
}

class SimulatedTwsAccount : public BridgeTest {
 protected:
  // Starting ids at 17 lets the tests name ids outright: 17, 18, 19 in order of placement. The
  // account is passed on unchecked, which lets the bad-script test put a plain string there.
  static json script(json account) {
    return {{"bridge", "tws"}, {"first_order_id", 17}, {"account", std::move(account)}};
  }
};

TEST_F(SimulatedTwsAccount, ARestartedClientFindsItsOrderByTagWaitsForTheAckThenChangesAndCancelsIt) {
  const auto bridge = start_bridge(script({{"ack_polls", 2}}));
  // Kept without a price and used for its tag alone. Finding the order through it shows that the
  // tag does not depend on the limit price.
  const OrderRequest request = tagged_order(BrokerOrderType::Limit);
  OrderRequest limit = request;
  limit.limit_price = 100;
  // The provider is a temporary, destroyed at the end of this statement, so the first client is
  // gone before the next one connects.
  EXPECT_EQ(connected_provider(*bridge)->place_order(limit), "17");

  // A new client (the old one gone) knows nothing but the tag.
  const auto restarted = connected_provider(*bridge);
  const std::vector<BrokerOrder> listed = restarted->get_open_orders();
  const BrokerOrder* found = by_tag(listed, request.order_tag());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->order_id, "17");
  EXPECT_EQ(found->status, BrokerOrderStatus::PendingSubmit);  // listing 1 of 2 before the acknowledgement
  EXPECT_EQ(found->account, "DU1");
  EXPECT_EQ(found->limit_price, 100.0);
  EXPECT_EQ(restarted->await_order_ack("17", from_now(std::chrono::seconds(5))), BrokerOrderStatus::Submitted);

  // Copied from the placed order so that all but quantity and price stay equal; the amendment must
  // keep id 17 rather than open a second order.
  OrderRequest changed = limit;
  changed.qty = 20;
  changed.limit_price = 101;
  EXPECT_EQ(restarted->amend_order("17", changed), "17");
  const std::vector<BrokerOrder> after_change = restarted->get_open_orders();
  ASSERT_EQ(after_change.size(), 1u);
  EXPECT_EQ(after_change[0].qty, 20.0);
  EXPECT_EQ(after_change[0].limit_price, 101.0);
  EXPECT_EQ(after_change[0].status, BrokerOrderStatus::Submitted);

  restarted->cancel_order("17");
  EXPECT_TRUE(restarted->get_open_orders().empty());
  const std::vector<BrokerOrder> completed = restarted->get_completed_orders();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].status, BrokerOrderStatus::Cancelled);
  EXPECT_EQ(completed[0].order_ref, request.order_tag());
  // One placement, one change, one cancellation: nothing sent twice.
  const std::vector<std::string> types = command_types(*bridge);
  // An amendment travels as another PlaceOrder under the same id, hence 1 + 1 = 2. The log is read
  // before the refused cancellation below, which would raise the CancelOrder count.
  EXPECT_EQ(count_of(types, "PlaceOrder"), 2u);
  EXPECT_EQ(count_of(types, "CancelOrder"), 1u);
  // Cancelling it again is refused by the broker, so its outcome is unknown.
  EXPECT_THAT(thrown_text([&] { restarted->cancel_order("17"); }), ::testing::HasSubstr("cancelOrder outcome unknown"));
}

TEST_F(SimulatedTwsAccount, FillsBookThePositionAndCancelTheirOcaGroup) {
  const auto bridge = start_bridge(script({{"fill_price", 10.5}, {"cash", 1000}}));
  const auto provider = connected_provider(*bridge);
  BracketPlan plan;
  plan.parent = tagged_order();
  plan.stop_loss = tagged_order(BrokerOrderType::Stop, BrokerSide::Sell);
  plan.stop_loss->stop_price = 9;
  plan.stop_loss->role = OrderRole::StopLoss;
  plan.stop_loss->oca_group = "oca-r1";
  // The plan has no take-profit leg, so two ids come back, the parent's first and then the stop's.
  const std::vector<std::string> ids = provider->place_bracket(plan);
  ASSERT_EQ(ids, (std::vector<std::string>{"17", "18"}));
  // The entry filled once its child transmitted the group; the stop rests.
  std::vector<BrokerOrder> open = provider->get_open_orders();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].order_id, "18");
  EXPECT_EQ(open[0].status, BrokerOrderStatus::Submitted);
  const std::vector<BrokerExecution> fills = provider->get_executions();
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].order_id, "17");
  EXPECT_EQ(fills[0].side, BrokerSide::Buy);
  EXPECT_EQ(fills[0].qty, 10.0);
  EXPECT_EQ(fills[0].price, 10.5);
  EXPECT_EQ(fills[0].order_ref, plan.parent.order_tag());
  // The commission is optional, so its presence is asserted before it is dereferenced; a fill
  // without charges still reports an amount of 0.
  ASSERT_TRUE(fills[0].commission);
  EXPECT_EQ(fills[0].commission->amount, 0.0);
  const BrokerAccountSnapshot snapshot = provider->account_snapshot();
  ASSERT_EQ(snapshot.positions.size(), 1u);
  EXPECT_EQ(snapshot.positions[0].qty, 10.0);
  EXPECT_EQ(snapshot.positions[0].avg_cost, 10.5);
  // 10 shares at the scripted 10.5 cost 105, leaving 895 of the 1000 in cash.
  EXPECT_EQ(snapshot.cash_balance, 1000 - 105.0);
  EXPECT_EQ(snapshot.currency, "USD");
  // The entry has already left the open orders, yet waiting on it still yields its final status
  // instead of running into the deadline.
  EXPECT_EQ(provider->await_order_ack("17", from_now(std::chrono::seconds(2))), BrokerOrderStatus::Filled);

  // An exit in the stop's OCA group fills and takes the stop with it.
  OrderRequest exit = tagged_order(BrokerOrderType::Market, BrokerSide::Sell);
  exit.role = OrderRole::Exit;
  exit.oca_group = "oca-r1";
  EXPECT_EQ(provider->place_order(exit), "19");
  EXPECT_TRUE(provider->get_open_orders().empty());
  const std::vector<BrokerOrder> completed = provider->get_completed_orders();
  // Entry 17, stop 18 and exit 19 are listed in id order, so index 1 is the cancelled stop and
  // index 2 the filled exit.
  ASSERT_EQ(completed.size(), 3u);
  EXPECT_EQ(completed[1].order_id, "18");
  EXPECT_EQ(completed[1].status, BrokerOrderStatus::Cancelled);
  EXPECT_EQ(completed[2].status, BrokerOrderStatus::Filled);
  // Buying 10 and selling 10 nets to zero, and a flat position is dropped from the holdings rather
  // than listed with quantity 0.
  EXPECT_TRUE(provider->get_account_holdings().empty());
}

TEST_F(SimulatedTwsAccount, ALostReplyLeavesTheOrderAtTheBrokerAndTheOutcomeUnknown) {
  // A plain number says how many replies are lost, counted from the first; an array, as in the
  // next test, picks them by position.
  const auto bridge = start_bridge(script({{"drop_replies", {{"PlaceOrder", 1}}}}));
  const auto provider = connected_provider(*bridge);
  OrderRequest request = tagged_order();
  EXPECT_THAT(thrown_text([&] { provider->place_order(request); }),
              ::testing::HasSubstr("placeOrder outcome unknown"));
  // The error alone does not say whether the order exists, so the listing has to settle it before
  // anything is placed again.
  const std::vector<BrokerOrder> open = provider->get_open_orders();
  const BrokerOrder* found = by_tag(open, request.order_tag());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->order_id, "17");
  // Only the first reply is lost.
  OrderRequest second = request;
  second.client_order_id = "f-2";
  EXPECT_EQ(provider->place_order(second), "18");
  // Two calls, two commands: the client did not resend by itself after the lost reply, which could
  // have doubled the order.
  EXPECT_EQ(count_of(command_types(*bridge), "PlaceOrder"), 2u);
}

TEST_F(SimulatedTwsAccount, TheRepliesLostCanBeNamedByTheirPlace) {
  // Positions count from 1, so the first reply arrives, the second is lost and the third arrives
  // again.
  const auto bridge = start_bridge(script({{"drop_replies", {{"PlaceOrder", json::array({2})}}}}));
  const auto provider = connected_provider(*bridge);
  OrderRequest request = tagged_order();
  EXPECT_EQ(provider->place_order(request), "17");
  request.client_order_id = "f-2";
  EXPECT_THAT(thrown_text([&] { provider->place_order(request); }),
              ::testing::HasSubstr("placeOrder outcome unknown"));
  EXPECT_NE(by_tag(provider->get_open_orders(), request.order_tag()), nullptr) << "carried out all the same";
  request.client_order_id = "f-3";
  // The order whose reply was lost used up id 18, so the next one is 19.
  EXPECT_EQ(provider->place_order(request), "19");
}

TEST_F(SimulatedTwsAccount, BadAccountScriptsAreRefused) {
  // Each script has one fault: a negative count, text for a price, a negative reply count, a text
  // position, and a string where an object belongs. All must fail when the bridge starts, not
  // halfway through a test.
  for (const json& account : {json{{"ack_polls", -1}}, json{{"fill_price", "ten"}}, json{{"drop_replies", {{"PlaceOrder", -1}}}},
                              json{{"drop_replies", {{"PlaceOrder", json::array({"2"})}}}}, json("DU1")}) {
    EXPECT_THROW(start_bridge(script(account)), std::runtime_error) << account.dump();
  }
}

class SimulatedFutuAccount : public BridgeTest {
 protected:
  // These variables last as long as the fixture, so the first client and the restarted one see the
  // same simulated account.
  ScopedEnv acc_id_{"ZIR_FUTU_ACC_ID", std::string("281756")};
  ScopedEnv market_{"ZIR_FUTU_TRD_MARKET", std::string("US")};
  ScopedEnv env_{"ZIR_FUTU_TRD_ENV", std::string("simulate")};
  ScopedEnv pwd_{"ZIR_FUTU_UNLOCK_PWD_MD5", std::nullopt};

  // Each call makes a fresh client on the same cache directory; only the ports are taken from the
  // bridge, which the caller must keep running.
  std::unique_ptr<FutuDataProvider> futu(const quenlor::testing::FakeBridge& bridge) {
    auto provider = std::make_unique<FutuDataProvider>(cache_.path());
    provider->with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());
    return provider;
  }
};

TEST_F(SimulatedFutuAccount, OrdersAreFoundByRemarkAndFillsAreNeverAsked) {
  const auto bridge = start_bridge({{"bridge", "futu"}, {"first_order_id", 5001}, {"account", json::object()}});
  const auto provider = futu(*bridge);
  OrderRequest request = tagged_order(BrokerOrderType::Limit);
  // Replaces the stock contract from tagged_order, because Futu orders refuse an IB contract.
  request.ticker = Ticker::symbol("AAPL");
  request.limit_price = 100;
  EXPECT_FALSE(provider->supports_execution_reconciliation());
  EXPECT_EQ(provider->place_order(request), "5001");

  const auto restarted = futu(*bridge);
  const std::vector<BrokerOrder> open = restarted->get_open_orders();
  const BrokerOrder* found = by_tag(open, request.order_tag());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->order_id, "5001");
  EXPECT_EQ(found->status, BrokerOrderStatus::Submitted);
  EXPECT_TRUE(restarted->get_executions().empty());
  // The script gives an empty account, so this is the simulated account's starting cash when none
  // is set.
  EXPECT_EQ(restarted->account_snapshot().cash_balance, 100000.0);
  restarted->cancel_order("5001");
  EXPECT_TRUE(restarted->get_open_orders().empty());

  // Only market and limit orders, no brackets; UnlockTrade and the fill list
  // never leave for a simulated account.
  OrderRequest stop = tagged_order(BrokerOrderType::Stop, BrokerSide::Sell);
  stop.ticker = Ticker::symbol("AAPL");
  stop.stop_price = 95;
  // The refusal comes before anything is sent, which is why the log below still counts a single
  // PlaceOrder.
  EXPECT_EQ(thrown_text([&] { restarted->place_order(stop); }),
            "Runtime error: Futu simulated accounts support only market and limit orders");
  const std::vector<std::string> types = [&] {
    std::vector<std::string> out;
    // Fields at their default are left out of the log's text form, and Ping is the default type,
    // so an entry without type_ is a Ping.
    for (const json& command : command_log(*bridge)) out.push_back(command.value("type_", std::string("Ping")));
    return out;
  }();
  EXPECT_EQ(count_of(types, "PlaceOrder"), 1u);
  EXPECT_EQ(count_of(types, "GetOrderFillList"), 0u);
  EXPECT_EQ(count_of(types, "UnlockTrade"), 0u);
}

}  // namespace
}  // namespace zir::bridge_test
