/*
 * Checks the named settings a run carries: status values, options and the bundle of execution
 * settings that can be handed to another context. Status lookups fall back to names worked out
 * from the execution mode when nothing was set, whereas options exist only once set. Snapshots
 * replace the options they are applied to rather than merging with them.
 */
#include <gtest/gtest.h>

#include "context_fixtures.h"

namespace zir {
namespace {

// Gives a missing value a visible text, so one table can expect both results and absences. Types
// other than boolean and string fall back to their debug form.
std::string text_of(const std::optional<Value>& value) {
  if (!value) return "(nothing)";
  if (const bool* flag = value->get_if<bool>()) return *flag ? "true" : "false";
  if (const std::string* text = value->get_if<std::string>()) return *text;
  return value->debug_string();
}

TEST(Status, BuiltInNamesFollowTheExecutionMode) {
  struct Case {
    ExecutionMode mode;
    const char* name;
    const char* expected;
  };
  // PaperLive counts as live and as paper at once, while Live is not paper. Names match by exact
  // case, so "islive" finds nothing.
  const Case cases[] = {
      {ExecutionMode::PaperLive, "isLive", "true"},  {ExecutionMode::Live, "isLive", "true"},
      {ExecutionMode::Backtest, "isLive", "false"},  {ExecutionMode::Live, "isPaper", "false"},
      {ExecutionMode::PaperLive, "isPaper", "true"}, {ExecutionMode::Backtest, "mode", "backtest"},
      {ExecutionMode::PaperLive, "mode", "paper"},   {ExecutionMode::Live, "mode", "live"},
      {ExecutionMode::Live, "islive", "(nothing)"},  {ExecutionMode::Live, "ISLIVE", "(nothing)"},
      {ExecutionMode::Live, "other", "(nothing)"},
  };
  for (const Case& c : cases) {
    ZirContext context;
    context.set_execution_mode(c.mode);
    EXPECT_EQ(text_of(context.resolve_status(c.name)), c.expected) << c.name;
  }
}

// resolve_status prefers the stored value over the computed one. get_status sees stored values
// alone, which is why "isLive" is null there although resolve_status would answer it.
TEST(Status, AValueSetByTheRunWins) {
  ZirContext context;
  context.set_status("mode", Value("custom"));
  EXPECT_EQ(text_of(context.resolve_status("mode")), "custom");
  ASSERT_NE(context.get_status("mode"), nullptr);
  EXPECT_EQ(context.get_status("isLive"), nullptr);
}

// Move construction and move assignment are checked separately, because a field left out of either
// one would silently fall back to its default.
TEST(Status, AMovedContextKeepsItsBacktestBar) {
  ZirContext context;
  context.set_current_backtest_bar(7);
  context.set_execution_mode(ExecutionMode::PaperLive);
  ZirContext moved(std::move(context));
  EXPECT_EQ(moved.current_backtest_bar(), 7U);
  ZirContext assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.current_backtest_bar(), 7U);
  EXPECT_EQ(assigned.execution_mode(), ExecutionMode::PaperLive);
}

TEST(Options, SecondSetWinsAndNamesAreCaseSensitive) {
  ZirContext context;
  context.set_option("InitialEquity", Value(1000));
  context.set_option("InitialEquity", Value(2000));
  EXPECT_EQ(*context.get_option("InitialEquity")->get_if<std::int64_t>(), 2000);
  EXPECT_EQ(context.get_option("initialequity"), nullptr);
}

// After the snapshot A changes from 1 to 10 and C is added. Restoring must undo both, leaving two
// options with A back at 1.
TEST(Options, RestoringASnapshotLeavesExactlyItsOptions) {
  ZirContext context;
  context.set_option("A", Value(1));
  context.set_option("B", Value(2));
  OptionMap saved = context.options_snapshot();
  context.set_option("A", Value(10));
  context.set_option("C", Value(3));
  context.restore_options_snapshot(std::move(saved));
  EXPECT_EQ(context.options().size(), 2u);
  EXPECT_EQ(*context.get_option("A")->get_if<std::int64_t>(), 1);
  EXPECT_EQ(context.get_option("C"), nullptr);
}

TEST(ExecutionSettings, SnapshotCarriesSettingsToAnotherContext) {
  ZirContext source;
  source.set_option("__backtest_mode", Value(1));
  source.set_status("action", Value("backtest"));
  source.signals().set_trade_delays({1, 0, 1, 0});
  source.signals().set_trade_price_fields({1, 1, 0, 0});
  StopSettings stop;
  stop.amount = Array::from_list<double>({1, 2});
  source.signals().stop_settings().push_back(stop);
  const ExecutionSettingsSnapshot snapshot = source.snapshot_execution_settings();

  ZirContext target;
  target.set_execution_mode(ExecutionMode::Live);
  // Set before the snapshot is applied, so its absence afterwards proves that the target's old
  // options are dropped.
  target.set_option("stale", Value(1));
  target.apply_execution_settings_snapshot(snapshot);
  EXPECT_EQ(target.get_option("stale"), nullptr);
  EXPECT_NE(target.get_option("__backtest_mode"), nullptr);
  EXPECT_NE(target.get_status("action"), nullptr);
  EXPECT_EQ(target.signals().trade_delays(), (TradeDelays{1, 0, 1, 0}));
  EXPECT_EQ(target.signals().trade_price_fields(), (TradePriceFields{1, 1, 0, 0}));
  ASSERT_EQ(target.signals().stop_settings().size(), 1u);
  // The stop's amount shares its buffer with the source's array, so carrying settings over does
  // not duplicate the series.
  EXPECT_EQ(target.signals().stop_settings()[0].amount.raw_data(), stop.amount.raw_data());
  // The owner's choice of run kind is not part of the settings.
  EXPECT_EQ(target.execution_mode(), ExecutionMode::Live);
}

}  // namespace
}  // namespace zir
