// The paper replay: execution bars and their ordinals, fills charged and
// booked, orders from the actions, the halts and their flatten plans, and
// the whole path through the feed and the synchroniser, over the fixture
// symbol index (SYM ticks 0.01, NICK 0.05, both USD).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "common/fnv1a.h"
#include "support/paper_symbol_index.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/liverun/paper_replay.h"
#include "zir/market/in_memory_providers.h"

namespace zir {

// Failures show the records as their diagnostic text.
void PrintTo(const PaperReplayFill& value, std::ostream* out) { *out << quenlor::codec::debug_text(value); }
void PrintTo(const PaperReplayOrder& value, std::ostream* out) { *out << quenlor::codec::debug_text(value); }
void PrintTo(const PaperReplayFrontier& value, std::ostream* out) { *out << quenlor::codec::debug_text(value); }
void PrintTo(const PaperReplayReport& value, std::ostream* out) { *out << quenlor::codec::debug_text(value); }
void PrintTo(const RiskDecision& value, std::ostream* out) { *out << quenlor::codec::debug_text(value); }

}  // namespace zir

namespace zir::replay_test {

const Ticker kSym = Ticker::symbol("SYM");
const Ticker kNick = Ticker::symbol("NICK");

UtcDateTime day(std::size_t i) { return make_utc(2024, 3, 4) + std::chrono::hours(24) * static_cast<std::int64_t>(i); }

// Up bars buy, down bars short; 1.5 an order.
constexpr const char* kUpDown =
    "SetOption(\"CommissionMode\", 2); SetOption(\"CommissionAmount\", 1.5);"
    "Buy = C > O; Short = C < O; Sell = C < 0; Cover = C < 0;";

struct Recorder final : PaperReplayObserver {
  std::vector<PaperReplayFill> fills;
  std::vector<PaperReplayFrontier> frontiers;
  std::vector<PaperReplayOrder> orders;
  void on_fill(const PaperReplayFill& fill) override { fills.push_back(fill); }
  void on_frontier(const PaperReplayFrontier& frontier) override { frontiers.push_back(frontier); }
  void on_order(const PaperReplayOrder& order) override { orders.push_back(order); }
};

class PaperReplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test_support::use_paper_fixture_symbol_index()); }

  static PaperReplaySettings settings(std::string script = kUpDown) {
    PaperReplaySettings s;
    s.script = std::move(script);
    s.tickers = {kSym, kNick};
    s.capital = 10000;
    s.max_loss = 2000;
    return s;
  }

  static TimeSlice slice(std::size_t i, std::vector<std::pair<Ticker, Bar>> bars) {
    TimeSlice out;
    out.timestamp = day(i);
    for (auto& [ticker, bar] : bars) out.bars.emplace(ticker, bar);
    return out;
  }
  static Bar up(std::size_t i, double open) { return Bar{open, open + 2, open - 1, open + 1, 1000, day(i)}; }
  static Bar down(std::size_t i, double open) { return Bar{open, open + 1, open - 2, open - 1, 1000, day(i)}; }
};

TEST_F(PaperReplayTest, BarsFillTheOrdersOfTheFrontierBefore) {
  const SimulatedBrokerage broker(std::string("paper"), 10000);
  PaperReplaySession session(settings(), broker);
  Recorder seen;
  session.step(slice(0, {{kSym, up(0, 10)}, {kNick, down(0, 20)}}), 0, seen);
  ASSERT_EQ(seen.orders.size(), 2u);
  EXPECT_TRUE(seen.fills.empty());
  // In display order: NICK shorts first, then SYM buys.
  EXPECT_EQ(seen.orders[0], (PaperReplayOrder{"order", day(0), "paper:paper-run:00000001", "NICK", BrokerSide::Short,
                                              100, OrderRole::Entry, OrderReason::SignalEntry}));
  EXPECT_EQ(seen.orders[1].ticker, "SYM");
  EXPECT_EQ(seen.orders[1].side, BrokerSide::Buy);
  EXPECT_EQ(session.venue().order("paper:paper-run:00000002")->request.client_order_id, "f1-2");
  EXPECT_EQ(seen.frontiers[0].updates[0].ticker, "NICK");
  EXPECT_EQ(seen.frontiers[0].updates[0].action, LiveAction::Short);
  EXPECT_EQ(seen.frontiers[0].pnl, 0.0);

  session.step(slice(1, {{kSym, up(1, 12)}, {kNick, up(1, 18)}}), 1, seen);
  ASSERT_EQ(seen.fills.size(), 2u);
  // At the bar's open, at its end, charged by the queuing frontier's
  // model: 1.5 on the order's first fill.
  EXPECT_EQ(seen.fills[0], (PaperReplayFill{"fill", day(2), "paper-exec:00000001", "paper:paper-run:00000001", "NICK",
                                            BrokerSide::Short, 100, 18, 1.5}));
  EXPECT_EQ(seen.fills[1].ticker, "SYM");
  EXPECT_EQ(seen.fills[1].price, 12);
  const std::vector<PaperExecution>& executions = session.venue().executions();
  ASSERT_EQ(executions.size(), 2u);
  EXPECT_EQ(executions[0].event_ordinal, 3u);  // index 1 x 2 tickers + position 0 + 1
  EXPECT_EQ(executions[1].event_ordinal, 4u);
  ASSERT_EQ(session.accounting().executions.size(), 2u);
  const BrokerExecution& booked = session.accounting().executions[0];
  EXPECT_EQ(booked.commission, (BrokerCommission{1.5, "USD"}));
  EXPECT_EQ(booked.time, "2024-03-06T00:00:00Z");
  EXPECT_EQ(booked.order_ref, "quenlor:paper-run:NICK:entry:r1=se:f1-1");
  // Marks at the closes: NICK short 100 from 18 at 19, SYM long 100 from 12
  // at 13; less 3 of fees.
  EXPECT_EQ(seen.frontiers[1].pnl, -100 + 100 - 3);
  // NICK now buys: it covers the short, then buys; SYM holds its long.
  ASSERT_EQ(seen.orders.size(), 4u);
  EXPECT_EQ(seen.orders[2].side, BrokerSide::Cover);
  EXPECT_EQ(seen.orders[2].role, OrderRole::Exit);
  EXPECT_EQ(seen.orders[2].reason, OrderReason::SignalExit);
  EXPECT_EQ(seen.orders[3].side, BrokerSide::Buy);
  EXPECT_EQ(session.venue().order(seen.orders[3].order_id)->request.client_order_id, "f2-2");
}

TEST_F(PaperReplayTest, AHaltFlattensAndStopsTrading) {
  PaperReplaySettings s = settings();
  s.tickers = {kSym};
  s.max_loss = 50;
  const SimulatedBrokerage broker(std::string("paper"), 10000);
  PaperReplaySession session(s, broker);
  Recorder seen;
  session.step(slice(0, {{kSym, up(0, 10)}}), 0, seen);
  session.step(slice(1, {{kSym, down(1, 10)}}), 1, seen);  // long 100 from 10, marked at 9
  ASSERT_EQ(seen.frontiers.size(), 2u);
  EXPECT_EQ(seen.frontiers[1].decision, RiskDecision::halt("max_loss breached: -101.50"));
  ASSERT_EQ(seen.orders.size(), 2u);
  EXPECT_EQ(seen.orders[1].side, BrokerSide::Sell);
  EXPECT_EQ(seen.orders[1].qty, 100);
  EXPECT_EQ(seen.orders[1].reason, OrderReason::RiskHalt);
  session.step(slice(2, {{kSym, up(2, 9)}}), 2, seen);
  session.step(slice(3, {{kSym, up(3, 9)}}), 3, seen);
  EXPECT_EQ(seen.fills.size(), 2u);   // the entry and the flatten
  EXPECT_EQ(seen.orders.size(), 2u);  // nothing after the halt
  const PaperReplayReport report = session.report();
  EXPECT_EQ(report.frontiers, 4u);
  ASSERT_EQ(report.realized.size(), 1u);
  EXPECT_EQ(report.realized[0].net_qty, 0);
  EXPECT_EQ(report.commissions, 3);
  EXPECT_TRUE(report.last_decision->is_halt());
}

TEST_F(PaperReplayTest, ADailyHaltBlocksEntriesUntilTheNextSession) {
  PaperReplaySettings s = settings();
  s.tickers = {kSym};
  s.max_daily_loss_pct = 0.5;  // 50 of 10000
  const SimulatedBrokerage broker(std::string("paper"), 10000);
  PaperReplaySession session(s, broker);
  Recorder seen;
  // Two bars a day: the halt comes in the first day's second frontier.
  const auto at = [](std::size_t i, int hour) { return day(i) + std::chrono::hours(hour); };
  const auto step = [&](std::size_t index, UtcDateTime time, Bar bar) {
    bar.t = time;
    TimeSlice one;
    one.timestamp = time;
    one.bars.emplace(kSym, bar);
    session.step(one, index, seen);
  };
  step(0, at(0, 10), up(0, 10));
  step(1, at(0, 11), down(0, 10));  // long from 10 at 9: -100 - 1.5
  ASSERT_TRUE(seen.frontiers[1].decision.is_daily_halt()) << quenlor::codec::to_json_text(seen.frontiers[1]);
  EXPECT_EQ(seen.orders.back().reason, OrderReason::DailyLossHalt);
  const std::size_t after_halt = seen.orders.size();
  step(2, at(0, 12), up(0, 9));  // an up bar: no entry the same day
  EXPECT_EQ(seen.orders.size(), after_halt);
  step(3, at(1, 10), up(1, 9));  // the next day trades again
  EXPECT_EQ(seen.orders.size(), after_halt + 1);
  EXPECT_EQ(seen.orders.back().reason, OrderReason::SignalEntry);
}

TEST_F(PaperReplayTest, AHaltCancelsTheOrdersStillWorking) {
  // A ticker without a bar at the halting frontier still has the order the
  // frontier before queued for it. The halt cancels it and closes what the
  // run holds: nothing is held after, and nothing fills after the halt.
  struct Case {
    const char* name;
    std::vector<TimeSlice> before;  // the last one halts; SYM has no bar in it
  };
  const Case cases[] = {
      {"an entry would open a position after the halt",
       {slice(0, {{kSym, up(0, 10)}, {kNick, down(0, 20)}}),       // SYM buys, NICK shorts
        slice(1, {{kNick, Bar{20, 51, 19, 50, 1000, day(1)}}})}},  // NICK's short fills at 20 and is marked at 50
      {"an exit would close the position twice",
       {slice(0, {{kSym, up(0, 10)}, {kNick, up(0, 20)}}),           // both buy
        slice(1, {{kSym, down(1, 10)}, {kNick, up(1, 20)}}),         // SYM sells its long and shorts
        slice(2, {{kNick, Bar{20, 21, 0.4, 0.5, 1000, day(2)}}})}},  // NICK falls to 0.5
  };
  for (const Case& c : cases) {
    const SimulatedBrokerage broker(std::string("paper"), 10000);
    PaperReplaySession session(settings(), broker);
    Recorder seen;
    std::size_t index = 0;
    for (const TimeSlice& one : c.before) session.step(one, index++, seen);
    ASSERT_TRUE(seen.frontiers.back().decision.is_halt()) << c.name;
    const std::size_t fills_at_halt = seen.fills.size();
    for (std::size_t more = 0; more < 2; ++more, ++index) {
      session.step(slice(index, {{kSym, up(index, 10)}, {kNick, up(index, 2)}}), index, seen);
    }
    for (const PaperReplayRealized& held : session.report().realized) {
      EXPECT_EQ(held.net_qty, 0) << c.name << ": " << held.key;
    }
    // Only the closing orders fill after the halt.
    std::size_t closing = 0;
    for (const PaperReplayOrder& order : seen.orders) closing += order.reason == OrderReason::RiskHalt ? 1 : 0;
    EXPECT_EQ(seen.fills.size(), fills_at_halt + closing) << c.name;
  }
}

TEST_F(PaperReplayTest, TheWholePathAgainGivesTheSameRun) {
  std::unordered_map<Ticker, std::vector<Bar>> bars;
  for (std::size_t i = 0; i < 40; ++i) {
    bars[kSym].push_back(i % 3 == 0 ? down(i, 10 + static_cast<double>(i % 5)) : up(i, 10 + static_cast<double>(i % 5)));
    if (i % 7 != 3) bars[kNick].push_back(i % 4 == 0 ? up(i, 20) : down(i, 20));  // NICK misses some days
  }
  const auto provider = in_memory_provider_from_bars(bars, BarSize::Kind::Daily, AdjustType::Split);
  PaperReplaySettings s = settings();
  s.start = day(0);
  s.end = day(39);
  s.warmup = 5;
  s.baseline = StrategyBaseline{"test", 0.01, 0.02, 0.6, 0.1, 100};
  Recorder first;
  const PaperReplayReport a = run_paper_replay(s, *provider, first);
  Recorder second;
  const PaperReplayReport b = run_paper_replay(s, *provider, second);
  EXPECT_EQ(a, b);
  EXPECT_EQ(first.fills, second.fills);
  EXPECT_EQ(first.frontiers, second.frontiers);
  EXPECT_EQ(first.orders, second.orders);
  EXPECT_EQ(a.frontiers, 35u);  // 40 bar times, 5 of them warm-up
  EXPECT_EQ(first.frontiers.front().time, day(5));
  EXPECT_EQ(first.frontiers.front().updates[1].bar_count, 6u);  // SYM: 5 warm-up bars and its own
  EXPECT_GT(a.fills, 10u);
  EXPECT_TRUE(first.frontiers.back().trust.has_value());
  EXPECT_EQ(a.paper_result_hash.size(), 16u);
}

// Every line the run told, in the order told: a change of any result shows.
struct Transcript final : PaperReplayObserver {
  std::uint64_t digest = quenlor::kFnv1a64OffsetBasis;
  void take(const std::string& line) { digest = quenlor::fnv1a64(line + "\n", digest); }
  void on_fill(const PaperReplayFill& fill) override { take(quenlor::codec::to_json_text(fill)); }
  void on_frontier(const PaperReplayFrontier& frontier) override { take(quenlor::codec::to_json_text(frontier)); }
  void on_order(const PaperReplayOrder& order) override { take(quenlor::codec::to_json_text(order)); }
};

TEST_F(PaperReplayTest, TheWholePathKeepsItsResults) {
  // The lines and the venue of two runs over the same bars, as this replay
  // has always produced them: one trading to the end, one halting on the
  // way (NICK misses days, so the halt meets orders still working).
  struct Case {
    const char* name;
    double max_loss;
    std::uint64_t orders;
    std::uint64_t transcript;
    const char* venue_hash;
  };
  const Case cases[] = {
      {"trading to the end", 2000, 76, 4588332635023226564ULL, "5d6678321a062b6c"},
      {"halting on the way", 25, 10, 5274715829120000763ULL, "36498459d4a79ea1"},
  };
  std::unordered_map<Ticker, std::vector<Bar>> bars;
  for (std::size_t i = 0; i < 40; ++i) {
    bars[kSym].push_back(i % 3 == 0 ? down(i, 10 + static_cast<double>(i % 5))
                                    : up(i, 10 + static_cast<double>(i % 5)));
    if (i % 7 != 3) bars[kNick].push_back(i % 4 == 0 ? up(i, 20) : down(i, 20));
  }
  const auto provider = in_memory_provider_from_bars(bars, BarSize::Kind::Daily, AdjustType::Split);
  for (const Case& c : cases) {
    PaperReplaySettings s = settings();
    s.start = day(0);
    s.end = day(39);
    s.warmup = 5;
    s.max_loss = c.max_loss;
    Transcript told;
    const PaperReplayReport report = run_paper_replay(s, *provider, told);
    told.take(quenlor::codec::to_json_text(report));
    EXPECT_EQ(report.orders, c.orders) << c.name;
    EXPECT_EQ(told.digest, c.transcript) << c.name;
    EXPECT_EQ(report.paper_result_hash, c.venue_hash) << c.name;
    EXPECT_EQ(report.last_decision->is_halt(), c.max_loss < 100) << c.name;
  }
}

TEST_F(PaperReplayTest, ATickerWithoutBarsInTheWindowIsRefused) {
  std::unordered_map<Ticker, std::vector<Bar>> bars;
  bars[kSym] = {up(0, 10)};
  bars[kNick] = {up(30, 10)};
  const auto provider = in_memory_provider_from_bars(bars, BarSize::Kind::Daily, AdjustType::Split);
  PaperReplaySettings s = settings();
  s.start = day(0);
  s.end = day(10);
  Recorder seen;
  try {
    run_paper_replay(s, *provider, seen);
    FAIL() << "no failure";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: no bars for NICK in the window");
  }
}

}  // namespace zir::replay_test
