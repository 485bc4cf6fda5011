// Registration, entry and child orders, order and fill pushes of the
// bracket registry, and its rule that memory never runs ahead of the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "futulink/bracket/registry.h"
#include "futulink_test_support.h"

namespace {

using futulink_test::kRun;

using futulink::FutuOrderId;
using futulink::Leg;
using futulink::LiveBracketRegistry;
using futulink_test::describe;
using futulink_test::order_id;
using futulink_test::slurp;
using testing::ElementsAre;
using testing::IsEmpty;


// Each test runs on its own fixture object, so the state home and its bracket file are not shared
// between tests. The tests play one bracket through registration, order ids and fills. They then
// check three things: the returned actions, the registry's memory, and what a second load() reads
// back. Blocking the file's path is the main tool here: a call that still succeeds while the path
// is blocked has written nothing, and a call that had to write must fail and leave memory as it
// was.
class BracketRegistry : public testing::Test {
 protected:
  // The check is an EXPECT because gtest's ASSERT macros return void and cannot be used in a
  // function that returns a value. Calling this again in the same test gives a second registry,
  // read from the file that the first one wrote.
  LiveBracketRegistry load() {
    auto loaded = LiveBracketRegistry::load_from_path(home_.brackets());
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    return std::move(loaded).value();
  }
  // Staged with both legs, entry 10 filled 100, legs placed as 11 and 12.
  LiveBracketRegistry protecting() {
    // The order of the steps matters. A fill is matched by order id, so entry 10 must be recorded
    // before its fill, and ids 11 and 12 before any fill of a leg. The fill id "f1" is used up
    // here, so a test that wants a further fill to count must push it under another id.
    LiveBracketRegistry registry = load();
    EXPECT_TRUE(registry.register_bracket(kRun, futulink_test::take_profit(), futulink_test::stop_loss()).value());
    EXPECT_TRUE(registry.record_parent_order(kRun, order_id(10)).value());
    EXPECT_EQ(registry.on_fill_update("f1", order_id(10), 100).value().size(), 2u);
    EXPECT_TRUE(registry.record_child_order(kRun, Leg::TakeProfit, order_id(11)).value());
    EXPECT_TRUE(registry.record_child_order(kRun, Leg::StopLoss, order_id(12)).value());
    return registry;
  }
  // The full path is part of the message, so the expected text has to be built from this test's
  // home. The ending is the system's text for a path occupied by a folder.
  std::string persist_error() const { return "failed to persist " + home_.brackets().string() + ": Is a directory"; }

  futulink_test::StateHome home_;
};

TEST_F(BracketRegistry, RegisteringTwiceWithEqualChildrenIsNoChangeAndDifferentChildrenAreRefused) {
  LiveBracketRegistry registry = protecting();
  // Whatever the bracket has reached, an equal repetition writes nothing:
  // with the file blocked a write would fail.
  home_.block(home_.brackets());
  EXPECT_FALSE(registry.register_bracket(kRun, futulink_test::take_profit(), futulink_test::stop_loss()).value());
  // The price 191 instead of the default 190 is the only difference. The exact error text matters
  // because the path is still blocked: it shows that the call was refused for its children and not
  // for a failed write.
  const auto different = registry.register_bracket(kRun, futulink_test::take_profit(191.0), futulink_test::stop_loss());
  ASSERT_FALSE(different.ok());
  EXPECT_EQ(different.error(), "bracket r7:AAPL is already staged with different protective children");
  const auto missing_leg = registry.register_bracket(kRun, futulink_test::take_profit(), std::nullopt);
  EXPECT_FALSE(missing_leg.ok());
  EXPECT_EQ(registry.parent_order_id(kRun), order_id(10));
  EXPECT_EQ(registry.parent_order_id("r7:MSFT"), std::nullopt);
}

TEST_F(BracketRegistry, AFullRegistryRefusesANewBracketOfEitherKindButServesTheOnesItHolds) {
  // Kept in memory so that filling the registry to its limit does not rewrite a growing file for
  // each registration.
  LiveBracketRegistry registry = LiveBracketRegistry::in_memory();
  for (std::size_t i = 0; i < futulink::kMaxBrackets; ++i) {
    ASSERT_TRUE(registry.register_bracket("r" + std::to_string(i) + ":AAPL", futulink_test::take_profit(), std::nullopt)
                    .value());
  }
  const auto staged = registry.register_bracket("r-new:AAPL", futulink_test::take_profit(), std::nullopt);
  EXPECT_EQ(staged.error(), "bracket capacity reached (4096)");
  // The remark carries the run key r-new:AAPL, which the registry does not hold, so this leg would
  // need a bracket of its own and meets the same limit as a registration.
  const auto protection = registry.prepare_standalone_protection(futulink_test::spec("quenlor:r-new:AAPL:tp:1"));
  EXPECT_EQ(protection.error(), "bracket capacity reached (4096)");
  // A repeat and a leg of a held bracket need no room.
  EXPECT_FALSE(registry.register_bracket("r7:AAPL", futulink_test::take_profit(), std::nullopt).value());
  // The loop registered r7:AAPL with a take profit only. Its stop loss joins that existing
  // bracket, so the call reports a change while the count below stays at the limit.
  EXPECT_TRUE(registry.prepare_standalone_protection(futulink_test::stop_loss()).value());
  EXPECT_EQ(registry.brackets().size(), futulink::kMaxBrackets);
}

TEST_F(BracketRegistry, TheSameFillTwiceIsAppliedOnceAndItsRepeatWritesNothing) {
  LiveBracketRegistry registry = protecting();
  // The entry filled 100 and the take profit has now sold 30, so the stop loss, order 12, must
  // shrink to 100 - 30 = 70.
  EXPECT_THAT(describe(registry.on_fill_update("f2", order_id(11), 30).value()), ElementsAre("modify 12 70"));
  home_.block(home_.brackets());
  const auto again = registry.on_fill_update("f2", order_id(11), 30);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_THAT(again.value(), IsEmpty());
  // It is 30 and not 60: the repeated push did not add its quantity a second time.
  EXPECT_EQ(registry.find(kRun)->state.tp_filled, 30.0);
}

TEST_F(BracketRegistry, AFillOfAnUnknownOrderIsNotRecordedAndCountsOnceTheOrderIsAdopted) {
  LiveBracketRegistry registry = load();
  ASSERT_TRUE(registry.register_bracket(kRun, futulink_test::take_profit(), futulink_test::stop_loss()).value());
  // The entry's placement reply carried no order id.
  EXPECT_THAT(registry.on_fill_update("f1", FutuOrderId{0, "FT-10"}, 40).value(), IsEmpty());
  // The id must stay unknown here. If it were remembered, the repeated push below would be dropped
  // as a duplicate and the legs would not be placed.
  EXPECT_EQ(registry.seen_fill_ids().size(), 0u);
  // The remark ties the order to the entry of r7:AAPL. Although the adoption already reports 40
  // filled, it places nothing itself; the legs come from the next fill push, sized to the 40
  // filled and not to the 100 ordered.
  ASSERT_TRUE(registry.adopt_order_identity("quenlor:r7:AAPL:entry:0", FutuOrderId{0, "FT-10"}, false, 100, 40).value());
  EXPECT_THAT(describe(registry.on_fill_update("f1", FutuOrderId{0, "FT-10"}, 40).value()),
              ElementsAre("place TakeProfit 40", "place StopLoss 40"));
  // Matching: a non-zero order id, or the extended ids on both sides.
  EXPECT_TRUE((FutuOrderId{7, std::nullopt}.matches(FutuOrderId{7, "x"})));
  // Two ids that are both zero and have no extended id do not match, though they are equal.
  // Otherwise a fill without any id could be booked on an order whose id is not known yet.
  EXPECT_FALSE((FutuOrderId{0, std::nullopt}.matches(FutuOrderId{0, std::nullopt})));
  EXPECT_FALSE((FutuOrderId{7, "a"}.matches(FutuOrderId{8, "b"})));
  EXPECT_TRUE((FutuOrderId{7, "a"}.matches(FutuOrderId{8, "a"})));
}

TEST_F(BracketRegistry, FillsOfNothingBlankIdsAndTinyQuantitiesAreIgnored) {
  LiveBracketRegistry registry = protecting();
  home_.block(home_.brackets());
  // Order 11 is the live take profit, so the quantity or the blank id is the only reason to ignore
  // these pushes. NaN needs its own case because each ordered comparison with it is false, so a
  // plain "qty <= 0" test would let it through.
  for (const auto& [id, qty] : std::vector<std::pair<std::string, double>>{
           {"f9", 0.0}, {"f9", std::numeric_limits<double>::quiet_NaN()}, {"  ", 5.0}, {"", 5.0}}) {
    const auto result = registry.on_fill_update(id, order_id(11), qty);
    ASSERT_TRUE(result.ok()) << id << ' ' << qty;
    EXPECT_THAT(result.value(), IsEmpty());
  }
  EXPECT_THAT(registry.on_fill_update("f9", order_id(99), 5).value(), IsEmpty());
}

TEST_F(BracketRegistry, AFailedWriteUndoesTheChangeTheFillIdAndTheActions) {
  LiveBracketRegistry registry = protecting();
  const std::string before = slurp(home_.brackets());
  // A copy, since find() gives a pointer to the registry's own bracket, which would be compared
  // with itself after the call.
  const auto bracket_before = *registry.find(kRun);
  home_.block(home_.brackets());
  const auto failed = registry.on_fill_update("f2", order_id(11), 30);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), persist_error());
  EXPECT_EQ(*registry.find(kRun), bracket_before);
  // Undoing the bracket alone would not be enough: with "f2" still remembered, the push after
  // unblocking would be skipped as a repeat and its 30 lost.
  EXPECT_FALSE(registry.seen_fill_ids().contains("f2"));
  // The same fill counts when it is pushed again after the write works.
  home_.unblock(home_.brackets());
  EXPECT_THAT(describe(registry.on_fill_update("f2", order_id(11), 30).value()), ElementsAre("modify 12 70"));
  EXPECT_NE(slurp(home_.brackets()), before);
  // Every other change is taken back the same way.
  home_.block(home_.brackets());
  EXPECT_FALSE(registry.remove(kRun).ok());
  EXPECT_NE(registry.find(kRun), nullptr);
  EXPECT_FALSE(registry.register_bracket("r8:MSFT", futulink_test::take_profit(), std::nullopt).ok());
  EXPECT_EQ(registry.find("r8:MSFT"), nullptr);
  EXPECT_FALSE(registry.record_parent_order(kRun, order_id(99)).ok());
  EXPECT_EQ(registry.parent_order_id(kRun), order_id(10));
}

TEST_F(BracketRegistry, AnEntryCancelledBeforeAnyFillIsBoundThenRemovedWithoutActions) {
  LiveBracketRegistry registry = load();
  ASSERT_TRUE(registry.register_bracket(kRun, futulink_test::take_profit(), futulink_test::stop_loss()).value());
  // Status 15, cancelled in full: dead.
  ASSERT_TRUE(registry.adopt_order_identity("quenlor:r7:AAPL:entry:0", order_id(10), true, 100, 0).value());
  EXPECT_EQ(registry.parent_order_id(kRun), order_id(10));
  const auto update = registry.on_order_update("quenlor:r7:AAPL:entry:0", 0, true);
  ASSERT_TRUE(update.ok());
  EXPECT_THAT(update.value(), IsEmpty());
  EXPECT_TRUE(registry.brackets().empty());
  EXPECT_EQ(load().brackets().size(), 0u);
}

TEST_F(BracketRegistry, ATakeProfitThatClosesThePositionCancelsTheStopLossAndEndsTheBracket) {
  LiveBracketRegistry registry = protecting();
  const auto closed = registry.on_fill_update("f2", order_id(11), 100);
  ASSERT_TRUE(closed.ok());
  ASSERT_EQ(closed.value().size(), 1u);
  // std::get throws if the action is of another kind, so this line also checks that the single
  // action is a cancel.
  const auto& cancel = std::get<futulink::LiveBracketAction::Cancel>(closed.value()[0].value);
  EXPECT_EQ(cancel.order_id, order_id(12));
  EXPECT_EQ(cancel.spec, futulink_test::stop_loss());
  EXPECT_TRUE(registry.brackets().empty());
  EXPECT_TRUE(load().brackets().empty());
  // The fill ids outlive their bracket.
  EXPECT_EQ(load().seen_fill_ids().size(), 2u);
}

TEST_F(BracketRegistry, AdoptingAnIdentitySetsTheArmedQuantityFromThePush) {
  LiveBracketRegistry registry = protecting();
  // A live order arms the larger of its quantity and its filled amount: 100 with 20 filled gives
  // 100, and 20 with 30 filled gives 30. A dead order arms only what it filled, so 100 with 20
  // filled gives 20. Negative input ends at 0.
  struct Case {
    bool dead;
    double qty, filled, armed;
  } cases[] = {{false, 100, 20, 100}, {false, 20, 30, 30}, {true, 100, 20, 20}, {false, -5, -1, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(registry.adopt_order_identity("quenlor:r7:AAPL:tp:1", order_id(21), c.dead, c.qty, c.filled).value());
    EXPECT_EQ(registry.find(kRun)->state.tp_armed, c.armed) << c.qty << ' ' << c.filled;
    EXPECT_EQ(registry.find(kRun)->take_profit_id, order_id(21));
  }
  // An exit is adopted only while one is staged; other remarks are no-ops.
  for (const char* remark : {"quenlor:r7:AAPL:exit:3", "quenlor:r8:AAPL:tp:1", "quenlor:r7:AAPL:TP:1", "other"}) {
    EXPECT_FALSE(registry.adopt_order_identity(remark, order_id(30), false, 1, 0).value()) << remark;
  }
}

TEST_F(BracketRegistry, ADeadExitWithoutFillsIsClearedSoANewOneCanBeStaged) {
  LiveBracketRegistry registry = protecting();
  auto exit = futulink_test::spec("quenlor:r7:AAPL:exit:3", 100.0);
  ASSERT_TRUE(registry.prepare_exit(exit).value());
  ASSERT_TRUE(registry.record_exit_order("quenlor:r7:AAPL:exit:3", order_id(13)).ok());
  EXPECT_THAT(registry.on_order_update("quenlor:r7:AAPL:exit:3", 0, true).value(), IsEmpty());
  const auto* bracket = registry.find(kRun);
  ASSERT_NE(bracket, nullptr);
  EXPECT_FALSE(bracket->exit.has_value());
  EXPECT_FALSE(bracket->exit_id.has_value());
  // Equal armed and filled quantities mean that nothing of the exit is outstanding, so it no
  // longer claims part of the position.
  EXPECT_EQ(bracket->state.exit_armed, bracket->state.exit_filled);
  // A changed quantity shows that the new exit is really staged and not taken for a repeat of the
  // old one.
  exit.qty = 50;
  EXPECT_TRUE(registry.prepare_exit(exit).value());
}

TEST_F(BracketRegistry, TrackedHeadersAreDistinctAndRemoveOfAnUnknownKeyWritesNothing) {
  LiveBracketRegistry registry = load();
  ASSERT_TRUE(registry.register_bracket("r7:AAPL", futulink_test::take_profit(), std::nullopt).value());
  ASSERT_TRUE(registry.register_bracket("r7:MSFT", std::nullopt, futulink_test::stop_loss()).value());
  // A bracket without children has no header to offer. The four brackets therefore give two
  // headers: one shared by the first two, and one for account 5.
  ASSERT_TRUE(registry.register_bracket("r7:NONE", std::nullopt, std::nullopt).value());
  auto other = futulink_test::take_profit();
  other.header.acc_id = 5;
  ASSERT_TRUE(registry.register_bracket("r9:AAPL", other, std::nullopt).value());
  EXPECT_THAT(registry.tracked_headers(),
              ElementsAre(futulink::TrdHeader{1, futulink_test::kAccount, 2}, futulink::TrdHeader{1, 5, 2}));
  home_.block(home_.brackets());
  EXPECT_FALSE(registry.remove("r1:NONE").value());
  EXPECT_FALSE(registry.record_parent_order("r1:NONE", order_id(1)).value());
  EXPECT_FALSE(registry.record_child_order("r1:NONE", Leg::StopLoss, order_id(1)).value());
  EXPECT_FALSE(registry.reject_child_place("r1:NONE", Leg::StopLoss).value());
}

TEST_F(BracketRegistry, ARegistrationWithoutChildrenIsKeptAndNeverActs) {
  LiveBracketRegistry registry = load();
  ASSERT_TRUE(registry.register_bracket(kRun, std::nullopt, std::nullopt).value());
  ASSERT_TRUE(registry.record_parent_order(kRun, order_id(10)).value());
  EXPECT_THAT(registry.on_fill_update("f1", order_id(10), 50).value(), IsEmpty());
  EXPECT_EQ(registry.find(kRun)->state.parent_filled, 50.0);
}

TEST_F(BracketRegistry, OnlyTheNewestFillIdsAreKeptInTheOrderTheyWereApplied) {
  LiveBracketRegistry registry = LiveBracketRegistry::in_memory();
  ASSERT_TRUE(registry.register_bracket(kRun, std::nullopt, std::nullopt).value());
  ASSERT_TRUE(registry.record_parent_order(kRun, order_id(10)).value());
  const std::size_t capacity = futulink::kSeenFillIdCapacity;
  // The loop runs capacity + 1 times, one more than fits, so exactly "fill-0" is pushed out.
  for (std::size_t i = 0; i <= capacity; ++i) {
    ASSERT_TRUE(registry.on_fill_update("fill-" + std::to_string(i), order_id(10), 1).ok());
  }
  const futulink::SeenFillIds& seen = registry.seen_fill_ids();
  EXPECT_EQ(seen.size(), capacity);
  EXPECT_FALSE(seen.contains("fill-0"));
  EXPECT_EQ(*seen.begin(), "fill-1");
  EXPECT_EQ(seen.end()[-1], "fill-" + std::to_string(capacity));
  // Forgetting an old fill id does not take back its quantity: all capacity + 1 fills of 1 remain
  // counted.
  EXPECT_EQ(registry.find(kRun)->state.parent_filled, static_cast<double>(capacity + 1));
}

TEST(SeenFillIds, UndoTakesBackTheNewestAndReturnsWhatItPushedOut) {
  futulink::SeenFillIds seen(2);
  EXPECT_TRUE(seen.add("a").added);
  EXPECT_TRUE(seen.add("b").added);
  // A repeat is refused and does not renew the id's place either: "a" is still the oldest, so
  // adding "c" pushes it out.
  EXPECT_FALSE(seen.add("a").added);
  futulink::SeenFillIds::Added added = seen.add("c");
  EXPECT_EQ(added.evicted, "a");
  EXPECT_FALSE(seen.contains("a"));
  futulink::SeenFillIds copy = seen;
  // The record returned by add() carries the evicted id, which is what lets undo() put "a" back at
  // the front instead of leaving only "b".
  seen.undo(std::move(added));
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.end()), (std::vector<std::string>{"a", "b"}));
  // The file's text of the ids follows every change.
  EXPECT_EQ(seen.encoded(), ",\n    \"a\",\n    \"b\"");
  // The quote is escaped in the encoded text, which makes that text longer than the id. Undo has
  // to remove the escaped form in full and restore the evicted "a" as well.
  seen.undo(seen.add("q\""));
  EXPECT_EQ(seen.encoded(), ",\n    \"a\",\n    \"b\"");
  EXPECT_TRUE(seen.contains("a"));
  EXPECT_FALSE(seen.contains("c"));
  // A copy has an index of its own.
  EXPECT_TRUE(copy.contains("c"));
  EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(copy.encoded(), ",\n    \"b\",\n    \"c\"");
  for (int i = 0; i < 50; ++i) copy.add("id" + std::to_string(i));  // spent text is dropped on the way
  EXPECT_EQ(copy.encoded(), ",\n    \"id48\",\n    \"id49\"");
}

}  // namespace
