// The protective reconciler: fill arithmetic, bars, held stops,
// reconciliation of the two legs, confirmations, registrations, adoption
// after a restart, price refresh, splits and checkpoints.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "broker_test_support.h"
#include "zir/broker/order_tag.h"
#include "zir/broker/protective_reconciler.h"

namespace zir {
namespace {

using broker_test::fill;
using broker_test::runtime_failure;

using broker_test::kNaN;
using broker_test::kAapl;

// Builds an order reference that the reconciler can parse back into a run, symbol and role, which
// is how a tagged fill finds its ledger. The defaults r1 and AAPL match the ledger key that most
// tests read.
std::string tag(OrderRole role, std::string id, std::string run = "r1", std::string symbol = "AAPL") {
  return build_order_tag_with_reason(run, Ticker::symbol(symbol), role, std::nullopt, id);
}

// A reconciler holding a long (or short) of `qty` AAPL at `price` for run r1.
ProtectiveReconciler holding(double qty, double price) {
  // The sign of qty picks the side, and the fill itself carries the absolute quantity, because
  // direction comes from Buy or Short and not from a negative size. The fill goes through
  // ingest_execution, so each test starts from a ledger built the regular way.
  ProtectiveReconciler reconciler;
  reconciler.ingest_execution(
      fill("e0", "o0", qty > 0 ? BrokerSide::Buy : BrokerSide::Short, std::fabs(qty), price, tag(OrderRole::Entry, "i0")));
  return reconciler;
}

// An empty argument leaves that leg out of the plan. The reason is left empty in both legs, so the
// ProfitTarget and StopLoss reasons in the expected actions are the ones the reconciler fills in
// by role.
ProtectivePlan plan_of(std::optional<double> take_profit, std::optional<double> stop_loss) {
  ProtectivePlan plan;
  if (take_profit) plan.take_profit = ProtectiveLegPlan{take_profit, std::nullopt, BrokerOrderType::Limit, std::nullopt};
  if (stop_loss) plan.stop_loss = ProtectiveLegPlan{stop_loss, std::nullopt, BrokerOrderType::Stop, std::nullopt};
  return plan;
}

// Builds an expected placement for a leg with a fixed price: the trail is left empty. Trailing
// placements are spelled out in the tests that need them.
ProtectiveAction place(OrderRole role, OrderReason reason, BrokerSide side, double qty, BrokerOrderType type,
                       std::optional<double> price) {
  return ProtectiveAction{PlaceProtective{role, reason, side, qty, type, price, std::nullopt}};
}

// Each step feeds one fill and compares the running position and average. The same ledger carries
// through all the steps, so a wrong result early on also shifts the later ones.
TEST(ReconcilerFills, AverageGrowsReducesAndReverses) {
  ProtectiveReconciler reconciler;
  const std::string entry = tag(OrderRole::Entry, "i1");
  struct Step {
    BrokerSide side;
    double qty;
    double price;
    double position;
    double avg;
  };
  // Buying 10 at 100 and 10 at 110 averages (1000 + 1100) / 20 = 105. Selling 5 only reduces, so
  // the average stays 105. Selling 25 against 15 crosses zero: 15 close the long, and the other 10
  // open a short at the fill price of 120. Covering 10 leaves a flat ledger with its average back
  // at 0.
  const Step steps[] = {
      {BrokerSide::Buy, 10, 100, 10, 100},
      {BrokerSide::Buy, 10, 110, 20, 105},
      {BrokerSide::Sell, 5, 130, 15, 105},
      {BrokerSide::Sell, 25, 120, -10, 120},
      {BrokerSide::Cover, 10, 90, 0, 0},
  };
  int n = 0;
  for (const Step& step : steps) {
    // This runs before the fourth step, while the position is still long 15. The bar's high gives
    // the ledger a high-water mark and the held stop gives it entry stops, so the checks after the
    // reversal have something to see cleared.
    if (n == 3) {
      // Open state that a reversal must clear.
      reconciler.observe_bar("r1", kAapl, 140, 100);
      reconciler.stops_held_from_entry("r1", kAapl, std::vector<StopSpec>{StopSpec{}});
      ASSERT_TRUE(reconciler.ledger("r1", kAapl)->high_water);
    }
    // n is incremented while the execution id is built, so from here on it counts the fills
    // already taken in. That is why the set-up above tests for 3 and the check below tests for 4
    // within the same pass.
    const auto attribution =
        reconciler.ingest_execution(fill("e" + std::to_string(n++), "o", step.side, step.qty, step.price, entry));
    ASSERT_EQ(attribution, (OrderAttribution{"r1", "AAPL", OrderRole::Entry}));
    const PositionLedger& ledger = *reconciler.ledger("r1", kAapl);
    EXPECT_DOUBLE_EQ(ledger.filled_position, step.position) << n;
    EXPECT_DOUBLE_EQ(ledger.avg_price, step.avg) << n;
    if (n == 4) {
      EXPECT_FALSE(ledger.high_water);
      EXPECT_TRUE(ledger.entry_stops.empty());
    }
  }
}

// Two outcomes are told apart here. A fill that cannot be attributed or measured returns nothing
// and creates no ledger, while a fill with a bad price is still attributed to its run but leaves
// the ledger at its default values.
TEST(ReconcilerFills, UnusableFillsChangeNothing) {
  ProtectiveReconciler reconciler;
  const std::string entry = tag(OrderRole::Entry, "i1");
  // Not attributed: no tag that parses, order id not indexed.
  EXPECT_FALSE(reconciler.ingest_execution(fill("e1", "o1", BrokerSide::Buy, 10, 100, "manual")));
  EXPECT_FALSE(reconciler.ledger("r1", kAapl));
  // Too small, no side, or a quantity that is not finite.
  EXPECT_FALSE(reconciler.ingest_execution(fill("e2", "o1", BrokerSide::Buy, 0.0000005, 100, entry)));
  // The helper fills in a side, so it is taken out again here. The tag is a good one, which makes
  // the missing side the only ground for refusal.
  BrokerExecution sideless = fill("e3", "o1", BrokerSide::Buy, 10, 100, entry);
  sideless.side.reset();
  EXPECT_FALSE(reconciler.ingest_execution(sideless));
  EXPECT_FALSE(reconciler.ingest_execution(
      fill("e4", "o1", BrokerSide::Buy, std::numeric_limits<double>::infinity(), 100, entry)));
  // Still no ledger after three tagged but unusable fills, so the quantity and side are checked
  // before a ledger is created.
  EXPECT_FALSE(reconciler.ledger("r1", kAapl));
  // A price that is not valid creates the ledger, changes nothing.
  for (const double price : {0.0, kNaN}) {
    EXPECT_TRUE(reconciler.ingest_execution(fill("e5", "o1", BrokerSide::Buy, 10, price, entry)));
    EXPECT_EQ(*reconciler.ledger("r1", kAapl), PositionLedger{});
  }
  // The order index attributes a fill without a tag.
  reconciler.register_order("77", "r2", kAapl, OrderRole::Exit);
  // The fill carries no tag, so only the id 77 registered above links it to r2. A Short of 3 on an
  // empty ledger gives -3 even though the order's role is Exit: the arithmetic follows the side,
  // not the role.
  EXPECT_EQ(reconciler.ingest_execution(fill("e6", "77", BrokerSide::Short, 3, 50)),
            (OrderAttribution{"r2", "AAPL", OrderRole::Exit}));
  EXPECT_EQ(reconciler.ledger("r2", kAapl)->filled_position, -3);
}

// The long 50 from holding() is replaced by the rebuilt position, not added to. Of the fills
// below, e1 and e3 belong to AAPL in r1: buying 10 at 100 and then selling 5 leaves 5 at an
// average of 100.
TEST(ReconcilerFills, RebuildReplaysTheRunsFillsInTimeOrder) {
  ProtectiveReconciler reconciler = holding(50, 10);
  // A high-water mark and a resting stop are set up first, because a rebuild treats them
  // differently: the mark depends on the sign of the position, while the leg stands for an order
  // at the broker.
  reconciler.observe_bar("r1", kAapl, 12, 9);
  reconciler.register_resting_order("s1", "r1", kAapl, OrderRole::StopLoss, 50, 9);
  const std::string entry = tag(OrderRole::Entry, "i1");
  const std::vector<BrokerExecution> fills = {
      fill("e3", "o", BrokerSide::Sell, 5, 120, entry, "20240101 10:02:00"),
      fill("e1", "o", BrokerSide::Buy, 10, 100, entry, "20240101 10:00:00"),
      fill("e2", "o", BrokerSide::Buy, 10, 110),  // unattributed
      fill("e4", "o", BrokerSide::Buy, 4, 200, tag(OrderRole::Entry, "i", "r2")),
      fill("e5", "o", BrokerSide::Buy, 2, 90, tag(OrderRole::Entry, "i", "r1", "MSFT")),
  };
  reconciler.rebuild_execution_positions("r1", fills);
  const PositionLedger& aapl = *reconciler.ledger("r1", kAapl);
  EXPECT_EQ(aapl.filled_position, 5);
  EXPECT_EQ(aapl.avg_price, 100);
  EXPECT_TRUE(aapl.high_water);  // same sign: kept
  EXPECT_EQ(aapl.sl->order_id, "s1");
  // A ledger that did not exist before is created when a fill names a new symbol for the run being
  // rebuilt.
  EXPECT_EQ(reconciler.ledger("r1", Ticker::symbol("MSFT"))->filled_position, 2);
  EXPECT_FALSE(reconciler.ledger("r2", kAapl));  // other runs are not rebuilt

  // No fill names AAPL any more: flat, open state cleared, legs stay.
  reconciler.rebuild_execution_positions("r1", {});
  // The ledger itself remains, with a position of zero. Its stop leg has to remain too, since the
  // next reconciliation needs the order id to cancel what still rests at the broker.
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->filled_position, 0);
  EXPECT_FALSE(reconciler.ledger("r1", kAapl)->high_water);
  EXPECT_TRUE(reconciler.ledger("r1", kAapl)->sl);
}

// For a long the mark is the highest high seen: 105 stays when the next high is 103, and a NaN
// high changes nothing. For a short it is the lowest low seen: 95 stays when the next low is 97.
TEST(ReconcilerBars, HighWaterFollowsThePosition) {
  ProtectiveReconciler reconciler = holding(10, 100);
  reconciler.observe_bar("r1", kAapl, 105, 90);
  reconciler.observe_bar("r1", kAapl, 103, 80);
  reconciler.observe_bar("r1", kAapl, kNaN, 80);
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->high_water, 105.0);

  ProtectiveReconciler short_side = holding(-10, 100);
  short_side.observe_bar("r1", kAapl, 120, 95);
  short_side.observe_bar("r1", kAapl, 120, 97);
  EXPECT_EQ(short_side.ledger("r1", kAapl)->high_water, 95.0);

  ProtectiveReconciler flat;
  // Registering a protective order creates a ledger without a position. The check below can then
  // read a ledger that exists and still find no mark on it, because a flat position has nothing to
  // follow.
  flat.register_order("x", "r1", kAapl, OrderRole::StopLoss);
  flat.observe_bar("r1", kAapl, 105, 90);
  EXPECT_FALSE(flat.ledger("r1", kAapl)->high_water);
}

// The last field of a StopSpec decides whether its amount is held. With false the first amount is
// kept for the life of the position, and with true the amount follows each new request.
TEST(ReconcilerStops, NonVolatileAmountsHeldFromEntry) {
  ProtectiveReconciler reconciler = holding(10, 100);
  const StopSpec loss{StopType::StopTypeLoss, StopMode::StopModePercent, 2, false};
  const StopSpec trail{StopType::StopTypeTrailing, StopMode::StopModePoint, 1, true};
  // The first call for an open position captures the stops and returns them unchanged. Later calls
  // are measured against this capture.
  EXPECT_EQ(reconciler.stops_held_from_entry("r1", kAapl, std::vector{loss, trail}), (std::vector{loss, trail}));
  StopSpec later_loss = loss;
  later_loss.amount = 3;
  StopSpec later_trail = trail;
  later_trail.amount = 4;
  // Asked for 3 and 4, the ledger answers 2 and 4: the loss stop keeps the amount it was captured
  // with, while the trailing stop takes the new one.
  EXPECT_EQ(reconciler.stops_held_from_entry("r1", kAapl, std::vector{later_loss, later_trail}),
            (std::vector{loss, later_trail}));
  // A changed shape is captured anew.
  const StopSpec profit{StopType::StopTypeProfit, StopMode::StopModePercent, 5, false};
  // Adding a third stop means the list no longer matches what was captured, so the old amounts are
  // let go. The loss stop, held at 2 until now, becomes 3.
  EXPECT_EQ(reconciler.stops_held_from_entry("r1", kAapl, std::vector{later_loss, later_trail, profit}),
            (std::vector{later_loss, later_trail, profit}));
  // Flat or unknown: as given, nothing stored.
  ProtectiveReconciler empty;
  // Nothing is held without a position, and asking must not create a ledger for an unknown run and
  // ticker.
  EXPECT_EQ(empty.stops_held_from_entry("r1", kAapl, std::vector{later_loss}), std::vector{later_loss});
  EXPECT_FALSE(empty.ledger("r1", kAapl));
}

// Follows one long through placing, confirming and amending both legs. Actions come with the
// take-profit before the stop, and the expected vectors compare in that order.
TEST(ReconcilerReconcile, PlacesAmendsAndHoldsStops) {
  ProtectiveReconciler reconciler = holding(100, 100);
  // The take-profit of 105.004 is rounded to the 0.01 increment before it is sent, so the order
  // asks for 105.00. Both legs cover the full 100 and sell, because the position is long.
  EXPECT_EQ(reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(105.004, 95), 0.01, 0.01),
            (std::vector{place(OrderRole::TakeProfit, OrderReason::ProfitTarget, BrokerSide::Sell, 100,
                               BrokerOrderType::Limit, 105.0),
                         place(OrderRole::StopLoss, OrderReason::StopLoss, BrokerSide::Sell, 100,
                               BrokerOrderType::Stop, 95.0)}));
  // Confirmed under broker ids.
  reconciler.register_resting_order("41", "r1", kAapl, OrderRole::TakeProfit, 100, 105.0);
  // With real order ids bound to both legs, the same plan must ask for nothing. This relies on
  // comparing the rounded plan price with the resting one: 105.004 becomes 105.00, which is what
  // already rests.
  reconciler.register_resting_order("42", "r1", kAapl, OrderRole::StopLoss, 100, 95.0);
  EXPECT_TRUE(reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(105.004, 95), 0.01, 0.01).empty());
  // A looser stop is not followed.
  EXPECT_TRUE(reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(105.0, 94), 0.01, 0.01).empty());
  // The looser 94 is not stored either. If it were, a later plan of 94.5 would look like a
  // tightening from 94 although the broker still holds 95.
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl->price, 95.0);
  // A take-profit moves once the change reaches half an increment.
  const auto moved = reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(105.006, 96), 0.01, 0.01);
  // 105.006 rounds to 105.01, one increment away from the resting 105.00, and 96 is tighter than
  // 95 for a long. Nothing is confirmed before the next call, which still asks for nothing at the
  // same prices, so reconciling itself records the prices it has asked for.
  EXPECT_EQ(moved, (std::vector{ProtectiveAction{AmendProtective{OrderRole::TakeProfit, OrderReason::ProfitTarget,
                                                                 "41", BrokerSide::Sell, 100, BrokerOrderType::Limit,
                                                                 105.01, std::nullopt}},
                                ProtectiveAction{AmendProtective{OrderRole::StopLoss, OrderReason::StopLoss, "42",
                                                                 BrokerSide::Sell, 100, BrokerOrderType::Stop, 96.0,
                                                                 std::nullopt}}}));
  // Invalid increments count as 0.01: 95.996 rounds to 96.0, no change.
  EXPECT_TRUE(reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(105.01, 95.996), 0, kNaN).empty());
}

// Follows a short through placing, growing and closing. The exit side is Cover, and the increment
// of 0.5 leaves the whole-number prices used here as they are.
TEST(ReconcilerReconcile, QuantityFollowsThePositionAndFlatCancels) {
  ProtectiveReconciler reconciler = holding(-10, 100);
  auto actions = reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(std::nullopt, 105), 0.5, 0.5);
  ASSERT_EQ(actions.size(), 1U);
  const auto& placed = std::get<PlaceProtective>(actions[0].value);
  EXPECT_EQ(placed.side, BrokerSide::Cover);
  EXPECT_EQ(placed.qty, 10);
  // Confirmation ties the broker's id to the leg. Without an id the later amendment and
  // cancellation would have no order to name.
  reconciler.apply_confirmed_action("r1", kAapl, actions[0], std::string("7"));
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl, (RestingLeg{"7", 10, 105.0}));

  // Another short entry: the stop covers the whole position; a short's stop
  // only moves down.
  reconciler.ingest_execution(fill("e1", "o", BrokerSide::Short, 5, 100, tag(OrderRole::Entry, "i2")));
  // The position is now 15 short. The plan's 106 lies above the resting 105, which is looser for a
  // short, so the price stays at 105 and only the quantity changes, from 10 to 15.
  actions = reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(std::nullopt, 106), 0.5, 0.5);
  EXPECT_EQ(actions, (std::vector{ProtectiveAction{AmendProtective{OrderRole::StopLoss, OrderReason::StopLoss, "7",
                                                                   BrokerSide::Cover, 15, BrokerOrderType::Stop,
                                                                   105.0, std::nullopt}}}));

  // Pending take-profit alongside; then flat: the resting stop is cancelled,
  // the pending leg just dropped.
  EXPECT_EQ(reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(90, 105), 0.5, 0.5).size(), 1U);
  // Covering 15 brings the position to zero. The take-profit asked for just above was never
  // confirmed, so it has no broker id and there is nothing to cancel for it.
  reconciler.ingest_execution(fill("e2", "o", BrokerSide::Cover, 15, 99, tag(OrderRole::Exit, "x")));
  // The plan still names both legs, but a flat position overrides it: no leg is placed or kept,
  // and the ledger ends up with neither.
  EXPECT_EQ(reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(90, 105), 0.5, 0.5),
            (std::vector{ProtectiveAction{CancelProtective{OrderRole::StopLoss, "7"}}}));
  EXPECT_FALSE(reconciler.ledger("r1", kAapl)->tp);
  EXPECT_FALSE(reconciler.ledger("r1", kAapl)->sl);
}

TEST(ReconcilerReconcile, TrailsRoundAndBadNumbersKeepTheLeg) {
  ProtectiveReconciler reconciler = holding(10, 100);
  ProtectivePlan plan;
  // At an increment of 0.05, 0.037 rounds to 0.05. The 0.013 is nearer to zero, yet it also
  // becomes 0.05: a trail amount is not allowed to shrink to nothing in rounding.
  plan.stop_loss = ProtectiveLegPlan{std::nullopt, TrailSpec{TrailKind::Amount, 0.013, 0.037},
                                     BrokerOrderType::TrailingLimit, OrderReason::TrailingStop};
  auto actions = reconciler.reconcile_with_price_increments("r1", kAapl, plan, 0.05, 0.05);
  ASSERT_EQ(actions.size(), 1U);
  EXPECT_EQ(std::get<PlaceProtective>(actions[0].value).trail, (TrailSpec{TrailKind::Amount, 0.05, 0.05}));
  // A trailing order is described by its trail alone, so the placement carries no fixed price.
  EXPECT_FALSE(std::get<PlaceProtective>(actions[0].value).price);
  reconciler.apply_confirmed_action("r1", kAapl, actions[0], std::string("9"));

  // A plan number that is not finite neither places nor cancels.
  ProtectivePlan broken = plan_of(std::numeric_limits<double>::infinity(), std::nullopt);
  // NaN is put in the stop leg and infinity in the take-profit, so one call covers a leg that
  // already rests and one that does not exist. Order 9 stays as it is, and no take-profit appears.
  broken.stop_loss = ProtectiveLegPlan{kNaN, std::nullopt, BrokerOrderType::Stop, std::nullopt};
  EXPECT_TRUE(reconciler.reconcile_with_price_increments("r1", kAapl, broken, 0.01, 0.01).empty());
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl->order_id, "9");
  EXPECT_FALSE(reconciler.ledger("r1", kAapl)->tp);
  // Neither infinity nor NaN may have reached the ledger, because the checkpoint is what a restart
  // reads back.
  EXPECT_TRUE(reconciler.checkpoint().all_finite());
}

// The request a Place or Amend becomes at the broker: every field the
// broker checks comes from the action.
OrderRequest request_of(const ProtectiveAction& action) {
  // Starts from a ready-made market request and overwrites what the action specifies, so that
  // validation afterwards judges the action's own numbers.
  OrderRequest request = broker_test::market_request();
  std::visit(
      [&](const auto& change) {
        // The branch is dropped at compile time for a cancellation, which lets one generic lambda
        // serve all the action kinds. A cancellation therefore returns the base request untouched.
        if constexpr (!std::is_same_v<std::decay_t<decltype(change)>, CancelProtective>) {
          request.side = change.side;
          request.qty = change.qty;
          request.order_type = change.order_type;
          request.trail = change.trail;
          // A StopLimit order takes the same price as its limit and its stop, since the action has
          // a single price. A trailing order gets neither and relies on its trail.
          if (change.order_type == BrokerOrderType::Limit || change.order_type == BrokerOrderType::StopLimit) {
            request.limit_price = change.price;
          }
          if (change.order_type == BrokerOrderType::Stop || change.order_type == BrokerOrderType::StopLimit) {
            request.stop_price = change.price;
          }
        }
      },
      action.value);
  return request;
}

// The broker refuses an order of price zero, a percent trail of zero or a
// quantity that is not whole, and such a refusal ends the whole frontier:
// the reconciler asks for none of them. An unplaceable leg stays as it
// stands; a holding that is not whole is protected by its whole units.
TEST(ReconcilerReconcile, AsksOnlyForOrdersTheBrokerCanTake) {
  const auto trail_plan = [](double percent) {
    ProtectivePlan plan;
    plan.stop_loss = ProtectiveLegPlan{std::nullopt, TrailSpec{TrailKind::Percent, percent, std::nullopt},
                                       BrokerOrderType::Trailing, OrderReason::TrailingStop};
    return plan;
  };
  // The expected amendment for order 41, which each case registers as the resting stop. The side
  // is Sell throughout, because the positions in the table are long.
  const auto amend_stop = [](double qty, double price) {
    return ProtectiveAction{AmendProtective{OrderRole::StopLoss, OrderReason::StopLoss, "41", BrokerSide::Sell, qty,
                                            BrokerOrderType::Stop, price, std::nullopt}};
  };
  struct Case {
    const char* name;
    double position;
    double split;  // 1: none
    ProtectivePlan plan;
    std::vector<ProtectiveAction> expected;
  };
  // After a split of 1/3, 10 becomes 3.33 and the stop covers 3 whole units; the old stop of 95
  // scales to 285, so 290 is a tightening. In floating point 100 x 0.29 comes out just under 29,
  // and must count as 29 and not be cut to 28. A third of a single unit has no whole part, so
  // nothing is asked. A zero take-profit is skipped on its own, while the stop beside it still
  // moves to 96.
  const Case cases[] = {
      {"stop rounds to zero", 10, 1, plan_of(std::nullopt, 0.004), {}},
      {"stop of a 100% loss", 10, 1, plan_of(std::nullopt, 0.0), {}},
      {"take-profit at zero", 10, 1, plan_of(0.0, 96), {amend_stop(10, 96)}},
      {"percent trail of zero", 10, 1, trail_plan(0), {}},
      {"negative percent trail", 10, 1, trail_plan(-1), {}},
      {"a third of ten after a reverse split", 10, 1.0 / 3, plan_of(std::nullopt, 290), {amend_stop(3, 290)}},
      {"just under a whole number", 100, 0.29, plan_of(std::nullopt, 330), {amend_stop(29, 330)}},
      {"less than one unit held", 1, 1.0 / 3, plan_of(std::nullopt, 290), {}},
  };
  for (const Case& c : cases) {
    ProtectiveReconciler reconciler = holding(c.position, 100);
    reconciler.register_resting_order("41", "r1", kAapl, OrderRole::StopLoss, c.position, 95);
    CorporateAction split;
    split.ticker = kAapl;
    split.factor = c.split;
    // The split is applied in each case, since a factor of 1 leaves the quantities and prices as
    // they are. That way a case needs no separate path for "no split".
    reconciler.apply_corporate_action("r1", split);
    // Copied after the split and before reconciling, so the comparison below shows only what
    // reconciling did to the leg.
    const RestingLeg before = *reconciler.ledger("r1", kAapl)->sl;

    const auto actions = reconciler.reconcile_with_price_increments("r1", kAapl, c.plan, 0.01, 0.01);
    EXPECT_EQ(actions, c.expected) << c.name;
    for (const ProtectiveAction& action : actions) {
      // Each action is turned into a request and put through the broker's own validation, which
      // ties the expected values in the table to what would be accepted and not just to the
      // reconciler's output.
      EXPECT_EQ(runtime_failure([&] { request_of(action).validate_for_broker(); }), "(no failure)") << c.name;
    }
    if (c.expected.empty()) {
      EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl, before) << c.name;
    }
    // No case may leave a take-profit behind, not even a pending one. The zero-priced plan is the
    // one that would do so if the leg were recorded before its price was checked.
    EXPECT_FALSE(reconciler.ledger("r1", kAapl)->tp) << c.name;
  }
}

// A long 10 protected by a Sell limit at 105 and a Sell stop at 95 becomes a
// short 10. Brokers refuse a change of side on modify, and a Sell stop left
// under the short would double it: both legs are cancelled and placed again
// on the Cover side, whichever way the short came about.
TEST(ReconcilerReconcile, ReversalReplacesTheLegsOnTheOtherSide) {
  const std::string entry = tag(OrderRole::Entry, "i1");
  const std::string exit = tag(OrderRole::Exit, "x1");
  struct Case {
    const char* name;
    std::function<void(ProtectiveReconciler&)> reverse;
  };
  // The three routes all end at short 10. Selling 20 crosses zero within one fill, the exit and
  // entry pass through flat, and the rebuild starts over from a single Short fill and never sees
  // the earlier long.
  const Case cases[] = {
      {"one sell fill", [&](auto& r) { r.ingest_execution(fill("e1", "o1", BrokerSide::Sell, 20, 100, entry)); }},
      {"exit, then entry",
       [&](auto& r) {
         r.ingest_execution(fill("e1", "o1", BrokerSide::Sell, 10, 100, exit));
         r.ingest_execution(fill("e2", "o2", BrokerSide::Short, 10, 100, entry));
       }},
      {"rebuilt from the fills",
       [&](auto& r) {
         r.rebuild_execution_positions("r1", std::vector{fill("e1", "o1", BrokerSide::Short, 10, 100, entry)});
       }},
  };
  const auto leg_action = [](OrderRole role, BrokerOrderType type, double price) {
    return place(role, role == OrderRole::TakeProfit ? OrderReason::ProfitTarget : OrderReason::StopLoss,
                 BrokerSide::Cover, 10, type, price);
  };
  // Within each leg the cancellation comes before the new placement. The prices swap sides as
  // well: a short takes profit at 95, below its entry, and stops out at 105, above it.
  const std::vector<ProtectiveAction> replaced = {
      ProtectiveAction{CancelProtective{OrderRole::TakeProfit, "42"}},
      leg_action(OrderRole::TakeProfit, BrokerOrderType::Limit, 95),
      ProtectiveAction{CancelProtective{OrderRole::StopLoss, "41"}},
      leg_action(OrderRole::StopLoss, BrokerOrderType::Stop, 105),
  };
  for (const Case& c : cases) {
    ProtectiveReconciler reconciler = holding(10, 100);
    reconciler.register_resting_order("42", "r1", kAapl, OrderRole::TakeProfit, 10, 105);
    reconciler.register_resting_order("41", "r1", kAapl, OrderRole::StopLoss, 10, 95);
    c.reverse(reconciler);
    ASSERT_EQ(reconciler.ledger("r1", kAapl)->filled_position, -10) << c.name;

    const auto actions = reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(95, 105), 0.01, 0.01);
    EXPECT_EQ(actions, replaced) << c.name;
    // Confirmed: the new legs rest on the right side and stay.
    const char* ids[] = {"", "52", "", "51"};
    // The ids line up with the four actions. An empty string stands at the two cancellations and
    // is passed as no id, because a cancellation leaves no new order to track.
    for (std::size_t i = 0; i < actions.size(); ++i) {
      reconciler.apply_confirmed_action("r1", kAapl, actions[i],
                                        *ids[i] ? std::optional<std::string>(ids[i]) : std::nullopt);
    }
    EXPECT_EQ(reconciler.ledger("r1", kAapl)->tp, (RestingLeg{"52", 10, 95.0})) << c.name;
    EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl, (RestingLeg{"51", 10, 105.0})) << c.name;
    EXPECT_TRUE(reconciler.reconcile_with_price_increments("r1", kAapl, plan_of(95, 105), 0.01, 0.01).empty())
        << c.name;
  }

  // Closed and opened again on the same side: the legs are still on the
  // exit side and are amended in place.
  ProtectiveReconciler again = holding(10, 100);
  // The position passes through zero between the two fills, but nothing is reconciled at that
  // point, so order 41 is still the ledger's stop. It is a Sell order and the new position is long
  // again, so moving it from 95 to 96 needs no replacement.
  again.register_resting_order("41", "r1", kAapl, OrderRole::StopLoss, 10, 95);
  again.ingest_execution(fill("e1", "o1", BrokerSide::Sell, 10, 100, exit));
  again.ingest_execution(fill("e2", "o2", BrokerSide::Buy, 10, 100, entry));
  EXPECT_EQ(
      again.reconcile_with_price_increments("r1", kAapl, plan_of(std::nullopt, 96), 0.01, 0.01),
      (std::vector{ProtectiveAction{AmendProtective{OrderRole::StopLoss, OrderReason::StopLoss, "41", BrokerSide::Sell,
                                                    10, BrokerOrderType::Stop, 96.0, std::nullopt}}}));
}

// Confirmations change two things together: the leg in the ledger and the index that links an
// order id to its run. The untagged fills passed to attribute() below can be matched through the
// index alone.
TEST(ReconcilerConfirm, AppliesPlaceAmendCancel) {
  ProtectiveReconciler reconciler = holding(10, 100);
  const ProtectiveAction placed =
      place(OrderRole::StopLoss, OrderReason::StopLoss, BrokerSide::Sell, 10, BrokerOrderType::Stop, 95.0);
  // A placement confirmed without an order id leaves no leg, since there would be no order to
  // amend or cancel later.
  reconciler.apply_confirmed_action("r1", kAapl, placed, std::nullopt);
  EXPECT_FALSE(reconciler.ledger("r1", kAapl)->sl);
  reconciler.apply_confirmed_action("r1", kAapl, placed, std::string("41"));
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl, (RestingLeg{"41", 10, 95.0}));

  const ProtectiveAction amend{AmendProtective{OrderRole::StopLoss, OrderReason::StopLoss, "41", BrokerSide::Sell, 10,
                                               BrokerOrderType::Stop, 96.0, std::nullopt}};
  // A broker may give an amended order a new id. The leg takes over 43 with the new price, and the
  // index drops 41 and learns 43, so that fills of the replacement order reach the run.
  reconciler.apply_confirmed_action("r1", kAapl, amend, std::string("43"));
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl, (RestingLeg{"43", 10, 96.0}));
  EXPECT_FALSE(reconciler.attribute(fill("e", "41", BrokerSide::Sell, 1, 1)));
  EXPECT_TRUE(reconciler.attribute(fill("e", "43", BrokerSide::Sell, 1, 1)));

  // Amended without a new id: a leg under another id stays.
  reconciler.apply_confirmed_action("r1", kAapl, amend, std::nullopt);
  // The amendment names order 41, while the leg has moved on to 43. Applying it by role alone
  // would tie a late confirmation to the wrong order.
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl->order_id, "43");

  // The id passed with a cancellation is not registered. The cancelled order's own id leaves the
  // index along with the leg.
  reconciler.apply_confirmed_action("r1", kAapl, ProtectiveAction{CancelProtective{OrderRole::StopLoss, "43"}},
                                    std::string("ignored"));
  EXPECT_FALSE(reconciler.ledger("r1", kAapl)->sl);
  EXPECT_FALSE(reconciler.attribute(fill("e", "43", BrokerSide::Sell, 1, 1)));
  EXPECT_FALSE(reconciler.attribute(fill("e", "ignored", BrokerSide::Sell, 1, 1)));
}

// Only a damaged state file holds such an action: it is refused and the
// reconciler keeps its state.
TEST(ReconcilerConfirm, RefusesEntryAndExitRoles) {
  ProtectiveReconciler reconciler = holding(10, 100);
  reconciler.register_resting_order("41", "r1", kAapl, OrderRole::StopLoss, 10, 95);
  // The whole state is compared, not just the leg. Order 41 really exists, so a change made before
  // the role was checked would show up in the leg or in the order index.
  const ProtectiveReconcilerState before = reconciler.checkpoint();
  for (const OrderRole role : {OrderRole::Entry, OrderRole::Exit}) {
    for (const ProtectiveAction& action :
         {ProtectiveAction{CancelProtective{role, "41"}},
          ProtectiveAction{AmendProtective{role, OrderReason::StopLoss, "41", BrokerSide::Sell, 10,
                                           BrokerOrderType::Stop, 96.0, std::nullopt}}}) {
      // Each action comes with a new id, 44, so a refusal that still registered the id would also
      // be caught by the comparison that follows.
      EXPECT_EQ(runtime_failure([&] { reconciler.apply_confirmed_action("r1", kAapl, action, std::string("44")); }),
                "Runtime error: protective action role must be TakeProfit or StopLoss");
      EXPECT_EQ(reconciler.checkpoint(), before);
    }
  }
}

// An entry order goes into the index only, whereas a protective order also creates a ledger with a
// leg. Forgetting an id undoes the index entry, and it removes the leg only if the leg is bound to
// that same id.
TEST(ReconcilerRegistry, RegisterAndForget) {
  ProtectiveReconciler reconciler;
  reconciler.register_order("5", "r1", kAapl, OrderRole::Entry);
  EXPECT_FALSE(reconciler.ledger("r1", kAapl));
  reconciler.register_order("6", "r1", kAapl, OrderRole::TakeProfit);
  // register_order knows the id and the role but no size or price, so the leg starts with quantity
  // 0 and no price. Registering the same id as a resting order fills them in.
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->tp, (RestingLeg{"6", 0, std::nullopt}));
  // A negative quantity and a price of zero are stored as 0 and as no price, so the leg looks the
  // same as one whose details are unknown.
  reconciler.register_resting_order("6", "r1", kAapl, OrderRole::TakeProfit, -1, 0.0);
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->tp, (RestingLeg{"6", 0, std::nullopt}));
  reconciler.register_resting_order("6", "r1", kAapl, OrderRole::TakeProfit, 7, 120.0);
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->tp, (RestingLeg{"6", 7, 120.0}));
  EXPECT_TRUE(reconciler.has_resting_protection("r1"));
  // "r" is a prefix of "r1". The run id has to match as a whole, or one run would claim another's
  // protection.
  EXPECT_FALSE(reconciler.has_resting_protection("r"));

  // An unknown id returns nothing, while a known one returns the role it had, so the caller can
  // tell what kind of order has gone.
  EXPECT_FALSE(reconciler.forget_resting_order("nope"));
  EXPECT_EQ(reconciler.forget_resting_order("5"), OrderRole::Entry);
  // A leg bound to another id stays when an older id is forgotten.
  reconciler.register_order("8", "r1", kAapl, OrderRole::TakeProfit);
  // The index still knows order 6 as a take-profit, so its role is returned. The leg has been
  // bound to 8 in the meantime and must survive.
  EXPECT_EQ(reconciler.forget_resting_order("6"), OrderRole::TakeProfit);
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->tp->order_id, "8");
  EXPECT_EQ(reconciler.forget_resting_order("8"), OrderRole::TakeProfit);
  EXPECT_FALSE(reconciler.ledger("r1", kAapl)->tp);
  EXPECT_FALSE(reconciler.has_resting_protection("r1"));
}

// Builds an open order as the broker would report it after a restart. The side is left at its
// default, and tests in which it matters set it themselves. Adoption takes the leg's quantity as
// qty minus filled and its price here from the limit price.
BrokerOrder working(std::string id, std::string ref, double qty = 10, double filled = 0,
                    std::optional<double> limit = 95.0, BrokerOrderStatus status = BrokerOrderStatus::Submitted) {
  BrokerOrder order;
  order.order_id = std::move(id);
  order.order_ref = std::move(ref);
  order.qty = qty;
  order.filled_qty = filled;
  order.limit_price = limit;
  order.status = status;
  return order;
}

// The three blocks show how the order to keep is chosen when several claim the same leg; each of
// the others is handed back as surplus so that it can be cancelled.
TEST(ReconcilerAdoption, KeepsOneOrderPerLeg) {
  const std::string stop_tag = tag(OrderRole::StopLoss, "sl");
  {
    ProtectiveReconciler reconciler = holding(10, 100);
    // With no remembered order, the higher number wins: 1002 over 1001. It has filled 4 of 10, so
    // the leg is recorded with the 6 that still rest.
    const auto surplus = reconciler.adopt_open_orders(
        "r1", std::vector{working("1001", stop_tag), working("1002", stop_tag, 10, 4, 94.0)});
    EXPECT_EQ(surplus, (std::vector{SurplusProtectiveOrder{"1001", "AAPL", OrderRole::StopLoss}}));
    EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl, (RestingLeg{"1002", 6, 94.0}));
  }
  {
    ProtectiveReconciler reconciler = holding(10, 100);
    // An id that is not a number is preferred here to a numeric one, so ids of mixed form still
    // lead to a definite choice.
    const auto surplus =
        reconciler.adopt_open_orders("r1", std::vector{working("ABC", stop_tag), working("1002", stop_tag)});
    EXPECT_EQ(surplus, (std::vector{SurplusProtectiveOrder{"1002", "AAPL", OrderRole::StopLoss}}));
    EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl->order_id, "ABC");
  }
  {
    ProtectiveReconciler reconciler = holding(10, 100);
    // An order the run already remembers as its stop is kept even though 1002 has the higher
    // number. The order of preference is memory first, then the id.
    reconciler.register_order("1001", "r1", kAapl, OrderRole::StopLoss);
    const auto surplus =
        reconciler.adopt_open_orders("r1", std::vector{working("1001", stop_tag), working("1002", stop_tag)});
    EXPECT_EQ(surplus, (std::vector{SurplusProtectiveOrder{"1002", "AAPL", OrderRole::StopLoss}}));
    EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl->order_id, "1001");
  }
}

// Each order in the list is passed over as a leg for a different reason: a finished status,
// another run's tag, a reference that is not a tag, or a role that is not protective.
TEST(ReconcilerAdoption, PassesOverOrdersThatAreNotTheRunsWorkingOnes) {
  ProtectiveReconciler reconciler = holding(10, 100);
  reconciler.register_order("old-tp", "r1", kAapl, OrderRole::TakeProfit);
  reconciler.register_order("other", "r2", kAapl, OrderRole::Exit);
  std::vector<BrokerOrder> orders;
  for (const auto status : {BrokerOrderStatus::Filled, BrokerOrderStatus::Cancelled, BrokerOrderStatus::Inactive,
                            BrokerOrderStatus::Rejected}) {
    // The ids run from 90 to 93, taken from the size of the list so far. They all carry a proper
    // stop tag for r1, so the status is the only thing that rules them out.
    orders.push_back(working("9" + std::to_string(orders.size()), tag(OrderRole::StopLoss, "sl"), 10, 0, 90.0, status));
  }
  orders.push_back(working("80", tag(OrderRole::StopLoss, "sl", "r2")));
  orders.push_back(working("81", "r1"));  // the bare run id is the run's, but no tag
  orders.push_back(working("82", tag(OrderRole::Entry, "i9")));
  orders.push_back(working("83", "manual"));
  EXPECT_TRUE(reconciler.adopt_open_orders("r1", orders).empty());
  const PositionLedger& ledger = *reconciler.ledger("r1", kAapl);
  EXPECT_FALSE(ledger.tp);  // its old order is no longer working
  EXPECT_FALSE(ledger.sl);
  EXPECT_EQ(ledger.filled_position, 10);
  // The entry order does not become a leg, but its id is indexed, so an untagged fill of it will
  // still be counted for r1.
  EXPECT_EQ(reconciler.attribute(fill("e", "82", BrokerSide::Buy, 1, 1)),
            (OrderAttribution{"r1", "AAPL", OrderRole::Entry}));
  // A remembered protective order that is missing from the open orders loses its index entry
  // together with its leg.
  EXPECT_FALSE(reconciler.attribute(fill("e", "old-tp", BrokerSide::Buy, 1, 1)));
  EXPECT_TRUE(reconciler.attribute(fill("e", "other", BrokerSide::Buy, 1, 1)));  // other runs keep theirs
}

// An entry that filled between two looks at the broker is no longer among
// its open orders when the run adopts them, before it reads the fills. A
// fill without the run's tag (a Futu fill carries the order's own
// reference) is the run's only by the order's id, which adoption keeps.
TEST(ReconcilerAdoption, KeepsTheIdsOfOrdersThatFinished) {
  ProtectiveReconciler reconciler;
  // Registration comes before adoption, as it would when the state is restored from a checkpoint.
  // The empty list of open orders then stands for both having finished.
  reconciler.register_order("F1", "r1", kAapl, OrderRole::Entry);
  reconciler.register_order("F2", "r1", kAapl, OrderRole::Exit);
  EXPECT_TRUE(reconciler.adopt_open_orders("r1", {}).empty());
  // The fill's reference does not parse as a tag, so attribution falls back to the id F1. Had
  // adoption dropped that id, the 100 bought would be missing from the position and go
  // unprotected.
  EXPECT_EQ(reconciler.ingest_execution(fill("D1", "F1", BrokerSide::Buy, 100, 50, "FT20240102-0001")),
            (OrderAttribution{"r1", "AAPL", OrderRole::Entry}));
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->filled_position, 100);
  // attribute() answers the question without applying the fill, so this checks that the exit's id
  // was kept and leaves the position at 100.
  EXPECT_EQ(reconciler.attribute(fill("D2", "F2", BrokerSide::Sell, 100, 51)),
            (OrderAttribution{"r1", "AAPL", OrderRole::Exit}));
}

// An order on the side a position does not exit by is not its protection:
// a Sell stop taken as a short's stop would double the short if it fired.
// It is never kept as a leg and always handed back to be cancelled.
TEST(ReconcilerAdoption, OrdersOnTheWrongSideAreNeverLegs) {
  const std::string stop_tag = tag(OrderRole::StopLoss, "sl");
  const auto on_side = [](BrokerOrder order, BrokerSide side) {
    order.side = side;
    return order;
  };
  BrokerOrder child = on_side(working("44", tag(OrderRole::TakeProfit, "tp"), 10, 0, 90.0), BrokerSide::Sell);
  // The parentId marks a bracket child. Children on the right side are not handed back, so this
  // checks that the side is judged first.
  child.raw = RawJson::parse(R"({"order":{"parentId":40}})");

  ProtectiveReconciler reconciler = holding(-10, 100);
  reconciler.register_order("41", "r1", kAapl, OrderRole::StopLoss);  // remembered, but on the wrong side
  // Order 41 would win as the remembered stop and 44 as the lone take-profit, but both sell and
  // the position is short. Order 43 is the one left that can close it.
  const auto surplus = reconciler.adopt_open_orders(
      "r1", std::vector{on_side(working("41", stop_tag), BrokerSide::Sell),
                        on_side(working("43", stop_tag, 10, 0, 106.0), BrokerSide::Buy), child});
  // The final true marks an order as being on the wrong side, which sets it apart from a mere
  // duplicate of a leg that is kept.
  EXPECT_EQ(surplus, (std::vector{SurplusProtectiveOrder{"41", "AAPL", OrderRole::StopLoss, true},
                                  SurplusProtectiveOrder{"44", "AAPL", OrderRole::TakeProfit, true}}));
  // A Buy order covers a short: it is the stop.
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl, (RestingLeg{"43", 10, 106.0}));
  EXPECT_FALSE(reconciler.ledger("r1", kAapl)->tp);

  // Adopted while flat, it keeps its side: a short opened before the next
  // reconciliation has it replaced, not amended across.
  ProtectiveReconciler flat;
  EXPECT_TRUE(flat.adopt_open_orders("r1", std::vector{on_side(working("41", stop_tag), BrokerSide::Sell)}).empty());
  // While flat there is no exit side to judge by, so the order is accepted and its side is stored
  // with the leg. The reconciliation after the short fill depends on that stored side to choose
  // replacing over amending.
  EXPECT_EQ(flat.ledger("r1", kAapl)->sl->side, BrokerSide::Sell);
  flat.ingest_execution(fill("e1", "o1", BrokerSide::Short, 10, 100, tag(OrderRole::Entry, "i1")));
  EXPECT_EQ(flat.reconcile_with_price_increments("r1", kAapl, plan_of(std::nullopt, 105), 0.01, 0.01),
            (std::vector{ProtectiveAction{CancelProtective{OrderRole::StopLoss, "41"}},
                         place(OrderRole::StopLoss, OrderReason::StopLoss, BrokerSide::Cover, 10, BrokerOrderType::Stop,
                               105.0)}));
}

// "A stop only ever tightens" holds within one position. A stop still
// resting from a long that closed is not a floor for the next long: held to
// the old stop of 95 while the new long was bought at 80, the sell stop
// would sit above the market and sell the new position at once. A native
// trailing order left so trails from the old position's highs at the
// broker, which no amendment resets: it is replaced. One the broker holds
// for the open position (adopted after a restart) still is a floor.
TEST(ReconcilerReconcile, AStopLeftByAClosedPositionIsNoFloorForTheNext) {
  const std::string stop_tag = tag(OrderRole::StopLoss, "sl");
  // The returned lambda copies old_stop, because that parameter is gone by the time a case runs
  // its set-up. An empty price stands for a trailing order, which has no fixed price to record.
  const auto closed_and_bought_again = [&](std::optional<double> old_stop) {
    return [&, old_stop](ProtectiveReconciler& r) {
      r.register_resting_order("41", "r1", kAapl, OrderRole::StopLoss, 100, old_stop);
      // Selling the 100 from holding() takes the position to zero, and this is what ends the old
      // stop's role as a floor. The new 100 at 80 are a separate position with the same sign.
      r.ingest_execution(fill("e1", "o1", BrokerSide::Sell, 100, 96, tag(OrderRole::Exit, "x1")));
      r.ingest_execution(fill("e2", "o2", BrokerSide::Buy, 100, 80, tag(OrderRole::Entry, "i2")));
    };
  };
  const TrailSpec trail{TrailKind::Percent, 5, std::nullopt};
  ProtectivePlan trailing;
  trailing.stop_loss = ProtectiveLegPlan{std::nullopt, trail, BrokerOrderType::Trailing, OrderReason::TrailingStop};
  struct Case {
    const char* name;
    std::function<void(ProtectiveReconciler&)> setup;
    ProtectivePlan plan;
    std::vector<ProtectiveAction> expected;
    ProtectivePlan later;  // asks for nothing once the actions are confirmed
  };
  // In the first case the stop moves down from 95 to 76 for the new long, and 76 then becomes the
  // floor, so the later plan of 70 asks for nothing. The trailing order is replaced once, and
  // repeating the same trail is quiet. In the last case the adopted 95 belongs to the open
  // position, so 76 counts as looser and is ignored.
  const Case cases[] = {
      {"closed, then bought again lower",
       closed_and_bought_again(95),
       plan_of(std::nullopt, 76),
       {ProtectiveAction{AmendProtective{OrderRole::StopLoss, OrderReason::StopLoss, "41", BrokerSide::Sell, 100,
                                         BrokerOrderType::Stop, 76.0, std::nullopt}}},
       plan_of(std::nullopt, 70)},
      {"a trailing order, closed, then bought again",
       closed_and_bought_again(std::nullopt),
       trailing,
       {ProtectiveAction{CancelProtective{OrderRole::StopLoss, "41"}},
        ProtectiveAction{PlaceProtective{OrderRole::StopLoss, OrderReason::TrailingStop, BrokerSide::Sell, 100,
                                         BrokerOrderType::Trailing, std::nullopt, trail}}},
       trailing},
      {"adopted for the open position",
       [&](ProtectiveReconciler& r) {
         BrokerOrder stop = working("41", stop_tag, 100, 0, 95.0);
         // The side must be Sell for the long to accept this order as its stop, which makes the
         // empty surplus list a check that it was adopted.
         stop.side = BrokerSide::Sell;
         EXPECT_TRUE(r.adopt_open_orders("r1", std::vector{stop}).empty());
       },
       plan_of(std::nullopt, 76),
       {},
       plan_of(std::nullopt, 76)},
  };
  for (const Case& c : cases) {
    ProtectiveReconciler reconciler = holding(100, 100);
    c.setup(reconciler);
    const auto actions = reconciler.reconcile_with_price_increments("r1", kAapl, c.plan, 0.01, 0.01);
    EXPECT_EQ(actions, c.expected) << c.name;
    for (const ProtectiveAction& action : actions) {
      const bool cancel = std::holds_alternative<CancelProtective>(action.value);
      // Placements and amendments are confirmed under the new id 51 and cancellations without one.
      // The second reconciliation then works from a fully confirmed ledger.
      reconciler.apply_confirmed_action("r1", kAapl, action, cancel ? std::nullopt : std::optional<std::string>("51"));
    }
    EXPECT_TRUE(reconciler.reconcile_with_price_increments("r1", kAapl, c.later, 0.01, 0.01).empty()) << c.name;
  }
}

// A bracket child is spared even when another order is kept as the leg. What happens to the loose
// orders depends on which kind is kept, so the same three orders are tried with the child's id
// first the highest and then the lowest.
TEST(ReconcilerAdoption, BracketChildrenAreNeverSurplus) {
  const std::string tp_tag = tag(OrderRole::TakeProfit, "tp");
  BrokerOrder child = working("2001", tp_tag, 10, 0, 110.0);
  child.raw = RawJson::parse(R"({"order":{"parentId":2000}})");
  BrokerOrder loose = working("1500", tp_tag, 10, 0, 111.0);
  BrokerOrder loose2 = working("1400", tp_tag, 10, 0, 112.0);

  ProtectiveReconciler keeper_is_child = holding(10, 100);
  // The child wins with the highest number, 2001. The loose orders 1500 and 1400 are not reported
  // as surplus in that case either.
  EXPECT_TRUE(keeper_is_child.adopt_open_orders("r1", std::vector{loose, child, loose2}).empty());
  EXPECT_EQ(keeper_is_child.ledger("r1", kAapl)->tp->order_id, "2001");

  // With the id lowered to 1000, the loose order 1500 is the highest and becomes the leg. Order
  // 1400 is then surplus, while the child is still left alone.
  child.order_id = "1000";
  ProtectiveReconciler keeper_is_loose = holding(10, 100);
  EXPECT_EQ(keeper_is_loose.adopt_open_orders("r1", std::vector{loose, child, loose2}),
            (std::vector{SurplusProtectiveOrder{"1400", "AAPL", OrderRole::TakeProfit}}));
  EXPECT_EQ(keeper_is_loose.ledger("r1", kAapl)->tp->order_id, "1500");
}

TEST(ReconcilerRunWide, RefreshPositionsAndSplits) {
  ProtectiveReconciler reconciler = holding(10, 100);
  reconciler.ingest_execution(fill("m", "o", BrokerSide::Buy, 3, 20, tag(OrderRole::Entry, "i", "r1", "MSFT")));
  reconciler.ingest_execution(fill("z", "o", BrokerSide::Buy, 3, 20, tag(OrderRole::Entry, "i", "r1", "ZZZ")));
  // Selling the same 3 closes ZZZ again. Its ledger still exists but is flat, so it does not show
  // up among the open positions.
  reconciler.ingest_execution(fill("z2", "o", BrokerSide::Sell, 3, 20, tag(OrderRole::Exit, "i", "r1", "ZZZ")));
  EXPECT_EQ(reconciler.open_positions("r1"),
            (std::vector{OwnedPosition{"AAPL", 10, 100}, OwnedPosition{"MSFT", 3, 20}}));

  reconciler.register_resting_order("41", "r1", kAapl, OrderRole::StopLoss, 10, 90);
  EXPECT_FALSE(reconciler.refresh_resting_prices("r1", {}));
  const std::string stop_tag = tag(OrderRole::StopLoss, "sl");
  // A difference of 0.0000000001 counts as no change, so noise in a reported price does not signal
  // an update.
  EXPECT_FALSE(reconciler.refresh_resting_prices("r1", std::vector{working("41", stop_tag, 10, 0, 90.0000000001)}));
  // All three orders use the leg's id 41, and each fails in its own way: one is filled, one
  // carries the tag of another run, and one reports no price. The stop must stay at 90.
  EXPECT_FALSE(reconciler.refresh_resting_prices(
      "r1", std::vector{working("41", stop_tag, 10, 0, 91.0, BrokerOrderStatus::Filled),
                        working("41", tag(OrderRole::StopLoss, "sl", "r2"), 10, 0, 92.0),
                        working("41", stop_tag, 10, 0, std::nullopt)}));
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl->price, 90.0);
  EXPECT_TRUE(reconciler.refresh_resting_prices("r1", std::vector{working("41", stop_tag, 10, 0, 91.5)}));
  EXPECT_EQ(reconciler.ledger("r1", kAapl)->sl->price, 91.5);

  // A two-for-one split.
  reconciler.register_resting_order("41", "r1", kAapl, OrderRole::StopLoss, 10, 90);
  // One stop is given in points and one in percent, because only a distance in price has to be
  // scaled by a split.
  reconciler.stops_held_from_entry("r1", kAapl,
                                   std::vector{StopSpec{StopType::StopTypeLoss, StopMode::StopModePoint, 5, false},
                                               StopSpec{StopType::StopTypeLoss, StopMode::StopModePercent, 5, false}});
  CorporateAction split;
  split.ticker = kAapl;
  // A factor that is zero, negative or not a number must leave the state untouched: prices are
  // divided by it, and quantities are multiplied by it.
  for (const double bad : {0.0, -2.0, kNaN}) {
    split.factor = bad;
    const ProtectiveReconcilerState before = reconciler.checkpoint();
    reconciler.apply_corporate_action("r1", split);
    EXPECT_EQ(reconciler.checkpoint(), before);
  }
  split.factor = 2;
  // With a factor of 2 the quantity goes from 10 to 20 and the average from 100 to 50, so the
  // position's value is unchanged. The stop order becomes 20 at 45, and the 5-point distance
  // becomes 2.5 while 5 percent stays 5.
  reconciler.apply_corporate_action("r1", split);
  const PositionLedger& ledger = *reconciler.ledger("r1", kAapl);
  EXPECT_EQ(ledger.filled_position, 20);
  EXPECT_EQ(ledger.avg_price, 50);
  EXPECT_EQ(ledger.sl, (RestingLeg{"41", 20, 45.0}));
  EXPECT_EQ(ledger.entry_stops[0].amount, 2.5);
  EXPECT_EQ(ledger.entry_stops[1].amount, 5);
  // The split names AAPL, so the MSFT holding of the same run keeps its 3.
  EXPECT_EQ(reconciler.ledger("r1", Ticker::symbol("MSFT"))->filled_position, 3);
}

TEST(ReconcilerCheckpoint, RestoresTheSameBehaviour) {
  ProtectiveReconciler reconciler = holding(100, 100);
  reconciler.ingest_execution(fill("b", "o", BrokerSide::Buy, 3, 20, tag(OrderRole::Entry, "i", "r0", "MSFT")));
  reconciler.register_resting_order("41", "r1", kAapl, OrderRole::StopLoss, 100, 95);
  // The ids are registered in the order 41, 12, 03 and expected back as 03, 12, 41. Neither the
  // entry nor the exit order creates a ledger, so there are only the two that came from fills.
  reconciler.register_order("12", "r1", kAapl, OrderRole::Entry);
  reconciler.register_order("03", "r0", kAapl, OrderRole::Exit);
  const ProtectiveReconcilerState state = reconciler.checkpoint();
  // Sorted by key.
  ASSERT_EQ(state.ledgers.size(), 2U);
  EXPECT_EQ(state.ledgers[0].run_id, "r0");
  ASSERT_EQ(state.order_index.size(), 3U);
  EXPECT_EQ(state.order_index[0].order_id, "03");
  EXPECT_EQ(state.order_index[2].order_id, "41");

  ProtectiveReconciler restored = ProtectiveReconciler::restore(state);
  // Saving the restored reconciler again must give an equal state, so nothing is lost or reordered
  // on the way through.
  EXPECT_EQ(restored.checkpoint(), state);
  const ProtectivePlan plan = plan_of(110, 97);
  // Equal state is not quite enough, so both are also asked for actions. The plan calls for a new
  // take-profit at 110 and a stop raised from 95 to 97, which exercises a placement and an
  // amendment at once.
  EXPECT_EQ(restored.reconcile_with_price_increments("r1", kAapl, plan, 0.01, 0.01),
            reconciler.reconcile_with_price_increments("r1", kAapl, plan, 0.01, 0.01));

  // A later entry of the same key replaces an earlier one.
  ProtectiveReconcilerState twice = state;
  // Order 41 is already in the index for r1. The fill used to check it has no tag, so the answer
  // r9 can only come from the appended entry.
  twice.order_index.push_back(OrderIndexEntry{"41", "r9", "X", OrderRole::Exit});
  EXPECT_EQ(ProtectiveReconciler::restore(twice).attribute(fill("e", "41", BrokerSide::Buy, 1, 1)),
            (OrderAttribution{"r9", "X", OrderRole::Exit}));
}

}  // namespace
}  // namespace zir
