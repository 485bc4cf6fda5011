// Moving a run's working stop by hand, on the paper venue and at a broker.
#include "live_execution_test_support.h"
#include "common/codec/record.h"
#include "common/float_text.h"
#include "support/fault_brokerage.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/live_execution/live_frontier.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;

const zir::Ticker kNick = zir::Ticker::symbol("NICK");  // tick 0.05

// A run holding `qty` of the ticker with a working stop at `stop`: cached
// stop settings, the position in the reconciler and the stop resting on the
// paper venue (or, given a broker, placed there).
struct StopFixture {
  zir::LiveExecutionHandler handler;
  // The id given by whichever venue took the stop, paper or broker; the reconciler is told the
  // same id.
  std::string stop_id;

  StopFixture(zir::LiveExecutionHandler h, const zir::Ticker& ticker, double qty, double stop,
              const zir::Brokerage* broker = nullptr)
      : handler(std::move(h)) {
    handler.timings = zir::kNoPauses;
    // The handler finds stop settings by the ticker's text; without this entry a manual move is
    // refused because the strategy has no stop on the ticker.
    handler.cached_protectives[ticker.to_string()] = zir::CachedProtectiveSpec{ticker, {}};
    const BrokerSide entry = qty > 0 ? BrokerSide::Buy : BrokerSide::Short;
    // Executions carry direction in the side, not the sign, so a quantity of -100 becomes a Short
    // of 100. The fill price is just derived from the stop: a stop at 100 gives an entry at about
    // 110.
    handler.reconciler.ingest_execution(execution_for("x1", ticker, entry, std::fabs(qty), stop * 1.1));
    auto request = request_for(qty > 0 ? BrokerSide::Sell : BrokerSide::Cover, std::fabs(qty), ticker,
                               zir::BrokerOrderType::Stop);
    // request_for marks a Sell or Cover as a plain Exit, so the role is replaced before the order
    // is sent.
    request.role = zir::OrderRole::StopLoss;
    request.stop_price = stop;
    if (broker != nullptr) {
      request.execution_mode = zir::ExecutionMode::Live;
      request.allow_live = true;
      stop_id = broker->place_order(request);
    } else {
      stop_id = handler.queue_paper_order(request, kT0);
    }
    // Ties the placed order to the position's ledger. Without this step the position would look as
    // if it had no working stop.
    handler.reconciler.register_resting_order(stop_id, "r1", ticker, zir::OrderRole::StopLoss, std::fabs(qty), stop);
  }
};

// Runs one table of requests through the paper venue. The simulated broker is there because the
// call takes one; the stops themselves rest in the handler's paper venue.
TEST_F(HandlerTest, ManualStopsOnlyTightenAndNeverCrossTheMarket) {
  const zir::SimulatedBrokerage broker(std::nullopt, 100000);
  struct Case {
    const char* name;
    zir::Ticker ticker;
    // The sign of qty picks the side: negative is a short, whose stop tightens downwards.
    double qty, working, requested;
    std::vector<double> last;
    std::string outcome;  // the refusal, or "ok PRICE"
  };
  // Rounding to the tick comes before the checks. At tick 0.01, 100.004 becomes 100, equal to the
  // working stop and so refused, while 100.006 becomes 100.01 and passes. At tick 0.05, 100.98
  // becomes 101, and touching the last price already counts as through it. In the row with several
  // prices, 0 and -5 are skipped, 102 is still above 101, and 100.5 is the first one crossed, so
  // 100.2 is not mentioned.
  const std::vector<Case> cases = {
      {"rounds onto the working stop", kSym, 100, 100, 100.004, {100.02},
       "STOP_LOOSEN_REJECTED: a stop can only be tightened by hand; 100 is not closer to the market than the working 100"},
      {"tightened a tick", kSym, 100, 100, 100.006, {100.02}, "ok 100.01"},
      {"through the last price", kNick, 100, 100.5, 100.98, {101},
       "STOP_THROUGH_MARKET: a stop at 101 is through the last price 101 and would trigger at once"},
      {"first crossed price named, bad prices skipped", kSym, 100, 100, 101, {0, -5, 102, 100.5, 100.2},
       "STOP_THROUGH_MARKET: a stop at 101 is through the last price 100.5 and would trigger at once"},
      {"short loosened", kSym, -100, 100, 100.5, {99},
       "STOP_LOOSEN_REJECTED: a stop can only be tightened by hand; 100.5 is not closer to the market than the working 100"},
      {"short tightened", kSym, -100, 100, 99.5, {99}, "ok 99.5"},
      {"short through the market", kSym, -100, 100, 99.5, {99.6},
       "STOP_THROUGH_MARKET: a stop at 99.5 is through the last price 99.6 and would trigger at once"},
      {"not a price", kSym, 100, 100, std::nan(""), {}, "STOP_NOT_ADJUSTABLE: the stop price must be a positive number"},
      {"zero", kSym, 100, 100, 0, {}, "STOP_NOT_ADJUSTABLE: the stop price must be a positive number"},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps a stop moved in one row from changing the working price
    // of the next.
    StopFixture run(handler_for(), c.ticker, c.qty, c.working);
    std::string outcome;
    zir::ManualStopUpdate update;
    // The update is assigned only if the call returns, so it is read solely in the branch where
    // nothing was thrown.
    outcome = failure([&] { update = run.handler.tighten_stop_manually(broker, c.ticker.to_string(), c.requested, c.last); });
    if (outcome == "(no failure)") {
      std::string price;
      quenlor::append_plain_float_text(price, update.price);
      outcome = "ok " + price;
      EXPECT_EQ(update.previous_price, c.working) << c.name;
      const zir::PositionLedger& ledger = *run.handler.reconciler.ledger("r1", c.ticker);
      EXPECT_EQ(ledger.sl->price, update.price) << c.name;  // the reconciler holds the moved stop
      EXPECT_EQ(ledger.sl->order_id, update.order_id) << c.name;
      // Looked up by the id in the update, so the check holds whether or not the move keeps the
      // original order id.
      const zir::PaperOrder& order = *run.handler.paper_venue.order(update.order_id);
      EXPECT_EQ(order.request.stop_price, update.price) << c.name;
    } else {
      EXPECT_EQ(run.handler.paper_venue.order(run.stop_id)->request.stop_price, c.working) << c.name;  // untouched
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST_F(HandlerTest, ManualStopRefusesWhatItCannotMove) {
  const zir::SimulatedBrokerage broker(std::nullopt, 100000);
  // With the last price at 99, a request of 96 is tighter than 95 and not through the market, so a
  // refusal below comes from the state of the run and not from the price.
  const std::vector<double> last{99};
  {
    StopFixture run(handler_for(), kSym, 100, 95);
    EXPECT_EQ(failure([&] { run.handler.tighten_stop_manually(broker, "AAPL", 96, last); }),
              "STOP_NOT_ADJUSTABLE: the strategy has no stop on AAPL");
    // An empty venue replaces the old one while the reconciler still lists the stop, so the two
    // disagree about whether it exists.
    run.handler.paper_venue = zir::PaperLiveVenue{};  // the stop is gone from the venue
    EXPECT_EQ(failure([&] { run.handler.tighten_stop_manually(broker, "SYM", 96, last); }),
              "STOP_NOT_ADJUSTABLE: the stop order is no longer working");
  }
  {
    StopFixture run(handler_for(), kSym, 100, 95);
    // Selling the full 100 flattens the position, although the cached stop settings and the
    // resting stop were set up as usual.
    run.handler.reconciler.ingest_execution(execution_for("x2", kSym, BrokerSide::Sell, 100, 99, zir::OrderRole::Exit));
    EXPECT_EQ(failure([&] { run.handler.tighten_stop_manually(broker, "SYM", 96, last); }),
              "STOP_NOT_ADJUSTABLE: no open position on SYM");
  }
  {
    // Assembled by hand because StopFixture would register a stop, and this case needs a position
    // without one.
    auto handler = handler_for();
    handler.cached_protectives["SYM"] = zir::CachedProtectiveSpec{kSym, {}};
    handler.reconciler.ingest_execution(execution_for("x1", kSym, BrokerSide::Buy, 100, 99));
    EXPECT_EQ(failure([&] { handler.tighten_stop_manually(broker, "SYM", 96, last); }),
              "STOP_NOT_ADJUSTABLE: no working stop order on SYM");
    // This id was never queued on the paper venue, yet the refusal names the absent price: that
    // check comes before the venue lookup.
    handler.reconciler.register_resting_order("paper:r1:00000001", "r1", kSym, zir::OrderRole::StopLoss, 100,
                                              std::nullopt);
    EXPECT_EQ(failure([&] { handler.tighten_stop_manually(broker, "SYM", 96, last); }),
              "STOP_NOT_ADJUSTABLE: the working stop has no fixed trigger price");
  }
}

// A broker that shows its working orders with a vendor record naming a
// trailing order type.
class TrailingShowingBroker final : public zir::Brokerage {
 public:
  // Keeps a reference, so the wrapped broker must outlive this one.
  explicit TrailingShowingBroker(const zir::SimulatedBrokerage& inner) : inner_(inner) {}
  double get_cash_balance() const override { return inner_.get_cash_balance(); }
  std::vector<zir::BrokerPosition> get_account_holdings() const override { return inner_.get_account_holdings(); }
  std::vector<zir::BrokerOrder> get_open_orders() const override {
    auto orders = inner_.get_open_orders();
    // Changes the returned copies and not the inner broker's orders. The ids stay the same, so the
    // handler still matches its stop and then meets the trailing type.
    for (auto& order : orders) order.raw = zir::RawJson::parse(R"({"order":{"orderType":"trail limit"}})");
    return orders;
  }
  std::string place_order(const zir::OrderRequest& r) const override { return inner_.place_order(r); }
  void cancel_order(const std::string& id) const override { inner_.cancel_order(id); }
  std::string amend_order(const std::string& id, const zir::OrderRequest& r) const override {
    return inner_.amend_order(id, r);
  }
  zir::BrokerAccountSnapshot account_snapshot() const override { return inner_.account_snapshot(); }

 private:
  const zir::SimulatedBrokerage& inner_;
};

TEST_F(HandlerTest, ManualStopAtTheBrokerIsAmendedAndConfirmed) {
  const zir::SimulatedBrokerage broker(std::nullopt, 100000);
  StopFixture run(broker_live_handler(), kSym, 100, 95, &broker);
  const std::vector<double> last{99};
  const zir::ManualStopUpdate update = run.handler.tighten_stop_manually(broker, "SYM", 96.004, last);
  // The amendment keeps the order id, and 96.004 has been rounded to 96 at tick 0.01.
  EXPECT_EQ(update, (zir::ManualStopUpdate{run.stop_id, 95, 96}));
  const auto orders = broker.get_open_orders();
  ASSERT_EQ(orders.size(), 1u);
  // The simulated broker reports the trigger price of a stop in limit_price, which is why the
  // tests read that field.
  EXPECT_EQ(orders[0].limit_price, 96);
  EXPECT_EQ(quenlor::codec::to_json_text(update), R"({"order_id":"SIM-1","previous_price":95.0,"price":96.0})");

  // Gone from the broker's working orders, and a stop the broker trails itself.
  broker.cancel_order(run.stop_id);
  // The handler still remembers its stop at 96, and 97 would be a valid move; the refusal comes
  // from looking at the broker's open orders.
  EXPECT_EQ(failure([&] { run.handler.tighten_stop_manually(broker, "SYM", 97, last); }),
            "STOP_NOT_ADJUSTABLE: the stop order is no longer working at the broker");
  const zir::SimulatedBrokerage trailing_inner(std::nullopt, 100000);
  // The stop is placed on the inner broker and then moved through the wrapper, so both show the
  // same order.
  StopFixture trailing(broker_live_handler(), kSym, 100, 95, &trailing_inner);
  const TrailingShowingBroker trailing_broker(trailing_inner);
  EXPECT_EQ(failure([&] { trailing.handler.tighten_stop_manually(trailing_broker, "SYM", 97, last); }),
            "STOP_NOT_ADJUSTABLE: a broker trailing stop moves by itself and cannot be dragged");
}

// At a broker the move is written ahead: an unacknowledged stop revision is
// handed to the caller's store before the amendment goes out, so a crash
// after the broker took it is settled by the next recovery, not lost.
TEST_F(HandlerTest, AManualStopAtTheBrokerIsRecordedBeforeTheAmendment) {
  const auto inner = std::make_shared<zir::SimulatedBrokerage>(std::nullopt, 100000);
  test_support::FaultBrokerage broker(inner);
  // Placing the stop on the inner broker keeps the setup out of the fault broker's call record.
  StopFixture run(broker_live_handler(), kSym, 100, 95, inner.get());
  const std::vector<double> last{99};
  std::vector<zir::LiveExecutionRuntimeState> stored;
  std::vector<double> working_at_store;
  // Copies the state and reads the broker's stop price at the moment of storing, which is what
  // proves the order of the two steps.
  const zir::CheckpointCallback store = [&](const zir::LiveExecutionRuntimeState& state) {
    stored.push_back(state);
    working_at_store.push_back(*inner->get_open_orders().at(0).limit_price);
  };
  (void)run.handler.tighten_stop_manually(broker, "SYM", 96, last, store);
  // A successful move stores once, before the amendment; the acknowledgement afterwards is seen in
  // the handler's own state.
  ASSERT_EQ(stored.size(), 1u);
  const zir::StopRevisionCheckpoint& ahead = stored[0].stop_revisions.at("SYM:sl");
  EXPECT_FALSE(ahead.acknowledged);
  EXPECT_EQ(ahead.stop_price, 96);
  EXPECT_EQ(ahead.broker_order_id, run.stop_id);
  ASSERT_TRUE(ahead.action && std::holds_alternative<zir::AmendProtective>(ahead.action->value));
  EXPECT_EQ(working_at_store[0], 95);  // stored before the broker moved anything
  EXPECT_TRUE(run.handler.stop_revisions.at("SYM:sl").acknowledged);

  // Killed after the amendment, before the outcome was stored: the record
  // written ahead is all there is. Recovery finds the moved stop at the
  // broker and confirms it without amending again.
  auto restarted = broker_live_handler();
  // The restarted handler knows nothing but the stored record, as after a real crash.
  restarted.restore_runtime_state(stored[0]);
  const auto amends = [&] {
    const std::vector<std::string> calls = broker.calls();
    return std::count(calls.begin(), calls.end(), "amend_order " + run.stop_id);
  };
  // Counted as a difference because the first move has already made one amendment.
  const auto amends_before = amends();
  zir::recover_unacknowledged_stop_revisions(restarted, broker, nullptr);
  EXPECT_EQ(amends(), amends_before);
  EXPECT_TRUE(restarted.stop_revisions.at("SYM:sl").acknowledged);
  EXPECT_EQ(restarted.reconciler.ledger("r1", kSym)->sl->price, 96);

  // An amendment whose outcome is unknown leaves the record; the recovery
  // finds no moved stop and carries it out once.
  stored.clear();
  // The number is the position among amend_order calls: the first move was call 1 and the recovery
  // above made none, so this move is call 2. The recovery below becomes call 3.
  broker.fail_call("amend_order", 2, zir::InterpreterError::runtime("bridge went away"));
  EXPECT_EQ(failure([&] { run.handler.tighten_stop_manually(broker, "SYM", 97, last, store); }), "bridge went away");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(run.handler.stop_revisions.at("SYM:sl").acknowledged);
  // The failed call never reached the inner broker, so the old price still stands there while the
  // record asks for 97.
  EXPECT_EQ(inner->get_open_orders().at(0).limit_price, 96);
  zir::recover_unacknowledged_stop_revisions(run.handler, broker, nullptr);
  EXPECT_EQ(inner->get_open_orders().at(0).limit_price, 97);
  EXPECT_TRUE(run.handler.stop_revisions.at("SYM:sl").acknowledged);

  // A refusal takes the record back, stored again, and nothing is retried.
  stored.clear();
  // A copy, not a reference, because the move overwrites this entry before the refusal restores
  // it.
  const zir::StopRevisionCheckpoint before = run.handler.stop_revisions.at("SYM:sl");
  // Call 4 is the next amendment, provided the recovery above made exactly one. Adding or removing
  // an amendment earlier in the test shifts this number.
  broker.fail_call("amend_order", 4, zir::InterpreterError(zir::InterpreterError::BrokerOrderRejected{"no"}));
  EXPECT_NE(failure([&] { run.handler.tighten_stop_manually(broker, "SYM", 98, last, store); }), "(no failure)");
  // The first store is the record written ahead, the second the restored one. Without the second,
  // a restart would find an open revision to 98 and try again what the broker had refused.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].stop_revisions.at("SYM:sl"), before);
  EXPECT_EQ(run.handler.stop_revisions.at("SYM:sl"), before);
  EXPECT_EQ(inner->get_open_orders().at(0).limit_price, 97);
}

}  // namespace
