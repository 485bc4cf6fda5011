// `zir live runs` and `zir live crash-points` end to end: the runs file
// through a second process, its locks across processes, and processes
// killed at each crash point of the store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_support.h"
#include "zir/live_state/run_state_store.h"

namespace {

using nlohmann::json;
using testing::HasSubstr;
using zir_tool_test::ScratchDir;

// Starts the real tool in child processes and checks how each ended, what it printed and which
// bytes it left in the runs file. LiveRunsTool::runs adds the form and the test's own runs file to
// the arguments and calls run_zir, which captures the output in scratch files and reads them back
// through read_text. Successive commands share nothing but that runs file. Some tests also use the
// store or take a claim directly, which makes the test itself the other process. read_text gives
// unchanged bytes, or an empty string if the file cannot be opened.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of the tool with extra environment: how it ended and what it wrote.
struct Ended {
  // Needed to read code correctly: 9 is an ordinary exit status when this is true, but SIGKILL
  // when it is false.
  bool exited = false;
  int code = -1;    // exit status, or the signal that ended it
  std::string out;
  std::string err;
};

// Forks and executes the tool directly, so arguments need no shell quoting and a death by signal
// can be told from an exit. It returns only after the child has ended. The output files have fixed
// names, so two calls must not run at once in the same scratch directory.
Ended run_zir(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const std::filesystem::path& scratch) {
  const std::filesystem::path out_file = scratch / "out.txt";
  const std::filesystem::path err_file = scratch / "err.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Set in the child after the fork, so the variables reach the tool without changing the test
    // process or later calls.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    // Truncated on each call, so the text read back belongs to this run and not to an earlier one.
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execv wants pointers to non-const char. They borrow the strings in args, which stay alive
    // until the new program replaces this one.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZIR_TOOL));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null. It returns only on failure, and
    // _exit(127) then ends the child without running the exit handlers it inherited from the test
    // process.
    argv.push_back(nullptr);
    ::execv(ZIR_TOOL, argv.data());
    ::_exit(127);
  }
  Ended ended;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.exited = WIFEXITED(status);
  // The status holds either an exit code or a signal number, and each macro is meaningful only for
  // its own case.
  ended.code = ended.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  // Read only after waitpid, when the child can no longer be writing.
  ended.out = read_text(out_file);
  ended.err = read_text(err_file);
  return ended;
}

// Gives each test its own directory and runs file, so no test sees the runs or locks of another.
class LiveRunsTool : public testing::Test {
 protected:
  // The running test's name is already known when its fixture is constructed, and it keeps the
  // directories of different tests apart.
  LiveRunsTool() : dir_("zir_live_runs_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())) {}

  std::string file() const { return dir_.path("runs.json"); }
  // Callers pass only the form and its options, such as {"show", "r1"}. A command that needs
  // another runs file, or the default one, has to call run_zir itself.
  Ended runs(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) const {
    args.insert(args.begin(), {"live", "runs"});
    args.insert(args.end(), {"--runs-file", file()});
    // The captured output lies beside runs.json in the same directory.
    return run_zir(args, env, dir_.path(""));
  }
  // Throws when the output is not JSON, so a command that printed only an error fails the test
  // here.
  json run_json(const Ended& ended) const { return json::parse(ended.out); }

  ScratchDir dir_;
};

// Takes one run through its states. The order of the commands matters, because each change builds
// on the status left by the one before.
TEST_F(LiveRunsTool, StartListShowAndChange) {
  const Ended started = runs({"start", "r1", "--execution-mode", "live", "--currency", "USD", "--capital", "2500",
                              "--bar-size", "5_mins", "--account", "U1", "--policy", "IgnoreAndIsolate", "--auction",
                              "native_moc", "--honor-timing"});
  ASSERT_EQ(started.code, 0) << started.err;
  const json record = run_json(started);
  EXPECT_EQ(record["execution_mode"], "Live");
  // Follows from the live execution mode; the command line has no separate option for it here.
  EXPECT_EQ(record["allow_live"], true);
  EXPECT_EQ(record["capital_currency"], "USD");
  EXPECT_EQ(record["allocated_capital"], 2500.0);
  EXPECT_EQ(record["bar_size"], "Minute5");
  EXPECT_EQ(record["account"], "U1");
  EXPECT_EQ(record["reconciliation_policy"], "IgnoreAndIsolate");
  EXPECT_EQ(record["auction_realization"], "native_moc");
  EXPECT_EQ(record["honor_script_trade_timing"], true);
  // An option that was not given is stored as false beside the ones that were.
  EXPECT_EQ(record["allow_estimated_same_day_moc"], false);
  ASSERT_EQ(runs({"start", "a0"}).code, 0);

  const Ended listed = runs({"list"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  const json list = run_json(listed)["runs"];
  ASSERT_EQ(list.size(), 2u);
  // The list is ordered by run id, not by start: a0 was started after r1.
  EXPECT_EQ(list[0]["run_id"], "a0");
  // Comparing the dumped text is stricter than comparing the values, since 0 and 0.0 are equal as
  // JSON numbers but print differently. The update time is taken from the record because it comes
  // from the clock.
  EXPECT_EQ(list[1].dump(),
            json({{"run_id", "r1"}, {"status", "Starting"}, {"execution_mode", "Live"}, {"allow_live", true},
                  {"updated_at", record["updated_at"]}, {"last_frontier", nullptr}, {"trades", 0}, {"audit", 0},
                  {"checkpoint", false}})
                .dump());

  const Ended shown = runs({"show", "r1"});
  // show prints the stored record in exactly the text that start printed.
  EXPECT_EQ(shown.out, started.out);
  const Ended pretty = runs({"show", "r1", "--pretty"});
  EXPECT_EQ(json::parse(pretty.out), record);
  EXPECT_THAT(pretty.out, HasSubstr("\n  \"status\": \"Starting\",\n"));

  EXPECT_EQ(run_json(runs({"allocate", "r1", "300.5"}))["allocated_capital"], 300.5);
  EXPECT_EQ(run_json(runs({"interrupt", "r1"}))["status"], "Interrupted");
  EXPECT_EQ(run_json(runs({"complete", "r1"}))["status"], "Completed");
  // A completed run can no longer be interrupted. The answer is null, the same as for a run id
  // that does not exist.
  EXPECT_EQ(runs({"interrupt", "r1"}).out, "null\n");
  EXPECT_EQ(runs({"complete", "nobody"}).out, "null\n");
  EXPECT_EQ(runs({"allocate", "nobody", "1"}).out, "null\n");
}

// Separates usage errors, code 2, from requests that fail on the stored data, code 1.
TEST_F(LiveRunsTool, ExitCodes) {
  ASSERT_EQ(runs({"start", "r1"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"show", "r9"}, 1, "zir live runs: no live run named r9\n"},
      {{"allocate", "r1", "lots"}, 2, "zir live runs: CAPITAL must be a number, not lots\n"},
      {{"start", "r2", "--execution-mode", "real"}, 2, "zir live runs: --execution-mode takes paper, live or backtest, not real\n"},
      {{"start", "r2", "--policy", "netToTarget"}, 2, ""},
      {{"start", "r2", "--bar-size", "5m"}, 2, ""},
      {{"show"}, 2, ""},
      {{"show", "r1", "--honor-timing"}, 2, "zir live runs: option --honor-timing does not go with show\n"},
      {{"fly", "r1"}, 2, "zir live runs: unknown form fly\n"},
      {{"prune", "--interrupted-older-than", "-1"}, 2, ""},
  };
  for (const Case& c : cases) {
    const Ended ended = runs(c.args);
    EXPECT_EQ(ended.code, c.code) << c.args[0] << " " << ended.err;
    // An empty expectation means that only the exit code is checked for that case.
    if (!c.err.empty()) {
      EXPECT_THAT(ended.err, testing::StartsWith(c.err)) << c.args[0];
    }
  }
  ScratchDir other("zir_live_runs_garbled");
  // JSON cut off in the middle. The command must report it and leave the bytes alone, not start
  // over with an empty file.
  const std::string garbled = other.file("runs.json", "{\"r1\": ");
  // Calls run_zir directly, because runs() would add the fixture's own file.
  const Ended unreadable = run_zir({"live", "runs", "list", "--runs-file", garbled}, {}, other.path(""));
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_THAT(unreadable.err, testing::StartsWith("zir live runs: parse live run state failed: "));
  EXPECT_EQ(read_text(garbled), "{\"r1\": ");
}

// A run sizes its orders from its capital: a capital that is not a positive
// amount is a usage error, and the runs file keeps what it held.
TEST_F(LiveRunsTool, CapitalMustBeAPositiveAmount) {
  ASSERT_EQ(runs({"start", "r1", "--capital", "1000"}).code, 0);
  const std::string before = read_text(file());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Zero and negative amounts are not the only bad ones: nan fails every ordered comparison, so a
  // test for being at most 0 would let it through, and inf is positive but not finite. The
  // messages repeat the argument as it was typed, which is why -0 keeps its sign.
  const Case cases[] = {
      {{"allocate", "r1", "0"}, "zir live runs: CAPITAL must be a positive amount, not 0\n"},
      {{"allocate", "r1", "-250"}, "zir live runs: CAPITAL must be a positive amount, not -250\n"},
      {{"allocate", "r1", "-0"}, "zir live runs: CAPITAL must be a positive amount, not -0\n"},
      {{"allocate", "r1", "nan"}, "zir live runs: CAPITAL must be a positive amount, not nan\n"},
      {{"allocate", "r1", "inf"}, "zir live runs: CAPITAL must be a positive amount, not inf\n"},
      {{"start", "r1", "--capital", "0"}, "zir live runs: --capital takes a positive amount, not 0\n"},
      {{"start", "r2", "--capital", "-1"}, "zir live runs: --capital takes a positive amount, not -1\n"},
      {{"start", "r2", "--capital", "nan"}, "zir live runs: --capital takes a positive amount, not nan\n"},
      {{"start", "r2", "--capital", "inf"}, "zir live runs: --capital takes a positive amount, not inf\n"},
  };
  for (const Case& c : cases) {
    const Ended ended = runs(c.args);
    EXPECT_EQ(ended.code, 2) << c.args[0] << " " << c.args.back() << " " << ended.err;
    EXPECT_THAT(ended.err, testing::StartsWith(c.err)) << c.args[0] << " " << c.args.back();
    // Checked after every case, so a refusal that still rewrote the file is pinned to the command
    // that did it.
    EXPECT_EQ(read_text(file()), before) << c.args[0] << " " << c.args.back();
  }
  // The amount need not be whole or reach 1; anything finite above zero will do.
  EXPECT_EQ(run_json(runs({"allocate", "r1", "0.5"}))["allocated_capital"], 0.5);
}

TEST_F(LiveRunsTool, PruneOnDemand) {
  ASSERT_EQ(runs({"start", "old"}).code, 0);
  ASSERT_EQ(runs({"interrupt", "old"}).code, 0);
  // Without an age, the run interrupted a moment ago is kept. The newline is a separate literal
  // because \n inside a raw string would be two characters.
  EXPECT_EQ(runs({"prune"}).out, R"({"kept":1,"dropped":[],"trimmed":[]})" "\n");
  // An age of 0 makes every interrupted run old enough to drop.
  EXPECT_EQ(runs({"prune", "--interrupted-older-than", "0"}).out, R"({"kept":0,"dropped":["old"],"trimmed":[]})" "\n");
  EXPECT_EQ(run_json(runs({"list"}))["runs"].size(), 0u);
}

// A form that changes a run refuses a run another process holds, and
// leaves the file as it was; reads and other runs are not held up.
TEST_F(LiveRunsTool, AFormThatChangesARunRefusesARunInUse) {
  ASSERT_EQ(runs({"start", "r1", "--capital", "1000"}).code, 0);
  ASSERT_EQ(runs({"start", "r2"}).code, 0);
  {
    // Held by the test process until the end of this block, so each command started inside it
    // meets a run that another process has claimed.
    const zir::LiveRunClaim claim = zir::LiveRunClaim::take(file(), "r1");
    const std::string before = read_text(file());
    const std::vector<std::vector<std::string>> changes = {{"start", "r1", "--execution-mode", "live"},
                                                           {"complete", "r1"},
                                                           {"interrupt", "r1"},
                                                           {"allocate", "r1", "500"}};
    for (const auto& args : changes) {
      const Ended ended = runs(args);
      EXPECT_EQ(ended.code, 1) << args[0];
      EXPECT_EQ(ended.err, "zir live runs: live run r1 is in use by another process\n") << args[0];
      EXPECT_EQ(ended.out, "") << args[0];
      EXPECT_EQ(read_text(file()), before) << args[0];
    }
    // Reading the claimed run works, and still shows the capital from before the refused changes.
    EXPECT_EQ(run_json(runs({"show", "r1"}))["allocated_capital"], 1000.0);
    EXPECT_EQ(run_json(runs({"list"}))["runs"].size(), 2u);
    // The claim covers one run, not the whole file, so r2 can change while r1 is held.
    EXPECT_EQ(run_json(runs({"complete", "r2"}))["status"], "Completed");
  }
  // The claim ended with the block, and the same command that was refused now goes through.
  EXPECT_EQ(run_json(runs({"allocate", "r1", "500"}))["allocated_capital"], 500.0);
}

// The capital of a run that holds a checkpoint shrinks only with its cuts
// (zir live allocate); a larger one, or a run without a checkpoint, is
// stored as given.
TEST_F(LiveRunsTool, AllocateDoesNotShrinkARunThatHoldsACheckpoint) {
  // The checkpoint is written through the store in this process, and the tool finds it on disk.
  const zir::LiveRunStateStore store(file());
  zir::LiveExecutionConfig config = zir::LiveExecutionConfig::defaults();
  config.run_id = "held";
  config.allocated_capital = 1000;
  store.record_start_or_resume(config, std::nullopt);
  // The state is empty, without a single position: holding a checkpoint at all is what blocks the
  // smaller capital.
  ASSERT_TRUE(store.record_execution_runtime("held", zir::LiveExecutionRuntimeState{}, zir::CheckpointWrite::Forced));
  ASSERT_EQ(runs({"start", "bare", "--capital", "1000"}).code, 0);

  const std::string before = read_text(file());
  const Ended shrunk = runs({"allocate", "held", "500"});
  EXPECT_EQ(shrunk.code, 1);
  EXPECT_EQ(shrunk.err,
            "zir live runs: live run held holds an execution checkpoint; zir live allocate held 500 cuts its "
            "positions to the smaller capital\n");
  EXPECT_EQ(read_text(file()), before);
  // Growing from 1000 to 1500 needs no cuts, so the checkpoint does not stand in the way.
  EXPECT_EQ(run_json(runs({"allocate", "held", "1500"}))["allocated_capital"], 1500.0);
  // The same step from 1000 to 500 that was refused above is stored here, since this run has no
  // checkpoint.
  EXPECT_EQ(run_json(runs({"allocate", "bare", "500"}))["allocated_capital"], 500.0);
}

// A prune passes over a run another process is acting on, however old.
TEST_F(LiveRunsTool, PruneKeepsARunInUse) {
  for (const char* id : {"old", "busy"}) {
    ASSERT_EQ(runs({"start", id}).code, 0);
    ASSERT_EQ(runs({"interrupt", id}).code, 0);
  }
  {
    const zir::LiveRunClaim claim = zir::LiveRunClaim::take(file(), "busy");
    // An age of 0 would drop both runs, so the claim is the only thing that saves busy. The
    // command does not fail over it; it counts the run as kept.
    const Ended pruned = runs({"prune", "--interrupted-older-than", "0"});
    EXPECT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_EQ(pruned.out, std::string(R"({"kept":1,"dropped":["old"],"trimmed":[]})") + "\n");
    EXPECT_EQ(run_json(runs({"show", "busy"}))["status"], "Interrupted");
  }
  // Once the claim is gone, the same prune drops the run.
  const Ended later = runs({"prune", "--interrupted-older-than", "0"});
  EXPECT_EQ(later.out, std::string(R"({"kept":0,"dropped":["busy"],"trimmed":[]})") + "\n");
}

TEST_F(LiveRunsTool, TheDefaultFileLiesUnderHome) {
  // Runs the tool without --runs-file, which runs() would add, and points HOME into the scratch
  // directory so the user's own runs are not touched.
  const Ended started = run_zir({"live", "runs", "start", "r1"}, {{"HOME", dir_.path("home")}}, dir_.path(""));
  ASSERT_EQ(started.code, 0) << started.err;
  EXPECT_TRUE(std::filesystem::exists(dir_.path("home/.quenlor/runtime/zir-live-runs.json")));
  EXPECT_TRUE(std::filesystem::exists(dir_.path("home/.quenlor/runtime/zir-live-runs.json.lock")));
}

// Two loops start 100 runs each, a0 to a99 and b0 to b99, on one file. Every start reads, extends
// and rewrites the file, so without a lock around the whole step one process could overwrite the
// other's run and leave fewer than 200.
TEST_F(LiveRunsTool, TwoProcessesStartingAtOnceLoseNoRun) {
  const std::string zir = test_support::shell_quoted(ZIR_TOOL);
  const std::string quoted_file = test_support::shell_quoted(file());
  const auto loop = [&](const std::string& prefix) {
    return "(i=0; while [ $i -lt 100 ]; do " + zir + " live runs start " + prefix + "$i --runs-file " + quoted_file +
           " >/dev/null || exit 1; i=$((i+1)); done)";
  };
  // Waits for each loop by its job number to get its exit status; a bare wait would report success
  // even if a loop had failed.
  const std::string command = loop("a") + " & " + loop("b") + " & wait %1 && wait %2";
  // The command is quoted once more because std::system passes its text through a shell of its
  // own.
  ASSERT_EQ(std::system(("sh -c " + test_support::shell_quoted(command)).c_str()), 0);
  EXPECT_EQ(run_json(runs({"list"}))["runs"].size(), 200u);
}

TEST_F(LiveRunsTool, CrashPoints) {
  const Ended listed = run_zir({"live", "crash-points"}, {}, dir_.path(""));
  ASSERT_EQ(listed.code, 0) << listed.err;
  // The full list in order, so adding, renaming or moving a crash point means updating this text.
  EXPECT_EQ(listed.out,
            R"(["store.before_rename","store.after_rename","store.after_append","cancel.after_send",)"
            R"("allocation.after_place",)"
            R"("stop.after_revision_write","stop.after_realize","frontier.after_preflight",)"
            R"("frontier.after_registration","frontier.before_record","dispatch.before_send","dispatch.after_send",)"
            R"("dispatch.after_id_checkpoint","ack.after_join","winddown.after_pending_write",)"
            R"("winddown.after_close_sent","bracket.after_parent","futu.bracket.after_stage",)"
            R"("futu.bracket.after_send","futu.timed.before_send","futu.timed.after_send"])" "\n");
  // The variable is checked even by a command that passes no crash point, so a misspelt name fails
  // at once instead of never firing.
  const Ended unknown = run_zir({"live", "crash-points"}, {{"QUENLOR_CRASH_AT", "store.somewhere"}}, dir_.path(""));
  EXPECT_TRUE(unknown.exited);
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "unknown crash point store.somewhere\n");
  // A count may follow the name after a colon, and 0 is refused.
  const Ended bad_count = run_zir({"live", "crash-points"}, {{"QUENLOR_CRASH_AT", "store.after_rename:0"}}, dir_.path(""));
  EXPECT_EQ(bad_count.code, 2);

  // A normal write passes both points, in order.
  const std::string trace = dir_.path("trace.txt");
  ASSERT_EQ(runs({"start", "r1"}, {{"QUENLOR_CRASH_TRACE", trace}}).code, 0);
  EXPECT_EQ(read_text(trace), "store.before_rename\nstore.after_rename\n");
}

TEST_F(LiveRunsTool, AProcessKilledAtEachCrashPointLeavesTheOldFileOrTheNew) {
  struct Case {
    std::string point;
    bool new_file;  // whether the killed write is in the file afterwards
  };
  // The new contents go live with the rename, so a kill just before it must leave the old file and
  // a kill just after it the new one.
  for (const Case& c : {Case{"store.before_rename", false}, Case{"store.after_rename", true}}) {
    // Both rounds use the same file, so each one starts without the runs of the other.
    std::filesystem::remove(file());
    ASSERT_EQ(runs({"start", "kept"}).code, 0);
    const std::string before = read_text(file());
    const Ended killed = runs({"start", "gone"}, {{"QUENLOR_CRASH_AT", c.point}});
    // A normal exit means that the crash point was not passed, and the checks below would prove
    // nothing.
    ASSERT_FALSE(killed.exited) << c.point << " was never reached: " << killed.err;
    // SIGKILL cannot be caught, so the killed process had no chance to clean up.
    EXPECT_EQ(killed.code, SIGKILL) << c.point;
    EXPECT_EQ(killed.err, "crash point " + c.point + "\n");
    const Ended listed = runs({"list"});
    ASSERT_EQ(listed.code, 0) << c.point << ": " << listed.err;
    const json names = run_json(listed)["runs"];
    EXPECT_EQ(names.size(), c.new_file ? 2u : 1u) << c.point;
    // When the killed write did land, the file rightly differs from before, and only the number of
    // runs is checked.
    if (!c.new_file) {
      EXPECT_EQ(read_text(file()), before) << c.point;
    }
    // The next writer carries on over whatever the killed one left.
    ASSERT_EQ(runs({"start", "next"}).code, 0) << c.point;
    EXPECT_EQ(run_json(runs({"list"}))["runs"].size(), c.new_file ? 3u : 2u) << c.point;
    // The temporary file of the killed process must not remain once the next write has finished.
    EXPECT_FALSE(std::filesystem::exists(dir_.path("runs.json.tmp"))) << c.point;
  }
}

}  // namespace
