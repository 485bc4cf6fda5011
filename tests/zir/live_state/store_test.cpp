// The live runs store: the file and its lock, reading and refusing, pruning,
// starting and resuming runs, recording frontiers and checkpoints, fills and
// their observer, and the refusals that keep a run's broker state.
#include <gtest/gtest.h>

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "common/codec/json_pretty_writer.h"
#include "live_state_test_support.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_state/run_state_store.h"

namespace zir {
namespace {

using live_state_test::failure_of;
using live_state_test::file_text;
using live_state_test::put_file;
using live_state_test::ScratchDir;
using testing::HasSubstr;
using testing::StartsWith;

// A store on a scratch file whose clocks the test moves.
class StoreTest : public testing::Test {
 protected:
  // The directory carries the test's name, so tests of this fixture do not share a file. The
  // "runtime" folder under it is part of the path that the store or put_file has to create.
  StoreTest()
      : dir_("zir_live_state_store_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())),
        monotonic_(std::make_shared<ManualClock>()),
        file_(dir_ / "runtime/zir-live-runs.json") {}

  // Gives a new store object on each call, so whatever one call leaves for the next lies outside
  // that object, in the file or in the process. The wall clock is read through this fixture at the
  // time of use, so a store follows later calls to advance but must not outlive the test.
  LiveRunStateStore store() const {
    return LiveRunStateStore(file_, LiveStateClocks{[this] { return wall_; }, monotonic_});
  }
  // Moves both clocks by the same amount, so that recorded times and the spacing of writes agree.
  void advance(std::chrono::milliseconds by) {
    monotonic_->advance(by);
    wall_ += by;
  }
  std::string text() const { return file_text(file_); }
  // Lets a test see a replaced file even when the contents are equal: a new file put in its place
  // has another inode. Gives 0 when the file cannot be examined.
  ino_t inode() const {
    struct stat info {};
    return ::stat(file_.c_str(), &info) == 0 ? info.st_ino : 0;
  }
  // Writes `runs` as the file (pruned, as every write is).
  void seed(const LiveRunMap& runs) const { write_all(file_, runs); }

  // Declared before file_, whose initial value is built from it; members are initialised in this
  // order, not in that of the constructor's list.
  ScratchDir dir_;
  std::shared_ptr<ManualClock> monotonic_;
  UtcDateTime wall_ = make_utc(2025, 3, 14, 14, 30);
  std::filesystem::path file_;
};


// Builds a run through the same start function the store uses, then forces the status, since start
// gives Starting. The given time becomes both started_at and updated_at. allow_live follows the
// mode, so a live run here is one that is permitted to trade.
LiveRunState a_run(const std::string& id, LiveRunStatus status, UtcDateTime updated,
                   ExecutionMode mode = ExecutionMode::PaperLive) {
  LiveExecutionConfig config;
  config.run_id = id;
  config.execution_mode = mode;
  config.allow_live = mode == ExecutionMode::Live;
  LiveRunState run = LiveRunState::start(config, std::nullopt, updated);
  run.status = status;
  return run;
}

// The order id is derived from the execution id, so x1 belongs to order o-x1 and two fills differ
// whenever their ids do. Without a time the fill counts as untimed, which matters when a corporate
// action is applied.
LiveFillRecord a_fill(const std::string& execution_id, double qty = 100, double price = 50,
                      std::optional<std::string> time = std::nullopt) {
  LiveFillRecord fill;
  fill.execution_id = execution_id;
  fill.ticker = Ticker::symbol("AAPL");
  fill.qty = qty;
  fill.price = price;
  fill.time = std::move(time);
  fill.order_id = "o-" + execution_id;
  return fill;
}

// A complete intent whose status alone is chosen by the test; the status decides whether it counts
// as open exposure.
LiveOrderIntent an_intent(LiveIntentStatus status) {
  LiveOrderIntent intent = quenlor::codec::read_json_text<LiveOrderIntent>(live_state_test::intent_json());
  intent.status = status;
  return intent;
}

// --- the file -------------------------------------------------------------

TEST_F(StoreTest, NoFileReadsEmptyAndLeavesOnlyTheLockFile) {
  // A missing file is an ordinary empty store, not an error. Even a read takes the lock, though,
  // so the folder and an empty lock file appear, while the runs file itself does not.
  EXPECT_TRUE(store().read_all().empty());
  EXPECT_FALSE(store().read_run("r1"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"zir-live-runs.json.lock"});
  EXPECT_EQ(std::filesystem::file_size(live_state_lock_path(file_)), 0u);
  // The suffix is added to the full name and replaces nothing; the tests on odd file names further
  // down depend on this.
  EXPECT_EQ(live_state_temp_path(file_).filename(), "zir-live-runs.json.tmp");
}

TEST_F(StoreTest, WrittenInThePrettyLayoutByRunId) {
  // Given with "b" first, so the order checked below comes from the map's sorting by run id and
  // not from the input.
  seed({{"b", a_run("b", LiveRunStatus::Running, wall_)}, {"a", a_run("a", LiveRunStatus::Running, wall_)}});
  const std::string written = text();
  EXPECT_THAT(written, StartsWith("{\n  \"a\": {\n    \"run_id\": \"a\",\n    \"status\": \"Running\",\n"));
  EXPECT_THAT(written, HasSubstr("\n    \"audit\": [],\n"));
  EXPECT_LT(written.find("\"a\": {"), written.find("\"b\": {"));
  // The text ends with the closing brace, without a newline.
  EXPECT_EQ(written.back(), '}');
  // Writing no runs leaves a file with an empty object; it does not remove the file or empty it.
  seed({});
  EXPECT_EQ(text(), "{}");
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // Readable and writable by the owner alone, since the file holds account and order details.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, AFileThatDoesNotParseFailsEveryOperationAndIsLeftAlone) {
  // A file that exists but is empty belongs here too: it is refused, unlike a missing one. The
  // others are cut off, have the wrong outer type, hold a number in place of a run, hold a run
  // with an invalid status, or go on after a complete object.
  const std::string contents[] = {
      "",
      "{",
      "[]",
      R"({"r1": 5})",
      "{\"r1\": " + live_state_test::run_json("\"status\":\"running\",") + "}",
      "{} trailing",
  };
  LiveExecutionReport report;
  report.run_id = "r1";
  // Reads and writes alike. Every writer has to read the present file first, so one that skipped a
  // parse error would replace all stored runs with just its own.
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"read_all", [&] { store().read_all(); }},
      {"read_run", [&] { store().read_run("r1"); }},
      {"record_completed", [&] { store().record_completed("r1"); }},
      {"record_interrupted", [&] { store().record_interrupted("r1"); }},
      {"record_allocation_change", [&] { store().record_allocation_change("r1", 5); }},
      {"record_start_or_resume", [&] { store().record_start_or_resume(LiveExecutionConfig{}, std::nullopt); }},
      {"record_execution", [&] { store().record_execution(LiveExecutionConfig{}, std::nullopt, report); }},
      {"record_execution_runtime",
       [&] { store().record_execution_runtime("r1", LiveExecutionRuntimeState{}, CheckpointWrite::Forced); }},
      {"prune", [&] { store().prune({}); }},
  };
  // Runs 9 operations on each of 6 contents. The text is compared after each operation, so a
  // failure names the one that touched the file.
  for (const std::string& content : contents) {
    put_file(file_, content);
    for (const auto& [name, operation] : operations) {
      EXPECT_THAT(failure_of(operation), StartsWith("Runtime error: parse live run state failed: "))
          << name << " on " << content;
      EXPECT_EQ(text(), content) << name;
    }
  }
  // The message gives a position even for an empty file, so that whoever has to repair a file by
  // hand knows where to look.
  put_file(file_, "");
  EXPECT_THAT(failure_of([&] { store().read_all(); }), HasSubstr(" at line 1 column"));
}

TEST_F(StoreTest, OnlyAMissingFileReadsAsEmpty) {
  // A link that loops: the file's metadata cannot be read, which is not
  // "no file", so nothing may be written over it.
  std::filesystem::create_directories(file_.parent_path());
  // The link's target is its own name, so resolving it ends in a loop. An existence check that
  // treats any failure as "not there" would start a new file over it.
  std::filesystem::create_symlink(file_.filename(), file_);
  EXPECT_EQ(failure_of([&] { store().read_all(); }),
            "Runtime error: read live run state failed: Too many levels of symbolic links");
  // A write must stop for the same reason as the read: it does not know which runs it would lose.
  EXPECT_THAT(failure_of([&] { store().record_start_or_resume(LiveExecutionConfig{}, std::nullopt); }),
              HasSubstr("read live run state failed: "));
  // Looks at the link itself without following it, which shows that it was not replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(file_));

  std::filesystem::remove(file_);
  // Opening a pipe for reading normally waits until someone writes to it, so the file type has to
  // be examined first; otherwise this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(failure_of([&] { store().read_all(); }), "Runtime error: read live run state failed: not a regular file");

  std::filesystem::remove(file_);
  // The byte 0xff does not occur in UTF-8 at all. This is reported as a failed read, before any
  // parsing, and not as a parse error.
  put_file(file_, "{\"r\xff\": {}}");
  EXPECT_EQ(failure_of([&] { store().read_all(); }),
            "Runtime error: read live run state failed: stream did not contain valid UTF-8");
}

TEST_F(StoreTest, ALaterMemberOfTheSameRunWins) {
  // JSON text may name the same member twice. Among runs the second replaces the first, whereas a
  // key repeated inside one run is an error.
  put_file(file_, "{\"r1\": " + live_state_test::run_json() + ", \"r1\": " +
                      live_state_test::run_json("\"account\":\"U2\",") + "}");
  ASSERT_EQ(store().read_run("r1")->account, std::optional<std::string>("U2"));
  store().record_allocation_change("r1", 5);
  const std::string written = text();
  // The first and last match are at the same place, so after one write the run is in the file
  // once, with the later record's account.
  EXPECT_EQ(written.find("\"r1\": {"), written.rfind("\"r1\": {"));
  EXPECT_THAT(written, HasSubstr("\"account\": \"U2\""));
}

// An unknown id gives an empty result and not an exception, and even a forced checkpoint neither
// creates the run nor rewrites the file. Equal inodes show that the file was not replaced by an
// identical copy.
TEST_F(StoreTest, AnUnknownRunChangesNothing) {
  seed({{"r1", a_run("r1", LiveRunStatus::Running, wall_)}});
  const std::string before = text();
  const ino_t written = inode();
  EXPECT_FALSE(store().record_completed("nope"));
  EXPECT_FALSE(store().record_interrupted("nope"));
  EXPECT_FALSE(store().record_allocation_change("nope", 10));
  EXPECT_FALSE(store().record_execution_runtime("nope", LiveExecutionRuntimeState{}, CheckpointWrite::Forced));
  EXPECT_EQ(text(), before);
  EXPECT_EQ(inode(), written);
}

// Interrupting applies to a run that is still going: a halted or completed one keeps its status,
// the call returns nothing and the file is not written. Completing has no such limit and turns
// Halted into Completed.
TEST_F(StoreTest, StatusOperations) {
  seed({{"halted", a_run("halted", LiveRunStatus::Halted, wall_)},
        {"done", a_run("done", LiveRunStatus::Completed, wall_)},
        {"running", a_run("running", LiveRunStatus::Running, wall_)}});
  const ino_t written = inode();
  // Time has to pass between seeding and the calls, or updated_at could not show which of them
  // changed the record.
  advance(std::chrono::seconds(5));
  EXPECT_FALSE(store().record_interrupted("halted"));
  EXPECT_FALSE(store().record_interrupted("done"));
  EXPECT_EQ(inode(), written);
  const auto interrupted = store().record_interrupted("running");
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(interrupted->status, LiveRunStatus::Interrupted);
  EXPECT_EQ(interrupted->updated_at, wall_);
  EXPECT_EQ(store().record_completed("halted")->status, LiveRunStatus::Completed);
  const auto allocated = store().record_allocation_change("running", 2500);
  EXPECT_EQ(allocated->allocated_capital, 2500);
  // A new allocation leaves the status alone, so an interrupted run does not look active again
  // because its capital changed.
  EXPECT_EQ(allocated->status, LiveRunStatus::Interrupted);
  EXPECT_EQ(*store().read_run("running"), *allocated);
}

// --- pruning --------------------------------------------------------------

TEST_F(StoreTest, FiftyFinishedRunsAreKept) {
  // Finished runs are limited to 50, so 51 of them lose exactly one: the oldest, or on equal times
  // the one whose id sorts first.
  struct Case {
    const char* name;
    bool equal_times;
    std::string dropped;
  };
  for (const Case& c : {Case{"oldest goes", false, "c00"}, Case{"on equal times the smaller id goes", true, "c00"}}) {
    LiveRunMap runs;
    for (int i = 0; i < 51; ++i) {
      // Padded to two digits so that ids sort as their numbers do: c02 comes before c10.
      const std::string id = "c" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      // Without equal times the oldest is c00 although its id is not the
      // smallest in byte order of all ids once "a" runs are added below.
      const UtcDateTime updated = c.equal_times ? wall_ : wall_ + std::chrono::seconds(i);
      // Completed and Halted alternate because both count as finished and share the one limit.
      runs.emplace(id, a_run(id, i % 2 ? LiveRunStatus::Completed : LiveRunStatus::Halted, updated));
    }
    // Both are 100 hours older than the finished runs, yet stay: a running or interrupted run may
    // still be continued, so it takes no place among the 50.
    runs.emplace("a-running", a_run("a-running", LiveRunStatus::Running, wall_ - std::chrono::hours(100)));
    runs.emplace("a-interrupted", a_run("a-interrupted", LiveRunStatus::Interrupted, wall_ - std::chrono::hours(100)));
    EXPECT_EQ(plan_prune(runs).dropped, std::vector<std::string>{c.dropped}) << c.name;
    seed(runs);
    const LiveRunMap kept = store().read_all();
    // 51 finished and 2 unfinished runs make 53; one is dropped and 52 remain.
    EXPECT_EQ(kept.size(), 52u) << c.name;
    EXPECT_FALSE(kept.contains(c.dropped)) << c.name;
    EXPECT_TRUE(kept.contains("a-running") && kept.contains("a-interrupted")) << c.name;
  }
}

TEST_F(StoreTest, FinishedRunsKeepTheirNewestAuditAndTrades) {
  LiveRunMap runs;
  // Two runs with the same load, one finished and one not, so that any difference after the write
  // comes from the status.
  for (const auto& [id, status] : {std::pair{"done", LiveRunStatus::Completed}, std::pair{"paused", LiveRunStatus::Interrupted}}) {
    LiveRunState run = a_run(id, status, wall_);
    for (int i = 0; i < 250; ++i) run.trades.push_back(a_fill("x" + std::to_string(i)));
    for (int i = 0; i < 230; ++i) run.audit.push_back(LiveRunAuditEntry{});
    runs.emplace(id, std::move(run));
  }
  seed(runs);
  const LiveRunMap read = store().read_all();
  EXPECT_EQ(read.at("done").trades.size(), 200u);
  // 250 trades minus 200 leaves out x0 to x49, so the oldest one kept is x50. Cutting at the other
  // end would lose the newest fills.
  EXPECT_EQ(read.at("done").trades.front().execution_id, std::optional<std::string>("x50"));
  EXPECT_EQ(read.at("done").audit.size(), 200u);
  EXPECT_EQ(read.at("paused").trades.size(), 250u);
  EXPECT_EQ(read.at("paused").audit.size(), 230u);

  // The record a call returns is whole; only the file is pruned.
  seed({{"done", runs.at("paused")}});
  // Written directly, because seed prunes as every write does and could not produce a finished run
  // with 250 trades.
  put_file(file_, [&] {
    LiveRunMap one = {{"done", runs.at("paused")}};
    one.at("done").status = LiveRunStatus::Halted;
    std::string text;
    quenlor::codec::write_json_text_pretty(text, one);
    return text;
  }());
  // The caller gets all 250 trades although the file now holds 200, so code that needs the full
  // list must use the returned record and not read the run again.
  const auto completed = store().record_completed("done");
  EXPECT_EQ(completed->trades.size(), 250u);
  EXPECT_EQ(store().read_run("done")->trades.size(), 200u);
}

// The smallest checkpoint that counts as open exposure: one pending wind-down, whose request can
// be empty.
LiveExecutionRuntimeState exposed_checkpoint() {
  LiveExecutionRuntimeState state;
  state.pending_wind_down["AAPL"] = OrderRequest{};
  return state;
}

TEST_F(StoreTest, ALiveRunThatStillOwnsPositionsIsNeverPruned) {
  LiveRunMap runs;
  for (int i = 0; i < 55; ++i) {
    // Starting at 100 gives all ids three digits, so the order of ids is also the order of age.
    const std::string id = "c" + std::to_string(100 + i);
    runs.emplace(id, a_run(id, LiveRunStatus::Completed, wall_ + std::chrono::seconds(i)));
  }
  // Older than every other run and finished, which would make it the first to go if it did not
  // still have a position to wind down.
  LiveRunState winding_down = a_run("a-halted", LiveRunStatus::Halted, wall_ - std::chrono::hours(1), ExecutionMode::Live);
  winding_down.execution_runtime = exposed_checkpoint();
  for (int i = 0; i < 300; ++i) winding_down.trades.push_back(a_fill("w" + std::to_string(i)));
  runs.emplace("a-halted", winding_down);
  const PrunePlan plan = plan_prune(runs);
  // The exposed run is left out of the count: 55 completed runs are 5 over the limit, so c100 to
  // c104 go. Had it been counted, 6 would have to go.
  EXPECT_EQ(plan.dropped, (std::vector<std::string>{"c100", "c101", "c102", "c103", "c104"}));
  // Its 300 trades are over the limit of 200 for finished runs, but the exemption covers trimming
  // too.
  EXPECT_TRUE(plan.trimmed.empty());
  seed(runs);
  const LiveRunMap kept = store().read_all();
  EXPECT_EQ(kept.size(), 51u);
  EXPECT_EQ(kept.at("a-halted").trades.size(), 300u);
}

TEST_F(StoreTest, PruneOnDemand) {
  seed({{"old", a_run("old", LiveRunStatus::Interrupted, wall_ - std::chrono::hours(24 * 40))},
        {"new", a_run("new", LiveRunStatus::Interrupted, wall_)}});
  const ino_t written = inode();
  // Without a cutoff nothing is due here, and an empty plan means that no file is written.
  const auto nothing = store().prune({});
  EXPECT_EQ(nothing.kept, 2u);
  EXPECT_TRUE(nothing.plan.empty());
  EXPECT_EQ(inode(), written);
  // With a cutoff age decides, even for interrupted runs, which the limit of 50 does not touch. At
  // 40 days the old run is past the 30-day cutoff, and the new one is not.
  const auto pruned = store().prune(PruneOptions{wall_ - std::chrono::hours(24 * 30)});
  EXPECT_EQ(pruned.kept, 1u);
  EXPECT_EQ(pruned.plan.dropped, std::vector<std::string>{"old"});
  EXPECT_EQ(store().read_all().size(), 1u);
}

// --- starting and resuming ------------------------------------------------

LiveExecutionConfig live_config(std::optional<std::string> currency) {
  LiveExecutionConfig config;
  config.run_id = "r1";
  config.execution_mode = ExecutionMode::Live;
  config.allow_live = true;
  config.capital_currency = std::move(currency);
  return config;
}

TEST_F(StoreTest, StartOrResume) {
  // The order id and the trade serve as marks: they are still there after a resume and gone after
  // a replacement.
  const auto stored_run = [&](std::optional<std::string> currency, bool checkpoint) {
    LiveRunState run = LiveRunState::start(live_config(currency), std::nullopt, wall_);
    run.status = LiveRunStatus::Running;
    run.placed_order_ids = {"o1"};
    run.trades = {a_fill("x1")};
    if (checkpoint) run.execution_runtime = LiveExecutionRuntimeState{};
    return run;
  };
  const std::string refusal =
      "Runtime error: Existing live checkpoint has an unknown or different capital currency; preserve and reconcile "
      "its owned executions before starting a new run";
  struct Case {
    const char* name;
    std::optional<std::string> stored_currency;
    bool checkpoint;
    std::function<void(LiveExecutionConfig&)> change;
    std::string outcome;  // "resumed", "replaced" or the error text
  };
  // A checkpoint is tied to its currency, so another one, or none where one was stored, is
  // refused; none on both sides counts as equal. Policy and capital may change across a resume,
  // and an account may be added where none was stored. Another bar size or mode means another run,
  // and without a checkpoint there is nothing to resume, so in these cases the record is replaced.
  const Case cases[] = {
      {"other currency", "USD", true, [](LiveExecutionConfig& c) { c.capital_currency = "HKD"; }, refusal},
      {"no currency", "USD", true, [](LiveExecutionConfig& c) { c.capital_currency.reset(); }, refusal},
      {"no currency on either side", std::nullopt, true, [](LiveExecutionConfig&) {}, "resumed"},
      {"new policy and capital", "USD", true,
       [](LiveExecutionConfig& c) {
         c.reconciliation_policy = ReconciliationPolicy::AdoptAndManage;
         c.allocated_capital = 5000;
       },
       "resumed"},
      {"another account when the stored one is absent", "USD", true, [](LiveExecutionConfig& c) { c.account = "U9"; },
       "resumed"},
      {"another bar size", "USD", true, [](LiveExecutionConfig& c) { c.bar_size = BarSize::minutes(5); }, "replaced"},
      {"another mode", "USD", true,
       [](LiveExecutionConfig& c) {
         c.execution_mode = ExecutionMode::PaperLive;
         c.allow_live = false;
       },
       "replaced"},
      {"no checkpoint", "USD", false, [](LiveExecutionConfig&) {}, "replaced"},
  };
  for (const Case& c : cases) {
    const UtcDateTime seeded_at = wall_;
    seed({{"r1", stored_run(c.stored_currency, c.checkpoint)}});
    const std::string before = text();
    LiveExecutionConfig config = live_config(c.stored_currency);
    c.change(config);
    // One second lies between seeding and starting, so started_at tells the outcomes apart: a
    // resumed run keeps the seeded time and a replaced one takes the present.
    advance(std::chrono::seconds(1));
    std::optional<LiveRunState> run;
    const std::string error = failure_of([&] { run = store().record_start_or_resume(config, std::nullopt); });
    // Any other outcome is the exact error text. A refused start must also leave the file as it
    // was, since it still describes executions the run owns.
    if (c.outcome != "resumed" && c.outcome != "replaced") {
      EXPECT_EQ(error, c.outcome) << c.name;
      EXPECT_EQ(text(), before) << c.name;
      continue;
    }
    ASSERT_TRUE(run) << c.name << ": " << error;
    EXPECT_EQ(run->status, LiveRunStatus::Starting) << c.name;
    EXPECT_EQ(run->updated_at, wall_) << c.name;
    // Capital and policy come from the new settings in both outcomes: a resume keeps the history
    // but not the old settings.
    EXPECT_EQ(run->allocated_capital, config.allocated_capital) << c.name;
    EXPECT_EQ(run->reconciliation_policy, config.reconciliation_policy) << c.name;
    const bool resumed = c.outcome == "resumed";
    EXPECT_EQ(run->trades.size(), resumed ? 1u : 0u) << c.name;
    EXPECT_EQ(run->placed_order_ids.size(), resumed ? 1u : 0u) << c.name;
    EXPECT_EQ(run->execution_runtime.has_value(), resumed) << c.name;
    EXPECT_EQ(run->started_at, resumed ? seeded_at : wall_) << c.name;
    // What the call returns is what was stored, so a caller can go on with it without reading
    // again.
    EXPECT_EQ(*store().read_run("r1"), *run) << c.name;
  }
}

TEST_F(StoreTest, ALiveCheckpointWithOpenExposureIsNotReplaced) {
  struct Case {
    const char* name;
    std::function<void(LiveExecutionRuntimeState&)> make;
    bool refused;
  };
  // The first five each hold one kind of open exposure. The last has an intent and a ledger too,
  // but the intent is final and the ledger flat, so replacing that checkpoint loses nothing still
  // at work.
  const Case cases[] = {
      {"a working intent", [](LiveExecutionRuntimeState& s) { s.intents["i"] = an_intent(LiveIntentStatus::PartFilled); }, true},
      {"a pending wind-down", [](LiveExecutionRuntimeState& s) { s.pending_wind_down["AAPL"] = OrderRequest{}; }, true},
      {"a pending cancellation", [](LiveExecutionRuntimeState& s) { s.pending_intent_cancellations["i"] = {"7"}; }, true},
      {"a pending bracket", [](LiveExecutionRuntimeState& s) { s.pending_brackets["AAPL"] = PendingBracket{"9"}; }, true},
      {"an open ledger", [](LiveExecutionRuntimeState& s) {
         s.reconciler.ledgers.push_back(LedgerEntry{"r1", "AAPL", PositionLedger{10, 50}});
       }, true},
      {"only final intents and flat ledgers", [](LiveExecutionRuntimeState& s) {
         s.intents["i"] = an_intent(LiveIntentStatus::Filled);
         s.reconciler.ledgers.push_back(LedgerEntry{"r1", "AAPL", PositionLedger{0, 0}});
       }, false},
  };
  // A halted run still winding down goes on from its checkpoint when
  // started again with its settings; with others it is refused like any
  // run with open exposure. Flat, it is replaced either way.
  struct Start {
    LiveRunStatus status;
    bool same_settings;
  };
  // 3 starts times 6 cases. Submitted and Halted with changed settings should be treated alike;
  // just the halted run started with its own settings may go on.
  for (const Start start : {Start{LiveRunStatus::Submitted, false}, Start{LiveRunStatus::Halted, false},
                            Start{LiveRunStatus::Halted, true}}) {
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + (start.same_settings ? ", halted, same settings" : "");
      LiveRunState stored = LiveRunState::start(live_config("USD"), std::nullopt, wall_);
      stored.status = start.status;
      // The checkpoint has to exist before the case fills it in, since make receives a reference
      // to it.
      stored.execution_runtime.emplace();
      c.make(*stored.execution_runtime);
      seed({{"r1", stored}});
      const std::string before = text();
      LiveExecutionConfig config = live_config("USD");
      if (!start.same_settings) config.bar_size = BarSize::Kind::Hour1;  // a change that replaces rather than resumes
      std::optional<LiveRunState> run;
      const std::string error = failure_of([&] { run = store().record_start_or_resume(config, std::nullopt); });
      // Three outcomes: exposure under other settings is refused, exposure under the same settings
      // resumes, and a flat checkpoint is replaced.
      if (c.refused && !start.same_settings) {
        EXPECT_EQ(error,
                  "Runtime error: Existing live checkpoint has open exposure under different settings; complete or "
                  "reconcile it before starting a new run")
            << label;
        // The record stays as it was, so the open orders and ledgers can still be found and
        // settled.
        EXPECT_EQ(text(), before) << label;
      } else if (c.refused) {
        ASSERT_TRUE(run) << label << ": " << error;
        EXPECT_EQ(run->status, LiveRunStatus::Starting) << label;
        // Checked in the returned run and again in the file: the wind-down goes on from exactly
        // the orders and ledgers it had, although the status is back to Starting.
        EXPECT_EQ(run->execution_runtime, stored.execution_runtime) << label;
        EXPECT_EQ(store().read_run("r1")->execution_runtime, stored.execution_runtime) << label;
      } else {
        // failure_of gives "no error" when nothing was thrown.
        EXPECT_EQ(error, "no error") << label;
        // A replaced run starts without a checkpoint, so its absence proves the replacement.
        EXPECT_FALSE(store().read_run("r1")->execution_runtime) << label;
      }
    }
  }
}

// The file is kept valid UTF-8, so a run id holding a byte that is not (one
// typed in another encoding) is stored with U+FFFD in its place. The run
// must still find its own record: its write-ahead checkpoints must land in
// it, and a start must resume it rather than add a second member of the
// same stored name that replaces it on the next read.
TEST_F(StoreTest, ARunIdThatIsNotValidUtf8KeepsItsRecord) {
  LiveExecutionConfig config = live_config("USD");
  // The byte 0xff is not valid UTF-8, so the id in memory and the id in the file differ from here
  // on.
  config.run_id = "r\xff";
  store().record_start_or_resume(config, std::nullopt);
  LiveExecutionRuntimeState checkpoint;
  // An intent being dispatched is what a write-ahead record is for. If it were lost, a restart
  // would not know that the order may already be at the broker.
  checkpoint.intents["i"] = an_intent(LiveIntentStatus::Dispatching);
  // The lookup has to put the given id into its stored form first. Comparing raw bytes would find
  // no run and return an empty result, as for an unknown id.
  ASSERT_TRUE(store().record_execution_runtime(config.run_id, checkpoint, CheckpointWrite::Forced));
  const std::optional<LiveRunState> stored = store().read_run(config.run_id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->execution_runtime, checkpoint);

  const LiveRunState resumed = store().record_start_or_resume(config, std::nullopt);
  EXPECT_EQ(resumed.execution_runtime, checkpoint);
  // Still one member: the second start found the first record and did not add another.
  EXPECT_EQ(store().read_all().size(), 1u);
  ASSERT_TRUE(store().record_completed(config.run_id));
  EXPECT_EQ(store().read_run(config.run_id)->status, LiveRunStatus::Completed);
}

TEST_F(StoreTest, StartTakesTheSnapshotsPositions) {
  BrokerAccountSnapshot snapshot;
  snapshot.account = "DU1";
  BrokerPosition mine;
  mine.ticker = Ticker::symbol("AAPL");
  // Here the tag is the bare run id, without the prefix used in the records test; both forms mark
  // a position as the run's own.
  mine.run_id = "r1";
  BrokerPosition adopted;
  adopted.ticker = Ticker::symbol("MSFT");
  adopted.adopted = true;
  snapshot.positions = {mine, adopted};
  LiveExecutionConfig config;
  config.run_id = "r1";
  // Under this policy the adopted MSFT is not managed. It still appears in latest_snapshot, which
  // is stored whole, so one can see what the account held.
  config.reconciliation_policy = ReconciliationPolicy::IgnoreAndIsolate;
  const LiveRunState run = store().record_start_or_resume(config, snapshot);
  EXPECT_EQ(run.account, std::optional<std::string>("DU1"));
  ASSERT_EQ(run.managed_positions.size(), 1u);
  EXPECT_EQ(run.managed_positions[0].ticker, Ticker::symbol("AAPL"));
  EXPECT_EQ(run.latest_snapshot, std::optional<BrokerAccountSnapshot>(snapshot));
}

// --- frontiers ------------------------------------------------------------

LiveExecutionReport a_report(RiskDecision decision, std::vector<std::string> submitted = {}) {
  LiveExecutionReport report;
  report.run_id = "r1";
  report.risk_decision = std::move(decision);
  report.submitted_order_ids = std::move(submitted);
  return report;
}

// No run is seeded: the first frontier recorded creates it.
TEST_F(StoreTest, FrontierStatusesAndAudit) {
  struct Step {
    RiskDecision decision;
    std::vector<std::string> submitted;
    LiveRunStatus status;
  };
  // A halt decides the status even when orders were submitted. Otherwise submitted orders give
  // Submitted and none give Running. A daily halt leaves the run Running although an order went
  // out with it.
  const Step steps[] = {
      {RiskDecision::continue_(), {"o1", "o2"}, LiveRunStatus::Submitted},
      {RiskDecision::halt("loss limit"), {"o2", "o3"}, LiveRunStatus::Halted},
      {RiskDecision::continue_(), {}, LiveRunStatus::Running},
      {RiskDecision::daily_halt("daily"), {"o4"}, LiveRunStatus::Running},
  };
  LiveExecutionConfig config;
  config.run_id = "r1";
  config.allocated_capital = 2000;
  for (const Step& step : steps) {
    LiveExecutionReport report = a_report(step.decision, step.submitted);
    report.run_pnl = 25;
    const LiveRunState run = store().record_execution(config, "2025-03-14T20:00:00+00:00", report);
    EXPECT_EQ(run.status, step.status);
    EXPECT_EQ(run.last_risk_decision, std::optional<RiskDecision>(step.decision));
    EXPECT_EQ(run.last_frontier, std::optional<std::string>("2025-03-14T20:00:00+00:00"));
    // Equity is the allocated capital plus the run's profit: 2000 + 25 = 2025.
    EXPECT_EQ(run.audit.back().strategy_equity, std::optional<double>(2025));
  }
  const LiveRunState run = *store().read_run("r1");
  // The steps submit o1, o2, then o2, o3, then nothing, then o4. The repeated o2 is kept once, at
  // its first place.
  EXPECT_EQ(run.placed_order_ids, (std::vector<std::string>{"o1", "o2", "o3", "o4"}));
  EXPECT_EQ(run.audit.size(), 4u);
  // Two separate failures in one report. Without sound accounting the entry leaves profit and
  // equity empty instead of storing a figure that cannot be relied on, and without a broker answer
  // the snapshot in the report is not taken over.
  LiveExecutionReport failed_accounting = a_report(RiskDecision::continue_());
  failed_accounting.accounting_error = "no fx";
  failed_accounting.broker_query_error = "down";
  failed_accounting.broker_snapshot.account = "ignored";
  const LiveRunState degraded = store().record_execution(config, std::nullopt, failed_accounting);
  EXPECT_FALSE(degraded.audit.back().strategy_pnl || degraded.audit.back().strategy_equity);
  EXPECT_EQ(degraded.audit.back().broker_query_error, std::optional<std::string>("down"));
  // The frontier given with the call replaces the stored one even when there is none, so an
  // earlier value does not linger.
  EXPECT_FALSE(degraded.last_frontier);
  // A failed broker query leaves the stored snapshot as it was.
  EXPECT_EQ(degraded.latest_snapshot, run.latest_snapshot);
}

TEST_F(StoreTest, FrontierCaps) {
  // Starts exactly at both limits, 2000 audit entries and 1000 trades, so a single addition has to
  // push something out.
  LiveRunState run = a_run("r1", LiveRunStatus::Running, wall_);
  for (int i = 0; i < 2000; ++i) run.audit.push_back(LiveRunAuditEntry{});
  // Marks the oldest entry, as audit entries have no id; afterwards the first one must be
  // unmarked.
  run.audit.front().flatten_actions = {"oldest"};
  for (int i = 0; i < 1000; ++i) run.trades.push_back(a_fill("x" + std::to_string(i)));
  seed({{"r1", run}});
  LiveExecutionReport report = a_report(RiskDecision::continue_());
  report.fills = {a_fill("new")};
  const LiveRunState recorded = store().record_execution(LiveExecutionConfig{}, std::nullopt, report);
  EXPECT_EQ(recorded.audit.size(), 2000u);
  EXPECT_TRUE(recorded.audit.front().flatten_actions.empty());
  // The new fill goes in at the end and x0 drops out at the front, which leaves x1 as the oldest.
  EXPECT_EQ(recorded.trades.size(), 1000u);
  EXPECT_EQ(recorded.trades.front().execution_id, std::optional<std::string>("x1"));
  EXPECT_EQ(recorded.trades.back().execution_id, std::optional<std::string>("new"));
  // A checkpoint without an execution update lets the trades grow.
  LiveExecutionRuntimeState checkpoint;
  checkpoint.pending_fills = {a_fill("more")};
  EXPECT_EQ(store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled)->trades.size(), 1001u);
  BrokerExecutionUpdate update;
  // With an execution update the limit applies again: the list, over 1000 by now, is cut back to
  // exactly that.
  update.fills = {a_fill("last")};
  EXPECT_EQ(store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled, &update)->trades.size(), 1000u);
}

TEST_F(StoreTest, CorporateActionsRestateEarlierFillsOnce) {
  LiveRunState run = a_run("r1", LiveRunStatus::Running, wall_);
  // The split takes effect at midnight on 14 March. A fill from before is restated, and so is one
  // whose time is missing or unreadable. One exactly at that moment already trades on the new
  // terms and is left alone, as is a later one.
  run.trades = {a_fill("before", 100, 50, "2025-03-13T20:00:00Z"), a_fill("untimed", 100, 50),
                a_fill("garbled", 100, 50, "yesterday"), a_fill("at", 100, 50, "2025-03-14T00:00:00+00:00"),
                a_fill("after", 100, 50, "2025-03-15T20:00:00Z")};
  LiveFillRecord other = a_fill("other", 100, 50, "2025-03-13T20:00:00Z");
  other.ticker = Ticker::symbol("MSFT");
  run.trades.push_back(other);
  seed({{"r1", run}});
  const auto action = [](double factor, std::string id) {
    return CorporateAction{Ticker::symbol("AAPL"), make_utc(2025, 3, 14), factor, "test", std::move(id)};
  };
  LiveExecutionReport report = a_report(RiskDecision::continue_());
  // A factor must be positive and finite; the first four are ignored and not marked as applied.
  // The valid split is listed twice to show that its id makes it count once.
  report.frontier_metadata.corporate_actions = {
      action(0, "zero"), action(-1, "negative"), action(std::numeric_limits<double>::infinity(), "inf"),
      action(std::nan(""), "nan"), action(2, "split-1"), action(2, "split-1")};
  // A fill that arrives with the split itself. Its time lies before the split, yet it is not
  // restated, because actions are applied to the trades already stored.
  report.fills = {a_fill("today", 10, 25, "2025-03-13T00:00:00Z")};
  const LiveRunState first = store().record_execution(LiveExecutionConfig{}, std::nullopt, report);
  EXPECT_EQ(first.applied_corporate_actions, std::set<std::string>{"split-1"});
  // The audit keeps the frontier's actions but those it cannot store.
  EXPECT_EQ(first.audit.back().metadata.corporate_actions.size(), 4u);
  // Gives the displayed values of one trade, with -1 standing for "no such trade", so that a
  // missing trade is not mistaken for one without displayed values.
  const auto display = [](const LiveRunState& r, const std::string& id) {
    for (const LiveFillRecord& t : r.trades) {
      if (t.execution_id == id) return std::pair{t.display_qty, t.display_price};
    }
    return std::pair{std::optional<double>(-1), std::optional<double>(-1)};
  };
  for (const char* restated : {"before", "untimed", "garbled"}) {
    // A factor of 2 multiplies the quantity and divides the price: 100 at 50 is shown as 200 at
    // 25, and the value of 5000 is unchanged.
    EXPECT_EQ(display(first, restated), (std::pair{std::optional<double>(200), std::optional<double>(25)})) << restated;
  }
  for (const char* kept : {"at", "after", "other", "today"}) {
    EXPECT_EQ(display(first, kept), (std::pair{std::optional<double>(), std::optional<double>()})) << kept;
  }
  // The same action again changes nothing; a second split compounds.
  report.fills.clear();
  report.frontier_metadata.corporate_actions = {action(2, "split-1"), action(2, "split-2")};
  const LiveRunState second = store().record_execution(LiveExecutionConfig{}, std::nullopt, report);
  // Builds on the displayed values of the first call: 200 at 25 becomes 400 at 12.5. Applying
  // split-1 a second time would have given 800.
  EXPECT_EQ(display(second, "before"), (std::pair{std::optional<double>(400), std::optional<double>(12.5)}));
  // By now the fill is a stored one, so split-2 reaches it: 10 at 25 becomes 20 at 12.5. Split-1
  // does not, as it was used up before.
  EXPECT_EQ(display(second, "today"), (std::pair{std::optional<double>(20), std::optional<double>(12.5)}));
  // The executed quantities stay as the broker reported them; only the display values move.
  for (const LiveFillRecord& t : second.trades) EXPECT_TRUE(t.qty == 100 || t.qty == 10);
}

TEST_F(StoreTest, CommissionUpdatesReachTheirFills) {
  seed({{"r1", a_run("r1", LiveRunStatus::Running, wall_)}});
  LiveExecutionReport report = a_report(RiskDecision::continue_());
  report.fills = {a_fill("x1"), a_fill("x2")};
  // Updates are matched by execution id and can come with the very fills they belong to, so the
  // fills must be added before the commissions are assigned.
  report.commission_updates["x2"] = BrokerCommission{1.25, "USD"};
  const LiveRunState run = store().record_execution(LiveExecutionConfig{}, std::nullopt, report);
  EXPECT_FALSE(run.trades[0].commission);
  EXPECT_EQ(run.trades[1].commission, std::optional<BrokerCommission>(BrokerCommission{1.25, "USD"}));
}

// --- checkpoints ----------------------------------------------------------

TEST_F(StoreTest, ThrottledCheckpointsAreSpacedUnlessTheyCarryNews) {
  seed({{"r1", a_run("r1", LiveRunStatus::Running, wall_)}, {"r2", a_run("r2", LiveRunStatus::Running, wall_)}});
  LiveExecutionRuntimeState checkpoint;
  // Reads from the file and not from a returned record, since a skipped write shows in the file
  // alone. "none" means that the run has no checkpoint stored.
  const auto written_nonce = [&](const std::string& id) {
    const auto run = store().read_run(id);
    return run->execution_runtime ? run->execution_runtime->oca_nonce : std::string("none");
  };
  checkpoint.oca_nonce = "first";
  // The first checkpoint has no earlier one to be spaced from and is written at once.
  ASSERT_TRUE(store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled));
  EXPECT_EQ(written_nonce("r1"), "first");
  advance(std::chrono::milliseconds(100));
  checkpoint.oca_nonce = "second";
  const auto skipped = store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled);
  // A skipped write still returns the run with the new checkpoint applied, so the caller sees
  // "second" while the file keeps "first". After a crash the older one would be read.
  EXPECT_EQ(skipped->execution_runtime->oca_nonce, "second");
  EXPECT_EQ(written_nonce("r1"), "first");
  // The window is the file's, shared by its runs.
  EXPECT_TRUE(store().record_execution_runtime("r2", checkpoint, CheckpointWrite::Throttled));
  // r2 never had a checkpoint, yet is held back because r1 was written 100 ms before.
  EXPECT_EQ(written_nonce("r2"), "none");
  // A write-ahead record goes out at once.
  checkpoint.oca_nonce = "forced";
  store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Forced);
  EXPECT_EQ(written_nonce("r1"), "forced");
  // 500 ms after the forced write the next throttled one is due again; the 100 ms before were not
  // enough.
  advance(std::chrono::milliseconds(500));
  checkpoint.oca_nonce = "third";
  store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled);
  EXPECT_EQ(written_nonce("r1"), "third");
  // A pending wind-down is written at once, and so is the first checkpoint
  // after it is settled.
  advance(std::chrono::milliseconds(10));
  checkpoint.pending_wind_down["AAPL"] = OrderRequest{};
  checkpoint.oca_nonce = "winding";
  store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled);
  EXPECT_EQ(written_nonce("r1"), "winding");
  // The file still shows the wind-down. If the checkpoint that clears it were held back, a restart
  // would take up work that is already settled.
  checkpoint.pending_wind_down.clear();
  checkpoint.oca_nonce = "settled";
  store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled);
  EXPECT_EQ(written_nonce("r1"), "settled");
  // The second checkpoint after the settlement has nothing new, so normal spacing applies and the
  // file keeps "settled".
  checkpoint.oca_nonce = "quiet";
  store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled);
  EXPECT_EQ(written_nonce("r1"), "settled");
  // A changed commission is news.
  BrokerExecution execution;
  execution.execution_id = "x1";
  execution.commission = BrokerCommission{1, "USD"};
  // The commission is known to the accounting and not to the fill itself; the two are joined
  // through the execution id x1.
  checkpoint.accounting.executions = {execution};
  checkpoint.pending_fills = {a_fill("x1")};
  checkpoint.oca_nonce = "filled";
  const auto with_fill = store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled);
  EXPECT_EQ(written_nonce("r1"), "filled");
  // The stored trade has received the commission although the pending fill came without one.
  EXPECT_EQ(with_fill->trades.back().commission, execution.commission);
  // Same fill, changed commission, and no time has passed: the change alone is enough to get the
  // checkpoint written, and the stored trade follows it.
  checkpoint.accounting.executions[0].commission = BrokerCommission{2, "USD"};
  checkpoint.oca_nonce = "commission";
  store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled);
  EXPECT_EQ(written_nonce("r1"), "commission");
  EXPECT_EQ(store().read_run("r1")->trades.back().commission, (std::optional<BrokerCommission>(BrokerCommission{2, "USD"})));
}

// Starting from x1, x2: the repeated x2 takes the place of the old one, the correction removes x1
// and is added itself, and the two identical fills without an execution id count as one. That
// leaves x2, x1.02 and the fill without an id.
TEST(AppendCurrentFills, ReplacesSupersedesAndReportsNewOnce) {
  std::vector<LiveFillRecord> trades = {a_fill("x1"), a_fill("x2")};
  LiveFillRecord correction = a_fill("x1.02");
  // The link to the corrected execution is this explicit field; the similar look of the two ids is
  // not what the test relies on.
  correction.supersedes_execution_id = "x1";
  LiveFillRecord untimed;
  untimed.ticker = Ticker::symbol("AAPL");
  untimed.order_id = "o9";
  untimed.qty = 5;
  untimed.price = 10;
  const auto fresh = append_current_fills(trades, {a_fill("x2"), correction, untimed, untimed});
  std::vector<std::optional<std::string>> ids;
  for (const LiveFillRecord& t : trades) ids.push_back(t.execution_id);
  EXPECT_EQ(ids, (std::vector<std::optional<std::string>>{"x2", "x1.02", std::nullopt}));
  // Just the fill without an id is reported as new. A repeat or a correction concerns an execution
  // that was already reported, and passing it on would count it twice.
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].order_id, "o9");
}

// The process's fill observer, installed once for every test of this binary.
struct RecordedFills {
  // Guards calls and during, which the observer may use from whichever thread stores a fill.
  std::mutex lock;
  std::vector<std::vector<std::string>> calls;  // execution ids per call
  std::function<void()> during;                 // run inside the observer
};

// A process accepts one observer, so it is installed on first use and shared by the tests. The
// record is allocated and deliberately kept until the process ends, because the observer holds a
// pointer to it. Each call clears what an earlier test left.
RecordedFills& recorded_fills() {
  static RecordedFills* const fills = [] {
    auto* f = new RecordedFills();
    set_live_fill_observer([f](const LiveFillsRecorded& view) {
      std::vector<std::string> ids;
      for (const LiveFillRecord& fill : view.fills) ids.push_back(fill.execution_id.value_or("?"));
      std::function<void()> during;
      {
        // The hook is copied under the lock and run after its release, so a hook that looks at
        // this record does not block on it.
        const std::lock_guard<std::mutex> held(f->lock);
        f->calls.push_back(ids);
        during = f->during;
      }
      if (during) during();
    });
    return f;
  }();
  const std::lock_guard<std::mutex> held(fills->lock);
  fills->calls.clear();
  fills->during = nullptr;
  return *fills;
}

TEST_F(StoreTest, NewFillsReachTheObserverOnceAfterTheWrite) {
  RecordedFills& fills = recorded_fills();
  // The first observer is already in place because recorded_fills ran before; the second is turned
  // down by the return value and would fail the test if it were ever called.
  EXPECT_FALSE(set_live_fill_observer([](const LiveFillsRecorded&) { FAIL() << "a second observer was installed"; }));
  seed({{"r1", a_run("r1", LiveRunStatus::Running, wall_)}});
  LiveExecutionRuntimeState checkpoint;
  checkpoint.pending_fills = {a_fill("x1")};
  store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled);
  // x1 is sent again together with a new x2. The list takes the order of the latest batch, which
  // puts x1 last, but the observer hears of x2 alone.
  checkpoint.pending_fills = {a_fill("x2"), a_fill("x1")};
  const auto run = store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Throttled);
  ASSERT_EQ(run->trades.size(), 2u);
  EXPECT_EQ(run->trades.back().execution_id, std::optional<std::string>("x1"));
  EXPECT_EQ(fills.calls, (std::vector<std::vector<std::string>>{{"x1"}, {"x2"}}));

  // No call when the write fails: the checkpoint cannot be stored.
  checkpoint.pending_fills = {a_fill("x3")};
  // A NaN in a required number cannot be stored, which makes the write fail after the fill x3 has
  // already been taken into the run in memory.
  checkpoint.reconciler.ledgers.push_back(LedgerEntry{"r1", "AAPL", PositionLedger{std::nan(""), 2}});
  EXPECT_THAT(failure_of([&] { store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Forced); }),
              StartsWith("Runtime error: serialize live run state failed: "));
  // Still the two earlier calls. If observers were told before the write, they would act on a fill
  // that the file does not know.
  EXPECT_EQ(fills.calls.size(), 2u);
  EXPECT_EQ(store().read_run("r1")->trades.size(), 2u);
}

TEST_F(StoreTest, TheObserverCannotCallTheStore) {
  RecordedFills& fills = recorded_fills();
  std::string inner;
  // Runs while the store still holds its lock on this thread. Waiting for that lock would never
  // end, so the store answers with an error instead.
  fills.during = [&] { inner = failure_of([&] { store().read_all(); }); };
  seed({{"r1", a_run("r1", LiveRunStatus::Running, wall_)}});
  LiveExecutionRuntimeState checkpoint;
  checkpoint.pending_fills = {a_fill("x1")};
  store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Forced);
  EXPECT_EQ(inner, "Runtime error: live run state is already locked by this thread");
  EXPECT_TRUE(store().read_run("r1"));  // the guard was released
  fills.during = nullptr;  // the observer outlives the test: it must not call into this fixture
}

// --- what is never written ------------------------------------------------

TEST_F(StoreTest, ARequiredNumberThatIsNotFiniteIsRefused) {
  seed({{"r1", a_run("r1", LiveRunStatus::Running, wall_)}});
  const std::string before = text();
  // The message gives the path to the faulty value, starting with the run id, so it can be found
  // in a large file.
  EXPECT_EQ(failure_of([&] { store().record_allocation_change("r1", std::nan("")); }),
            "Runtime error: serialize live run state failed: non-finite number at r1.allocated_capital");
  EXPECT_EQ(text(), before);
  LiveExecutionRuntimeState checkpoint;
  checkpoint.reconciler.ledgers.push_back(LedgerEntry{"r1", "AAPL", PositionLedger{1, 2}});
  // The path names the place in the written form: an entry is an array of run, symbol and ledger,
  // so the ledger is index 2, followed by sl.qty.
  checkpoint.reconciler.ledgers.back().ledger.sl = RestingLeg{"9", std::numeric_limits<double>::infinity(), 3};
  EXPECT_EQ(failure_of([&] { store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Forced); }),
            "Runtime error: serialize live run state failed: non-finite number at "
            "r1.execution_runtime.reconciler.ledgers[0][2].sl.qty");
  // Refusal comes before the file is touched, so the last good record survives.
  EXPECT_EQ(text(), before);
  // An optional number is written as null and reads back as absent.
  checkpoint = LiveExecutionRuntimeState{};
  // The third value is high_water, which is optional; there a NaN can turn into null without
  // losing a number the run depends on.
  checkpoint.reconciler.ledgers.push_back(LedgerEntry{"r1", "AAPL", PositionLedger{1, 2, std::nan("")}});
  store().record_execution_runtime("r1", checkpoint, CheckpointWrite::Forced);
  EXPECT_FALSE(store().read_run("r1")->execution_runtime->reconciler.ledgers[0].ledger.high_water);
}

TEST_F(StoreTest, TheTemporaryNameIsNeverWrittenThrough) {
  seed({{"r1", a_run("r1", LiveRunStatus::Running, wall_)}});
  const std::filesystem::path victim = dir_ / "victim.txt";
  put_file(victim, "keep me");
  // A link lying where the temporary file goes would, if simply opened for writing, send the runs
  // into the other file and destroy its contents.
  std::filesystem::create_symlink(victim, live_state_temp_path(file_));
  store().record_completed("r1");
  EXPECT_EQ(file_text(victim), "keep me");
  EXPECT_EQ(store().read_run("r1")->status, LiveRunStatus::Completed);
  // This check follows links, and the victim still exists, so a link left behind would make it
  // true.
  EXPECT_FALSE(std::filesystem::exists(live_state_temp_path(file_)));
}

TEST_F(StoreTest, ARunsFileNamedLikeItsTemporaryFileKeepsItsRuns) {
  // The name already ends in .tmp. Replacing the extension would give the runs file's own name,
  // and the half-written text would go straight into it. The folders do not exist yet, so the
  // first write has to create them.
  const LiveRunStateStore odd(dir_ / "new/folders/runs.tmp");
  EXPECT_EQ(live_state_temp_path(odd.path()).filename(), "runs.tmp.tmp");
  odd.record_start_or_resume(LiveExecutionConfig{}, std::nullopt);
  odd.record_interrupted("zir-live");
  EXPECT_EQ(odd.read_run("zir-live")->status, LiveRunStatus::Interrupted);
}

// --- many writers ---------------------------------------------------------

TEST_F(StoreTest, ThreadsOfOneProcessLoseNoRun) {
  // Each write reads all runs, changes one and writes all of them back. Two threads doing so
  // without a common lock would overwrite each other's new runs.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // One store per thread, so the exclusion cannot come from a lock inside a shared store
      // object.
      const LiveRunStateStore own(file_);
      for (int i = 0; i < 15; ++i) {
        LiveExecutionConfig config;
        config.run_id = "t" + std::to_string(t) + "-" + std::to_string(i);
        // An exception leaving a thread would end the whole program, so it is counted here and
        // checked after the join.
        try {
          own.record_start_or_resume(config, std::nullopt);
          own.record_interrupted(config.run_id);
          if (!own.read_run(config.run_id)) ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const LiveRunMap runs = store().read_all();
  // 8 threads with 15 runs each give 120, all unfinished, so the limit of 50 for finished runs
  // takes none away.
  EXPECT_EQ(runs.size(), 120u);
  for (const auto& [id, run] : runs) EXPECT_EQ(run.status, LiveRunStatus::Interrupted) << id;
}

TEST_F(StoreTest, TwoProcessesLoseNoRun) {
  const auto start_runs = [&](const std::string& prefix) {
    const LiveRunStateStore own(file_);
    for (int i = 0; i < 100; ++i) {
      LiveExecutionConfig config;
      config.run_id = prefix + std::to_string(i);
      own.record_start_or_resume(config, std::nullopt);
    }
  };
  // A separate process shares no memory locks with this one, so the lock file has to do the work.
  // The child reports through its exit code and leaves with _exit, which skips the test
  // framework's own ending and exit handlers.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      start_runs("child-");
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  // Runs while the child does the same, so the two really compete for the file.
  start_runs("parent-");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // 100 from each side; a lost update would leave fewer.
  EXPECT_EQ(store().read_all().size(), 200u);
}

// Two runs files may differ only in their extension ("runs" and
// "runs.json"); their locks differ, so their writers run side by side and
// must never pass through one temporary file.
TEST_F(StoreTest, RunsFilesThatDifferOnlyInExtensionKeepTheirOwnRuns) {
  const std::filesystem::path bare = dir_ / "runtime/runs";
  const std::filesystem::path json = dir_ / "runtime/runs.json";
  // With the extension replaced both would use runs.tmp. Since the two locks differ, nothing would
  // stop one writer from moving the other's text into its own file.
  EXPECT_NE(live_state_temp_path(bare), live_state_temp_path(json));
  const auto start_runs = [](const std::filesystem::path& file, const std::string& prefix) {
    const LiveRunStateStore own(file);
    for (int i = 0; i < 100; ++i) {
      LiveExecutionConfig config;
      config.run_id = prefix + std::to_string(i);
      own.record_start_or_resume(config, std::nullopt);
    }
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      start_runs(json, "json-");
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  // Kept until the child has been waited for; an exception passing straight through would leave
  // the child behind.
  std::string parent_failure;
  try {
    start_runs(bare, "bare-");
  } catch (const std::exception& error) {
    parent_failure = error.what();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(parent_failure, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The count shows that nothing was lost, and the prefix that no run came from the other file.
  for (const auto& [file, prefix] : {std::pair{bare, std::string("bare-")}, std::pair{json, std::string("json-")}}) {
    const LiveRunMap runs = LiveRunStateStore(file).read_all();
    EXPECT_EQ(runs.size(), 100u) << file;
    for (const auto& [id, run] : runs) EXPECT_TRUE(id.starts_with(prefix)) << file << " holds " << id;
  }
}

// One process at a time acts on a run: a second claim on it, in this
// process or another, is refused at once; other runs are free, and the run
// is free again once its claim ends.
TEST_F(StoreTest, ARunIsClaimedByOneProcessAtATime) {
  // Tries to claim a run and gives the error text or "taken". A claim it does get is discarded and
  // so ends at once, which means that a successful try does not block the next one.
  const auto refusal = [&](const char* run) {
    try {
      (void)LiveRunClaim::take(file_, run);
    } catch (const InterpreterError& error) {
      return error.text();
    }
    return std::string("taken");
  };
  {
    // Held until the end of this block; the checks inside depend on it being alive.
    const LiveRunClaim claim = LiveRunClaim::take(file_, "r1");
    // The refusal holds within the same process too, although the message speaks of another one.
    EXPECT_EQ(refusal("r1"), "Runtime error: live run r1 is in use by another process");
    EXPECT_EQ(refusal("r2"), "taken");
    // The same refusal without an exception, for callers that treat a claimed run as an ordinary
    // case.
    EXPECT_FALSE(LiveRunClaim::try_take(file_, "r1").has_value());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // A forked child inherits the parent's open files and a copy of its memory, and still must not
    // get the run. The comparison happens in the child, and its exit code carries the answer back.
    if (child == 0) ::_exit(refusal("r1") == "Runtime error: live run r1 is in use by another process" ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the claimed run";
  }
  // The claim ended with the block above, so the run can be taken again without any cleaning up.
  EXPECT_EQ(refusal("r1"), "taken");
}

}  // namespace
}  // namespace zir
