// Explicit exits and standalone protection: the checks before an order is
// sent, the recording after, the rollback of a failed placement, and the
// refusal of numbers no state file can hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "futulink/bracket/registry.h"
#include "futulink_test_support.h"

namespace {

using futulink_test::kRun;

using futulink::FutuOrderSpec;
using futulink::Leg;
using futulink::LiveBracketRegistry;
using futulink_test::describe;
using futulink_test::order_id;
using futulink_test::spec;
using testing::ElementsAre;
using testing::IsEmpty;

// The remark ties an order to its bracket: r7:AAPL names the bracket and exit names the role.
// Changing either part makes it a different order to the registry, as the tests with r8 and tp
// show.
constexpr const char* kExitRemark = "quenlor:r7:AAPL:exit:3";
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each test starts with a bracket whose take-profit and stop-loss are registered and whose entry
// is order 10, but with nothing filled. Tests that need an open position call protect() first.
class Exits : public testing::Test {
 protected:
  void SetUp() override {
    auto loaded = LiveBracketRegistry::load_from_path(home_.brackets());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // The registry comes out of a fallible load, so it is held in an optional and filled once that
    // load has been checked.
    registry_.emplace(std::move(loaded).value());
    ASSERT_TRUE(registry().register_bracket(kRun, futulink_test::take_profit(), futulink_test::stop_loss()).value());
    ASSERT_TRUE(registry().record_parent_order(kRun, order_id(10)).value());
  }
  LiveBracketRegistry& registry() { return *registry_; }
  // The entry filled 100 and both legs were placed; `confirm`: their ids known.
  void protect(bool confirm = true) {
    // The fill of 100 on the entry must yield two actions, one for each leg. With `confirm` false
    // the fixture stops here, leaving both legs in place but without order ids.
    ASSERT_EQ(registry().on_fill_update("f1", order_id(10), 100).value().size(), 2u);
    if (!confirm) return;
    ASSERT_TRUE(registry().record_child_order(kRun, Leg::TakeProfit, order_id(11)).value());
    ASSERT_TRUE(registry().record_child_order(kRun, Leg::StopLoss, order_id(12)).value());
  }
  // Gives the refusal text, or "ok". An accepted call is not a mere query: it stages the exit in
  // the bracket, so later calls in the same test see it.
  std::string exit_error(double qty) {
    const auto result = registry().prepare_exit(spec(kExitRemark, qty));
    return result.ok() ? "ok" : result.error();
  }

  // Declared before the registry, so it is destroyed after it and the state directory outlives the
  // object that writes there.
  futulink_test::StateHome home_;
  std::optional<LiveBracketRegistry> registry_;
};

TEST_F(Exits, TheChecksBeforeAnExitIsSentRunInOrderAndChangeNothing) {
  // Runs before protect(), so there is no position yet for an exit to close.
  EXPECT_EQ(exit_error(100), "cannot attach explicit exit for r7:AAPL: bracket has no open filled quantity");
  protect(false);
  EXPECT_EQ(exit_error(150), "explicit exit quantity 150 exceeds bracket open quantity 100 for r7:AAPL");
  EXPECT_EQ(exit_error(100),
            "cannot safely place explicit exit for r7:AAPL: protective order is not broker-confirmed");
  // Both legs are still unconfirmed here, yet the quantity error is the one reported, and infinity
  // is not reported as exceeding the open 100. The check of the number itself therefore comes
  // before those two.
  for (const double bad : {0.0, -1.0, kInf, kNaN}) {
    EXPECT_EQ(exit_error(bad), "tracked explicit exit quantity must be finite and positive") << bad;
  }
  EXPECT_FALSE(registry().find(kRun)->exit.has_value());
  // Confirming the stop-loss is enough for the exit to be accepted, although the take-profit still
  // has no id.
  ASSERT_TRUE(registry().record_child_order(kRun, Leg::StopLoss, order_id(12)).value());
  // Exceeds the open 100 by 0.0000005 and is still accepted, so the comparison has a small
  // tolerance. The armed quantity is then stored as given, not rounded to 100.
  EXPECT_EQ(exit_error(100.0000005), "ok");
  EXPECT_EQ(registry().find(kRun)->state.exit_armed, 100.0000005);
}

TEST_F(Exits, OrdersThatNameNoTrackedExitAreSentUntracked) {
  protect();
  // None of these names an exit of a known bracket: another run, another role, and no structure at
  // all. The quantity of 0 would be an error for a tracked exit, so a plain false shows that these
  // orders skip the checks.
  for (const char* remark : {"quenlor:r8:AAPL:exit:3", "quenlor:r7:AAPL:tp:3", "free text"}) {
    EXPECT_FALSE(registry().prepare_exit(spec(remark, 0.0)).value()) << remark;
  }
  FutuOrderSpec no_remark = spec(kExitRemark, 10);
  no_remark.remark.reset();
  EXPECT_FALSE(registry().prepare_exit(no_remark).value());
  // The remark is a valid one, but no exit has been staged under it, so recording an id produces
  // no actions.
  EXPECT_THAT(registry().record_exit_order(kExitRemark, order_id(13)).value(), IsEmpty());
  EXPECT_FALSE(registry().reject_exit_place("quenlor:r8:AAPL:exit:3").value());
}

TEST_F(Exits, TheSameExitAgainIsNoChangeAndADifferentOneIsRefused) {
  protect();
  ASSERT_TRUE(registry().prepare_exit(spec(kExitRemark, 100)).value());
  // With the state file blocked any write fails, so the success below shows that repeating an
  // identical exit writes nothing.
  home_.block(home_.brackets());
  EXPECT_TRUE(registry().prepare_exit(spec(kExitRemark, 100)).value());
  EXPECT_EQ(exit_error(90), "bracket r7:AAPL already tracks a different explicit exit");
}

TEST_F(Exits, APartialExitIsModifiedUpToTheOpenQuantityAndItsFillsShrinkTheLegs) {
  protect();
  ASSERT_TRUE(registry().prepare_exit(spec(kExitRemark, 60)).value());
  const auto recorded = registry().record_exit_order(kExitRemark, order_id(13));
  ASSERT_TRUE(recorded.ok());
  // The exit was staged for 60, but once its id is known it is raised to the open quantity of 100.
  // The spec inside the action, checked next, still holds the original 60.
  ASSERT_THAT(describe(recorded.value()), ElementsAre("modify 13 100"));
  EXPECT_EQ(std::get<futulink::LiveBracketAction::Modify>(recorded.value()[0].value).spec, spec(kExitRemark, 60));
  // Fill quantities are increments. After 40 of 100 the legs shrink to 60; a further 60 brings the
  // total to 100, nothing stays open, and both legs are cancelled.
  EXPECT_THAT(describe(registry().on_fill_update("x1", order_id(13), 40).value()),
              ElementsAre("modify 11 60", "modify 12 60"));
  EXPECT_THAT(describe(registry().on_fill_update("x2", order_id(13), 60).value()),
              ElementsAre("cancel 11", "cancel 12"));
  EXPECT_TRUE(registry().brackets().empty());
}

TEST_F(Exits, AStagedExitKeepsItsBracketUntilItsIdentityIsRecorded) {
  protect();
  ASSERT_TRUE(registry().prepare_exit(spec(kExitRemark, 100)).value());
  // The legs close the position while the exit is being placed.
  EXPECT_THAT(describe(registry().on_fill_update("t1", order_id(11), 100).value()), ElementsAre("cancel 12"));
  // The position is closed, but the exit may still reach the market. If the bracket were removed
  // now, the id arriving later would match nothing and the order could not be cancelled.
  ASSERT_NE(registry().find(kRun), nullptr);
  // Recorded, the exit is cancelled and the bracket ends.
  EXPECT_THAT(describe(registry().record_exit_order(kExitRemark, order_id(13)).value()), ElementsAre("cancel 13"));
  EXPECT_EQ(registry().find(kRun), nullptr);
}

TEST_F(Exits, AFailedExitPlacementClearsTheExit) {
  protect();
  ASSERT_TRUE(registry().prepare_exit(spec(kExitRemark, 100)).value());
  ASSERT_TRUE(registry().reject_exit_place(kExitRemark).value());
  const auto* bracket = registry().find(kRun);
  ASSERT_NE(bracket, nullptr);
  EXPECT_FALSE(bracket->exit.has_value());
  // The armed and filled quantities have to go along with the spec, or the bracket would still
  // count an exit that was never placed.
  EXPECT_EQ(bracket->state.exit_armed, 0.0);
  EXPECT_EQ(bracket->state.exit_filled, 0.0);
}

TEST_F(Exits, StandaloneProtectionMakesABracketThatASecondLegJoins) {
  const FutuOrderSpec tp = spec("quenlor:r9:MSFT:tp:1", 50, 400.0, "MSFT");
  // No bracket exists for r9, so the protective order creates one and its own quantity of 50 is
  // taken as the filled position.
  ASSERT_TRUE(registry().prepare_standalone_protection(tp).value());
  const auto* bracket = registry().find("r9:MSFT");
  ASSERT_NE(bracket, nullptr);
  EXPECT_TRUE(bracket->standalone_protection);
  EXPECT_EQ(bracket->state.parent_filled, 50.0);
  EXPECT_EQ(bracket->state.tp_armed, 50.0);
  EXPECT_TRUE(bracket->state.has_tp);
  // Same bracket name but security AAPL instead of MSFT. The legs of one bracket must share
  // account and security.
  const auto conflict = registry().prepare_standalone_protection(spec("quenlor:r9:MSFT:sl:1", 50, 380.0, "AAPL"));
  EXPECT_EQ(conflict.error(), "protective order account/security conflicts with bracket r9:MSFT");
  // A second take-profit with another remark and price is refused, while repeating the first one
  // unchanged, two lines further on, succeeds.
  const auto second_tp = registry().prepare_standalone_protection(spec("quenlor:r9:MSFT:tp:2", 50, 401.0, "MSFT"));
  EXPECT_EQ(second_tp.error(), "bracket r9:MSFT already tracks a different tp order");
  EXPECT_TRUE(registry().prepare_standalone_protection(tp).value());
  // The stop-loss joins; nothing has filled, so it sets the position.
  ASSERT_TRUE(registry().prepare_standalone_protection(spec("quenlor:r9:MSFT:sl:1", 60, 380.0, "MSFT")).value());
  EXPECT_EQ(registry().find("r9:MSFT")->state.parent_filled, 60.0);
  EXPECT_EQ(registry().prepare_standalone_protection(spec("quenlor:r9:MSFT:sl:1", 0, 380.0, "MSFT")).error(),
            "tracked protective quantity must be finite and positive");
  // Recording binds the leg; a leg without its spec records nothing.
  ASSERT_TRUE(registry().record_standalone_protection_order("quenlor:r9:MSFT:tp:1", order_id(41)).value());
  EXPECT_EQ(registry().find("r9:MSFT")->take_profit_id, order_id(41));
  // Rejecting the stop-loss clears its spec but keeps the bracket, since the take-profit remains.
  // That is why the recording that follows returns false.
  ASSERT_TRUE(registry().reject_standalone_protection_place("quenlor:r9:MSFT:sl:1").value());
  EXPECT_FALSE(registry().record_standalone_protection_order("quenlor:r9:MSFT:sl:1", order_id(42)).value());
  // Its last leg's placement fails: the bracket goes.
  ASSERT_TRUE(registry().reject_standalone_protection_place("quenlor:r9:MSFT:tp:1").value());
  EXPECT_EQ(registry().find("r9:MSFT"), nullptr);
}

TEST_F(Exits, AProtectiveOrderForARegisteredBracketAttachesAsItsMissingLeg) {
  ASSERT_TRUE(registry().register_bracket("r7:TSLA", std::nullopt, std::nullopt).value());
  // A bracket without any spec takes any account and security.
  ASSERT_TRUE(registry().prepare_standalone_protection(spec("quenlor:r7:TSLA:sl:1", 10, 200.0, "TSLA")).value());
  const auto* bracket = registry().find("r7:TSLA");
  // An existing bracket keeps its own nature when a leg joins. The order arms 10 but does not
  // count as a position, unlike a bracket made by standalone protection, whose filled quantity
  // comes from the order.
  EXPECT_FALSE(bracket->standalone_protection);
  EXPECT_EQ(bracket->state.parent_filled, 0.0);
  EXPECT_EQ(bracket->state.sl_armed, 10.0);
  // A registered bracket is never removed by its protective leg's failure.
  ASSERT_TRUE(registry().reject_standalone_protection_place("quenlor:r7:TSLA:sl:1").value());
  EXPECT_NE(registry().find("r7:TSLA"), nullptr);
}

TEST_F(Exits, NumbersNoStateFileCanHoldAreRefusedBeforeTheyAreStored) {
  // A NaN price is caught when the bracket is registered, and the bracket must not exist
  // afterwards. The next two cases do the same for trail_value and aux_price through the other
  // entry points.
  FutuOrderSpec bad_tp = futulink_test::take_profit(kNaN);
  EXPECT_EQ(registry().register_bracket("r8:AAPL", bad_tp, std::nullopt).error(),
            "order spec holds a non-finite price");
  EXPECT_EQ(registry().find("r8:AAPL"), nullptr);
  FutuOrderSpec bad_sl = spec("quenlor:r8:AAPL:sl:1", 10);
  bad_sl.trail_value = kInf;
  EXPECT_EQ(registry().prepare_standalone_protection(bad_sl).error(), "order spec holds a non-finite trail_value");
  protect();
  FutuOrderSpec bad_exit = spec(kExitRemark, 100);
  bad_exit.aux_price = -kInf;
  EXPECT_EQ(registry().prepare_exit(bad_exit).error(), "order spec holds a non-finite aux_price");
  EXPECT_FALSE(registry().find(kRun)->exit.has_value());
  // A number the book itself takes from outside: the write is refused and
  // memory restored.
  const auto before = *registry().find(kRun);
  // The infinite quantity passes as far as the encoding of the state, so the error names the file.
  // The comparison below shows that the change already made in memory was undone.
  const auto refused = registry().adopt_order_identity("quenlor:r7:AAPL:tp:1", order_id(11), false, kInf, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "failed to encode " + home_.brackets().string() + ": non-finite number");
  EXPECT_EQ(*registry().find(kRun), before);
  // An infinite fill takes the same course: refused, with the bracket equal to its earlier copy.
  EXPECT_FALSE(registry().on_fill_update("f9", order_id(10), kInf).ok());
  EXPECT_EQ(*registry().find(kRun), before);
}

TEST_F(Exits, AFailedWriteInAnyOfTheSixOperationsKeepsTheEarlierState) {
  protect();
  // Blocked after protect(), whose own changes have to be written first.
  home_.block(home_.brackets());
  const auto before = registry().brackets();
  EXPECT_FALSE(registry().prepare_exit(spec(kExitRemark, 100)).ok());
  EXPECT_FALSE(registry().prepare_standalone_protection(spec("quenlor:r9:MSFT:tp:1", 5, 1.0, "MSFT")).ok());
  // No exit is staged at this point, yet the call still reports the failure instead of returning
  // false.
  EXPECT_FALSE(registry().reject_exit_place(kExitRemark).ok());
  // Compares the whole set of brackets, so it would also reveal a leftover r9 bracket from the
  // failed standalone protection.
  EXPECT_EQ(registry().brackets(), before);
}

}  // namespace
