// The risk gate: session starts and how far they are trusted, the maximum
// and daily loss, the confidence halt; session day keys; flatten plans.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "zir/accounting/risk_gate.h"

namespace zir {
namespace {

// Feeds a RiskGate one frontier after another and reads back its decision and its runtime. A call
// takes the P&L, a trust score, the session's day key and whether there was exposure. The runtime
// carries over between calls, so their order matters: an early call sets the session start that
// later losses are measured from. Then come the day keys themselves, where this one is 4 March
// 2024 in New York, and the plans that close a run's positions and cancel its orders.
constexpr std::int64_t kDay = 738949;

// Capital is 1000, and the confidence rule halts at the second score in a row below 0.35. The
// daily rule is off at 0; at 3 it allows a loss of 30 a session.
RiskLimits limits(double max_loss = 200, double daily_pct = 0) { return RiskLimits{1000, max_loss, 0.35, 2, daily_pct}; }

TrustScore trust(double value) { return TrustScore{value, "x", 10, ConfidenceTest::CiMean}; }

TEST(RiskGate, TheFirstFrontierStartsTheSession) {
  RiskGate gate(limits());
  EXPECT_TRUE(gate.evaluate_frontier(12.5, std::nullopt, kDay, true).is_continue());
  EXPECT_EQ(gate.runtime().session_key, kDay);
  EXPECT_EQ(gate.runtime().session_start_pnl, 12.5);
  EXPECT_EQ(gate.runtime().baseline_source, RiskBaselineSource::Measured);
  EXPECT_EQ(gate.runtime().last_known_pnl, 12.5);

  // An older session changes nothing; a later one starts anew.
  gate.evaluate_frontier(5, std::nullopt, kDay - 1, true);
  EXPECT_EQ(gate.runtime().session_key, kDay);
  EXPECT_EQ(gate.runtime().session_start_pnl, 12.5);
  gate.evaluate_frontier(7, std::nullopt, kDay + 1, true);
  EXPECT_EQ(gate.runtime().session_start_pnl, 7);
}

// Without P&L the start depends on exposure. With none, the session starts at 0. With some, or
// when that is unknown, no start is made up and the session is marked untrusted, as a guessed 0
// could give a false daily loss.
TEST(RiskGate, SessionStartsWithoutPnl) {
  const struct {
    std::optional<bool> exposure;
    std::optional<double> start;
    bool untrusted;
    RiskBaselineSource source;
  } cases[] = {
      {false, 0.0, false, RiskBaselineSource::FirstSample},
      {true, std::nullopt, true, RiskBaselineSource::UntrustedBoundary},
      {std::nullopt, std::nullopt, true, RiskBaselineSource::UntrustedBoundary},
  };
  for (const auto& c : cases) {
    RiskGate gate(limits());
    EXPECT_TRUE(gate.evaluate_frontier(std::nullopt, std::nullopt, kDay, c.exposure).is_continue());
    EXPECT_EQ(gate.runtime().session_start_pnl, c.start);
    EXPECT_EQ(gate.runtime().boundary_untrusted, c.untrusted);
    EXPECT_EQ(gate.runtime().baseline_source, c.source);
  }
}

TEST(RiskGate, AnUntrustedBoundaryClearsAtTheNextKnownSession) {
  RiskGate gate(limits(200, 3));
  gate.evaluate_frontier(std::nullopt, std::nullopt, kDay, true);  // untrusted start
  // Within the session no start is known: the daily rule cannot fire.
  EXPECT_TRUE(gate.evaluate_frontier(-100, std::nullopt, kDay, true).is_continue());
  // The new session has a P&L to start from, -100. The next call at -140 is 40 below it, past the
  // 30 that 3% of 1000 allows.
  gate.evaluate_frontier(-100, std::nullopt, kDay + 1, true);
  EXPECT_FALSE(gate.runtime().boundary_untrusted);
  EXPECT_EQ(gate.runtime().session_start_pnl, -100);
  EXPECT_TRUE(gate.evaluate_frontier(-140, std::nullopt, kDay + 1, true).is_daily_halt());
}

// The halt comes at or below minus the magnitude of the limit, so -200 halts and -199.99 does not.
// A limit of 0 does not turn the rule off, as it does for the daily loss: a flat run already
// halts.
TEST(RiskGate, MaximumLoss) {
  const struct {
    double max_loss;
    double pnl;
    std::optional<std::string> halt;
  } cases[] = {
      {200, -200, "max_loss breached: -200.00"},
      {-200, -200.004, "max_loss breached: -200.00"},  // the magnitude counts
      {200, -199.99, std::nullopt},
      {0, 0, "max_loss breached: 0.00"},
      {0, 0.01, std::nullopt},
  };
  for (const auto& c : cases) {
    RiskGate gate(limits(c.max_loss));
    const RiskDecision decision = gate.evaluate_frontier(c.pnl, std::nullopt, kDay, false);
    EXPECT_EQ(decision, c.halt ? RiskDecision::halt(*c.halt) : RiskDecision::continue_()) << c.pnl;
    // A halt keeps halting.
    if (c.halt) {
      EXPECT_TRUE(gate.evaluate_frontier(c.pnl, std::nullopt, kDay, false).is_halt());
    }
  }
}

// The loss is counted from the session start: 10 to -20 is exactly the 30 allowed, and reaching it
// is enough. daily_halted then keeps the rule silent for the session, though -50 is a loss of 60.
// The next session starts at -50, so -81 is a loss of 31.
TEST(RiskGate, DailyLossHaltsOncePerSession) {
  RiskGate gate(limits(200, 3));
  gate.evaluate_frontier(10, std::nullopt, kDay, true);
  EXPECT_EQ(gate.evaluate_frontier(-20, std::nullopt, kDay, true),
            RiskDecision::daily_halt("max_daily_loss breached: -30.00 this session (3.0% of 1000.00 allocated)"));
  EXPECT_TRUE(gate.runtime().daily_halted);
  EXPECT_TRUE(gate.evaluate_frontier(-50, std::nullopt, kDay, true).is_continue());
  EXPECT_TRUE(gate.evaluate_frontier(-50, std::nullopt, kDay + 1, true).is_continue());
  EXPECT_FALSE(gate.runtime().daily_halted);
  EXPECT_TRUE(gate.evaluate_frontier(-81, std::nullopt, kDay + 1, true).is_daily_halt());
  // A zero percent disables the rule.
  RiskGate off(limits(200, 0));
  off.evaluate_frontier(10, std::nullopt, kDay, true);
  EXPECT_TRUE(off.evaluate_frontier(-150, std::nullopt, kDay, true).is_continue());
}

// One score below 0.35 is not enough; 0.5 ends the run of low scores, and a NaN does too. Once two
// are reached, a further low score halts again.
TEST(RiskGate, ConfidenceHaltsAfterConsecutiveLowTrust) {
  RiskGate gate(limits());
  EXPECT_TRUE(gate.evaluate_frontier(0, trust(0.2), kDay, false).is_continue());
  EXPECT_EQ(gate.runtime().consecutive_confidence_halts, 1u);
  EXPECT_TRUE(gate.evaluate_frontier(0, trust(0.5), kDay, false).is_continue());
  EXPECT_EQ(gate.runtime().consecutive_confidence_halts, 0u);
  gate.evaluate_frontier(0, trust(0.2), kDay, false);
  gate.evaluate_frontier(0, std::nullopt, kDay, false);  // no score: the count stays
  EXPECT_EQ(gate.runtime().consecutive_confidence_halts, 1u);
  EXPECT_EQ(gate.evaluate_frontier(0, trust(0.2), kDay, false), RiskDecision::halt("confidence collapsed: 0.200"));
  EXPECT_TRUE(gate.evaluate_frontier(0, trust(0.1), kDay, false).is_halt());
  gate.evaluate_frontier(0, trust(std::numeric_limits<double>::quiet_NaN()), kDay, false);
  EXPECT_EQ(gate.runtime().consecutive_confidence_halts, 0u);
  // A loss halt returns before the count moves.
  gate.evaluate_frontier(-300, trust(0.1), kDay, false);
  EXPECT_EQ(gate.runtime().consecutive_confidence_halts, 0u);
}

// A gate restored without its runtime may not know whether there was exposure. Until a call says
// so it keeps the latest P&L and judges nothing: -500 passes although the limit is 200, and no
// session is opened.
TEST(RiskGate, LossRulesWaitUntilTheHistoryIsKnown) {
  RiskGate gate(limits(), RiskGate::restored_without_runtime(false));
  EXPECT_TRUE(gate.runtime().awaiting_history_verification);
  EXPECT_EQ(gate.runtime().baseline_source, RiskBaselineSource::UntrustedBoundary);
  EXPECT_TRUE(gate.evaluate_frontier(-500, std::nullopt, kDay, std::nullopt).is_continue());
  EXPECT_EQ(gate.runtime().last_known_pnl, -500);
  EXPECT_EQ(gate.runtime().session_key, std::nullopt);
  // Known history: the session has no trusted start, the maximum loss applies.
  EXPECT_TRUE(gate.evaluate_frontier(-500, std::nullopt, kDay, true).is_halt());
  EXPECT_FALSE(gate.runtime().awaiting_history_verification);
  EXPECT_TRUE(gate.runtime().boundary_untrusted);
  EXPECT_EQ(gate.runtime().session_key, kDay);

  RiskGate fresh(limits(), RiskGate::restored_without_runtime(false));
  fresh.evaluate_frontier(std::nullopt, std::nullopt, kDay, false);
  EXPECT_EQ(fresh.runtime().baseline_source, RiskBaselineSource::FirstSample);
  EXPECT_EQ(fresh.runtime().session_start_pnl, 0.0);

  const RiskGateRuntime traded = RiskGate::restored_without_runtime(true);
  EXPECT_TRUE(traded.boundary_untrusted);
  EXPECT_FALSE(traded.awaiting_history_verification);
}

// New York is five hours behind UTC on this date, so the times are 16:30 and 17:30. The futures
// day has moved on by 17:30 while the plain day has not.
TEST(SessionDayKey, NewYorkAndFuturesSessions) {
  EXPECT_EQ(session_day_key_with("America/New_York", false, make_utc(2024, 3, 4, 21, 30)), kDay);
  EXPECT_EQ(session_day_key_with("America/New_York", true, make_utc(2024, 3, 4, 21, 30)), kDay);
  EXPECT_EQ(session_day_key_with("America/New_York", false, make_utc(2024, 3, 4, 22, 30)), kDay);
  EXPECT_EQ(session_day_key_with("America/New_York", true, make_utc(2024, 3, 4, 22, 30)), kDay + 1);
  EXPECT_EQ(session_day_key_with("UTC", false, make_utc(1970, 1, 1)), 719163);
  // One nanosecond before 1970 belongs to the day before: days are rounded down, not toward zero.
  EXPECT_EQ(session_day_key_with("UTC", false, make_utc(1970, 1, 1) - std::chrono::nanoseconds(1)), 719162);
  EXPECT_EQ(session_day_key_with("Not/AZone", false, make_utc(2024, 3, 4)), std::nullopt);
  // The far ends of time give keys rather than failing.
  EXPECT_TRUE(session_day_key_with("Asia/Tokyo", true, UtcDateTime::max()).has_value());
  EXPECT_TRUE(session_day_key_with("America/New_York", true, UtcDateTime::min()).has_value());
}

BrokerPosition position(double qty, std::optional<double> market_price, std::optional<std::string> run_id = "r1",
                        bool adopted = false) {
  BrokerPosition p;
  p.ticker = Ticker::symbol("SYM");
  p.qty = qty;
  p.market_price = market_price;
  p.run_id = std::move(run_id);
  p.adopted = adopted;
  p.account = "DU1";
  return p;
}

// Wraps the builder with run r1, live mode and the risk halt as reason; rows vary positions, order
// type, offset in basis points, scope and open orders.
FlattenPlan flatten(std::vector<BrokerPosition> positions, BrokerOrderType type, std::optional<double> bps = 25,
                    std::uint8_t scope = 2, std::vector<BrokerOrder> orders = {}) {
  return build_flatten_plan_with_reason("r1", positions, orders, ExecutionMode::Live, true, bps, false, type, scope,
                                        OrderReason::RiskHalt);
}

TEST(FlattenPlan, ClosingOrders) {
  const FlattenPlan limit = flatten({position(5, 100)}, BrokerOrderType::Limit);
  ASSERT_EQ(limit.orders.size(), 1u);
  const OrderRequest& sell = limit.orders[0];
  EXPECT_EQ(sell.side, BrokerSide::Sell);
  EXPECT_EQ(sell.qty, 5);
  EXPECT_EQ(sell.order_type, BrokerOrderType::Limit);
  // 25 basis points below the market, 100 * (1 - 0.0025) = 99.75, which makes a sale likelier to
  // fill.
  EXPECT_EQ(sell.limit_price, 99.75);
  EXPECT_EQ(sell.time_in_force, "DAY");
  EXPECT_EQ(sell.role, OrderRole::Exit);
  EXPECT_EQ(sell.reason, OrderReason::RiskHalt);
  EXPECT_EQ(sell.account, "DU1");
  EXPECT_EQ(sell.run_id, "r1");
  EXPECT_EQ(sell.execution_mode, ExecutionMode::Live);
  EXPECT_TRUE(sell.allow_live && sell.transmit);
  EXPECT_FALSE(sell.client_order_id || sell.stop_price || sell.oca_group || sell.trail);
  EXPECT_EQ(limit.run_id, "r1");

  // A cover is priced above the market, 100 * 1.0025 = 100.25. Where no usable limit price comes
  // out, a market order is sent so the position still gets one: no market price, an infinite
  // offset, or 20000 basis points, which gives 100 * (1 - 2) = -100. A plain stop becomes a market
  // order as well.
  const struct {
    BrokerPosition position;
    BrokerOrderType type;
    std::optional<double> bps;
    BrokerSide side;
    BrokerOrderType expected;
    std::optional<double> price;
  } cases[] = {
      {position(5, std::nullopt), BrokerOrderType::Limit, 25, BrokerSide::Sell, BrokerOrderType::Market, std::nullopt},
      {position(-3, 100), BrokerOrderType::Stop, 25, BrokerSide::Cover, BrokerOrderType::Market, std::nullopt},
      {position(-3, 100), BrokerOrderType::StopLimit, 25, BrokerSide::Cover, BrokerOrderType::StopLimit, 100.25},
      {position(5, 100), BrokerOrderType::Limit, std::nullopt, BrokerSide::Sell, BrokerOrderType::Limit, 100},
      {position(5, 100), BrokerOrderType::Limit, 20000, BrokerSide::Sell, BrokerOrderType::Market, std::nullopt},
      {position(5, 100), BrokerOrderType::Limit, std::numeric_limits<double>::infinity(), BrokerSide::Sell,
       BrokerOrderType::Market, std::nullopt},
  };
  for (const auto& c : cases) {
    const FlattenPlan plan = flatten({c.position}, c.type, c.bps);
    ASSERT_EQ(plan.orders.size(), 1u);
    EXPECT_EQ(plan.orders[0].side, c.side);
    EXPECT_EQ(plan.orders[0].qty, std::fabs(c.position.qty));
    EXPECT_EQ(plan.orders[0].order_type, c.expected);
    EXPECT_EQ(plan.orders[0].limit_price, c.price);
  }
}

// Quantities of 0 and NaN are skipped, as they give nothing to close. A run_id matches with or
// without the prefix quenlor:. Scope 2 leaves out the adopted position of 3 and scope 0 takes it;
// the one of another run stays out of both.
TEST(FlattenPlan, WhichPositionsAndOrders) {
  const std::vector<BrokerPosition> positions = {
      position(0, 100), position(std::numeric_limits<double>::quiet_NaN(), 100),
      position(2, 100, "other"), position(3, 100, std::nullopt, true), position(4, 100, "quenlor:r1")};
  std::vector<double> closed;
  for (const OrderRequest& order : flatten(positions, BrokerOrderType::Market).orders) closed.push_back(order.qty);
  EXPECT_EQ(closed, (std::vector<double>{4}));
  closed.clear();
  for (const OrderRequest& order : flatten(positions, BrokerOrderType::Market, 25, 0).orders) closed.push_back(order.qty);
  EXPECT_EQ(closed, (std::vector<double>{3, 4}));

  // Orders are matched by the run in their reference: the second names r2 and the third has none
  // set here. Cancelling does not depend on positions, as the list of them is empty.
  std::vector<BrokerOrder> orders(3);
  orders[0].order_id = "1";
  orders[0].order_ref = "quenlor:r1:SYM:entry:x";
  orders[0].status = BrokerOrderStatus::Filled;  // the status is not looked at
  orders[1].order_id = "2";
  orders[1].order_ref = "quenlor:r2:SYM:entry:x";
  orders[2].order_id = "3";
  EXPECT_EQ(flatten({}, BrokerOrderType::Market, 25, 2, orders).cancel_order_ids, std::vector<std::string>{"1"});
}

TEST(RiskRecords, LimitsJson) {
  EXPECT_EQ(quenlor::codec::to_json_text(limits(200, 3)),
            R"({"allocated_capital":1000.0,"max_loss":200.0,"confidence_halt_below":0.35,)"
            R"("confidence_halt_frontiers":2,"max_daily_loss_pct":3.0})");
  // Absent limits are refused, not filled with defaults, since a gate would otherwise run on
  // limits that nobody set.
  EXPECT_THROW(quenlor::codec::read_json_text<RiskLimits>(R"({"max_loss":1})"), quenlor::codec::CodecError);
}

}  // namespace
}  // namespace zir
