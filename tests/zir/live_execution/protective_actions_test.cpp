// Protective orders: matching the broker's orders to an action, observing and
// confirming it, native trailing stops, duplicates, refusals, bracket
// children and the stop settings cache.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "live_execution_test_support.h"
#include "support/fault_brokerage.h"
#include "zir/broker/raw_json.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/live_execution/live_broker_side.h"

namespace {

using namespace lexec_test;
using zir::BrokerOrderStatus;
using zir::BrokerSide;
using zir::OrderRole;
using zir::ProtectiveAction;

// Price is optional so a test can ask for a placement that names none. The default side is Sell,
// the side that protects a long position.
ProtectiveAction stop_place(double qty, std::optional<double> price, BrokerSide side = BrokerSide::Sell) {
  zir::PlaceProtective place;
  place.role = OrderRole::StopLoss;
  place.side = side;
  place.qty = qty;
  place.price = price;
  return ProtectiveAction{place};
}

// A cancel carries only the role and the broker's order id. With no quantity or price in it, the
// match has nothing of that kind to compare.
ProtectiveAction stop_cancel(std::string id) { return ProtectiveAction{zir::CancelProtective{OrderRole::StopLoss, id}}; }

// The price goes into `limit_price`, which is the field the match compares with the action's
// price. Passing `nullopt` gives an order whose price the broker did not report.
zir::BrokerOrder stop_order(std::string id, double qty, std::optional<double> limit, BrokerSide side = BrokerSide::Sell,
                            BrokerOrderStatus status = BrokerOrderStatus::Submitted) {
  zir::BrokerOrder order = working_order(std::move(id), kAapl, side, qty, 0, OrderRole::StopLoss, status);
  order.limit_price = limit;
  return order;
}

// Each row changes one thing against a sell of 10 at 95 for run r1, so a failing row names the
// rule that broke. The price rule is one-sided: an action with a price needs the order to report
// one, while an action without a price accepts an order that reports none.
TEST(ProtectiveMatch, QuantitySidePriceRoleAndRunDecide) {
  // The tolerance is absolute: 10.0000005 is 5e-7 away and still matches, whereas 10.00001 (1e-5
  // away) and a price of 95.0000015 (1.5e-6 away) do not.
  const ProtectiveAction place = stop_place(10, 95.0);
  zir::BrokerOrder other_run = stop_order("9", 10, 95);
  // Only the run id in the tag differs from a matching order. Two runs on one account may hold
  // identical stops, and neither may take the other's for its own.
  other_run.order_ref = zir::build_order_tag_with_reason("r2", kAapl, OrderRole::StopLoss, std::nullopt, "sl");
  const struct {
    const char* name;
    zir::BrokerOrder order;
    ProtectiveAction action;
    bool matches;
  } cases[] = {
      {"within a millionth", stop_order("1", 10.0000005, 95.0000005), place, true},
      {"quantity off by 1e-5", stop_order("1", 10.00001, 95), place, false},
      {"the other side", stop_order("1", 10, 95, BrokerSide::Buy), place, false},
      {"a sell short counts as selling", stop_order("1", 10, 95, BrokerSide::Short), place, true},
      {"filled", stop_order("1", 10, 95, BrokerSide::Sell, BrokerOrderStatus::Filled), place, false},
      {"price 1.5e-6 off", stop_order("1", 10, 95.0000015), place, false},
      {"no price in the action", stop_order("1", 10, std::nullopt), stop_place(10, std::nullopt), true},
      {"the action's price but none reported", stop_order("1", 10, std::nullopt), place, false},
      {"another run's tag", other_run, place, false},
      {"a take-profit tag", working_order("1", kAapl, BrokerSide::Sell, 10, 0, OrderRole::TakeProfit), place, false},
      {"a cancel checks no size", stop_order("1", 3, 1), stop_cancel("1"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zir::broker_order_matches_protective_action(c.order, "r1", kAapl, c.action), c.matches) << c.name;
  }
}

// Reads a given list of orders without calling a broker. A placement is observed when exactly one
// order fits it, and a cancel when its order is no longer working.
TEST(ProtectiveObservation, ListsAreReadAsTheBrokerWouldMeanThem) {
  const ProtectiveAction place = stop_place(10, 95.0);
  const std::vector<zir::BrokerOrder> two = {stop_order("1", 10, 95), stop_order("2", 10, 95)};
  // Both orders fit and no id tells them apart, so the call throws. Picking one would leave the
  // other working, unnoticed by the caller.
  EXPECT_EQ(failure([&] { zir::protective_action_observed_in("r1", two, kAapl, place, std::nullopt); }),
            "broker reports multiple matching sl protective orders for AAPL");
  // With the id the broker gave, that order is the one.
  EXPECT_EQ(zir::protective_action_observed_in("r1", two, kAapl, place, std::string("2")),
            (zir::ProtectiveObservation{true, "2"}));
  // An empty list is an ordinary "not seen yet", not an error, which lets the confirmation below
  // read again.
  EXPECT_FALSE(zir::protective_action_observed_in("r1", {}, kAapl, place, std::nullopt).observed);
  // A cancel is seen once no working order has its id, a cancelled one listed or not.
  const std::vector<zir::BrokerOrder> cancelled = {
      stop_order("1", 10, 95, BrokerSide::Sell, BrokerOrderStatus::Cancelled)};
  EXPECT_EQ(zir::protective_action_observed_in("r1", cancelled, kAapl, stop_cancel("1"), std::nullopt),
            (zir::ProtectiveObservation{true, std::nullopt}));
  // Order 1 is still Submitted in this list, so its cancel has not taken effect.
  EXPECT_FALSE(zir::protective_action_observed_in("r1", two, kAapl, stop_cancel("1"), std::nullopt).observed);
}

// The simulated broker holds none of these orders, so no snapshot can confirm them and each row
// reaches the fallback. There, only a Filled acknowledgement rescues the placement. Rejected gets
// its own message, and Submitted fails just as if there were no id to ask about.
TEST(ProtectiveConfirmation, FallsBackToTheAcknowledgementAfterFiveSnapshots) {
  const struct {
    const char* name;
    ProtectiveAction action;
    std::optional<std::string> id;
    std::optional<BrokerOrderStatus> ack;
    std::string error;  // empty: confirmed without an id
  } cases[] = {
      {"filled meanwhile", stop_place(10, 95.0), "SIM-7", BrokerOrderStatus::Filled, ""},
      {"rejected", stop_place(10, 95.0), "SIM-7", BrokerOrderStatus::Rejected,
       "broker did not accept protective order SIM-7"},
      {"still submitted", stop_place(10, 95.0), "SIM-7", BrokerOrderStatus::Submitted,
       "broker open-order snapshot did not confirm sl protective action for AAPL"},
      {"no id to ask about", stop_place(10, 95.0), std::nullopt, std::nullopt,
       "broker open-order snapshot did not confirm sl protective action for AAPL"},
  };
  for (const auto& c : cases) {
    // A new broker for each row keeps the call count at the end of the loop from adding up across
    // rows.
    auto inner = std::make_shared<zir::SimulatedBrokerage>(std::nullopt, 0);
    test_support::FaultBrokerage broker(inner);
    if (c.ack && c.id) broker.script_ack(*c.id, *c.ack);
    // Success is expected to return `nullopt`, so the variable starts with a value. If the call
    // never assigned it, the check below would fail instead of passing by accident.
    std::optional<std::string> confirmed = std::string("untouched");
    const std::string error = failure([&] {
      confirmed = zir::confirm_protective_action("r1", broker, kAapl, c.action, c.id, zir::kNoPauses);
    });
    // `failure` gives "(no failure)" when nothing was thrown, so an empty expected error is
    // translated to that text.
    EXPECT_EQ(error, c.error.empty() ? "(no failure)" : c.error) << c.name;
    if (c.error.empty()) {
      // A filled order no longer rests at the broker, so there is no working order id to hand
      // back.
      EXPECT_EQ(confirmed, std::nullopt) << c.name;
    }
    const auto calls = broker.calls();
    // Five reads in every row, the filled one included: the acknowledgement is a last resort and
    // does not cut the snapshots short.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "get_open_orders"), 5) << c.name;
  }
  // A cancel that never shows fails without asking for an acknowledgement.
  auto inner = std::make_shared<zir::SimulatedBrokerage>(std::nullopt, 0);
  // The first order of a new simulated broker gets the id SIM-1, which the message below names.
  // Nothing cancels it, so it stays open through all the snapshots.
  const std::string id = inner->place_order(request_for(BrokerSide::Sell, 10, kAapl));
  EXPECT_EQ(failure([&] {
              zir::confirm_protective_action("r1", *inner, kAapl, stop_cancel(id), std::nullopt, zir::kNoPauses);
            }),
            "broker still reports protective order SIM-1 active after cancel");
}

// The order type is looked for at the top level and under `order`, spelled `orderType` or
// `order_type`, in either letter case. One value that is not trailing does not end the search: a
// nested LMT still lets a top-level TRAIL count, and a numeric `orderType` is passed over for the
// `order_type` beside it.
TEST(ProtectiveOrders, NativeTrailingStopsAreKnownByTheirVendorRecord) {
  const struct {
    const char* raw;
    bool trailing;
  } cases[] = {
      {R"({"order":{"orderType":"trail limit"}})", true},
      {R"({"order":{"order_type":"TRAIL"}})", true},
      {R"({"order":{"orderType":"LMT"},"orderType":"TRAIL"})", true},
      {R"({"orderType":"STP"})", false},
      {R"({"orderType":7})", false},
      {R"({"order":{"orderType":7,"order_type":"TRAIL"}})", true},
      {R"([1,2])", false},
  };
  for (const auto& c : cases) {
    // Everything but the raw record keeps its default, so the record alone decides the result.
    zir::BrokerOrder order;
    order.raw = zir::RawJson::parse(c.raw);
    EXPECT_EQ(zir::broker_order_is_native_trailing(order), c.trailing) << c.raw;
  }
  // An order without a vendor record counts as not trailing and raises no error.
  EXPECT_FALSE(zir::broker_order_is_native_trailing(zir::BrokerOrder{}));
}

TEST(ProtectiveOrders, DuplicatesAreCancelledOnceAndRefusalsNoted) {
  auto handler = broker_live_handler();
  auto inner = std::make_shared<zir::SimulatedBrokerage>(std::nullopt, 0);
  test_support::FaultBrokerage broker(inner);
  // The second cancel fails while the third is still to come, which shows that one failure does
  // not stop the loop.
  broker.fail_call("cancel_order", 2, zir::InterpreterError::runtime("gateway busy"));
  handler.surplus_protectives = {{"1", "AAPL", OrderRole::StopLoss},
                                 {"2", "AAPL", OrderRole::TakeProfit},
                                 {"3", "AAPL", OrderRole::StopLoss}};
  zir::cancel_surplus_protectives(handler, broker);
  // The list is emptied even though cancelling order 2 failed, so a second call would not send
  // these cancels again.
  EXPECT_TRUE(handler.surplus_protectives.empty());
  EXPECT_EQ(broker.calls(), (std::vector<std::string>{"cancel_order 1", "cancel_order 2", "cancel_order 3"}));

  zir::record_protective_refusal(handler, kAapl, stop_place(10, 95.0),
                                 zir::InterpreterError(zir::InterpreterError::BrokerOrderRejected{"no margin"}));
  // The list holds this one entry only: the failed cancel of a duplicate above was not noted as a
  // refusal, since it leaves no position bare.
  EXPECT_EQ(handler.protective_refusals,
            std::vector<std::string>{"AAPL protective sl place refused by broker; the position may be unprotected "
                                     "until the next frontier retries it: Broker rejected order: no margin"});
}

// A filled bracket takes one of two paths. If the broker manages the children, the bracket stays
// and is marked activated, with no legs in the ledger. Otherwise the children become the ledger's
// legs and the bracket is erased.
TEST_F(HandlerTest, FilledBracketsHandTheirChildrenOver) {
  auto handler = broker_live_handler();
  handler.cached_protectives["AAPL"] = {kAapl, {zir::StopSpec{}}};
  // The buy of 10 equals the bracket's `initial_qty`, so the entry counts as filled when
  // activation looks at it.
  zir::ingest_live_executions(handler, std::vector{execution_for("e1", kAapl, BrokerSide::Buy, 10, 50)});
  zir::PendingBracket bracket;
  bracket.parent_order_id = "P";
  bracket.take_profit_order_id = "TP";
  bracket.stop_loss_order_id = "SL";
  bracket.initial_qty = 10;
  bracket.take_profit_price = 55;
  bracket.stop_loss_price = 45;

  bracket.broker_managed_children = true;
  handler.pending_brackets["AAPL"] = bracket;
  // MSFT has neither a bracket nor a position and must simply be skipped.
  zir::activate_filled_brackets(handler, {"AAPL", "MSFT"});
  EXPECT_TRUE(handler.pending_brackets.at("AAPL").activated);
  EXPECT_FALSE(handler.reconciler.ledger("r1", kAapl)->sl.has_value());

  bracket.broker_managed_children = false;
  // Storing the local copy again also resets `activated`, because only the copy inside the map was
  // marked. The second path therefore starts from a bracket that is still waiting.
  handler.pending_brackets["AAPL"] = bracket;
  zir::activate_filled_brackets(handler, {"AAPL"});
  EXPECT_FALSE(handler.pending_brackets.contains("AAPL"));
  const zir::PositionLedger* ledger = handler.reconciler.ledger("r1", kAapl);
  ASSERT_TRUE(ledger->tp && ledger->sl);
  EXPECT_EQ(ledger->tp->order_id, "TP");
  EXPECT_EQ(ledger->sl->price, 45);
  EXPECT_EQ(ledger->sl->qty, 10);
}

TEST_F(HandlerTest, ABracketClosedInTheBarItsEntryFilledIsOver) {
  // Entry and stop filled in one bar: the position is flat again. A bracket
  // kept pending would send the next entry alone, and hand that entry the
  // dead children once it filled.
  auto handler = broker_live_handler();
  handler.cached_protectives["AAPL"] = {kAapl, {zir::StopSpec{}}};
  zir::PendingBracket bracket;
  // The parent and stop ids pair with executions e1 and e2 ingested further down. The earlier x0
  // and x9 belong to neither order.
  bracket.parent_order_id = "o-e1";
  bracket.stop_loss_order_id = "o-e2";
  bracket.initial_qty = 10;
  handler.pending_brackets["AAPL"] = bracket;
  // Flat before its entry filled: still waiting.
  zir::ingest_live_executions(handler, std::vector{execution_for("x0", kAapl, BrokerSide::Buy, 5, 50),
                                                   execution_for("x9", kAapl, BrokerSide::Sell, 5, 50, OrderRole::Exit)});
  zir::activate_filled_brackets(handler, {"AAPL"});
  ASSERT_TRUE(handler.pending_brackets.contains("AAPL"));

  zir::ingest_live_executions(handler, std::vector{execution_for("e1", kAapl, BrokerSide::Buy, 10, 50),
                                                   execution_for("e2", kAapl, BrokerSide::Sell, 10, 45,
                                                                 OrderRole::StopLoss)});
  // The position is 0 here just as it was after the first pair (5 - 5, then 10 - 10). Being flat
  // therefore cannot decide whether the bracket is over; the execution of its entry order does.
  ASSERT_LE(std::abs(handler.reconciler.ledger("r1", kAapl)->filled_position), 1e-9);
  zir::activate_filled_brackets(handler, {"AAPL"});
  EXPECT_FALSE(handler.pending_brackets.contains("AAPL"));
  // The stop has already filled, so recording it as a leg would make the ledger claim protection
  // that no longer exists.
  EXPECT_FALSE(handler.reconciler.ledger("r1", kAapl)->sl.has_value());
}

TEST_F(HandlerTest, TheChildrenOfABracketWaitingForItsEntryAreNotAdopted) {
  // Adopted as resting legs of a flat position they would be cancelled, and
  // the entry would fill without protection.
  auto handler = broker_live_handler();
  zir::PendingBracket bracket;
  bracket.parent_order_id = "P";
  bracket.take_profit_order_id = "TP";
  bracket.stop_loss_order_id = "SL";
  bracket.initial_qty = 10;
  handler.pending_brackets["AAPL"] = bracket;
  zir::BrokerAccountSnapshot snapshot;
  snapshot.open_orders = {working_order("P", kAapl, BrokerSide::Buy, 10, 0, OrderRole::Entry),
                          working_order("TP", kAapl, BrokerSide::Sell, 10, 0, OrderRole::TakeProfit),
                          stop_order("SL", 10, 45.0)};
  handler.adopt_open_orders(snapshot);
  const zir::PositionLedger* ledger = handler.reconciler.ledger("r1", kAapl);
  // Either outcome is fine: no ledger was made for the ticker, or one exists without legs.
  EXPECT_TRUE(ledger == nullptr || (!ledger->sl && !ledger->tp));
  // The children must not land among the surplus orders either, because
  // `cancel_surplus_protectives` would cancel them.
  EXPECT_TRUE(handler.surplus_protectives.empty());

  // Once activated (the broker manages them), they are the position's legs.
  handler.pending_brackets["AAPL"].activated = true;
  // The same snapshot is read again and the position is still flat, so the `activated` flag alone
  // makes the difference.
  handler.adopt_open_orders(snapshot);
  ledger = handler.reconciler.ledger("r1", kAapl);
  ASSERT_TRUE(ledger != nullptr && ledger->sl && ledger->tp);
  EXPECT_EQ(ledger->sl->order_id, "SL");
}

TEST_F(HandlerTest, ABracketCutBeforeItsIdsWereStoredIsFoundByItsChildren) {
  // Killed after the broker took a bracket and before its ids were stored:
  // the parent is adopted by its intent's tag, and the children naming it
  // make the bracket pending again, to wait for the entry.
  auto handler = broker_live_handler();
  zir::LiveOrderIntent intent;
  intent.intent_id = "intent-1";
  intent.request = request_for(BrokerSide::Buy, 10, kAapl);
  intent.request.client_order_id = "intent-1";
  // Dispatching with no broker order ids is the state such a cut leaves behind: the order was
  // sent, but the answer was never stored.
  intent.status = zir::LiveIntentStatus::Dispatching;
  handler.intents["intent-1"] = intent;
  zir::BrokerOrder parent = working_order("P7", kAapl, BrokerSide::Buy, 10, 0, OrderRole::Entry);
  // The parent must carry exactly the tag built from the intent's request, since that is the only
  // link back to the intent.
  parent.order_ref = intent.request.order_tag();
  zir::BrokerOrder take = working_order("T8", kAapl, BrokerSide::Sell, 10, 0, OrderRole::TakeProfit);
  take.limit_price = 55;
  // The two children name their parent in different places, at the top level here and under
  // `order` for the stop. Both forms must be understood, or half of the bracket would be lost.
  take.raw = zir::RawJson::parse(R"({"parentId":"P7"})");
  zir::BrokerOrder stop = stop_order("S9", 10, 45.0);
  stop.raw = zir::RawJson::parse(R"({"order":{"parentId":"P7"}})");
  zir::BrokerOrder stranger = stop_order("S3", 10, 44.0);
  stranger.raw = zir::RawJson::parse(R"({"parentId":"P1"})");
  zir::BrokerAccountSnapshot snapshot;
  snapshot.open_orders = {parent, take, stop};
  handler.adopt_open_orders(snapshot);
  ASSERT_TRUE(handler.pending_brackets.contains("AAPL"));
  const zir::PendingBracket& bracket = handler.pending_brackets.at("AAPL");
  EXPECT_EQ(bracket.parent_order_id, "P7");
  EXPECT_EQ(bracket.take_profit_order_id, "T8");
  EXPECT_EQ(bracket.stop_loss_order_id, "S9");
  EXPECT_EQ(bracket.take_profit_price, 55);
  // Both prices are recovered from the children's `limit_price`, as the stored intent has no
  // bracket prices in this test.
  EXPECT_EQ(bracket.stop_loss_price, 45);
  EXPECT_EQ(bracket.initial_qty, 10);
  // The ids are stored with the parent first, then the take-profit, then the stop.
  EXPECT_EQ(handler.intents.at("intent-1").broker_order_ids, (std::vector<std::string>{"P7", "T8", "S9"}));
  const zir::PositionLedger* ledger = handler.reconciler.ledger("r1", kAapl);
  EXPECT_TRUE(ledger == nullptr || (!ledger->sl && !ledger->tp));  // not adopted as protection of a flat position

  // Protective orders that name another parent are no bracket of the intent.
  auto other = broker_live_handler();
  other.intents["intent-1"] = intent;
  // The stranger has the right ticker, side, quantity and role, but its `parentId` is P1, so only
  // the parent link can keep it out.
  snapshot.open_orders = {parent, stranger};
  other.adopt_open_orders(snapshot);
  EXPECT_FALSE(other.pending_brackets.contains("AAPL"));
  // The intent still adopts its own parent order; finding no children does not undo that.
  EXPECT_EQ(other.intents.at("intent-1").broker_order_ids, std::vector<std::string>{"P7"});
}

TEST_F(HandlerTest, AStopAmountNotYetANumberKeepsTheCachedOneAndTheCheckpointStores) {
  // An indicator warming up gives a NaN amount; stored it would make every
  // checkpoint of the run fail to serialise.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const zir::StopSpec loss{zir::StopType::StopTypeLoss, zir::StopMode::StopModePoint, 2.5, true};
  const zir::StopSpec profit{zir::StopType::StopTypeProfit, zir::StopMode::StopModePercent, 4, false};
  auto handler = handler_for();
  // Runs one canonical daily close for SYM with the given stops. The handler is shared between
  // calls, so each close starts from what the previous one cached.
  const auto close_with = [&](std::vector<zir::StopSpec> stops) {
    zir::LiveSignals signals = signals_for("buy");
    signals.stops = std::move(stops);
    FrontierBuilder close;
    close.update(kSym, signals).daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar);
    zir::cache_frontier_protectives(handler, close);
  };
  zir::StopSpec warming = loss;
  warming.amount = nan;
  close_with({warming, profit});  // nothing cached before: the loss waits
  EXPECT_EQ(handler.cached_protectives.at("SYM").stops, std::vector{profit});
  close_with({warming});  // nothing priced: what is cached stands
  EXPECT_EQ(handler.cached_protectives.at("SYM").stops, std::vector{profit});
  close_with({loss, profit});
  zir::StopSpec moved = profit;
  moved.amount = 5;
  close_with({warming, moved});  // the loss keeps its last amount
  // The two stops are settled separately: the loss keeps 2.5 because its new amount is NaN, while
  // the profit moves from 4 to 5 in the same close.
  EXPECT_EQ(handler.cached_protectives.at("SYM").stops, (std::vector{loss, moved}));
  // The last close carried a NaN, so this would throw if that amount had reached the runtime
  // state.
  EXPECT_NO_THROW((void)quenlor::codec::to_json_text(handler.runtime_state()));
}

TEST_F(HandlerTest, DailyRunsCacheStopSettingsAtTheCanonicalCloseOnly) {
  auto handler = handler_for();
  zir::LiveSignals with_stop = signals_for("buy");
  with_stop.stops = {zir::StopSpec{zir::StopType::StopTypeLoss, zir::StopMode::StopModePercent, 5, false}};
  // SYM starts with a cached stop, so the test can tell a setting left alone from one removed.
  handler.cached_protectives["SYM"] = {kSym, with_stop.stops};

  FrontierBuilder pre_close;
  // The signals carry no stops, yet the cached one survives, because a pre-close preview does not
  // touch the cache of a daily run.
  pre_close.update(kSym, signals_for("buy")).daily(zir::SessionEdge::PreCloseDecision, zir::SourceBarKind::PreClosePreviewBar);
  zir::cache_frontier_protectives(handler, pre_close);
  EXPECT_TRUE(handler.cached_protectives.contains("SYM"));

  FrontierBuilder close;
  close.update(kSym, signals_for("buy")).update(kAapl, with_stop)
      .daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar);
  zir::cache_frontier_protectives(handler, close);
  // At the canonical close, signals without any stop remove the ticker's entry. This differs from
  // a stop whose amount is NaN, which leaves the cached settings in place.
  EXPECT_FALSE(handler.cached_protectives.contains("SYM"));
  EXPECT_EQ(handler.cached_protectives.at("AAPL").stops, with_stop.stops);
}

}  // namespace
