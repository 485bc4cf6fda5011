// The runs file's write-ahead journal: the changes it records and how they
// are applied again, what a frontier and a checkpoint append, what a
// reader starting afresh finds, the folds into the runs file, and the
// journals a stopped writer or a replaced runs file leave behind.
#include <gtest/gtest.h>

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "live_state_test_support.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_state/record_delta.h"
#include "zir/live_state/run_state_store.h"
#include "zir/live_state/runs_journal.h"

namespace zir {
namespace journal_cases {
namespace {

using live_state_test::failure_of;
using live_state_test::file_text;
using live_state_test::put_file;
using live_state_test::ScratchDir;
using testing::HasSubstr;
using testing::StartsWith;


LiveFillRecord a_fill(const std::string& execution_id, double qty = 100) {
  LiveFillRecord fill;
  fill.execution_id = execution_id;
  fill.ticker = Ticker::symbol("AAPL");
  fill.qty = qty;
  fill.price = 50;
  fill.order_id = "o-" + execution_id;
  return fill;
}

LiveOrderIntent an_intent(const std::string& id, LiveIntentStatus status) {
  LiveOrderIntent intent = quenlor::codec::read_json_text<LiveOrderIntent>(live_state_test::intent_json());
  intent.intent_id = id;
  intent.status = status;
  return intent;
}

// The change of `old` into `now` as the journal writes it.
template <class T>
std::string change_text(const T& old, const T& now) {
  std::string text;
  quenlor::codec::JsonTextWriter w(text);
  live_state_detail::DeltaWriter(w).change(old, now, "r1");
  return text;
}

// What a change does to every kind of value a checkpoint holds: applied to
// the old value it gives the new one, and it carries only what changed.
TEST(RecordDelta, AChangeAppliedToTheOldValueGivesTheNewOne) {
  LiveExecutionRuntimeState base;
  base.oca_nonce = "n1";
  base.intents.emplace("intent-a", an_intent("intent-a", LiveIntentStatus::Planned));
  base.intents.emplace("intent-b", an_intent("intent-b", LiveIntentStatus::Filled));
  base.seen_executions = {"x1", "x2"};
  base.pending_fills = {a_fill("x1"), a_fill("x2")};
  base.last_marks = {{"AAPL", 50}};
  base.paper_venue.emplace();
  struct Case {
    const char* name;
    std::function<void(LiveExecutionRuntimeState&)> change;
    std::vector<std::string> carries;  // texts the change holds
    std::vector<std::string> leaves;   // texts it does not
  };
  const std::vector<Case> cases = {
      {"a field", [](auto& s) { s.oca_nonce = "n2"; }, {"\"oca_nonce\":{\"=\":\"n2\"}"}, {"intent-a"}},
      {"a map entry changed, one added, one gone",
       [](auto& s) {
         s.intents.at("intent-a").status = LiveIntentStatus::Acknowledged;
         s.intents.emplace("intent-c", an_intent("intent-c", LiveIntentStatus::Planned));
         s.intents.erase("intent-b");
       },
       {"\"set\":{\"intent-a\"", "\"intent-c\"", "\"del\":[\"intent-b\"]"},
       {"x1"}},
      {"set elements added and gone", [](auto& s) { s.seen_executions = {"x2", "x3"}; },
       {"\"add\":[\"x3\"]", "\"del\":[\"x1\"]"}, {"intent-a"}},
      {"a list appended", [](auto& s) { s.pending_fills.push_back(a_fill("x3")); },
       {"\"at\":2,\"cut\":0,\"put\":[{"}, {"\"x1\""}},
      {"a list emptied", [](auto& s) { s.pending_fills.clear(); }, {"\"at\":0,\"cut\":2,\"put\":[]"}, {}},
      {"a list element replaced in the middle",
       [](auto& s) { s.pending_fills = {a_fill("x1"), a_fill("x9"), a_fill("x2")}; },
       {"\"at\":1,\"cut\":0"}, {}},
      {"an optional record changed within", [](auto& s) { s.paper_venue->next_order_seq = 7; },
       {"\"paper_venue\":{\"~\":{\"next_order_seq\":{\"=\":7}}}"}, {}},
      {"an optional record gone", [](auto& s) { s.paper_venue.reset(); }, {"\"paper_venue\":{\"=\":null}"}, {}},
      {"nested records: a mark, a map of doubles", [](auto& s) { s.last_marks["MSFT"] = 300.5; },
       {"\"set\":{\"MSFT\":300.5}"}, {"\"AAPL\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveExecutionRuntimeState now = base;
    c.change(now);
    const std::string text = change_text(base, now);
    for (const std::string& part : c.carries) EXPECT_THAT(text, HasSubstr(part)) << text;
    for (const std::string& part : c.leaves) EXPECT_THAT(text, testing::Not(HasSubstr(part))) << text;
    LiveExecutionRuntimeState applied = base;
    live_state_detail::apply_change(quenlor::codec::read_json_text<quenlor::codec::JsonValue>(text), applied);
    EXPECT_EQ(applied, now);
  }
  EXPECT_EQ(change_text(base, base), "{\"~\":{}}");
  // A list's front dropped before its splice, as a capped list changes.
  std::vector<LiveFillRecord> list = {a_fill("x1"), a_fill("x2"), a_fill("x3")};
  live_state_detail::apply_change(quenlor::codec::read_json_text<quenlor::codec::JsonValue>(
                                      R"({"drop":2,"at":1,"cut":0,"put":[)" + quenlor::codec::to_json_text(a_fill("x4")) + "]}"),
                                  list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].execution_id, std::optional<std::string>("x3"));
  EXPECT_EQ(list[1].execution_id, std::optional<std::string>("x4"));
}

TEST(RecordDelta, ARequiredNumberThatIsNotFiniteIsRefusedWithItsPlace) {
  LiveExecutionRuntimeState old;
  LiveExecutionRuntimeState now;
  now.last_marks["AAPL"] = std::nan("");
  EXPECT_EQ(failure_of([&] { change_text(old, now); }),
            "Runtime error: serialize live run state failed: non-finite number at r1.last_marks.AAPL");
}

class JournalTest : public testing::Test {
 protected:
  JournalTest()
      : dir_("zir_live_state_journal_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())),
        file_(dir_ / "runtime/zir-live-runs.json") {}

  LiveRunStateStore store() const { return LiveRunStateStore(file_); }
  std::filesystem::path journal() const { return live_state_journal_path(file_); }
  // What a process starting afresh reads.
  LiveRunMap fresh_read() const {
    live_state_detail::forget_cached_runs(file_);
    return store().read_all();
  }
  // A run started, then three frontiers with a checkpoint each, its fills,
  // order ids and audit growing.
  void run_three_frontiers() const {
    LiveExecutionConfig config;
    config.run_id = "r1";
    (void)store().record_start_or_resume(config, std::nullopt);
    LiveExecutionRuntimeState checkpoint;
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      checkpoint.intents.emplace("intent-" + n, an_intent("intent-" + n, LiveIntentStatus::Dispatching));
      checkpoint.pending_fills = {a_fill("x" + n)};
      ASSERT_TRUE(store().write_execution_runtime("r1", checkpoint, CheckpointWrite::Forced));
      checkpoint.intents.at("intent-" + n).status = LiveIntentStatus::Filled;
      LiveExecutionReport report;
      report.run_id = "r1";
      report.submitted_order_ids = {"o-" + n};
      report.fills = {a_fill("x" + n)};
      store().write_execution(config, "2025-03-1" + n + "T20:00:00+00:00", report, checkpoint);
    }
  }

  ScratchDir dir_;
  std::filesystem::path file_;
};

TEST_F(JournalTest, FrontiersAndCheckpointsGoToTheJournalAndAFreshReaderFindsThem) {
  run_three_frontiers();
  const std::string runs_text = file_text(file_);
  ASSERT_TRUE(std::filesystem::exists(journal()));
  const LiveRunMap held = store().read_all();
  const LiveRunState& run = held.at("r1");
  EXPECT_EQ(run.placed_order_ids, (std::vector<std::string>{"o-0", "o-1", "o-2"}));
  EXPECT_EQ(run.audit.size(), 3u);
  EXPECT_EQ(run.trades.size(), 3u);
  EXPECT_EQ(run.last_frontier, std::optional<std::string>("2025-03-12T20:00:00+00:00"));
  EXPECT_EQ(run.execution_runtime->intents.size(), 3u);
  EXPECT_EQ(fresh_read(), held);
  // The runs file itself was written only at the start.
  EXPECT_EQ(file_text(file_), runs_text);
  // Each line: 16 hex digits of its record's hash, a space, the record.
  const std::string lines = file_text(journal());
  EXPECT_THAT(lines.substr(0, 17), testing::MatchesRegex("[0-9a-f]{16} "));
  EXPECT_THAT(lines, HasSubstr(" {\"journal\":1,\"base\":{\"dev\":"));
  EXPECT_THAT(lines, HasSubstr("{\"run\":\"r1\",\"change\":{\"~\":{"));

  // Folded in: the runs file alone holds it all.
  store().compact();
  EXPECT_FALSE(std::filesystem::exists(journal()));
  EXPECT_EQ(quenlor::codec::read_json_text<LiveRunMap>(file_text(file_)), held);
  EXPECT_EQ(fresh_read(), held);
  store().compact();  // nothing to fold
  EXPECT_FALSE(std::filesystem::exists(journal()));
}

TEST_F(JournalTest, ALastLineCutShortIsDroppedAndCutOff) {
  run_three_frontiers();
  const LiveRunMap whole = store().read_all();
  const std::string lines = file_text(journal());
  // The last record lost its end: a writer stopped during its append.
  const std::size_t last = lines.rfind('\n', lines.size() - 2) + 1;
  put_file(journal(), lines.substr(0, last + 40));
  const LiveRunMap read = fresh_read();
  EXPECT_EQ(read.at("r1").audit.size(), 2u);
  EXPECT_EQ(file_text(journal()), lines.substr(0, last));
  // The next append starts on a line of its own.
  ASSERT_TRUE(store().record_execution_runtime("r1", *whole.at("r1").execution_runtime, CheckpointWrite::Forced));
  EXPECT_EQ(fresh_read().at("r1").execution_runtime, whole.at("r1").execution_runtime);
}

TEST_F(JournalTest, ALineThatIsNoRecordFailsEveryOperationAndIsLeftAlone) {
  run_three_frontiers();
  const std::string lines = file_text(journal());
  const std::size_t second = lines.find('\n') + 1;
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"a hash that does not match", lines.substr(0, second) + "0000000000000000" + lines.substr(second + 16),
       "journal line 2: its hash does not match"},
      {"no hash", lines.substr(0, second) + "{}\n" + lines.substr(second), "journal line 2: not a hashed record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(journal(), c.text);
    live_state_detail::forget_cached_runs(file_);
    EXPECT_THAT(failure_of([&] { store().read_all(); }),
                StartsWith("Runtime error: parse live run state failed: " + c.message));
    EXPECT_THAT(failure_of([&] { store().record_completed("r1"); }), HasSubstr(c.message));
    EXPECT_EQ(file_text(journal()), c.text);
  }
}

// A journal whose base is not the runs file: a fold stopped after the runs
// file went into place, or a runs file put back by hand. Its records are
// in the runs file already, or no longer wanted; it goes unread.
TEST_F(JournalTest, AJournalOfAnotherRunsFileIsRemoved) {
  run_three_frontiers();
  const std::string lines = file_text(journal());
  store().compact();
  const LiveRunMap folded = fresh_read();
  put_file(journal(), lines);
  EXPECT_EQ(fresh_read(), folded);
  EXPECT_FALSE(std::filesystem::exists(journal()));
}

// A journal past its limit is folded into the runs file by the append that
// passes it.
TEST_F(JournalTest, AJournalPastItsLimitIsFolded) {
  LiveExecutionConfig config;
  config.run_id = "r1";
  (void)store().record_start_or_resume(config, std::nullopt);
  LiveExecutionRuntimeState big;
  for (int i = 0; i < 300000; ++i) big.last_marks["T" + std::to_string(i)] = i;
  ASSERT_TRUE(store().write_execution_runtime("r1", big, CheckpointWrite::Forced));
  EXPECT_FALSE(std::filesystem::exists(journal()));
  EXPECT_EQ(quenlor::codec::read_json_text<LiveRunMap>(file_text(file_)).at("r1").execution_runtime, big);
}

// Another process appends while this one holds the runs: this one reads
// what was appended, and nothing else, at its next look.
TEST_F(JournalTest, ARecordAnotherProcessAppendedIsReadAtTheNextLook) {
  run_three_frontiers();
  LiveExecutionRuntimeState checkpoint = *store().read_all().at("r1").execution_runtime;
  checkpoint.oca_nonce = "from-the-child";
  const pid_t child = ::fork();
  if (child == 0) {
    const bool written = LiveRunStateStore(file_).write_execution_runtime("r1", checkpoint, CheckpointWrite::Forced);
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(store().read_run("r1")->execution_runtime->oca_nonce, "from-the-child");
  EXPECT_EQ(store().read_all(), fresh_read());
}

}  // namespace
}  // namespace journal_cases
}  // namespace zir
