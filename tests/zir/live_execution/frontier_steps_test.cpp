// The decisions a frontier makes before it sends anything: P&L and its
// errors, the entry block, registration of planned intents on a fired edge,
// reduction sizing, and the trimming of settled state.
#include <unistd.h>

#include <filesystem>

#include "live_execution_test_support.h"
#include "scripted_broker.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/live_execution/frontier_checkpoint.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;
using zir::LiveIntentStatus;

// A planned order carrying a fresh intent of the ticker.
zir::PlannedLiveOrder planned_with_intent(const std::string& intent_id, BrokerSide side, double qty,
                                          zir::IntentQtyPolicy policy,
                                          zir::ZirOrderRole role = zir::ZirOrderRole::Sell) {
  // One request serves both the order and its intent here, so a case that needs them to differ has
  // to overwrite the intent's copy afterwards.
  zir::PlannedLiveOrder order;
  order.ticker = kSym;
  order.request = request_for(side, qty);
  // The holding from which a resized order's target is worked out: selling 40 out of 100 leaves
  // 60.
  order.current_qty = 100;
  order.intent_id = intent_id;
  zir::LiveOrderIntent intent;
  intent.intent_id = intent_id;
  intent.run_id = "r1";
  intent.ticker = kSym;
  intent.zir_role = role;
  intent.qty_policy = policy;
  intent.request = order.request;
  intent.signal_session = intent.target_session = FrontierBuilder::session(14);
  order.intent = intent;
  return order;
}

// Each case stores an intent, plans an order with the same id and registers it. The quantity that
// results must show in both places, the stored intent and the planned order, since a mismatch
// would leave the run tracking another size than it sends.
TEST_F(HandlerTest, ReductionsAreSizedToWhatRemainsUnfilled) {
  struct Case {
    const char* name;
    zir::IntentQtyPolicy policy;
    zir::ZirOrderRole role;
    // stored_request is the quantity on the intent, filled what has already been executed for it,
    // and planned what the new order asks for.
    double stored_request, filled, planned;
    double want_qty;
    LiveIntentStatus want_status;
  };
  // A reduction takes the smaller of what remains and what is planned: 100 - 60 = 40 is below 50,
  // so 40; 100 - 30 = 70 is above 50, so 50. With 99.5 filled the last 0.5 counts as done, and the
  // cancelled intent keeps its stored 100. The two close_filled_position cases differ by role: the
  // scale-out sells the rest of its stored size, 30 - 10 = 20, while the plain sell takes the
  // planned 70. A fixed quantity stays at 30 whatever was filled or planned.
  const std::vector<Case> cases = {
      {"reduce 100, 60 filled, 50 planned", zir::IntentQtyPolicy::reduce_position(100), zir::ZirOrderRole::Sell, 100,
       60, 50, 40, LiveIntentStatus::Planned},
      {"reduce 100, 30 filled, 50 planned", zir::IntentQtyPolicy::reduce_position(100), zir::ZirOrderRole::Sell, 100,
       30, 50, 50, LiveIntentStatus::Planned},
      {"reduce 100, 99.5 filled", zir::IntentQtyPolicy::reduce_position(100), zir::ZirOrderRole::Sell, 100, 99.5, 50,
       100, LiveIntentStatus::Cancelled},
      {"scale-out of 30, 10 filled", zir::IntentQtyPolicy::close_filled_position(), zir::ZirOrderRole::ScaleOutLong, 30,
       10, 50, 20, LiveIntentStatus::Planned},
      {"close the filled position", zir::IntentQtyPolicy::close_filled_position(), zir::ZirOrderRole::Sell, 30, 0, 70,
       70, LiveIntentStatus::Planned},
      {"fixed", zir::IntentQtyPolicy::fixed(30), zir::ZirOrderRole::Sell, 30, 10, 70, 30, LiveIntentStatus::Planned},
  };
  for (const Case& c : cases) {
    auto handler = handler_for();
    auto order = planned_with_intent("intent-a", BrokerSide::Sell, c.planned, c.policy, c.role);
    // Only the intent's request changes; the order keeps c.planned, so a result shows which of the
    // two quantities the sizing used.
    order.intent->request.qty = c.stored_request;
    order.intent->filled_qty = c.filled;
    // Stored before registration, so the planned order meets an intent the handler already knows,
    // with its fills.
    handler.intents["intent-a"] = *order.intent;
    std::vector<zir::PlannedLiveOrder> planned{order};
    handler.register_planned_intents(planned, FrontierBuilder{}, false);
    const zir::LiveOrderIntent& intent = handler.intents.at("intent-a");
    EXPECT_EQ(intent.status, c.want_status) << c.name;
    EXPECT_EQ(intent.request.qty, c.want_qty) << c.name;
    // Even the cancelled reduction stays in the list; it is held back by its deferred flag, not by
    // removal.
    ASSERT_EQ(planned.size(), 1u) << c.name;
    EXPECT_EQ(planned[0].request.qty, c.want_qty) << c.name;
    if (c.want_status == LiveIntentStatus::Cancelled) {
      EXPECT_EQ(intent.last_error, "requested reduction already filled") << c.name;
      EXPECT_TRUE(planned[0].deferred) << c.name;
    }
  }
  // The resized order's arithmetic follows the remaining quantity.
  auto handler = handler_for();
  // 60 of the 100 are filled, so 40 remain, which is less than the planned 50, and the order
  // shrinks to 40.
  auto order = planned_with_intent("intent-a", BrokerSide::Sell, 50, zir::IntentQtyPolicy::reduce_position(100));
  order.intent->filled_qty = 60;
  handler.intents["intent-a"] = *order.intent;
  std::vector<zir::PlannedLiveOrder> planned{order};
  handler.register_planned_intents(planned, FrontierBuilder{}, false);
  // The delta is signed, negative for a sale, and the target follows from it: 100 - 40 = 60.
  EXPECT_EQ(planned[0].delta_qty, -40);
  EXPECT_EQ(planned[0].target_qty, 60);
}

// Three kinds of planned order meet an edge that has already fired: one whose intent is stored,
// one whose intent is new, and one without any intent. Only the new intent's order is removed,
// because sending it could repeat a trade the edge has already made.
TEST_F(HandlerTest, AFiredEdgeRegistersNothingNewAndKnownIntentsKeepTheirState) {
  auto handler = handler_for();
  auto known = planned_with_intent("intent-known", BrokerSide::Buy, 10, zir::IntentQtyPolicy::fixed(10));
  known.intent->status = LiveIntentStatus::Acknowledged;
  known.intent->broker_order_ids = {"paper:r1:00000001"};
  // A stored intent is what separates this order from the fresh one; both are otherwise built in
  // the same way.
  handler.intents["intent-known"] = *known.intent;
  auto fresh = planned_with_intent("intent-new", BrokerSide::Buy, 10, zir::IntentQtyPolicy::fixed(10));
  zir::PlannedLiveOrder untracked;
  untracked.request = request_for(BrokerSide::Buy, 5);
  std::vector<zir::PlannedLiveOrder> planned{known, fresh, untracked};
  // The last argument says that the edge has fired before; the sizing and dependency tests pass
  // false.
  handler.register_planned_intents(planned, FrontierBuilder{}, true);
  ASSERT_EQ(planned.size(), 2u);  // the order without intent stays: dispatch finds it by tag
  EXPECT_EQ(planned[1].intent_id, std::nullopt);
  EXPECT_EQ(planned[0].intent_id, "intent-known");
  EXPECT_TRUE(planned[0].deferred);  // acknowledged: nothing to send again
  EXPECT_EQ(planned[0].intent->broker_order_ids, std::vector<std::string>{"paper:r1:00000001"});
  // Dropping the order is not enough: a stored intent left behind could be taken up by a later
  // frontier.
  EXPECT_FALSE(handler.intents.contains("intent-new"));

  // The edge key names the session, the edge and the phase, without intent.
  FrontierBuilder edge;
  edge.daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar);
  const auto key = handler.frontier_edge_key(edge);
  // Asserted rather than expected, because the next lines dereference the key.
  ASSERT_TRUE(key);
  EXPECT_EQ(key->run_id, "r1");
  EXPECT_EQ(key->intent_id, std::nullopt);
  // A frontier on which daily() was never called has no session edge, so there is nothing to
  // deduplicate and no key.
  EXPECT_EQ(handler.frontier_edge_key(FrontierBuilder{}), std::nullopt);
}

// An order that opens the opposite side may go out only if the close it depends on can still fill
// or has filled. Missed and Rejected rule that out and cancel the dependent intent; Filled leaves
// it Planned.
TEST_F(HandlerTest, ClosingIntentsWhoseRequiredIntentFailedAreCancelled) {
  // Each status gets its own handler, since the same intent ids are used again and state from the
  // previous round would decide the result.
  for (const LiveIntentStatus status : {LiveIntentStatus::Missed, LiveIntentStatus::Rejected, LiveIntentStatus::Filled}) {
    auto handler = handler_for();
    auto first = planned_with_intent("intent-close", BrokerSide::Sell, 10, zir::IntentQtyPolicy::fixed(10));
    first.intent->status = status;
    // The required intent is only in the handler's map, not among the planned orders, so the
    // dependency must be resolved from stored state.
    handler.intents["intent-close"] = *first.intent;
    auto open = planned_with_intent("intent-open", BrokerSide::Short, 10, zir::IntentQtyPolicy::fixed(10));
    open.intent->depends_on_intent_id = "intent-close";
    std::vector<zir::PlannedLiveOrder> planned{open};
    handler.register_planned_intents(planned, FrontierBuilder{}, false);
    const zir::LiveOrderIntent& intent = handler.intents.at("intent-open");
    if (status == LiveIntentStatus::Filled) {
      EXPECT_EQ(intent.status, LiveIntentStatus::Planned);
    } else {
      EXPECT_EQ(intent.status, LiveIntentStatus::Cancelled);
      EXPECT_EQ(intent.last_error, "required closing intent intent-close did not fill");
    }
  }
}

TEST_F(HandlerTest, FrontierPnlErrorsOfLiveRuns) {
  auto live = broker_live_handler();
  // The currency is checked first: without one no amount can be stated, whatever the ledger holds.
  EXPECT_EQ(live.frontier_pnl({}, FrontierBuilder{}, kT0).error, "strategy capital currency unknown");
  live.config.capital_currency = "USD";
  live.reported_executions.insert("x-1");  // reported before, but the ledger lost it
  const auto legacy = live.frontier_pnl({}, FrontierBuilder{}, kT0);
  EXPECT_EQ(legacy.error, "legacy execution ledger incomplete; P&L unavailable");
  // The value is 0 beside an error, so callers must look at the error before they take 0 for a
  // flat result.
  EXPECT_EQ(legacy.value, 0);
  // With no execution reported, the empty ledger is no longer a contradiction and the error goes
  // away.
  live.reported_executions.clear();
  EXPECT_EQ(live.frontier_pnl({}, FrontierBuilder{}, kT0).error, std::nullopt);

  auto paper = handler_for();  // the paper book's, never an error
  // Ten shares bought at 5 and marked at 6 gain 10 * (6 - 5) = 10; the 3 already realized bring
  // the total to 13.
  paper.paper_positions[kSym] = zir::PaperPosition{10, 5, 3};
  paper.last_marks["SYM"] = 6;
  const auto book = paper.frontier_pnl({}, FrontierBuilder{}, kT0);
  EXPECT_EQ(book.error, std::nullopt);
  EXPECT_EQ(book.value, 13);
  EXPECT_EQ(paper.risk_baseline_label(), std::nullopt);
}

// The entry block works on two sides at once: it edits the planned list in place and cancels entry
// orders resting at the broker. Exits pass on both sides, because a blocked run must still be able
// to reduce what it holds.
TEST_F(HandlerTest, BlockedEntriesAreDroppedAndRunOwnedEntryOrdersCancelled) {
  const zir::SimulatedBrokerage broker(std::nullopt, 100000);
  auto entry = request_for(BrokerSide::Buy, 10);
  const std::string entry_id = broker.place_order(entry);
  const std::string exit_id = broker.place_order(request_for(BrokerSide::Sell, 10));
  auto live = broker_live_handler();
  // These orders carry no intent, so the block has to tell entries from exits by the request
  // alone.
  std::vector<zir::PlannedLiveOrder> planned(2);
  planned[0].request = request_for(BrokerSide::Buy, 5);
  planned[1].request = request_for(BrokerSide::Sell, 5);
  const auto cancelled = live.block_new_entries(planned, broker.account_snapshot(), &broker);
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].request.role, zir::OrderRole::Exit);
  // The returned ids name broker orders that were cancelled; the planned buy that was dropped was
  // never sent and has no id to report.
  EXPECT_EQ(cancelled, std::vector<std::string>{entry_id});
  const auto open = broker.get_open_orders();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].order_id, exit_id);

  auto paper = handler_for();  // resting paper entries cancelled, the broker never asked
  const std::string resting = paper.queue_paper_order(request_for(BrokerSide::Buy, 5), kT0);
  std::vector<zir::PlannedLiveOrder> none;
  // A null broker and an empty snapshot are enough for a paper run. The result is empty although a
  // paper order was cancelled, so it cannot be used to count paper cancels.
  EXPECT_TRUE(paper.block_new_entries(none, {}, nullptr).empty());
  // The cancelled order stays in the venue under its id with its final state, so it can still be
  // looked up.
  EXPECT_EQ(paper.paper_venue.order(resting)->state, zir::PaperOrderState::Cancelled);
}

// A broker may list the day's ended orders among its open ones. Only a
// working entry can still open a position; a cancel of one that has ended,
// which a broker refuses, would end the frontier before its exits go out.
TEST_F(HandlerTest, BlockedEntriesCancelOnlyTheEntryOrdersStillWorking) {
  ScriptedBroker broker;
  broker.list(
      working_order("B-filled", kSym, BrokerSide::Buy, 10, 10, zir::OrderRole::Entry, zir::BrokerOrderStatus::Filled));
  broker.list(working_order("B-cancelled", kSym, BrokerSide::Buy, 10, 0, zir::OrderRole::Entry,
                            zir::BrokerOrderStatus::Cancelled));
  broker.list(working_order("B-working", kSym, BrokerSide::Buy, 10, 0, zir::OrderRole::Entry));
  // A cancel of either ended order fails, so an attempt would surface as an error below instead of
  // passing unnoticed.
  broker.failing_cancels = {"B-filled", "B-cancelled"};
  auto live = broker_live_handler();
  std::vector<zir::PlannedLiveOrder> planned;
  std::vector<std::string> cancelled;
  // The whole call runs inside failure(), which turns an exception into text; cancelled is
  // declared outside so that its value survives the lambda.
  EXPECT_EQ(failure([&] { cancelled = live.block_new_entries(planned, broker.account_snapshot(), &broker); }),
            "(no failure)");
  EXPECT_EQ(cancelled, std::vector<std::string>{"B-working"});
  // The returned list alone would not show an extra attempt, so the calls that reached the broker
  // are counted as well.
  EXPECT_EQ(broker.count("cancel_order"), 1u);
}

TEST_F(HandlerTest, SettledIntentsAndEdgeKeysOlderThanThirtyDaysAreDropped) {
  auto handler = handler_for();
  // Only the trading date is replaced; the rest of the key comes from the builder, so keys made
  // for the same day compare equal.
  const auto day = [](unsigned d, unsigned m = 3) {
    zir::SessionKey key = FrontierBuilder::session(1);
    key.trading_date = zir::TradingDate{std::chrono::year{2025}, std::chrono::month{m}, std::chrono::day{d}};
    return key;
  };
  const auto intent = [&](const std::string& id, zir::SessionKey session, LiveIntentStatus status) {
    zir::LiveOrderIntent i;
    i.intent_id = id;
    i.signal_session = i.target_session = session;
    i.status = status;
    handler.intents[id] = i;
  };
  // From February 10 to March 14, 2025 is 18 + 14 = 32 days, past the limit of thirty.
  intent("old-filled", day(10, 2), LiveIntentStatus::Filled);
  // Just as old, but still working: age alone must not drop an intent whose order may yet fill.
  intent("old-working", day(10, 2), LiveIntentStatus::Acknowledged);
  intent("recent-filled", day(13, 2), LiveIntentStatus::Filled);  // 29 days before 2025-03-14
  handler.fired_edge_keys.insert(zir::EdgeDedupeKey{"r1", day(10, 2), zir::SessionEdge::CanonicalClose});
  // Edge keys have no status, so their age alone decides; one from the current day must survive or
  // its edge could fire again.
  handler.fired_edge_keys.insert(zir::EdgeDedupeKey{"r1", day(14), zir::SessionEdge::CanonicalClose});
  handler.prune_settled_state(kT0);
  EXPECT_FALSE(handler.intents.contains("old-filled"));
  EXPECT_TRUE(handler.intents.contains("old-working"));
  EXPECT_TRUE(handler.intents.contains("recent-filled"));
  ASSERT_EQ(handler.fired_edge_keys.size(), 1u);
  EXPECT_EQ(handler.fired_edge_keys.begin()->session, day(14));
}

TEST_F(HandlerTest, StoredCheckpointsAreForcedAndAMissingRunFails) {
  // The process id keeps test processes that run at the same time out of each other's runs file.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("frontier_checkpoint_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const zir::LiveRunStateStore store(folder / "runs.json");
  auto handler = handler_for();
  // The run must be recorded first, since a checkpoint updates an existing run and does not create
  // one.
  store.record_start_or_resume(handler.config, std::nullopt);
  handler.last_marks["SYM"] = 12.5;
  const zir::CheckpointCallback checkpoint = zir::stored_checkpoint_callback(store, "r1");
  checkpoint(handler.runtime_state());
  checkpoint(handler.runtime_state());  // a second one at once is written too, not throttled
  handler.last_marks["SYM"] = 13;
  checkpoint(handler.runtime_state());
  // The mark moved from 12.5 to 13 between writes made back to back; a skipped last write would
  // leave 12.5 here.
  EXPECT_EQ(store.read_run("r1")->execution_runtime->last_marks.at("SYM"), 13);
  // Making the callback for an unknown run succeeds; the failure comes only when a checkpoint is
  // written.
  const zir::CheckpointCallback gone = zir::stored_checkpoint_callback(store, "r2");
  EXPECT_EQ(failure([&] { gone(handler.runtime_state()); }),
            "live run r2 is missing from the runs file; checkpoint not stored");
  std::filesystem::remove_all(folder);
}

}  // namespace
