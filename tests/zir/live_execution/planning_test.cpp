// Planning a frontier's orders, their types, prices and OCA groups.
#include "live_execution_test_support.h"
#include "zir/broker/protective_plan.h"
#include "zir/broker/simulated_brokerage.h"

namespace {

using namespace lexec_test;
using zir::BrokerOrderType;
using zir::BrokerSide;
using zir::OrderReason;

// One expected leg of a plan. The target is the signed position after that leg alone, so the legs
// of a reversal have different targets.
struct LegExpect {
  std::string action;
  BrokerSide side;
  double qty;
  OrderReason reason;
  double target;
};

TEST_F(HandlerTest, PlanningTurnsEachActionIntoItsLegs) {
  struct Case {
    const char* name;
    zir::Ticker ticker;
    double position;
    zir::LiveSignals signals;
    std::vector<LegExpect> legs;
  };
  // Buying 100 against a short 40 takes two legs: cover 40 to reach 0, then buy 100 to reach 100.
  // Lots round down, 7.9 to 5 and 4.9 to 0, which plans no order. A scale-out of 30 is capped at
  // the 20 held. A long scale-in of 10 against a short 40 only covers 10, leaving -30.
  const std::vector<Case> cases = {
      {"sell while flat", kSym, 0, signals_for("sell"), {}},
      {"sell while short", kSym, -40, signals_for("sell"), {}},
      {"exit while short", kSym, -40, signals_for("exit"), {{"cover", BrokerSide::Cover, 40, OrderReason::SignalExit, 0}}},
      {"buy while short",
       kSym,
       -40,
       signals_for("buy", 100),
       {{"cover", BrokerSide::Cover, 40, OrderReason::ReversalClose, 0},
        {"buy", BrokerSide::Buy, 100, OrderReason::ReversalOpen, 100}}},
      {"buy while flat", kSym, 0, signals_for("buy", 100), {{"buy", BrokerSide::Buy, 100, OrderReason::SignalEntry, 100}}},
      {"lot 5, 7.9 shares", kLot5, 0, signals_for("buy", 7.9), {{"buy", BrokerSide::Buy, 5, OrderReason::SignalEntry, 5}}},
      {"lot 5, 4.9 shares", kLot5, 0, signals_for("buy", 4.9), {}},
      {"scale out 30 of a long 20",
       kSym,
       20,
       signals_for("scale_out_long", 30),
       {{"scale_out_long", BrokerSide::Sell, 20, OrderReason::SignalScaleOut, 0}}},
      {"scale in long against a short", kSym, -40, signals_for("scale_in_long", 10),
       {{"cover", BrokerSide::Cover, 10, OrderReason::SignalScaleIn, -30}}},
  };
  // Capital enough for every entry: the legs are what is under test here.
  auto config = config_for();
  config.allocated_capital = 100000;
  for (const Case& c : cases) {
    auto handler = handler_for(config);
    // A flat row adds no entry to the position map, so the planner also meets a ticker it has no
    // position for.
    if (c.position != 0) handler.paper_positions[c.ticker] = zir::PaperPosition{c.position, 50, 0};
    const auto plan = handler.plan_orders({}, FrontierBuilder().update(c.ticker, c.signals));
    EXPECT_TRUE(plan.order_errors.empty()) << c.name;
    // Checked before the loop, which indexes the planned orders by the expected legs.
    ASSERT_EQ(plan.planned_orders.size(), c.legs.size()) << c.name;
    for (std::size_t i = 0; i < c.legs.size(); ++i) {
      const auto& got = plan.planned_orders[i];
      const auto& want = c.legs[i];
      EXPECT_EQ(got.action, want.action) << c.name << " leg " << i;
      EXPECT_EQ(got.request.side, want.side) << c.name << " leg " << i;
      EXPECT_EQ(got.request.qty, want.qty) << c.name << " leg " << i;
      EXPECT_EQ(got.reason, want.reason) << c.name << " leg " << i;
      EXPECT_EQ(got.target_qty, want.target) << c.name << " leg " << i;
      // This frontier names no session edge, and without one a planned order carries no intent.
      EXPECT_FALSE(got.intent.has_value()) << c.name << ": no edge, no intent";
      // Exits join the instrument's OCA group; entries do not.
      EXPECT_EQ(got.request.oca_group.has_value(), got.request.role == zir::OrderRole::Exit) << c.name;
    }
  }
}

// A run holds at most its allocated capital: each new entry is sized within
// what its positions, its working entries and the entries planned before it
// leave, cut to what is left or dropped with a warning naming the ticker
// and the amounts. Exits are never held back.
TEST_F(HandlerTest, NewEntriesAreSizedWithinWhatIsLeftOfTheAllocation) {
  const zir::Ticker kAaa = zir::Ticker::symbol("AAA");
  const zir::Ticker kBbb = zir::Ticker::symbol("BBB");
  // Here the size number is a percentage: 100 percent of 100000 at a close of 50 asks for 2000
  // shares.
  const auto by_equity = [](const std::string& action, double percent, double close) {
    zir::LiveSignals signals = signals_for(action, percent, close);
    signals.position_size_kind = 2;  // percent of equity, the default without SetPositionSize
    return signals;
  };
  struct Case {
    const char* name;
    double held_aaa;         // paper position of AAA, bought at 50
    double queued_aaa;       // a working paper entry of AAA
    zir::LiveSignals aaa;    // this frontier's AAA signal
    zir::LiveSignals bbb;    // and BBB's
    std::vector<double> qty; // the planned quantities, AAA's first
    std::vector<std::string> warnings;
  };
  // In the first row AAA takes 2000 * 50 = 100000, so BBB finds 0 left. Where AAA holds or has
  // queued 1200 * 50 = 60000, 40000 is left: BBB's 50 percent asks for 50000 / 25 = 2000 shares
  // and is cut to 40000 / 25 = 1600. At 40 and 60 percent, 800 * 50 + 2400 * 25 fills the
  // allocation exactly and nothing is cut.
  const std::vector<Case> cases = {
      {"two full-equity entries: the second has nothing left", 0, 0, by_equity("buy", 100, 50),
       by_equity("buy", 100, 25), {2000},
       {"BBB: entry of 4000.0 needs 100000.0 of the allocated capital 100000.0, of which 0.0 is left; skipped"}},
      {"a position takes its share", 1200, 0, by_equity("hold", 0, 50), by_equity("buy", 50, 25), {1600},
       {"BBB: entry of 2000.0 needs 50000.0 of the allocated capital 100000.0, of which 40000.0 is left; reduced "
        "to 1600.0"}},
      {"so does a working entry", 0, 1200, by_equity("hold", 0, 50), by_equity("buy", 50, 25), {1600},
       {"BBB: entry of 2000.0 needs 50000.0 of the allocated capital 100000.0, of which 40000.0 is left; reduced "
        "to 1600.0"}},
      {"within the allocation nothing changes", 0, 0, by_equity("buy", 40, 50), by_equity("buy", 60, 25),
       {800, 2400}, {}},
      // The position counts until its exit fills.
      {"an exit is never held back", 1200, 0, by_equity("sell", 0, 50), by_equity("buy", 100, 25), {1200, 1600},
       {"BBB: entry of 4000.0 needs 100000.0 of the allocated capital 100000.0, of which 40000.0 is left; reduced "
        "to 1600.0"}},
      {"a reversal's open follows the close that frees its capital", -1200, 0, by_equity("buy", 100, 50),
       by_equity("hold", 0, 25), {1200, 2000}, {}},
  };
  auto config = config_for();
  config.allocated_capital = 100000;
  config.tickers = {kAaa, kBbb};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto handler = handler_for(config);
    // The mark equals the entry price of 50, so a held position has no open gain or loss to shift
    // the amounts in the expected warnings.
    handler.last_marks["AAA"] = 50;
    if (c.held_aaa != 0) {
      // Held as the paper fills leave it: the paper position and the run's
      // ledger, entered at 50.
      handler.paper_positions[kAaa] = zir::PaperPosition{c.held_aaa, 50, 0};
      // The sign of the held quantity picks the opening side; the execution itself takes the
      // absolute quantity, since its direction lies in the side.
      const zir::BrokerSide side = c.held_aaa > 0 ? zir::BrokerSide::Buy : zir::BrokerSide::Short;
      handler.reconciler.register_order("o-x1", "r1", kAaa, zir::OrderRole::Entry);
      // Stops the case if the ledger refuses the fill; the paper position and the ledger would
      // then disagree about what is held.
      ASSERT_TRUE(handler.reconciler.ingest_execution(execution_for("x1", kAaa, side, std::abs(c.held_aaa), 50)));
    }
    if (c.queued_aaa != 0) {
      (void)handler.queue_paper_order(request_for(zir::BrokerSide::Buy, c.queued_aaa, kAaa), kT0);
    }
    // Capital is given out in the order of the updates. AAA comes first and BBB gets what remains,
    // so swapping the two would change the expected quantities.
    const auto plan = handler.plan_orders({}, FrontierBuilder().update(kAaa, c.aaa).update(kBbb, c.bbb));
    std::vector<double> qty;
    for (const auto& order : plan.planned_orders) qty.push_back(order.request.qty);
    EXPECT_EQ(qty, c.qty);
    // An entry that was cut is both planned and named here: this list holds warnings as well as
    // errors, so a text in it does not mean the order is missing.
    EXPECT_EQ(plan.order_errors, c.warnings);
  }
}

TEST_F(HandlerTest, OneInstrumentsFailureLeavesTheOthersPlanned) {
  auto config = config_for();
  // Naming a capital currency switches on the currency check that ZZZ is to fail.
  config.capital_currency = "USD";
  auto handler = handler_for(config);
  handler.paper_positions[kSym] = zir::PaperPosition{20, 50, 0};
  // ZZZ has no known currency, so its entry fails the currency check; a
  // quantity past exact integers fails the sizing.
  auto huge = signals_for("buy", 1e300, 1e-10);
  // With this kind the size is divided by the close: 1e300 / 1e-10 is 1e310, beyond the largest
  // double of about 1.8e308, hence the inf in the error.
  huge.position_size_kind = 1;
  // The two failing tickers come before SYM, so a planner that stopped at the first error would
  // lose the sale of SYM.
  const auto plan = handler.plan_orders({}, FrontierBuilder()
                                                .update(zir::Ticker::symbol("ZZZ"), signals_for("buy"))
                                                .update(kLot100, huge)
                                                .update(kSym, signals_for("sell")));
  ASSERT_EQ(plan.planned_orders.size(), 1u);
  EXPECT_EQ(plan.planned_orders[0].ticker, kSym);
  EXPECT_EQ(plan.planned_orders[0].request.qty, 20);
  ASSERT_EQ(plan.order_errors.size(), 2u);
  // Searching backwards from position 0 tests for a prefix. The ticker has to lead the text; the
  // rest of the wording is left open.
  EXPECT_EQ(plan.order_errors[0].rfind("ZZZ: ", 0), 0u) << plan.order_errors[0];
  EXPECT_EQ(plan.order_errors[1], "LOTC: live order sizing produced an unusable quantity: inf");
}

// A closing signal sells what the run holds; the size settings, which it
// does not use, cannot keep a position from being closed.
TEST_F(HandlerTest, ClosingSignalsAreNotStoppedByUnusableSizeSettings) {
  struct Case {
    const char* name;
    double close;
    double multiplier;
    std::int64_t method;
  };
  // Each row spoils one setting and keeps the other two usable, so a failure points to the setting
  // that was read.
  const Case cases[] = {
      {"no usable close", 0, 1, 4},
      {"a zero multiplier", 50, 0, 4},
      {"an unknown size method", 50, 1, 9},
  };
  for (const Case& c : cases) {
    // Both ways of closing a long are tried, as either one could read the size settings on its own
    // path.
    for (const char* action : {"sell", "exit"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + action);
      auto handler = handler_for();
      handler.paper_positions[kSym] = zir::PaperPosition{20, 50, 0};
      auto signals = signals_for(action, 100, c.close);
      signals.position_size_multiplier = c.multiplier;
      signals.position_size_kind = c.method;
      const auto plan = handler.plan_orders({}, FrontierBuilder().update(kSym, signals));
      // The text is picked with a test for an empty list, because the message must not read
      // element 0 of a list that has none.
      EXPECT_TRUE(plan.order_errors.empty()) << (plan.order_errors.empty() ? "" : plan.order_errors[0]);
      ASSERT_EQ(plan.planned_orders.size(), 1u);
      EXPECT_EQ(plan.planned_orders[0].request.side, BrokerSide::Sell);
      EXPECT_EQ(plan.planned_orders[0].request.qty, 20);
    }
  }
  // An entry still needs them.
  auto handler = handler_for();
  // The same close of 0 that the sale above ignored stops an entry, whose quantity depends on it.
  auto entry = signals_for("buy", 100, 0);
  EXPECT_EQ(handler.plan_orders({}, FrontierBuilder().update(kSym, entry)).order_errors,
            std::vector<std::string>{"SYM: live order sizing requires a finite positive close price"});
}

TEST_F(HandlerTest, SameDayCloseTimingWithoutEstimatedMocIsDeferredAndRejected) {
  auto config = config_for();
  config.honor_script_trade_timing = true;
  auto handler = handler_for(config);
  auto signals = signals_for("buy");
  // Asks for the close of the signal's own bar: 0 bars ahead at the close price. On a preview
  // taken before the close, that can still become a market-on-close order.
  signals.trade.sides[0] = {0, zir::kPriceClose};
  const auto plan = handler.plan_orders(
      {}, FrontierBuilder()
              .daily(zir::SessionEdge::PreCloseDecision, zir::SourceBarKind::PreClosePreviewBar)
              .update(kSym, signals));
  // The refused order stays in the plan, marked deferred and with a Rejected intent, so the reason
  // is recorded instead of the signal disappearing.
  ASSERT_EQ(plan.planned_orders.size(), 1u);
  const auto& order = plan.planned_orders[0];
  EXPECT_TRUE(order.deferred);
  EXPECT_EQ(order.request.order_type, BrokerOrderType::MarketOnClose);
  ASSERT_TRUE(order.intent.has_value());
  EXPECT_EQ(order.intent->status, zir::LiveIntentStatus::Rejected);
  EXPECT_EQ(order.intent->last_error, "estimated same-day MOC is disabled for this run");
  // The intent's id doubles as the client order id, which ties an order to its intent by one
  // value.
  EXPECT_EQ(order.request.client_order_id, order.intent_id);
}

// A same-day close order decided from an eligible pre-close preview is
// refused as missed only once the venue's acknowledgement deadline lies
// before the frontier: an answer due at the frontier's own instant is in time.
TEST_F(HandlerTest, SameDayCloseIsMissedOnlyPastTheVenueAcknowledgementDeadline) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::optional<zir::UtcDateTime> deadline;
    zir::AuctionRealization realization;
    zir::LiveIntentStatus status;
    std::optional<std::string> error;
    bool deferred;
  };
  const std::string missed = "venue MOC acknowledgement deadline has passed";
  // The comparison is strict: a deadline equal to the frontier's time kT0 is still in time, one
  // second earlier is missed. Status and deferral are separate results: the HkAuction rows are
  // deferred even when Planned, the NativeMoc rows only when missed.
  const Case cases[] = {
      {"no deadline", std::nullopt, zir::AuctionRealization::NativeMoc, zir::LiveIntentStatus::Planned, {}, false},
      {"deadline ahead", kT0 + seconds(1), zir::AuctionRealization::NativeMoc, zir::LiveIntentStatus::Planned, {},
       false},
      {"deadline now", kT0, zir::AuctionRealization::NativeMoc, zir::LiveIntentStatus::Planned, {}, false},
      {"deadline passed", kT0 - seconds(1), zir::AuctionRealization::NativeMoc, zir::LiveIntentStatus::Missed, missed,
       true},
      {"auction, deadline now", kT0, zir::AuctionRealization::HkAuction, zir::LiveIntentStatus::Planned, {}, true},
      {"auction, deadline passed", kT0 - seconds(1), zir::AuctionRealization::HkAuction,
       zir::LiveIntentStatus::Missed, missed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = config_for();
    config.honor_script_trade_timing = true;
    // Without this permission the order would be rejected as in the test before, and the deadline
    // would not decide anything.
    config.allow_estimated_same_day_moc = true;
    auto handler = handler_for(config);
    auto signals = signals_for("buy");
    signals.trade.sides[0] = {0, zir::kPriceClose};
    auto builder = FrontierBuilder()
                       .daily(zir::SessionEdge::PreCloseDecision, zir::SourceBarKind::PreClosePreviewBar)
                       .update(kSym, signals);
    // Marks the preview as eligible, with its opening bar seen, so that the deadline is what
    // separates the rows.
    zir::BarQualityMetadata quality;
    quality.state = zir::DataQualityState::PreviewEligible;
    quality.opening_bar_seen = true;
    builder.frontier.metadata.quality = quality;
    builder.frontier.metadata.realization = c.realization;
    builder.frontier.metadata.ack_deadline = c.deadline;

    const auto plan = handler.plan_orders({}, builder);
    ASSERT_EQ(plan.planned_orders.size(), 1u);
    const auto& order = plan.planned_orders[0];
    // A missed order keeps its market-on-close type; it is not turned into another kind of order
    // to get it through.
    EXPECT_EQ(order.request.order_type, BrokerOrderType::MarketOnClose);
    ASSERT_TRUE(order.intent.has_value());
    EXPECT_EQ(order.intent->status, c.status);
    EXPECT_EQ(order.intent->last_error, c.error);
    EXPECT_EQ(order.intent->ack_deadline, c.deadline) << "the deadline travels with the intent";
    EXPECT_EQ(order.deferred, c.deferred);
  }
}

TEST_F(HandlerTest, SameEdgeReversalKeepsTheCloseLegAndRefusesTheOpening) {
  auto handler = handler_for();
  // Long 40 with a signal to short 100 needs two legs at one close: sell 40, then short 100. Only
  // the leg that reduces the position goes ahead.
  handler.paper_positions[kSym] = zir::PaperPosition{40, 50, 0};
  const auto frontier = FrontierBuilder()
                            .daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar)
                            .update(kSym, signals_for("short", 100));
  const auto plan = handler.plan_orders({}, frontier);
  ASSERT_EQ(plan.planned_orders.size(), 2u);
  const auto& close = plan.planned_orders[0];
  const auto& open = plan.planned_orders[1];
  // Both intents must exist, since the checks below read through them.
  ASSERT_TRUE(close.intent && open.intent);
  EXPECT_EQ(close.intent->status, zir::LiveIntentStatus::Planned);
  EXPECT_FALSE(close.deferred);
  EXPECT_EQ(open.intent->status, zir::LiveIntentStatus::RejectedUnsupportedSameEdgeReversal);
  EXPECT_EQ(open.intent->last_error, "same-auction reversal opening leg is unsupported; close leg retained");
  // The opening leg names the closing one as its condition even though it is refused, so the
  // record shows that the two belong together.
  EXPECT_EQ(open.intent->depends_on_intent_id, close.intent_id);
  EXPECT_TRUE(open.deferred);

  // Equal inputs give equal intent ids, from another handler of the run too.
  auto again = handler_for();
  again.paper_positions[kSym] = zir::PaperPosition{40, 50, 0};
  const auto second = again.plan_orders({}, frontier);
  ASSERT_EQ(second.planned_orders.size(), 2u);
  EXPECT_EQ(second.planned_orders[0].intent_id, close.intent_id);
  EXPECT_EQ(second.planned_orders[1].intent_id, open.intent_id);
  // The two legs share run, ticker and session, so their ids must also depend on what sets the
  // legs apart.
  EXPECT_NE(close.intent_id, open.intent_id);
  EXPECT_EQ(close.intent_id->rfind("intent-", 0), 0u);
}

TEST_F(HandlerTest, NextOpenTimingOnACanonicalCloseTargetsTheNextSession) {
  auto config = config_for();
  config.honor_script_trade_timing = true;
  config.auction_realization = zir::AuctionRealization::NativeMoc;
  auto handler = handler_for(config);
  auto signals = signals_for("buy");
  // Asks for the open one bar ahead, which on daily bars is the open of the next session.
  signals.trade.sides[0] = {1, zir::kPriceOpen};
  auto builder = FrontierBuilder()
                     .daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar)
                     .update(kSym, signals);
  auto plan = handler.plan_orders({}, builder);
  ASSERT_EQ(plan.planned_orders.size(), 1u);
  const auto& order = plan.planned_orders[0];
  EXPECT_EQ(order.request.order_type, BrokerOrderType::MarketOnOpen);
  ASSERT_TRUE(order.intent);
  // The frontier's session is Friday 14 March 2025, so the next one is Monday the 17th. Adding one
  // calendar day would give a Saturday.
  EXPECT_EQ(order.intent->target_session, FrontierBuilder::session(17));
  EXPECT_EQ(order.intent->target_edge, zir::SessionEdge::OpenReconcile);
  EXPECT_EQ(order.intent->status, zir::LiveIntentStatus::Planned);
  EXPECT_FALSE(order.deferred);
  // Without a next session the calendar refusal.
  builder.frontier.metadata.next_session.reset();
  plan = handler.plan_orders({}, builder);
  ASSERT_EQ(plan.planned_orders.size(), 1u);
  EXPECT_EQ(plan.planned_orders[0].intent->last_error, "calendar did not resolve the next actual trading session");
  EXPECT_TRUE(plan.planned_orders[0].deferred);
}

TEST_F(HandlerTest, StoredPlannedIntentsAreReEmittedWhenDue) {
  auto handler = handler_for();
  handler.paper_positions[kSym] = zir::PaperPosition{50, 10, 0};
  zir::LiveOrderIntent intent;
  intent.intent_id = "intent-0000000000000001";
  intent.run_id = "r1";
  intent.ticker = kSym;
  intent.zir_role = zir::ZirOrderRole::ScaleOutLong;
  // Signal and target are both the 14th, the session of the frontiers below, so the edge alone
  // decides whether the intent is due.
  intent.signal_session = intent.target_session = FrontierBuilder::session(14);
  intent.target_edge = zir::SessionEdge::CanonicalClose;
  intent.qty_policy = zir::IntentQtyPolicy::reduce_position(30);
  // Part of the intent is already done, and what is sent again must be the remainder, not the full
  // 30.
  intent.filled_qty = 10;
  intent.request = request_for(BrokerSide::Sell, 30);
  handler.intents[intent.intent_id] = intent;
  // A frontier with no ticker update: the order has to come from the stored intent, as there is no
  // signal to plan from.
  const auto due = FrontierBuilder().daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar);
  auto plan = handler.plan_orders({}, due);
  ASSERT_EQ(plan.planned_orders.size(), 1u);
  EXPECT_EQ(plan.planned_orders[0].request.qty, 20);  // 30 asked, 10 already filled
  EXPECT_EQ(plan.planned_orders[0].current_qty, 50);
  // The target is the position after the rest has filled, 50 - 20 = 30. That it equals the 30
  // asked for is a coincidence.
  EXPECT_EQ(plan.planned_orders[0].target_qty, 30);
  // The intent in the plan carries the reduced quantity too, so order and intent agree on what is
  // being sent.
  EXPECT_EQ(plan.planned_orders[0].intent->request.qty, 20);
  // Another edge of the session: not due.
  const auto early = FrontierBuilder().daily(zir::SessionEdge::PreCloseDecision, zir::SourceBarKind::Standard);
  EXPECT_TRUE(handler.plan_orders({}, early).planned_orders.empty());
}

TEST(LiveLimitPrice, OffsetsRoundsAndRefuses) {
  struct Case {
    BrokerSide side;
    BrokerOrderType type;
    std::optional<double> bps;
    double reference;
    std::optional<double> price;
    std::string error;
  };
  // 25 basis points of 100 are 0.25, added for a buy and taken off for a sell, so the limit leaves
  // room for the price to move against the order. With no offset, 10.004 is just rounded to 10.00.
  // A market order has no limit. At 20000 basis points a sell would end at 100 - 200 = -100 and is
  // refused.
  const std::vector<Case> cases = {
      {BrokerSide::Buy, BrokerOrderType::Limit, 25, 100, 100.25, ""},
      {BrokerSide::Sell, BrokerOrderType::Limit, 25, 100, 99.75, ""},
      {BrokerSide::Short, BrokerOrderType::StopLimit, std::nullopt, 10.004, 10.0, ""},
      {BrokerSide::Buy, BrokerOrderType::Market, 25, 100, std::nullopt, ""},
      {BrokerSide::Buy, BrokerOrderType::Limit, 25, 0, std::nullopt,
       "limit live order requires a finite positive reference price"},
      {BrokerSide::Buy, BrokerOrderType::Limit, NAN, 100, std::nullopt, "limit price offset bps must be finite"},
      {BrokerSide::Sell, BrokerOrderType::Limit, 20000, 100, std::nullopt,
       "computed limit price must be finite and positive"},
  };
  for (const Case& c : cases) {
    std::optional<double> got;
    const std::string error = failure([&] { got = zir::limit_price_for_order(c.side, c.type, c.bps, c.reference); });
    // The helper returns the text (no failure) when nothing was thrown, so rows that expect a
    // price are checked for the absence of an error as well.
    EXPECT_EQ(error, c.error.empty() ? "(no failure)" : c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got, c.price);
    }
  }
  // 10.037 / 0.05 is 200.74, which goes to the nearest whole step, 201, and so to 10.05.
  EXPECT_DOUBLE_EQ(zir::snap_to_increment(10.037, 0.05), 10.05);
  EXPECT_DOUBLE_EQ(zir::snap_to_increment(10.037, 0.01), 10.04);
  // An increment of 0 means there is no grid: the price comes back as it was, with no division by
  // 0.
  EXPECT_DOUBLE_EQ(zir::snap_to_increment(10.037, 0), 10.037);
}

TEST_F(HandlerTest, LimitPricesGoToTheVenueIncrementOrOutUnrounded) {
  zir::SimulatedBrokerage broker(std::nullopt, 0);
  auto request = request_for(BrokerSide::Buy, 1, zir::Ticker::symbol("NICK"), BrokerOrderType::Limit);
  request.limit_price = 10.037;
  zir::normalize_request_limit_price(request, broker);
  EXPECT_DOUBLE_EQ(*request.limit_price, 10.05);  // the instrument's own 0.05
  request.ticker = kSym;
  // Set again because the call above rewrote the price in place; 10.05 would already fit the 0.01
  // increment and prove nothing.
  request.limit_price = 10.037;
  zir::normalize_request_limit_price(request, broker);
  EXPECT_DOUBLE_EQ(*request.limit_price, 10.04);
}

TEST_F(HandlerTest, OrderTypeOfARole) {
  auto config = config_for();
  config.exit_order_type = BrokerOrderType::Limit;
  auto handler = handler_for(config);
  const auto none = signals_for("hold");
  // Selling a long and scaling out of a short both count as exits and take the configured exit
  // type; the buy is an entry and stays a market order.
  EXPECT_EQ(handler.order_type_for_role(zir::ZirOrderRole::Sell, none), BrokerOrderType::Limit);
  EXPECT_EQ(handler.order_type_for_role(zir::ZirOrderRole::ScaleOutShort, none), BrokerOrderType::Limit);
  EXPECT_EQ(handler.order_type_for_role(zir::ZirOrderRole::Buy, none), BrokerOrderType::Market);

  auto timed = config_for();
  timed.honor_script_trade_timing = true;
  auto next_open = signals_for("buy");
  // The first entry of the side list is the one a buy reads. The two numbers say how many bars
  // ahead and at which price of that bar.
  next_open.trade.sides[0] = {1, zir::kPriceOpen};
  auto next_close = next_open;
  next_close.trade.sides[0] = {1, zir::kPriceClose};
  EXPECT_EQ(handler_for(timed).order_type_for_role(zir::ZirOrderRole::Buy, next_open), BrokerOrderType::MarketOnOpen);
  EXPECT_EQ(handler_for(timed).order_type_for_role(zir::ZirOrderRole::Buy, next_close), BrokerOrderType::MarketOnClose);
  // On five-minute bars the script's timing cannot be mapped to a session auction, so the same two
  // signals fall back to market orders.
  timed.bar_size = zir::BarSize::minutes(5);
  const auto intraday = handler_for(timed);
  EXPECT_EQ(intraday.order_type_for_role(zir::ZirOrderRole::Buy, next_open), BrokerOrderType::Market);
  // Read after the first intraday call, which logs the warning if no earlier test in the process
  // has done so. The count can therefore only be bounded from below, and the next call must leave
  // it as it is.
  const auto logged = zir::live_timing_warnings_logged();
  EXPECT_GE(logged, 1u);
  EXPECT_EQ(intraday.order_type_for_role(zir::ZirOrderRole::Buy, next_close), BrokerOrderType::Market);
  EXPECT_EQ(zir::live_timing_warnings_logged(), logged) << "the intraday warning is logged once per process";
}

TEST_F(HandlerTest, OcaGroupChangesAfterAnExitFillOnly) {
  auto handler = handler_for();
  // The group name is derived from the run, the ticker and this nonce. Fixing the nonce makes the
  // name repeatable, so it can be compared with a literal.
  handler.oca_nonce = "0123456789abcdef";
  EXPECT_EQ(handler.oca_group(kAapl), "zq-dc7da61205ff7d38");
  // Orders placed around an entry must stay in one group while its position is open, so a fill
  // without an exit role must not change the name.
  handler.accounting.executions.push_back(execution_for("e1", kAapl, BrokerSide::Buy, 10, 100));
  EXPECT_EQ(handler.oca_group(kAapl), "zq-dc7da61205ff7d38") << "an entry fill keeps the group";
  handler.accounting.executions.push_back(execution_for("e2", kAapl, BrokerSide::Sell, 10, 101, zir::OrderRole::Exit));
  const std::string after = handler.oca_group(kAapl);
  EXPECT_NE(after, "zq-dc7da61205ff7d38");
  // The id of the exit's execution is appended to the nonce. Orders for the next position thereby
  // get a new group and are not cancelled together with leftovers of the closed one.
  EXPECT_EQ(after, zir::position_oca_group("r1", kAapl, "0123456789abcdef:e2"));
}

TEST_F(HandlerTest, EntriesCarryABracketFromTheirStopSettings) {
  auto handler = handler_for();
  zir::PlannedLiveOrder entry;
  entry.request = request_for(BrokerSide::Buy, 10, kSym);
  // A stop-loss 5 percent away from the reference price, which for a long entry lies below it.
  const zir::StopSpec loss{zir::StopType::StopTypeLoss, zir::StopMode::StopModePercent, 5, false};
  // No update of the ticker: the cached spec and the last mark.
  EXPECT_FALSE(handler.bracket_plan_for_planned(FrontierBuilder(), entry).has_value()) << "no stops cached";
  // The cached stops alone are not enough: a percentage needs a price to start from, so the plan
  // stays empty until the mark of 100 is set. The stop is then 100 * 0.95 = 95.
  handler.cached_protectives["SYM"] = zir::CachedProtectiveSpec{kSym, {loss}};
  EXPECT_FALSE(handler.bracket_plan_for_planned(FrontierBuilder(), entry).has_value()) << "no mark";
  handler.last_marks["SYM"] = 100;
  const auto cached = handler.bracket_plan_for_planned(FrontierBuilder(), entry);
  ASSERT_TRUE(cached && cached->stop_loss);
  EXPECT_DOUBLE_EQ(*cached->stop_loss->price, 95);
  // The frontier's update decides when it has one: its close, its stops.
  auto signals = signals_for("buy", 10, 50);
  signals.stops = {loss};
  const auto updated = handler.bracket_plan_for_planned(FrontierBuilder().update(kSym, signals), entry);
  ASSERT_TRUE(updated && updated->stop_loss);
  EXPECT_DOUBLE_EQ(*updated->stop_loss->price, 47.5);
  // An update without stops means the script wants none now. The cached stop and the mark are
  // still there, and falling back on them would bring back a stop that was dropped.
  EXPECT_FALSE(handler.bracket_plan_for_planned(FrontierBuilder().update(kSym, signals_for("buy")), entry))
      << "an update without stops";
  // The last case has the cached stop and the mark that gave an entry its bracket above, so the
  // role alone makes the difference.
  entry.request.role = zir::OrderRole::Exit;
  EXPECT_FALSE(handler.bracket_plan_for_planned(FrontierBuilder(), entry).has_value()) << "exits carry none";
}

TEST_F(HandlerTest, ProtectivePricesGoToTheirIncrements) {
  zir::SimulatedBrokerage broker(std::nullopt, 0);
  zir::ProtectivePlan plan;
  plan.take_profit = zir::ProtectiveLegPlan{10.037, std::nullopt, BrokerOrderType::Limit, std::nullopt};
  // This leg has a trail in place of a fixed price, so there is nothing to look an increment up
  // for and it gets the plain 0.01, although the instrument's own step is 0.05.
  plan.stop_loss = zir::ProtectiveLegPlan{std::nullopt, zir::TrailSpec{}, BrokerOrderType::Trailing, std::nullopt};
  const auto increments = zir::protective_price_increments(broker, zir::Ticker::symbol("NICK"), plan);
  EXPECT_DOUBLE_EQ(increments.take_profit, 0.05);
  EXPECT_DOUBLE_EQ(increments.stop_loss, 0.01) << "a leg without a price";
  // Rounds the legs in place, each by its own increment. The trailing leg must come out still
  // without a price, because a price made up here would turn it into a fixed stop.
  zir::normalize_protective_plan_prices(plan, increments.take_profit, increments.stop_loss);
  EXPECT_DOUBLE_EQ(*plan.take_profit->price, 10.05);
  EXPECT_FALSE(plan.stop_loss->price.has_value());
}

}  // namespace
