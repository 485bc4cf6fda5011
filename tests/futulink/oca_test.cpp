// The quantity book and its one-cancels-all rule, driven through the
// registry the way pushes drive it: the entry's fills arm both legs, every
// fill keeps them equal to the open position, a close cancels the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "futulink/bracket/oca.h"
#include "futulink/bracket/registry.h"
#include "futulink_test_support.h"

namespace {

using futulink_test::kRun;

using futulink::LiveBracketRegistry;
using futulink::OcaAction;
using futulink::OcaBracket;
using futulink::OcaStep;
using futulink_test::describe;
using futulink_test::order_id;
using testing::ElementsAre;
using testing::IsEmpty;


// A bracket of both legs whose entry (10) is recorded.
LiveBracketRegistry staged(bool with_tp = true, bool with_sl = true) {
  LiveBracketRegistry registry = LiveBracketRegistry::in_memory();
  EXPECT_TRUE(registry
                  .register_bracket(kRun, with_tp ? std::optional(futulink_test::take_profit()) : std::nullopt,
                                    with_sl ? std::optional(futulink_test::stop_loss()) : std::nullopt)
                  .value());
  EXPECT_TRUE(registry.record_parent_order(kRun, order_id(10)).value());
  return registry;
}

// `qty` is what this one fill adds, where on_order_update takes the order's total so far: fills of
// 40 and 60 on the entry make 100. A failed update gives an empty list after the failed
// expectation and leaves value() untouched.
std::vector<std::string> fill(LiveBracketRegistry& registry, const std::string& id, std::uint64_t order, double qty) {
  auto result = registry.on_fill_update(id, order_id(order), qty);
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? describe(result.value()) : std::vector<std::string>{};
}

TEST(WorkedExample, ArmsGrowsShrinksAndClosesTheBracketActionByAction) {
  LiveBracketRegistry registry = staged();
  EXPECT_THAT(fill(registry, "f1", 10, 40), ElementsAre("place TakeProfit 40", "place StopLoss 40"));
  ASSERT_TRUE(registry.record_child_order(kRun, futulink::Leg::TakeProfit, order_id(11)).value());
  ASSERT_TRUE(registry.record_child_order(kRun, futulink::Leg::StopLoss, order_id(12)).value());
  EXPECT_THAT(fill(registry, "f2", 10, 60), ElementsAre("modify 11 100", "modify 12 100"));
  // The take-profit itself still works the whole open 70.
  EXPECT_THAT(fill(registry, "f3", 11, 30), ElementsAre("modify 12 70"));
  const OcaBracket& book = registry.find(kRun)->state;
  // An armed quantity is an order's whole size, its filled part included: the take-profit stays at
  // 100 with 30 filled and 70 working, while the unfilled stop-loss is cut to 70.
  EXPECT_EQ(book.tp_armed, 100.0);
  EXPECT_EQ(book.sl_armed, 70.0);
  // The fills of 30 and 70 equal the entry's 100, so nothing is open; the remaining leg is
  // cancelled and the bracket leaves the registry in the same call.
  EXPECT_THAT(fill(registry, "f4", 11, 70), ElementsAre("cancel 12"));
  EXPECT_EQ(registry.find(kRun), nullptr);
  // The cancelled stop-loss's later push finds no bracket.
  EXPECT_THAT(registry.on_order_update("quenlor:r7:AAPL:sl:2", 0.0, true).value(), IsEmpty());
  EXPECT_THAT(fill(registry, "f5", 12, 10), IsEmpty());
}

TEST(Reconcile, EachStepRuleOnItsOwn) {
  struct Case {
    const char* name;
    // By position: which legs exist (take-profit, stop-loss), the filled quantities of entry,
    // take-profit, stop-loss and exit, then the armed quantities of take-profit, stop-loss and
    // exit.
    OcaBracket book;
    std::vector<OcaAction> steps;
    double tp_armed, sl_armed, exit_armed;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The open quantity is the entry's fills less those of the legs and the exit, and a working
  // order should be armed for its own fills plus that. With 100 entered and 40 taken by the exit,
  // 60 are open: both legs go to 60, the exit stays at 40 + 60 = 100. When nothing is open, a
  // cancel leaves an order armed for just what it filled, as in 60 and 40. A difference within the
  // tolerance, such as 5e-7, causes no step, and a NaN fill yields no open quantity.
  const Case cases[] = {
      {"nothing before the entry fills", {true, true, 0, 0, 0, 0, 50, 50, 50, false}, {}, 50, 50, 50},
      {"entry at the tolerance is not filled", {true, true, 1e-6, 0, 0, 0, 0, 0, 0, false}, {}, 0, 0, 0},
      {"first fill places both, take-profit first",
       {true, true, 40, 0, 0, 0, 0, 0, 0, false},
       {{OcaStep::PlaceTakeProfit, 40}, {OcaStep::PlaceStopLoss, 40}},
       40, 40, 0},
      {"working within the tolerance stays", {true, true, 40, 0, 0, 0, 40.0000005, 40, 0, false}, {}, 40.0000005, 40, 0},
      {"a partial take-profit fill modifies only the stop-loss",
       {true, true, 100, 30, 0, 0, 100, 100, 0, false},
       {{OcaStep::ModifyStopLoss, 70}},
       100, 70, 0},
      {"closed: both working legs are cancelled",
       {true, true, 100, 60, 40, 0, 100, 100, 0, false},
       {{OcaStep::CancelTakeProfit, 0}, {OcaStep::CancelStopLoss, 0}},
       60, 40, 0},
      {"stop-loss only never has take-profit steps",
       {false, true, 100, 0, 0, 0, 0, 0, 0, false},
       {{OcaStep::PlaceStopLoss, 100}},
       0, 100, 0},
      {"an exit smaller than the open quantity grows to it",
       {true, false, 100, 0, 0, 0, 100, 0, 60, false},
       {{OcaStep::ModifyExit, 100}},
       100, 0, 100},
      {"a partly filled exit shrinks the legs",
       {true, true, 100, 0, 0, 40, 100, 100, 100, false},
       {{OcaStep::ModifyTakeProfit, 60}, {OcaStep::ModifyStopLoss, 60}},
       60, 60, 100},
      {"closed partly by the exit: its remainder is cancelled",
       {false, false, 100, 50, 0, 50, 0, 0, 100, false},
       {{OcaStep::CancelExit, 0}},
       0, 0, 50},
      {"closed by a leg while the exit still works",
       {false, false, 100, 100, 0, 0, 0, 0, 30, false},
       {{OcaStep::CancelExit, 0}},
       0, 0, 0},
      {"a NaN filled quantity is floored away",
       {true, false, 10, nan, 0, 0, 0, 0, 0, false},
       {},
       0, 0, 0},
  };
  for (const Case& c : cases) {
    // reconcile() yields the steps and at once writes the new armed quantities into the book, so
    // each case works on a copy and both results are checked.
    OcaBracket book = c.book;
    EXPECT_EQ(book.reconcile(), c.steps) << c.name;
    EXPECT_EQ(book.tp_armed, c.tp_armed) << c.name;
    EXPECT_EQ(book.sl_armed, c.sl_armed) << c.name;
    EXPECT_EQ(book.exit_armed, c.exit_armed) << c.name;
  }
}

TEST(Reconcile, AStopLossOnlyBracketNeverYieldsTakeProfitStepsEvenWithAnAdoptedIdentity) {
  LiveBracketRegistry registry = staged(false, true);
  // A push names a take-profit the bracket does not have.
  ASSERT_TRUE(registry.adopt_order_identity("quenlor:r7:AAPL:tp:9", order_id(19), false, 100, 0).value());
  EXPECT_THAT(fill(registry, "f1", 10, 100), ElementsAre("place StopLoss 100"));
  ASSERT_TRUE(registry.record_child_order(kRun, futulink::Leg::StopLoss, order_id(12)).value());
  // Order 19 still counts against the position: its 30 leave 70 open and the stop-loss follows.
  // The push after it reports the total of 30 that the fill already brought, so nothing is
  // subtracted twice.
  EXPECT_THAT(fill(registry, "f2", 19, 30), ElementsAre("modify 12 70"));
  EXPECT_THAT(registry.on_order_update("quenlor:r7:AAPL:tp:9", 30, false).value(), IsEmpty());
}

TEST(Reconcile, ARejectedUnfilledChildIsPlacedAgainAtTheNextReconciliation) {
  LiveBracketRegistry registry = staged();
  EXPECT_THAT(fill(registry, "f1", 10, 40), ElementsAre("place TakeProfit 40", "place StopLoss 40"));
  ASSERT_TRUE(registry.record_child_order(kRun, futulink::Leg::TakeProfit, order_id(11)).value());
  ASSERT_TRUE(registry.reject_child_place(kRun, futulink::Leg::StopLoss).value());
  // The rejection puts the armed 40 back to 0. Left at 40, the next entry fill would ask to modify
  // an order that does not exist, instead of placing one for the full 100.
  EXPECT_EQ(registry.find(kRun)->state.sl_armed, 0.0);
  EXPECT_FALSE(registry.find(kRun)->stop_loss_id.has_value());
  EXPECT_THAT(fill(registry, "f2", 10, 60), ElementsAre("modify 11 100", "place StopLoss 100"));
}

TEST(Reconcile, AProtectiveOrderThatDiesUnfilledIsPlacedAgainByTheSamePush) {
  LiveBracketRegistry registry = staged();
  fill(registry, "f1", 10, 100);
  ASSERT_TRUE(registry.record_child_order(kRun, futulink::Leg::TakeProfit, order_id(11)).value());
  ASSERT_TRUE(registry.record_child_order(kRun, futulink::Leg::StopLoss, order_id(12)).value());
  // Cancelled outside futulink: the push resets its armed quantity, the
  // reconciliation of the same push places it again.
  ASSERT_TRUE(registry.adopt_order_identity("quenlor:r7:AAPL:sl:2", order_id(12), true, 100, 0).value());
  // The armed quantity must fall to 0 first; were it still 100, the reconciliation would find the
  // leg as large as the open 100 and place nothing.
  EXPECT_EQ(registry.find(kRun)->state.sl_armed, 0.0);
  EXPECT_THAT(describe(registry.on_order_update("quenlor:r7:AAPL:sl:2", 0, true).value()),
              ElementsAre("place StopLoss 100"));
}

TEST(Reconcile, AStepWhoseOrderIsNotKnownYetIsDroppedAndTheBookKeepsItsArmedQuantity) {
  LiveBracketRegistry registry = staged();
  fill(registry, "f1", 10, 40);
  // The placement replies carried no order id: the modifications have no order.
  EXPECT_THAT(fill(registry, "f2", 10, 60), IsEmpty());
  // The book moves to 100 although no step went out. A further reconciliation at the same open
  // quantity therefore has nothing to ask for.
  EXPECT_EQ(registry.find(kRun)->state.tp_armed, 100.0);
  EXPECT_EQ(registry.find(kRun)->state.sl_armed, 100.0);
}

TEST(Reconcile, AnEntryThatDiesUnfilledEndsTheBracketUnlessAnExitIsBeingPlaced) {
  LiveBracketRegistry registry = staged();
  ASSERT_TRUE(registry.adopt_order_identity("quenlor:r7:AAPL:entry:0", order_id(10), true, 100, 0).value());
  // No leg was armed, so there is no order to cancel and the list is empty; the dead entry removes
  // the whole bracket.
  EXPECT_THAT(registry.on_order_update("quenlor:r7:AAPL:entry:0", 0.0, true).value(), IsEmpty());
  EXPECT_EQ(registry.find(kRun), nullptr);
  EXPECT_TRUE(registry.brackets().empty());
}

TEST(Reconcile, ANaNOrInfinitesimalFillChangesNothing) {
  LiveBracketRegistry registry = staged();
  // One fill id serves for all four quantities: an ignored fill is not remembered, so its id stays
  // free for a later real one. 1e-6 is the tolerance itself and still counts as nothing.
  for (const double qty : {std::numeric_limits<double>::quiet_NaN(), 0.0, 1e-6, -5.0}) {
    EXPECT_THAT(fill(registry, "f", 10, qty), IsEmpty()) << qty;
  }
  EXPECT_EQ(registry.find(kRun)->state.parent_filled, 0.0);
  EXPECT_EQ(registry.seen_fill_ids().size(), 0u);
  // A NaN cumulative quantity in an order push leaves the book as it was.
  EXPECT_THAT(registry.on_order_update("quenlor:r7:AAPL:entry:0", std::numeric_limits<double>::quiet_NaN(), false)
                  .value(),
              IsEmpty());
  EXPECT_EQ(registry.find(kRun)->state.parent_filled, 0.0);
}

}  // namespace
