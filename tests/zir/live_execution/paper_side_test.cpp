// A paper run's order routing and market-data readiness.
#include "live_execution_test_support.h"

namespace {

using namespace lexec_test;
using zir::BrokerOrderType;
using zir::BrokerSide;

// A trailing stop-loss of 10 shares. The trail starts without a limit offset; the trailing-limit
// case below sets one itself.
zir::OrderRequest trailing(BrokerSide side, zir::TrailKind kind, double value) {
  auto r = request_for(side, 10, kSym, BrokerOrderType::Trailing);
  r.role = zir::OrderRole::StopLoss;
  r.trail = zir::TrailSpec{kind, value, std::nullopt};
  return r;
}

// The refusal comes before a number is taken: after the order of quantity 0 fails, the next
// accepted order is still 00000001.
TEST_F(HandlerTest, PaperOrderIdsCountOnlyQueuedOrders) {
  auto handler = handler_for();
  auto refused = request_for(BrokerSide::Buy, 0);
  EXPECT_EQ(failure([&] { handler.queue_paper_order(refused, kT0); }), "order qty must be a finite positive number");
  EXPECT_EQ(handler.queue_paper_order(request_for(BrokerSide::Buy, 1), kT0), "paper:r1:00000001");
  EXPECT_EQ(handler.queue_paper_order(request_for(BrokerSide::Buy, 1), kT0), "paper:r1:00000002");
}

TEST_F(HandlerTest, TrailingOrdersStartFromTheirAnchor) {
  using zir::TrailKind;
  struct Case {
    const char* name;
    zir::OrderRequest request;
    std::optional<double> mark;
    std::optional<double> carried;
    std::optional<double> anchor;
    std::optional<double> stop;
  };
  // A sell's stop trails below the anchor and a buy's above it: 2 percent of 100 gives 98 or 102.
  // A carried anchor of 12 beats the mark of 10, so the stop is 12 - 0.5 = 11.5. A mark of 0 is
  // kept as the anchor but gives no stop, since 0 - 0.5 would be negative.
  const std::vector<Case> cases = {
      {"sell 2 %", trailing(BrokerSide::Sell, TrailKind::Percent, 2), 100, std::nullopt, 100, 98},
      {"buy 2 %", trailing(BrokerSide::Buy, TrailKind::Percent, 2), 100, std::nullopt, 100, 102},
      {"buy 0.5", trailing(BrokerSide::Buy, TrailKind::Amount, 0.5), 10, std::nullopt, 10, 10.5},
      {"sell 0.5", trailing(BrokerSide::Sell, TrailKind::Amount, 0.5), 10, std::nullopt, 10, 9.5},
      {"carried anchor wins", trailing(BrokerSide::Sell, TrailKind::Amount, 0.5), 10, 12, 12, 11.5},
      {"no anchor", trailing(BrokerSide::Sell, TrailKind::Amount, 0.5), std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"mark 0", trailing(BrokerSide::Sell, TrailKind::Amount, 0.5), 0, std::nullopt, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    auto handler = handler_for();
    // The mark has to be in place before the order is queued, because the anchor and first stop
    // are set while queueing.
    if (c.mark) handler.last_marks["SYM"] = *c.mark;
    const std::string id = handler.queue_paper_order_with_carried_anchor(c.request, kT0, c.carried);
    const zir::PaperOrder& order = *handler.paper_venue.order(id);
    EXPECT_EQ(order.trailing_anchor, c.anchor) << c.name;
    // Stops the test when the two differ in having a stop, so that the values are read only where
    // both exist.
    ASSERT_EQ(order.current_stop_price.has_value(), c.stop.has_value()) << c.name;
    if (c.stop) {
      EXPECT_DOUBLE_EQ(*order.current_stop_price, *c.stop) << c.name;
    }
    // Having a stop price does not make the order live; it still waits for market data.
    EXPECT_EQ(order.state, zir::PaperOrderState::AwaitingMarketData) << c.name;
  }
  auto handler = handler_for();
  handler.last_marks["SYM"] = 10;
  // The trail of 0.003 is below the 0.01 tick and is raised to one tick, as a trail of 0 would put
  // the stop on the anchor itself. The limit offset of the same size is simply rounded, which
  // gives 0.
  auto limit = trailing(BrokerSide::Sell, TrailKind::Amount, 0.003);
  limit.order_type = BrokerOrderType::TrailingLimit;
  limit.trail->limit_offset = 0.003;
  const auto& order = *handler.paper_venue.order(handler.queue_paper_order(limit, kT0));
  EXPECT_DOUBLE_EQ(order.request.trail->value, 0.01) << "at least one tick";
  EXPECT_DOUBLE_EQ(*order.request.trail->limit_offset, 0.0) << "no floor for the offset";
}

TEST_F(HandlerTest, FlattenCancelsWorkingOrdersThenClosesPositions) {
  auto handler = handler_for();
  const std::string o1 = handler.queue_paper_order(request_for(BrokerSide::Buy, 5, kAapl), kT0);
  const std::string o2 = handler.queue_paper_order(request_for(BrokerSide::Sell, 5, kAapl), kT0);
  handler.paper_positions[kAapl] = zir::PaperPosition{100, 10, 0};
  // A remainder this small is rounding noise and counts as flat. Were it treated as a short, a
  // fourth action would appear, covering next to nothing.
  handler.paper_positions[kSym] = zir::PaperPosition{-2.0e-16, 10, 0};
  const auto actions = handler.flatten_paper(FrontierBuilder(), zir::OrderReason::RiskHalt);
  // Two cancels come first, in queue order, and then one close. Cancelling first keeps the working
  // orders from filling beside the close and leaving a new position.
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0], "paper-cancel:" + o1);
  EXPECT_EQ(actions[1], "paper-cancel:" + o2);
  // The signed number is the position being closed, not the order's direction: +100 goes with a
  // sell of 100. The close is order 3 because the two cancelled orders keep their numbers.
  EXPECT_EQ(actions[2], "paper-flatten-order:paper:r1:00000003:AAPL:+100");
  const auto& close = *handler.paper_venue.order("paper:r1:00000003");
  EXPECT_EQ(close.request.side, BrokerSide::Sell);
  EXPECT_EQ(close.request.reason, zir::OrderReason::RiskHalt);
  // The close joins the ticker's OCA group, the same one its other exits use.
  EXPECT_EQ(close.request.oca_group, handler.oca_group(kAapl));
  EXPECT_EQ(handler.paper_venue.order(o1)->state, zir::PaperOrderState::Cancelled);
}

TEST_F(HandlerTest, BlockedEntryCancellation) {
  auto handler = handler_for();
  const std::string entry_a = handler.queue_paper_order(request_for(BrokerSide::Buy, 5, kAapl), kT0);
  const std::string entry_b = handler.queue_paper_order(request_for(BrokerSide::Short, 5, kSym), kT0);
  const std::string exit = handler.queue_paper_order(request_for(BrokerSide::Sell, 5, kSym), kT0);
  auto stop = request_for(BrokerSide::Sell, 5, kSym, BrokerOrderType::Stop);
  stop.role = zir::OrderRole::StopLoss;
  stop.stop_price = 9;
  const std::string sl = handler.queue_paper_order(stop, kT0);
  // The argument is the caller's own reason to block. With false, and no other block set in this
  // handler, the working entries stay.
  EXPECT_TRUE(handler.cancel_local_entries_while_blocked(false).empty()) << "nothing blocks entries";
  // Entries of both tickers and both directions are cancelled, and their ids come back in queue
  // order.
  EXPECT_EQ(handler.cancel_local_entries_while_blocked(true), (std::vector<std::string>{entry_a, entry_b}));
  // Orders that reduce a position must survive a block on entries, or the position would lose its
  // exit and its stop.
  for (const auto& id : {exit, sl}) {
    EXPECT_EQ(handler.paper_venue.order(id)->state, zir::PaperOrderState::AwaitingMarketData);
  }
  // A broker-live handler cancels nothing through this local path, even when told that entries are
  // blocked.
  auto live = broker_live_handler();
  EXPECT_TRUE(live.cancel_local_entries_while_blocked(true).empty());
}

TEST_F(HandlerTest, PaperViewAndIntentSync) {
  auto handler = handler_for();
  EXPECT_TRUE(handler.paper_orders().empty());
  auto stop = request_for(BrokerSide::Sell, 5, kSym, BrokerOrderType::Stop);
  stop.stop_price = 9;
  const std::string id = handler.queue_paper_order(stop, kT0);
  const auto views = handler.paper_orders();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].limit_price, 9.0) << "a stop without limit shows its stop";
  // The venue's state of waiting for data has no broker status of its own and is shown as
  // PendingSubmit; the exact state is in the raw text below.
  EXPECT_EQ(views[0].status, zir::BrokerOrderStatus::PendingSubmit);
  EXPECT_TRUE(zir::order_ref_matches_run(views[0].order_ref, "r1"));
  ASSERT_TRUE(views[0].raw.has_value());
  // The raw view is compared as text, so key order matters, unset values must appear as null
  // instead of being left out, and whole prices keep their decimal, as in 9.0.
  EXPECT_EQ(views[0].raw->text(),
            R"({"paperState":"awaiting_market_data","dataReady":false,"orderType":"Stop","currentLimitPrice":null,)"
            R"("currentStopPrice":9.0,"trailingAnchor":null,"createdAt":"2025-03-14T20:00:00Z","activatedAt":null,)"
            R"("lastFillAt":null,"activationOrdinal":null,"rejectionReason":null,"parentOrderId":null})");
  // Queueing an order does not set the market clock. Until market data does, asking for a
  // transition time fails instead of falling back on another clock, which would make a replay
  // differ.
  EXPECT_EQ(failure([&] { (void)handler.paper_transition_time(); }),
            "paper execution transition requires a deterministic market-time cursor");
}

TEST_F(HandlerTest, ReadinessMarksOnlyTheTickerAndTimeAsked) {
  auto handler = handler_for();
  const std::string a = handler.queue_paper_order(request_for(BrokerSide::Buy, 5, kAapl), kT0);
  const std::string b = handler.queue_paper_order(request_for(BrokerSide::Buy, 5, kSym), kT0);
  // Marks the waiting AAPL order ready and also sets the market clock to kT0, which the transition
  // time then returns. The SYM order was queued at the same instant and must not move with it.
  handler.mark_paper_execution_data_ready(kAapl, kT0);
  EXPECT_EQ(handler.paper_venue.order(a)->state, zir::PaperOrderState::Submitted);
  EXPECT_EQ(handler.paper_venue.order(b)->state, zir::PaperOrderState::AwaitingMarketData);
  EXPECT_EQ(handler.last_market_time, kT0);
  EXPECT_EQ(handler.paper_transition_time(), kT0);

  auto through = handler_for();
  const std::string at = through.queue_paper_order(request_for(BrokerSide::Buy, 5, kSym), kT0);
  // The order was queued exactly at kT0, so the last argument alone decides whether a limit of kT0
  // includes it.
  through.mark_paper_orders_ready_through(kSym, kT0, false);
  EXPECT_EQ(through.paper_venue.order(at)->state, zir::PaperOrderState::AwaitingMarketData) << "exclusive";
  through.mark_paper_orders_ready_through(kSym, kT0, true);
  EXPECT_EQ(through.paper_venue.order(at)->state, zir::PaperOrderState::Submitted) << "inclusive";
  // This way of marking orders ready leaves the market clock unset, unlike the one tested above.
  EXPECT_FALSE(through.last_market_time.has_value());
}

TEST_F(HandlerTest, ARejectionReasonReachesTheIntents) {
  auto handler = handler_for();
  const std::string id = handler.queue_paper_order(request_for(BrokerSide::Buy, 5, kSym), kT0);
  const std::string done = handler.queue_paper_order(request_for(BrokerSide::Buy, 5, kSym), kT0);
  // Takes the second order out of the waiting state, so that the rejection for missing data has
  // one order to reject and one of the same ticker to leave alone.
  handler.paper_venue.order_mut(done).state = zir::PaperOrderState::Submitted;
  zir::LiveOrderIntent intent;
  intent.intent_id = "intent-1";
  intent.status = zir::LiveIntentStatus::Dispatching;
  // An intent finds its venue order through this list of ids; there is no link from the order back
  // to the intent.
  intent.broker_order_ids = {id};
  handler.intents[intent.intent_id] = intent;
  // Rejecting the order also updates the intents in the same call: no separate sync follows, yet
  // the intent is Rejected and carries the reason as its last error.
  handler.reject_paper_execution_data_unavailable(kSym, kT0, "execution market data never became ready");
  EXPECT_EQ(handler.paper_venue.order(id)->state, zir::PaperOrderState::RejectedDataUnavailable);
  EXPECT_EQ(handler.paper_venue.order(done)->state, zir::PaperOrderState::Submitted);
  EXPECT_EQ(handler.intents.at("intent-1").status, zir::LiveIntentStatus::Rejected);
  EXPECT_EQ(handler.intents.at("intent-1").last_error, "execution market data never became ready");
}

TEST_F(HandlerTest, BarRangeRefusalsComeBeforeAnyChange) {
  // A range that is given properly, so the broker-live row can fail on nothing but the kind of
  // run.
  const std::vector<std::pair<double, double>> one_range = {{9, 11}};
  struct Case {
    const char* name;
    bool broker_live;
    std::vector<std::pair<double, double>> ranges;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"broker-live", true, one_range, "bar-range execution evidence is only valid for PaperLive"},
      {"no range", false, {}, "bar-range execution evidence requires at least one sealed range"},
  };
  for (const Case& c : cases) {
    auto handler = c.broker_live ? broker_live_handler() : handler_for();
    // Queued in the broker-live row too, so that both rows have an order whose state would show a
    // change made before the refusal.
    const std::string id = handler.queue_paper_order(request_for(BrokerSide::Buy, 5, kSym), kT0);
    const std::vector<std::string> ids = {id};
    EXPECT_EQ(failure([&] { handler.advance_paper_execution_without_trade_tape_over(kSym, ids, kT0, c.ranges); }),
              c.error)
        << c.name;
    EXPECT_EQ(handler.paper_venue.order(id)->state, zir::PaperOrderState::AwaitingMarketData) << c.name;
    // An unset clock shows that the refusal came before the time was taken over, so a failed call
    // can be repeated without a trace of the first.
    EXPECT_FALSE(handler.last_market_time.has_value()) << c.name;
  }
}

TEST_F(HandlerTest, EvidenceOnlyForWorkingProtectiveOrdersOfTheTicker) {
  auto handler = handler_for();
  auto stop = request_for(BrokerSide::Sell, 5, kSym, BrokerOrderType::Stop);
  stop.role = zir::OrderRole::StopLoss;
  stop.stop_price = 9;
  auto target = request_for(BrokerSide::Sell, 5, kSym, BrokerOrderType::Limit);
  target.role = zir::OrderRole::TakeProfit;
  target.limit_price = 12;
  auto moc = request_for(BrokerSide::Sell, 5, kSym, BrokerOrderType::MarketOnClose);
  const std::string sl = handler.queue_paper_order(stop, kT0);
  const std::string tp = handler.queue_paper_order(target, kT0);
  const std::string entry = handler.queue_paper_order(request_for(BrokerSide::Buy, 5, kSym), kT0);
  const std::string close = handler.queue_paper_order(moc, kT0);
  // The same stop is queued a second time and forced to Filled, giving an order with the right
  // role and ticker that is no longer working.
  const std::string filled = handler.queue_paper_order(stop, kT0);
  handler.paper_venue.order_mut(filled).state = zir::PaperOrderState::Filled;
  const std::vector<std::string> good = {sl, tp};
  const auto evidence = handler.paper_execution_evidence(kSym, good, kT0);
  ASSERT_TRUE(evidence.has_value());
  // One unsuitable id spoils the whole list, although the two good ones are still in it. The entry
  // has no protective role, the close order is a plain exit, the filled stop is done, and the last
  // id is unknown to the venue.
  for (const std::string& extra : {entry, close, filled, std::string("paper:r1:99999999")}) {
    std::vector<std::string> ids = good;
    ids.push_back(extra);
    EXPECT_FALSE(handler.paper_execution_evidence(kSym, ids, kT0).has_value()) << extra;
  }
  // An empty list gives no evidence, rather than evidence about nothing.
  EXPECT_FALSE(handler.paper_execution_evidence(kSym, {}, kT0).has_value());
  EXPECT_FALSE(handler.paper_interest_is_open_auction_only(kSym)) << "a limit beside the auction order";
  EXPECT_TRUE(handler.has_working_paper_close_auction_order(kSym));
  EXPECT_FALSE(handler.has_working_paper_open_auction_order(kSym));
  // The working orders of the ticker include a stop and a limit that do not trail, so the
  // trailing-only answer is no; the next check finds no trailing order among the two protective
  // ids either.
  EXPECT_FALSE(handler.paper_interest_is_trailing_stop_only(kSym, {}));
  EXPECT_FALSE(handler.paper_interest_has_trailing_orders(kSym, good));
}

TEST_F(HandlerTest, DeadPaperProtectivesAreForgottenAndNoted) {
  auto handler = handler_for();
  // Gives the run's ledger a long 10 in SYM, the position the stop below protects.
  handler.reconciler.ingest_execution(execution_for("e1", kSym, BrokerSide::Buy, 10, 10));
  auto stop = request_for(BrokerSide::Sell, 10, kSym, BrokerOrderType::Stop);
  stop.role = zir::OrderRole::StopLoss;
  stop.stop_price = 9;
  const std::string sl = handler.queue_paper_order(stop, kT0);
  // The stop must be known under one id on both sides: the venue holds its state, the ledger holds
  // it as the stop-loss leg to be forgotten.
  handler.reconciler.register_resting_order(sl, "r1", kSym, zir::OrderRole::StopLoss, 10, 9.0);
  // The first pass runs while the order still waits for market data. It must leave no note, or a
  // healthy stop would be placed twice.
  handler.forget_dead_paper_protectives(kSym);
  EXPECT_TRUE(handler.protective_refusals.empty()) << "a waiting leg is left alone";
  // A missed order can no longer fill. While the ledger still counts it, the position looks
  // protected when it is not.
  handler.paper_venue.order_mut(sl).state = zir::PaperOrderState::Missed;
  handler.paper_venue.order_mut(sl).rejection_reason = "auction deadline already passed";
  handler.forget_dead_paper_protectives(kSym);
  ASSERT_EQ(handler.protective_refusals.size(), 1u);
  EXPECT_EQ(handler.protective_refusals[0], "SYM protective sl order " + sl +
                                                " was rejected by the paper venue (auction deadline already "
                                                "passed); it is being re-placed");
  const auto* ledger = handler.reconciler.ledger("r1", kSym);
  ASSERT_NE(ledger, nullptr);
  // Holds when the leg is gone and also when another order has taken its place; what matters is
  // that the dead id is not there.
  EXPECT_FALSE(ledger->sl && ledger->sl->order_id == sl) << "the leg is forgotten";
}

TEST_F(HandlerTest, IntentsFollowTheirFirstPaperOrder) {
  auto handler = handler_for();
  const std::string id = handler.queue_paper_order(request_for(BrokerSide::Buy, 5, kSym), kT0);
  zir::LiveOrderIntent intent;
  intent.intent_id = "intent-1";
  // Starting from Filled shows that the sync overwrites the intent's status with the venue's, even
  // when the intent already looked finished.
  intent.status = zir::LiveIntentStatus::Filled;
  intent.broker_order_ids = {id};
  handler.intents[intent.intent_id] = intent;
  auto other = intent;
  other.intent_id = "intent-2";
  other.broker_order_ids = {"12345"};  // a broker order, not the venue's
  handler.intents[other.intent_id] = other;
  handler.paper_venue.order_mut(id).state = zir::PaperOrderState::Cancelled;
  handler.sync_paper_intents();
  EXPECT_EQ(handler.intents.at("intent-1").status, zir::LiveIntentStatus::Cancelled);
  // The venue does not hold order 12345, so this intent keeps its status; treating an unknown id
  // as cancelled would undo fills made elsewhere.
  EXPECT_EQ(handler.intents.at("intent-2").status, zir::LiveIntentStatus::Filled);
  handler.paper_venue.order_mut(id).state = zir::PaperOrderState::Missed;
  handler.sync_paper_intents();
  EXPECT_EQ(handler.intents.at("intent-1").status, zir::LiveIntentStatus::Missed);
  // An error text is copied only from the order's rejection reason. None was set here, so the new
  // status arrives without one.
  EXPECT_FALSE(handler.intents.at("intent-1").last_error.has_value()) << "missed with no reason";
}

}  // namespace
