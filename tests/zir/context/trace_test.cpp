/*
 * Checks how values recorded on a ZirContext become trace lanes, and how one lane value becomes an
 * optional number per bar. The tests switch tracing on through signals(), feed trace() with record
 * and record_signal, and read the outcome from trace_lanes(). Tracing has to be on before anything
 * is recorded, because a recorder that is off drops what it is given. Signal lanes also draw on
 * the reserved variables and need installed bars, while lanes recorded by name need neither.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "context_fixtures.h"

namespace zir {
namespace {

using testing::f64;
using testing::five_bars;

// The value goes in as a double even when a call site writes an integer, so a stored operand is
// read back with get_if<double>.
TraceOperand operand(std::string name, double value, std::uint8_t join = kTraceJoinAnd) {
  return TraceOperand{std::move(name), Value(value), join};
}

// Joining group and name lets one vector comparison check grouping, naming and order together.
std::vector<std::string> lane_names(const std::vector<TraceLane>& lanes) {
  std::vector<std::string> names;
  for (const TraceLane& lane : lanes) names.push_back(lane.group + "/" + lane.name);
  return names;
}

TEST(TraceRecorder, BlankGroupsAreFiledUnderTrace) {
  ZirContext context;
  context.signals().set_trace_enabled(true);
  // A group of blanks only counts the same as no group, and a real group is trimmed: "  Mine "
  // becomes "Mine".
  context.signals().trace().record("rsi", std::string("   "), std::nullopt, Value(1.0));
  context.signals().trace().record("ma", std::nullopt, std::nullopt, Value(1.0));
  context.signals().trace().record("x", std::string("  Mine "), std::nullopt, Value(1.0));
  EXPECT_EQ(lane_names(context.trace_lanes()), (std::vector<std::string>{"Trace/rsi", "Trace/ma", "Mine/x"}));
}

TEST(TraceRecorder, SameNameAndGroupMakeOneLaneWithTheLastValue) {
  ZirContext context;
  context.signals().set_trace_enabled(true);
  context.signals().trace().record("v", std::string("A"), std::nullopt, Value(1.0));
  context.signals().trace().record("v", std::string("B"), std::nullopt, Value(2.0));
  context.signals().trace().record("w", std::string("A"), std::nullopt, Value(3.0));
  // The second A/v overwrites the first: its value goes from 1.0 to 4.0 and it gains a color, but
  // it keeps its place ahead of A/w. B/v stays a lane of its own because the group is part of the
  // key.
  context.signals().trace().record("v", std::string("A"), std::string("#ff0000"), Value(4.0));
  const std::vector<TraceLane> lanes = context.trace_lanes();
  // Grouped: A's lanes first (in recording order), then B's.
  EXPECT_EQ(lane_names(lanes), (std::vector<std::string>{"A/v", "A/w", "B/v"}));
  EXPECT_EQ(*lanes[0].value.get_if<double>(), 4.0);
  EXPECT_EQ(lanes[0].color, std::optional<std::string>("#ff0000"));
  EXPECT_EQ(lanes[0].kind, kTraceLaneUser);
  EXPECT_EQ(lanes[0].join, kTraceNoJoin);
  EXPECT_FALSE(lanes[0].signal.has_value());
}

TEST(TraceRecorder, DisabledRecordingKeepsNothing) {
  ZirContext context;
  // A new context starts with tracing off, so both kinds of record call must leave nothing behind.
  context.signals().trace().record("v", std::nullopt, std::nullopt, Value(1.0));
  context.signals().trace().record_signal("Buy", {operand("C > O", 1)}, false);
  EXPECT_TRUE(context.signals().trace().lanes().empty());
  EXPECT_TRUE(context.signals().trace().signal_operands().empty());
  EXPECT_TRUE(context.trace_lanes().empty());

  context.signals().set_trace_enabled(true);
  context.signals().trace().record("v", std::nullopt, std::nullopt, Value(1.0));
  // Switching off discards what was recorded, and switching on again starts empty instead of
  // bringing the old lane back.
  context.signals().set_trace_enabled(false);
  EXPECT_TRUE(context.signals().trace().lanes().empty());
  context.signals().set_trace_enabled(true);
  EXPECT_TRUE(context.trace_lanes().empty());
}

// One lane recorded by name is enough to suppress the signal lanes. Bars are installed here so
// that their absence cannot be the reason the Buy lanes are missing.
TEST(TraceLanes, UserLanesHideSignalLanes) {
  ZirContext context;
  context.data().install_current_data(five_bars(), "AAPL");
  context.signals().set_trace_enabled(true);
  context.signals().trace().record_signal("Buy", {operand("C > O", 1)}, false);
  context.signals().trace().record("v", std::nullopt, std::nullopt, Value(1.0));
  EXPECT_EQ(lane_names(context.trace_lanes()), (std::vector<std::string>{"Trace/v"}));
}

TEST(TraceLanes, OperandLanesThenTheSignalLane) {
  ZirContext context;
  context.data().install_current_data(five_bars(), "AAPL");
  context.signals().set_trace_enabled(true);
  // The signal's own lane shows this series, one value per installed bar, and comes after the
  // operands that were recorded for it.
  context.set_reserved_variable(ReservedVariable::Sell, Value(f64({0, 1, 0, 1, 0})));
  context.signals().trace().record_signal("Sell", {operand("C < O", 1), operand("V > 100", 0)}, false);
  const std::vector<TraceLane> lanes = context.trace_lanes();
  EXPECT_EQ(lane_names(lanes), (std::vector<std::string>{"Sell/C < O", "Sell/V > 100", "Sell/Sell"}));
  EXPECT_EQ(lanes[0].kind, kTraceLaneOperand);
  EXPECT_EQ(lanes[0].join, kTraceJoinAnd);
  EXPECT_EQ(lanes[0].signal, std::optional<std::string>("Sell"));
  EXPECT_EQ(lanes[2].kind, kTraceLaneSignal);
  EXPECT_EQ(lanes[2].join, kTraceNoJoin);
  EXPECT_EQ(testing::doubles(lanes[2].value), (std::vector<double>{0, 1, 0, 1, 0}));
}

// Buy precedes Cover although Cover was recorded first, so the order does not follow the calls.
// Buy has a value but no operands and gets just its own lane; Cover has an operand but was never
// assigned, so its lane holds the integer 0.
TEST(TraceLanes, SignalsInFixedOrderAndAnUnsetSignalShowsZero) {
  ZirContext context;
  context.data().install_current_data(five_bars(), "AAPL");
  context.signals().set_trace_enabled(true);
  context.signals().trace().record_signal("Cover", {operand("a", 1)}, false);
  context.set_reserved_variable(ReservedVariable::Buy, Value(1));
  const std::vector<TraceLane> lanes = context.trace_lanes();
  EXPECT_EQ(lane_names(lanes), (std::vector<std::string>{"Buy/Buy", "Cover/a", "Cover/Cover"}));
  EXPECT_EQ(*lanes[2].value.get_if<std::int64_t>(), 0);

  // Without installed bars a recorded signal gives no lanes at all, even with tracing on.
  ZirContext without_bars;
  without_bars.signals().set_trace_enabled(true);
  without_bars.signals().trace().record_signal("Buy", {operand("a", 1)}, false);
  EXPECT_TRUE(without_bars.trace_lanes().empty());
}

TEST(TraceRecorder, SelfReferringAssignmentsAddToTheOperands) {
  ZirContext context;
  context.signals().set_trace_enabled(true);
  TraceRecorder& trace = context.signals().trace();
  trace.record_signal("Buy", {operand("a", 1), operand("b", 2)}, false);
  // With true as the last argument the new operands are merged by name: a stays, b changes from 2
  // to 20 in its old place, and c is appended.
  trace.record_signal("Buy", {operand("b", 20), operand("c", 3)}, true);
  const std::vector<TraceOperand>& listed = *trace.signal_operands().find("Buy");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "a");
  EXPECT_EQ(listed[1].name, "b");
  EXPECT_EQ(*listed[1].value.get_if<double>(), 20.0);
  EXPECT_EQ(listed[2].name, "c");
  // With false the earlier list is replaced as a whole, so only d is left.
  trace.record_signal("Buy", {operand("d", 4)}, false);
  ASSERT_EQ(trace.signal_operands().find("Buy")->size(), 1u);
  EXPECT_EQ(trace.signal_operands().find("Buy")->front().name, "d");
}

// A scalar is repeated for each bar, so 2 over 3 bars gives 2, 2, 2. A number that is not finite,
// or an empty Value, leaves a gap at the bar and not a NaN.
TEST(TraceLaneValues, OneOptionalNumberPerBar) {
  using Values = std::vector<std::optional<double>>;
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(trace_lane_values(Value(2), 3), (Values{2.0, 2.0, 2.0}));
  EXPECT_EQ(trace_lane_values(Value(1.5), 2), (Values{1.5, 1.5}));
  EXPECT_EQ(trace_lane_values(Value(inf), 2), (Values{std::nullopt, std::nullopt}));
  EXPECT_EQ(trace_lane_values(Value(true), 2), (Values{1.0, 1.0}));
  EXPECT_EQ(trace_lane_values(Value(), 2), (Values{std::nullopt, std::nullopt}));
  EXPECT_EQ(trace_lane_values(Value(f64({1, nan, 3})), 3), (Values{1.0, std::nullopt, 3.0}));
  EXPECT_EQ(trace_lane_values(Value(Array::from_list<std::uint8_t>({1, 0})), 2), (Values{1.0, 0.0}));
  // From here the whole result is nullopt, unlike the gaps above: the value cannot be laid out
  // over the bars, either because its length differs (2 values for 3 bars) or because its type is
  // not accepted.
  EXPECT_EQ(trace_lane_values(Value(f64({1, 2})), 3), std::nullopt);
  EXPECT_EQ(trace_lane_values(Value("text"), 3), std::nullopt);
  EXPECT_EQ(trace_lane_values(Value(Tuple{}), 3), std::nullopt);
  EXPECT_EQ(trace_lane_values(Value(HotArray{{1, 2, 3}, {}, DType::F64, Device::Cpu}), 3), std::nullopt);
}

}  // namespace
}  // namespace zir
