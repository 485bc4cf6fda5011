// Broker executions into a live run's books: once each, revisions, intent
// fills, OCA alternatives, the side of a fill without one, and positions
// closed outside the run.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "live_execution_test_support.h"
#include "zir/live_execution/live_broker_side.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;
using zir::LiveIntentStatus;
using zir::OrderRole;

// An intent of the run with one broker order and a request of `qty`.
zir::LiveOrderIntent intent_for(std::string id, zir::ZirOrderRole role, BrokerSide side, double qty,
                                std::vector<std::string> broker_ids, const zir::Ticker& ticker = kAapl) {
  zir::LiveOrderIntent intent;
  intent.intent_id = std::move(id);
  intent.run_id = "r1";
  intent.ticker = ticker;
  intent.zir_role = role;
  intent.status = LiveIntentStatus::Acknowledged;
  intent.broker_order_ids = std::move(broker_ids);
  intent.request = request_for(side, qty, ticker);
  return intent;
}

// An execution of the intent's order, tagged with the intent's id.
zir::BrokerExecution intent_fill(std::string id, const zir::LiveOrderIntent& intent, double qty, double price,
                                 OrderRole role) {
  zir::BrokerExecution e = execution_for(std::move(id), intent.ticker, intent.request.side, qty, price, role);
  e.order_id = intent.broker_order_ids.front();
  e.order_ref = zir::build_order_tag_with_reason("r1", intent.ticker, role, std::nullopt, intent.intent_id);
  return e;
}

TEST_F(HandlerTest, AnExecutionIsBookedOnceAndARevisionSupersedesIt) {
  auto handler = broker_live_handler();
  const zir::BrokerExecution first = execution_for("X.01", kAapl, BrokerSide::Buy, 100, 50);
  const auto ingest = zir::ingest_live_executions(handler, std::vector{first, first});
  ASSERT_EQ(ingest.fills.size(), 1u);
  EXPECT_EQ(handler.accounting.executions.size(), 1u);
  EXPECT_EQ(ingest.touched_tickers, std::set<std::string>{"AAPL"});
  EXPECT_TRUE(zir::ingest_live_executions(handler, std::vector{first}).fills.empty());

  zir::BrokerExecution corrected = first;
  corrected.execution_id = "X.02";
  corrected.price = 51;
  const auto revised = zir::ingest_live_executions(handler, std::vector{corrected, first});
  ASSERT_EQ(revised.fills.size(), 1u);
  EXPECT_EQ(revised.fills[0].supersedes_execution_id, "X.01");
  ASSERT_EQ(handler.accounting.executions.size(), 1u);
  EXPECT_EQ(handler.accounting.executions[0].price, 51);
  EXPECT_FALSE(handler.seen_executions.contains("X.01"));
  EXPECT_EQ(handler.reconciler.ledger("r1", kAapl)->avg_price, 51);
  // The return ledger is the accounting's, not the old fill plus the new.
  zir::LiveReturnLedger rebuilt;
  rebuilt.ingest_fill(kAapl, BrokerSide::Buy, 100, 51);
  EXPECT_EQ(handler.return_ledger, rebuilt);
}

TEST_F(HandlerTest, IdsInAnyOrderAreBookedOnceEach) {
  // Rising ids, ids between held ones, ids before them all, repeats within
  // the batch and of held ones, and a revision of a held id between them.
  auto handler = broker_live_handler();
  std::vector<zir::BrokerExecution> held;
  for (const char* id : {"E.01", "K", "M", "T"}) held.push_back(execution_for(id, kAapl, BrokerSide::Buy, 1, 50));
  zir::ingest_live_executions(handler, held);
  std::vector<zir::BrokerExecution> batch;
  for (const char* id : {"N", "O", "P", "A", "L", "M", "Z", "P", "E.02", "F", "Y", "A"}) {
    batch.push_back(execution_for(id, kAapl, BrokerSide::Sell, 1, 50));
  }
  const auto ingest = zir::ingest_live_executions(handler, batch);
  std::vector<std::string> filled;
  for (const zir::LiveFillRecord& fill : ingest.fills) filled.push_back(fill.execution_id.value_or(""));
  EXPECT_EQ(filled, (std::vector<std::string>{"N", "O", "P", "A", "L", "Z", "E.02", "F", "Y"}));
  const std::set<std::string> all = {"A", "E.02", "F", "K", "L", "M", "N", "O", "P", "T", "Y", "Z"};
  EXPECT_EQ(handler.seen_executions, all);
  EXPECT_EQ(handler.reported_executions, all);
  EXPECT_EQ(handler.accounting.executions.size(), all.size());
  EXPECT_EQ(handler.reconciler.ledger("r1", kAapl)->filled_position, 4 - 8 - 2);  // E.02 turns a buy into a sell
}

TEST_F(HandlerTest, AnIntentFillsFromAllItsOrdersExecutions) {
  auto handler = broker_live_handler();
  const auto exit = intent_for("i-exit", zir::ZirOrderRole::Sell, BrokerSide::Sell, 100, {"B1"});
  handler.intents[exit.intent_id] = exit;
  zir::ingest_live_executions(handler, std::vector{intent_fill("x1", exit, 60, 50, OrderRole::Exit)});
  EXPECT_EQ(handler.intents.at("i-exit").status, LiveIntentStatus::PartFilled);
  EXPECT_EQ(handler.intents.at("i-exit").filled_qty, 60);
  // A fill of another order of the same intent adds its id.
  zir::BrokerExecution second = intent_fill("x2", exit, 40, 50.5, OrderRole::Exit);
  second.order_id = "B2";
  zir::ingest_live_executions(handler, std::vector{second});
  EXPECT_EQ(handler.intents.at("i-exit").status, LiveIntentStatus::Filled);
  EXPECT_EQ(handler.intents.at("i-exit").filled_qty, 100);
  EXPECT_EQ(handler.intents.at("i-exit").broker_order_ids, (std::vector<std::string>{"B1", "B2"}));
}

// A bracket entry lists its stop and target orders with its own; their
// fills close what the entry opened and are no part of the entry's fill.
TEST_F(HandlerTest, ABracketChildsFillDoesNotCountTowardsItsEntry) {
  auto handler = broker_live_handler();
  const auto entry = intent_for("i-entry", zir::ZirOrderRole::Buy, BrokerSide::Buy, 100, {"P1", "TP1", "SL1"}, kAapl);
  handler.intents[entry.intent_id] = entry;
  zir::ingest_live_executions(handler, std::vector{intent_fill("p1", entry, 60, 50, OrderRole::Entry)});
  zir::BrokerExecution stop = execution_for("s1", kAapl, BrokerSide::Sell, 60, 45, OrderRole::StopLoss);
  stop.order_id = "SL1";
  zir::ingest_live_executions(handler, std::vector{stop});
  zir::ingest_live_executions(handler, std::vector{intent_fill("p2", entry, 10, 50, OrderRole::Entry)});
  EXPECT_EQ(handler.intents.at("i-entry").filled_qty, 70);
  EXPECT_EQ(handler.intents.at("i-entry").status, LiveIntentStatus::PartFilled);
}

TEST_F(HandlerTest, AStopFillThatFlattensCancelsTheOtherExits) {
  auto handler = broker_live_handler();
  handler.cached_protectives["AAPL"] = {kAapl, {zir::StopSpec{}}};
  zir::ingest_live_executions(handler, std::vector{execution_for("e1", kAapl, BrokerSide::Buy, 100, 50)});
  auto take_profit = intent_for("i-tp", zir::ZirOrderRole::Sell, BrokerSide::Sell, 100, {"TP1"});
  auto waiting = intent_for("i-wait", zir::ZirOrderRole::Sell, BrokerSide::Sell, 100, {});
  waiting.status = LiveIntentStatus::Planned;
  auto done = intent_for("i-done", zir::ZirOrderRole::Buy, BrokerSide::Buy, 100, {"E1"});
  done.status = LiveIntentStatus::Filled;
  auto stop = intent_for("i-sl", zir::ZirOrderRole::Sell, BrokerSide::Sell, 100, {"SL1"});
  for (const auto* intent : {&take_profit, &waiting, &done, &stop}) handler.intents[intent->intent_id] = *intent;

  // Part of the stop fills: the position is still open, nothing is cancelled.
  const auto part = zir::ingest_live_executions(handler, std::vector{intent_fill("s1", stop, 40, 45, OrderRole::StopLoss)});
  EXPECT_TRUE(part.cancel_order_ids.empty());
  EXPECT_EQ(handler.intents.at("i-tp").status, LiveIntentStatus::Acknowledged);

  const auto rest = zir::ingest_live_executions(handler, std::vector{intent_fill("s2", stop, 60, 45, OrderRole::StopLoss)});
  EXPECT_EQ(rest.cancel_order_ids, std::vector<std::string>{"TP1"});
  const auto& tp = handler.intents.at("i-tp");
  EXPECT_EQ(tp.status, LiveIntentStatus::CancelPending);
  EXPECT_EQ(tp.last_error, "another OCA-linked exit/protective order filled first");
  EXPECT_EQ(handler.pending_intent_cancellations.at("i-tp"), std::vector<std::string>{"TP1"});
  EXPECT_EQ(handler.pending_cancellation_terminal.at("i-tp"), LiveIntentStatus::Cancelled);
  EXPECT_EQ(handler.intents.at("i-wait").status, LiveIntentStatus::Cancelled);
  EXPECT_EQ(handler.intents.at("i-done").status, LiveIntentStatus::Filled);
  EXPECT_EQ(handler.intents.at("i-sl").status, LiveIntentStatus::Filled);
}

TEST_F(HandlerTest, AFillWithoutSideTakesTheIntentsSideElseTheQuantitysSign) {
  auto handler = broker_live_handler();
  const auto exit = intent_for("i-exit", zir::ZirOrderRole::Sell, BrokerSide::Sell, 10, {"B1"});
  handler.intents[exit.intent_id] = exit;
  zir::BrokerExecution tagged = intent_fill("x1", exit, 10, 50, OrderRole::Exit);
  tagged.side.reset();
  zir::BrokerExecution negative = execution_for("x2", kAapl, BrokerSide::Buy, -5, 50);
  negative.side.reset();
  zir::BrokerExecution unsigned_zero = execution_for("x3", kAapl, BrokerSide::Buy, 0, 50);
  unsigned_zero.side.reset();
  const auto ingest = zir::ingest_live_executions(handler, std::vector{tagged, negative, unsigned_zero});
  ASSERT_EQ(ingest.fills.size(), 3u);
  EXPECT_EQ(ingest.fills[0].side, BrokerSide::Sell);
  EXPECT_EQ(ingest.fills[1].side, BrokerSide::Sell);
  EXPECT_EQ(ingest.fills[2].side, BrokerSide::Buy);
}

TEST_F(HandlerTest, AFillWithoutInstrumentTakesTheCachedOneElseAQuestionMark) {
  auto handler = broker_live_handler();
  handler.cached_protectives["AAPL"] = {kAapl, {zir::StopSpec{}}};
  zir::BrokerExecution cached = execution_for("x1", kAapl, BrokerSide::Buy, 10, 50);
  cached.ticker.reset();
  zir::BrokerExecution unknown = execution_for("x2", kSym, BrokerSide::Buy, 10, 50);
  unknown.ticker.reset();
  const auto ingest = zir::ingest_live_executions(handler, std::vector{cached, unknown});
  ASSERT_EQ(ingest.fills.size(), 2u);
  EXPECT_EQ(ingest.fills[0].ticker, kAapl);
  EXPECT_EQ(ingest.fills[0].run_symbol, "AAPL");
  EXPECT_EQ(ingest.fills[0].notional, 500);
  EXPECT_EQ(ingest.fills[1].ticker, zir::Ticker::symbol("?"));
  EXPECT_FALSE(ingest.fills[1].notional.has_value());
}

class ExternalCloseTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    zir::BrokerExecution entry = execution_for("e1", kAapl, BrokerSide::Buy, 100, 50);
    entry.time = "2025-03-14T15:00:00Z";
    zir::ingest_live_executions(handler_, std::vector{entry});
    // The run's last fill of AAPL was long ago.
    handler_.external_close_times["AAPL"] = std::chrono::steady_clock::now() - std::chrono::minutes(5);
  }
  zir::BrokerExecution untagged_sell(double qty) const {
    zir::BrokerExecution sell = execution_for("u1", kAapl, BrokerSide::Sell, qty, 52);
    sell.order_ref.reset();
    sell.order_id = "manual-1";
    sell.time = "2025-03-14T16:00:00Z";
    sell.commission = zir::BrokerCommission{2.0, "USD"};
    return sell;
  }
  zir::LiveExecutionHandler handler_ = broker_live_handler();
  std::vector<zir::BrokerPosition> broker_holds_40_ = {position_for(kAapl, 40)};
  zir::UtcDateTime now_ = zir::make_utc(2025, 3, 14, 17, 5, 9);
};

TEST_F(ExternalCloseTest, AnUntaggedBrokerFillBooksTheMissingPart) {
  const auto closes = zir::absorb_external_closes(handler_, std::vector{untagged_sell(100)}, broker_holds_40_, now_);
  ASSERT_EQ(closes.fills.size(), 1u);
  EXPECT_EQ(closes.fills[0].qty, 60);
  EXPECT_EQ(closes.fills[0].price, 52);
  ASSERT_TRUE(closes.fills[0].commission.has_value());
  EXPECT_DOUBLE_EQ(closes.fills[0].commission->amount, 1.2);
  EXPECT_EQ(closes.touched_tickers, std::set<std::string>{"AAPL"});
  EXPECT_EQ(handler_.reconciler.ledger("r1", kAapl)->filled_position, 40);
  // Booked once: the same broker fill is now the run's.
  EXPECT_TRUE(zir::absorb_external_closes(handler_, std::vector{untagged_sell(100)}, broker_holds_40_, now_).fills.empty());
}

TEST_F(ExternalCloseTest, WithoutABrokerFillThePositionIsWrittenOffAtItsAverage) {
  const auto closes = zir::absorb_external_closes(handler_, {}, broker_holds_40_, now_);
  ASSERT_EQ(closes.fills.size(), 1u);
  EXPECT_EQ(closes.fills[0].execution_id, "external-close:AAPL:20250314T170509");
  EXPECT_EQ(closes.fills[0].qty, 60);
  EXPECT_EQ(closes.fills[0].price, 50);
  EXPECT_EQ(closes.fills[0].side, BrokerSide::Sell);
  EXPECT_EQ(closes.fills[0].time, "20250314 17:05:09 UTC");
  EXPECT_EQ(closes.fills[0].commission, (zir::BrokerCommission{0.0, "USD"}));
}

TEST_F(ExternalCloseTest, NothingIsBookedSoonAfterARunFillOrWhatTheBrokerBacks) {
  // The opposite side backs nothing: the whole position is missing.
  EXPECT_EQ(zir::absorb_external_closes(handler_, {}, std::vector{position_for(kAapl, -100)}, now_).fills.at(0).qty,
            100);
  auto recent = broker_live_handler();
  zir::ingest_live_executions(recent, std::vector{execution_for("e1", kAapl, BrokerSide::Buy, 100, 50)});
  EXPECT_TRUE(zir::absorb_external_closes(recent, std::vector{untagged_sell(100)}, broker_holds_40_, now_).fills.empty());
  auto paper = handler_for();
  EXPECT_TRUE(zir::absorb_external_closes(paper, {}, {}, now_).fills.empty());
}

// A fill first read before its order could be told apart (no tag, and the
// order id not yet registered after a crash) reaches the position ledger
// once the order is known.
TEST_F(HandlerTest, AFillSeenBeforeItsOrderWasKnownReachesThePositionLater) {
  auto handler = broker_live_handler();
  zir::BrokerExecution fill = execution_for("u1", kAapl, BrokerSide::Buy, 100, 50);
  fill.order_ref.reset();
  fill.order_id = "B7";
  EXPECT_TRUE(zir::ingest_live_executions(handler, std::vector{fill}).fills.empty());
  handler.reconciler.register_order("B7", "r1", kAapl, OrderRole::Entry);
  const auto ingest = zir::ingest_live_executions(handler, std::vector{fill});
  ASSERT_EQ(ingest.fills.size(), 1u);
  EXPECT_EQ(ingest.touched_tickers, std::set<std::string>{"AAPL"});
  const zir::PositionLedger* ledger = handler.reconciler.ledger("r1", kAapl);
  ASSERT_NE(ledger, nullptr);
  EXPECT_EQ(ledger->filled_position, 100);
}

// A broker number that is not finite would poison the position, the sizing
// from it and the stored state; such an execution is booked nowhere.
TEST_F(HandlerTest, AnExecutionWithANumberThatIsNotFiniteIsBookedNowhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double qty;
    double price;
  };
  for (const Case& c : {Case{"qty nan", nan, 50}, Case{"qty inf", inf, 50}, Case{"price nan", 100, nan},
                        Case{"price inf", 100, -inf}}) {
    auto handler = broker_live_handler();
    const auto entry = intent_for("i1", zir::ZirOrderRole::Buy, BrokerSide::Buy, 100, {"B1"}, kAapl);
    handler.intents[entry.intent_id] = entry;
    const auto ingest =
        zir::ingest_live_executions(handler, std::vector{intent_fill("x1", entry, c.qty, c.price, OrderRole::Entry)});
    EXPECT_TRUE(ingest.fills.empty()) << c.name;
    EXPECT_TRUE(ingest.touched_tickers.empty()) << c.name;
    EXPECT_TRUE(handler.accounting.executions.empty()) << c.name;
    EXPECT_EQ(handler.reconciler.ledger("r1", kAapl), nullptr) << c.name;
    EXPECT_EQ(handler.intents.at("i1").status, LiveIntentStatus::Acknowledged) << c.name;
  }
}

// When the run last took a fill is not stored: a restart may come moments
// after one, while the broker's position report still lags it. The restored
// run waits as after a fresh fill before it books the gap as a close
// outside the run, and books it once the wait is over.
TEST_F(ExternalCloseTest, NothingIsBookedSoonAfterARestart) {
  auto restored = broker_live_handler();
  restored.restore_runtime_state(handler_.runtime_state());
  EXPECT_TRUE(zir::absorb_external_closes(restored, {}, broker_holds_40_, now_).fills.empty());
  EXPECT_EQ(restored.reconciler.ledger("r1", kAapl)->filled_position, 100);
  restored.external_close_times["AAPL"] = std::chrono::steady_clock::now() - std::chrono::minutes(5);
  EXPECT_EQ(zir::absorb_external_closes(restored, {}, broker_holds_40_, now_).fills.size(), 1u);
}

}  // namespace
