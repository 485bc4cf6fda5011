#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "evolution_fixtures.h"
#include "vesko/evolution/experience/records.h"
#include "vesko/evolution/experience/tracker.h"

namespace {

using namespace vesko::evolution::experience;
using vesko::evolution::EvolutionRng;
using vesko::evolution::Uuid;
using vesko::evolution::traits::EvaluationMetrics;
using vesko_evolution_test::scored;

WallClock fixed_clock(double seconds) {
  return [seconds] { return wall_time_from_seconds(seconds); };
}

ImprovementRecord record_of(double parent, double child, std::string parent_content = "a",
                            std::string child_content = "b") {
  return ImprovementRecord::make(Uuid(), wall_time_from_seconds(1.5), Uuid(), Uuid(), 3, std::move(parent_content),
                                 std::move(child_content), scored(parent), scored(child));
}

TEST(ImprovementMeasures, PercentageFollowsTheSignOfTheChange) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double parent;
    double child;
    double improvement;
    double percentage;
  };
  const std::vector<Case> cases = {
      {0.0, 0.5, 0.5, inf}, {0.0, -0.5, -0.5, 0.0}, {1e-11, 0.5, 0.5 - 1e-11, inf}, {-2.0, -1.0, 1.0, 50.0},
      {2.0, 1.0, -1.0, -50.0}, {0.0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const ImprovementRecord record = record_of(c.parent, c.child);
    EXPECT_EQ(record.score_improvement, c.improvement) << c.parent << " " << c.child;
    EXPECT_EQ(record.improvement_percentage, c.percentage) << c.parent << " " << c.child;
  }
}

TEST(ImprovementRecordJson, KeysInOrderInfinityAsNullTimeAsParts) {
  ImprovementRecord record = ImprovementRecord::make(
      Uuid::from_string("00000000-0000-4000-8000-000000000001"), wall_time_from_seconds(12.25),
      Uuid::from_string("00000000-0000-4000-8000-000000000002"), Uuid::from_string("00000000-0000-4000-8000-000000000003"),
      4, "x\n", "x\n", scored(0.0), scored(0.5));
  EXPECT_EQ(quenlor::codec::to_json_text(record),
            R"({"id":"00000000-0000-4000-8000-000000000001","parent_id":"00000000-0000-4000-8000-000000000002",)"
            R"("child_id":"00000000-0000-4000-8000-000000000003","generation":4,"parent_content":"x\n",)"
            R"("child_content":"x\n","parent_metrics":{"primary_score":0.0,"metrics":{},"artifacts":{},)"
            R"("features":{},"success":false,"error":null},"child_metrics":{"primary_score":0.5,"metrics":{},)"
            R"("artifacts":{},"features":{},"success":false,"error":null},"score_improvement":0.5,)"
            R"("improvement_percentage":null,"diff":null,)"
            R"("timestamp":{"secs_since_epoch":12,"nanos_since_epoch":250000000}})");
  record.timestamp = RecordTime{wall_time_from_seconds(-1.0)};
  try {
    quenlor::codec::to_json_text(record);
    ADD_FAILURE() << "wrote a time before 1970";
  } catch (const quenlor::codec::CodecError& error) {
    EXPECT_EQ(error.message(), "SystemTime must be later than UNIX_EPOCH");
  }
}

TEST(LineDiff, ComparesLinesByPosition) {
  struct Case {
    const char* parent;
    const char* child;
    std::optional<std::string> diff;
  };
  const std::vector<Case> cases = {
      {"a\nb\nc\n", "a\nx\nc\nd\n", "- b\n+ x\n+ d"},
      {"a\n", "a", std::nullopt},
      {"a\r\nb\r\n", "a\nb", std::nullopt},
      {"a\nb", "a", "- b"},
      {"a", "a\n\nb", "+ b"},
      {"same", "same", std::nullopt},
      {"", "x", "+ x"},
      {"a\nb", "b\na", "- a\n+ b\n- b\n+ a"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_diff(c.parent, c.child), c.diff) << c.parent << " | " << c.child;
}

TEST(TruncateContent, CutsLongScriptsAtWholeCharacters) {
  const std::string fits(500, 'a');
  EXPECT_EQ(truncate_content(fits, 500), fits);
  const std::string over(501, 'a');
  const std::string cut = truncate_content(over, 500);
  EXPECT_EQ(cut.size(), 515u);
  EXPECT_EQ(cut, std::string(500, 'a') + "... [truncated]");
  // A two-byte character across the limit is left out whole.
  const std::string straddling = std::string(499, 'a') + "\u00e9" + "b";
  EXPECT_EQ(truncate_content(straddling, 500), std::string(499, 'a') + "... [truncated]");
}

TEST(ExperienceConfig, DefaultsAndJson) {
  const ExperienceConfig config;
  EXPECT_EQ(config.min_improvement_threshold, 0.01);
  EXPECT_EQ(config.max_records, 1000u);
  EXPECT_EQ(config.max_prompt_examples, 10u);
  EXPECT_TRUE(config.store_full_content);
  EXPECT_EQ(config.metric_directions.size(), 14u);
  EXPECT_EQ(config.metric_directions.at("volatility"), MetricDirection::LowerIsBetter);
  EXPECT_EQ(config.metric_directions.at("max_drawdown"), MetricDirection::HigherIsBetter);
  const auto read = quenlor::codec::read_json_text<ExperienceConfig>(
      R"({"max_records":2,"metric_directions":{"loss":"LowerIsBetter"}})");
  EXPECT_EQ(read.max_records, 2u);
  EXPECT_EQ(read.metric_directions.size(), 1u);
  EXPECT_EQ(read.max_prompt_examples, 10u);
  EXPECT_THROW(quenlor::codec::read_json_text<ExperienceConfig>(R"({"records":2})"), quenlor::codec::CodecError);
}

std::vector<double> improvements(const std::vector<ImprovementRecord>& records) {
  std::vector<double> out;
  for (const ImprovementRecord& record : records) out.push_back(record.score_improvement);
  return out;
}

void offer(ExperienceTracker& tracker, EvolutionRng& rng, double improvement, std::string child = "c") {
  tracker.record_improvement(rng, Uuid(), Uuid(), 1, "p", child, scored(0.0), scored(improvement));
}

TEST(ExperienceTracker, KeepsOfferOrderUntilFullThenTheBest) {
  ExperienceConfig config;
  config.max_records = 2;
  ExperienceTracker tracker(config, fixed_clock(100));
  EvolutionRng rng(1);
  offer(tracker, rng, 0.5);
  offer(tracker, rng, -1.0);
  EXPECT_EQ(improvements(tracker.export_records()), (std::vector<double>{0.5, -1.0}));
  offer(tracker, rng, 0.005);
  EXPECT_EQ(improvements(tracker.export_records()), (std::vector<double>{0.5, -1.0}));
  offer(tracker, rng, 0.2);
  EXPECT_EQ(improvements(tracker.export_records()), (std::vector<double>{0.5, 0.2}));
  EXPECT_EQ(tracker.summary().total_steps, 4u);
  offer(tracker, rng, std::nan(""));
  EXPECT_EQ(tracker.summary().total_steps, 5u);
  EXPECT_EQ(tracker.records().size(), 2u);
}

TEST(ExperienceTracker, AnEqualScoreJoinsAfterTheStoredOneAndIsDropped) {
  ExperienceConfig config;
  config.max_records = 2;
  ExperienceTracker tracker(config, fixed_clock(100));
  EvolutionRng rng(1);
  offer(tracker, rng, 0.5, "first");
  offer(tracker, rng, 0.2, "second");
  offer(tracker, rng, 0.2, "third");
  const auto records = tracker.export_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].child_content, "second");
}

TEST(ExperienceTracker, CutsScriptsWhenWholeOnesAreNotKeptAndRepeatsForASeed) {
  ExperienceConfig config;
  config.store_full_content = false;
  const std::string long_script(600, 'x');
  const auto run = [&] {
    ExperienceTracker tracker(config, fixed_clock(42.5));
    EvolutionRng rng(5);
    tracker.record_improvement(rng, Uuid(), Uuid(), 2, long_script, "short", scored(1.0), scored(2.0));
    return tracker.export_records();
  };
  const auto records = run();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].parent_content, std::string(500, 'x') + "... [truncated]");
  EXPECT_EQ(records[0].child_content, "short");
  EXPECT_EQ(records[0].diff, "- " + std::string(500, 'x') + "... [truncated]\n+ short");
  EXPECT_EQ(records[0].timestamp.time, wall_time_from_seconds(42.5));
  EXPECT_EQ(records[0].id.size(), 36u);
  EXPECT_EQ(run(), records);
}

}  // namespace

namespace {

TEST(WallTime, SecondsKeepTheirNanosecondsForPresentDayTimes) {
  using vesko::evolution::experience::wall_time_from_seconds;
  EXPECT_EQ(wall_time_from_seconds(1700000000.25).time_since_epoch().count(), 1'700'000'000'250'000'000);
  EXPECT_EQ(wall_time_from_seconds(-1.5).time_since_epoch().count(), -1'500'000'000);
  EXPECT_EQ(wall_time_from_seconds(0).time_since_epoch().count(), 0);
}

}  // namespace
