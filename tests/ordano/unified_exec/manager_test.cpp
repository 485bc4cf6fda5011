/*
 * Drives the unified exec session manager against real commands such as bash, cat and sleep. The
 * helpers of the fixture block the test thread while a coroutine runs on the loop's strand, so a
 * test reads as plain steps: start a command, write to it, look at the answer. A command that ends
 * within its yield time answers with an exit code; one still running answers with a process id
 * that later writes name. Events go to a shared recording sink, which tests read afterwards,
 * waiting first where the end is reported outside the call. The manager is used and destroyed on
 * the strand, before the loop goes.
 */
#include "ordano/exec/unified/manager.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unified_test_support.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ordano::TerminalCommandRequest;
using ordano::TerminalWriteRequest;
using ordano::UnifiedExecError;
using ordano::UnifiedExecResponse;
using ordano::UnifiedExecResult;

// Gives each test its own loop, sink, turn and manager. Tests change the turn or swap the sink
// between calls, which works because each call's context is built from the members at that moment.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    turn_ = std::make_shared<ordano::UnifiedExecTurn>();
    turn_->sub_id = "turn-1";
    turn_->cwd = std::filesystem::temp_directory_path();
    turn_->sandbox_policy = ordano::SandboxPolicy{ordano::SandboxPolicy::DangerFullAccess{}};
    turn_->sandbox_kind = ordano::SandboxKind::None;
    manager_ = std::make_unique<ordano::UnifiedExecSessionManager>(loop_.strand());
  }
  // Left to plain member destruction, the manager would die on the test's thread instead of on the
  // strand its sessions work on.
  ~ManagerTest() override { drop_manager(); }

  // Does nothing the second time, so a test may drop the manager itself and still leave the
  // destructor to run.
  void drop_manager() {
    if (manager_) loop_.on_strand([&] { manager_.reset(); });
  }

  ordano::UnifiedExecContext context(const std::string& call_id) {
    return {sink_, turn_, call_id};
  }

  // Blocks until the first call answers: at the command's end or once the yield time is over,
  // whichever comes first.
  UnifiedExecResult exec(std::vector<std::string> command, std::uint64_t yield_ms = 1000,
                         std::optional<std::uint64_t> max_tokens = std::nullopt, const std::string& call_id = "call-1") {
    auto* m = manager_.get();
    // The lambda captures nothing and takes what it needs as parameters, since those live in the
    // coroutine's frame while captures would live in the lambda object.
    return loop_.run([](ordano::UnifiedExecSessionManager* m, TerminalCommandRequest request,
                        ordano::UnifiedExecContext ctx) -> awaitable<UnifiedExecResult> {
      // The id is taken before the command is opened, so exec_command has to give it back whenever
      // no session remains. The counts() checks after failed or finished calls rest on this.
      request.process_id = co_await m->allocate_process_id();
      co_return co_await m->exec_command(std::move(request), std::move(ctx));
    }(m, TerminalCommandRequest{.command = std::move(command), .yield_time_ms = yield_ms, .max_output_tokens = max_tokens},
      context(call_id)));
  }
  UnifiedExecResult write(const std::string& id, std::string input, std::uint64_t yield_ms = 500) {
    return loop_.run(manager_->write_stdin(TerminalWriteRequest{id, std::move(input), yield_ms, std::nullopt}));
  }
  // Tests expect {1, 1} with one session running and {0, 0} once nothing is left, so a leak in
  // either number shows.
  std::pair<std::size_t, std::size_t> counts() { return loop_.run(manager_->counts()); }

  // The reference points into `r`. A caller that passes a temporary must copy the response in the
  // same statement, as `const auto r = ok(exec(...))` does; `const auto&` needs a named result.
  static const UnifiedExecResponse& ok(const UnifiedExecResult& r) {
    if (const auto* e = std::get_if<UnifiedExecError>(&r)) {
      ADD_FAILURE() << e->display();
      // Static because a reference to it is returned. The failure is already recorded, and the
      // test goes on with an empty response instead of an exception from std::get.
      static const UnifiedExecResponse none;
      return none;
    }
    return std::get<UnifiedExecResponse>(r);
  }
  // A response gives a fixed text rather than throwing, so a comparison with the expected message
  // fails readably.
  static std::string error_of(const UnifiedExecResult& r) {
    if (const auto* e = std::get_if<UnifiedExecError>(&r)) return e->display();
    return "(no error)";
  }

  // Declared first and so destroyed last, after everything that was used on it.
  unified_test::Loop loop_;
  std::shared_ptr<unified_test::RecordingSink> sink_ = std::make_shared<unified_test::RecordingSink>();
  std::shared_ptr<ordano::UnifiedExecTurn> turn_;
  // Coroutines are handed this as a raw pointer, so every call must have finished before the
  // manager is dropped.
  std::unique_ptr<ordano::UnifiedExecSessionManager> manager_;
};

// The command far outlasts the 250 ms yield, so the call answers with a process id and leaves a
// stored session behind.
awaitable<UnifiedExecResult> start_sleeping(ordano::UnifiedExecSessionManager* m, ordano::UnifiedExecContext ctx) {
  TerminalCommandRequest request{.command = {"sleep", "30"}, .yield_time_ms = 250};
  request.process_id = co_await m->allocate_process_id();
  co_return co_await m->exec_command(std::move(request), std::move(ctx));
}

// Reads the number after the first `label`, or -1 if the label is absent. std::stoi stops at the
// first character that is no digit: "leader=123\r\n" gives 123. It throws if no number follows.
int number_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::stoi(text.substr(at + label.size()));
}

TEST_F(ManagerTest, ACommandThatEndsAtOnceReportsItsEndBeforeTheAnswer) {
  const auto r = exec({"bash", "-c", "echo hi"});
  const auto& response = ok(r);
  EXPECT_EQ(response.process_id, std::nullopt);
  EXPECT_EQ(response.exit_code, 0);
  EXPECT_THAT(response.output, HasSubstr("hi"));
  EXPECT_EQ(response.call_id, "call-1");
  EXPECT_THAT(response.chunk_id, ::testing::MatchesRegex("[0-9a-f]{6}"));
  // The end event was sent before exec_command returned.
  const auto ends = sink_->of_kind<ordano::ExecCommandEndEvent>();
  // Read without waiting, on purpose: a wait would hide an end event that arrives after the
  // answer.
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].call_id, "call-1");
  EXPECT_EQ(ends[0].exit_code, 0);
  EXPECT_EQ(ends[0].source, ordano::ExecCommandSource::UnifiedExecStartup);
  EXPECT_EQ(ends[0].turn_id, "turn-1");
  EXPECT_THAT(ends[0].aggregated_output, HasSubstr("hi"));
  // Neither the id nor a session is left, as the command ended inside its first call.
  EXPECT_EQ(counts(), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_TRUE(sink_->of_kind<ordano::BackgroundEventEvent>().empty());
}

// Output written before the call starts collecting (here all of it, the
// command having ended at once) still reaches the views as deltas, every
// one before the end event, which holds the same bytes.
TEST_F(ManagerTest, EveryByteBecomesADeltaBeforeTheEnd) {
  struct Case {
    std::vector<std::string> command;
    const char* printed;
  };
  // The second command pauses so that output also arrives while the call is collecting. Both end
  // well within the default yield of 1000 ms, so the end event is there when exec returns.
  const Case cases[] = {
      {{"bash", "-c", "echo hi"}, "hi"},
      {{"bash", "-c", "echo one; sleep 0.3; echo two"}, "two"},
  };
  for (const auto& c : cases) {
    // A fresh sink per case keeps the first command's deltas and end out of the second's;
    // context() picks up the new one.
    sink_ = std::make_shared<unified_test::RecordingSink>();
    ok(exec(c.command));
    std::string streamed;
    bool ended = false;
    for (const auto& entry : sink_->events()) {
      if (const auto* delta = std::get_if<ordano::ExecCommandOutputDeltaEvent>(&entry.event)) {
        EXPECT_FALSE(ended) << "a delta after the end event";
        streamed += delta->chunk.bytes;
      }
      if (std::holds_alternative<ordano::ExecCommandEndEvent>(entry.event)) ended = true;
    }
    ASSERT_TRUE(ended) << c.command.back();
    EXPECT_THAT(streamed, HasSubstr(c.printed)) << c.command.back();
    // Equality, not just a substring, shows that no byte was lost, repeated or reordered between
    // the deltas and the end event.
    EXPECT_EQ(streamed, sink_->of_kind<ordano::ExecCommandEndEvent>()[0].aggregated_output) << c.command.back();
  }
}

TEST_F(ManagerTest, ASessionTakesInputEndsOnCtrlDAndIsThenUnknown) {
  // cat waits for input, so it is still running when the 300 ms are over and becomes a session.
  const auto started = exec({"cat"}, 300);
  const auto& first = ok(started);
  ASSERT_TRUE(first.process_id);
  const int id = std::stoi(*first.process_id);
  EXPECT_GE(id, 1000);
  EXPECT_LE(id, 99'999);
  EXPECT_EQ(first.exit_code, std::nullopt);
  const auto waiting = sink_->of_kind<ordano::BackgroundEventEvent>();
  ASSERT_EQ(waiting.size(), 1u);
  // Sent because the command outlived its first call; commands that end within it leave no such
  // event.
  EXPECT_EQ(waiting[0].message, "Waiting for `cat`");
  EXPECT_EQ(counts(), std::make_pair(std::size_t{1}, std::size_t{1}));

  const auto typed = write(*first.process_id, "abc\n");
  EXPECT_THAT(ok(typed).output, HasSubstr("abc"));
  EXPECT_EQ(ok(typed).process_id, first.process_id);
  EXPECT_EQ(ok(typed).call_id, "call-1");  // the call that started it

  // "\x04" is Ctrl-D. The line before it was finished with a newline, so the terminal hands cat an
  // end of file and it exits with 0. The 2000 ms leave time to see that exit in this same call.
  const auto ended = write(*first.process_id, "\x04", 2000);
  EXPECT_EQ(ok(ended).exit_code, 0);
  EXPECT_EQ(ok(ended).process_id, std::nullopt);
  EXPECT_EQ(error_of(write(*first.process_id, "more\n")), "Unknown session id " + *first.process_id);
  // The exit watcher reports the end once, with everything streamed.
  ASSERT_TRUE(sink_->wait_for<ordano::ExecCommandEndEvent>(1));
  const auto ends = sink_->of_kind<ordano::ExecCommandEndEvent>();
  EXPECT_EQ(ends[0].process_id, first.process_id);
  EXPECT_THAT(ends[0].aggregated_output, HasSubstr("abc"));
  EXPECT_EQ(counts(), std::make_pair(std::size_t{0}, std::size_t{0}));
}

TEST_F(ManagerTest, InputNobodyReadsFailsWithinTheYieldTimeOnceTheQueueIsFull) {
  // Raw mode without echo turns off the terminal's line handling, and sleep never reads, so input
  // piles up with nothing to drain it.
  const auto r = ok(exec({"bash", "-c", "stty raw -echo; exec sleep 1000"}, 500));
  ASSERT_TRUE(r.process_id);
  // Fills the terminal: the writer waits on it for good.
  EXPECT_TRUE(std::holds_alternative<UnifiedExecResponse>(write(*r.process_id, std::string(1 << 20, 'x'), 250)));
  // More than the input queue holds, all at once.
  auto* m = manager_.get();
  std::vector<std::future<UnifiedExecResult>> calls;
  // Eight calls more than the queue has places: with the writer stuck, at least one finds no room
  // and has to give up.
  for (std::size_t i = 0; i < ordano::kPtyInputChunks + 8; ++i) {
    calls.push_back(boost::asio::co_spawn(loop_.strand(),
                                          m->write_stdin(TerminalWriteRequest{*r.process_id, "y", 250, std::nullopt}),
                                          boost::asio::use_future));
  }
  // One deadline for all the calls together, so the loop below takes about 20 s at worst rather
  // than 20 s for each.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::size_t finished = 0;
  std::size_t refused = 0;
  for (auto& c : calls) {
    // A call that is not ready keeps its future unread. get() makes a future invalid, which is how
    // the last loop tells the unfinished calls from the others.
    if (c.wait_until(deadline) != std::future_status::ready) continue;
    ++finished;
    refused += error_of(c.get()) == "failed to write to stdin";
  }
  EXPECT_EQ(finished, calls.size());
  EXPECT_GE(refused, 1u);
  // Lets any call still waiting go before the manager does.
  loop_.run(manager_->terminate_all_sessions());
  // The coroutines still use the manager through `m`, so they must be over before the fixture
  // destroys it.
  for (auto& c : calls) {
    if (c.valid()) c.wait();
  }
}

TEST_F(ManagerTest, EmptyInputWritesNothingAndSkipsTheSettle) {
  const auto started = ok(exec({"sleep", "30"}, 250));
  ASSERT_TRUE(started.process_id);
  // Returns the time the whole call took and the wall time it reports. Their difference is what
  // was spent outside collecting: 255 ms in total with a wall time of 250 ms leaves 5 ms.
  const auto time = [&](const std::string& input) {
    const auto before = std::chrono::steady_clock::now();
    const auto r = write(*started.process_id, input, 250);
    return std::pair{std::chrono::steady_clock::now() - before, ok(r).wall_time};
  };
  const auto [empty_total, empty_wall] = time("");
  const auto [typed_total, typed_wall] = time("x");
  // The settle after typed input falls outside the reported wall time, so it shows only in this
  // difference: at least 100 ms with input, well below that without.
  EXPECT_LT(empty_total - empty_wall, 90ms);
  EXPECT_GE(typed_total - typed_wall, 100ms);
  EXPECT_GE(empty_wall, 250ms);  // a yield of 250 is waited in full
}

TEST_F(ManagerTest, YieldTimesAreClampedAndOutputCutToItsBudget) {
  EXPECT_EQ(ordano::clamp_yield_time_ms(0), 250u);
  EXPECT_EQ(ordano::clamp_yield_time_ms(1000), 1000u);
  EXPECT_EQ(ordano::clamp_yield_time_ms(100'000), 30'000u);
  // Yield 0 still waits 250 ms for a command that says nothing.
  const auto quiet = ok(exec({"sleep", "5"}, 0));
  EXPECT_GE(quiet.wall_time, 250ms);
  // Well short of the command's 5 s, so it was the yield time that ended the wait.
  EXPECT_LT(quiet.wall_time, 2000ms);

  const auto big = ok(exec({"bash", "-c", "head -c 100000 /dev/zero | tr '\\0' a; echo"}, 5000));
  EXPECT_THAT(big.output, StartsWith("Total output lines: 1\n\n"));
  EXPECT_THAT(big.output, HasSubstr("tokens truncated"));
  // The bound is 40,000 bytes of output, with 100 more for the header and the truncation mark.
  EXPECT_LE(big.output.size(), 40'000u + 100u);
  // Counted before the cut, at four bytes a token: 100,000 / 4 = 25,000.
  EXPECT_GE(big.original_token_count.value_or(0), 25'000u);
  const auto small = ok(exec({"bash", "-c", "head -c 1000 /dev/zero | tr '\\0' b"}, 5000, 10));
  // The budget of 10 tokens allows 10 * 4 = 40 bytes; the other 60 leave room for the truncation
  // mark.
  EXPECT_LE(small.output.size(), 40u + 60u);
}

TEST_F(ManagerTest, ACallKeepsBoundedOutputHoweverMuchTheCommandPrints) {
  // 64 MiB on one line, printed for as long as it takes.
  const auto r = ok(exec({"bash", "-c", "head -c 67108864 /dev/zero | tr '\\0' a; echo; echo last"}, 30'000));
  // Stops here if the command is still running, as the checks below need its last line and the
  // full count. The yield of 30,000 ms is the longest the clamp allows.
  ASSERT_EQ(r.exit_code, 0) << "the command did not finish within the yield time";
  EXPECT_LE(r.raw_output.size(), 2u * ordano::kUnifiedExecOutputMaxBytes);
  // (Plain checks: a matcher would print the whole output.)
  EXPECT_TRUE(r.output.starts_with("Total output lines: 2\n\naaaa")) << r.output.substr(0, 100);
  EXPECT_NE(r.output.find("tokens truncated"), std::string::npos);
  // The end of the output is kept as well as its start. The terminal turns each "\n" into "\r\n".
  EXPECT_TRUE(r.output.ends_with("aaaa\r\nlast\r\n"))
      << r.output.substr(r.output.size() - std::min<std::size_t>(r.output.size(), 100));
  EXPECT_LE(r.output.size(), 40'000u + 100u);
  // The count still covers what was printed, not only what was kept.
  EXPECT_GT(r.original_token_count.value_or(0), 2u * ordano::kUnifiedExecOutputMaxBytes / 4);
}

TEST_F(ManagerTest, TheTerminalOverridesReplaceThePolicysValues) {
  // Each of these clashes with an override, so the output shows which side wins.
  turn_->shell_environment_policy.set = {{"TERM", "xterm-256color"}, {"PAGER", "less"}, {"COLORTERM", "truecolor"}};
  const auto r = ok(exec({"bash", "-c", "echo \"[$TERM|$PAGER|$GIT_PAGER|$NO_COLOR|$LANG|$LC_CTYPE|$LC_ALL|$COLORTERM]\""}));
  // Nothing stands between the last bar and the bracket: COLORTERM is blanked, not left at the
  // policy's "truecolor".
  EXPECT_THAT(r.output, HasSubstr("[dumb|cat|cat|1|C.UTF-8|C.UTF-8|C.UTF-8|]"));
  const auto env = ordano::UnifiedExecSessionManager::apply_unified_exec_env({{"TERM", "vt100"}, {"HOME", "/h"}});
  EXPECT_EQ(env.at("TERM"), "dumb");
  EXPECT_EQ(env.at("HOME"), "/h");
  EXPECT_EQ(env.at("COLORTERM"), "");
  // The eight overrides printed above plus HOME. TERM was already in the map and is replaced, not
  // added.
  EXPECT_EQ(env.size(), 9u);
}

TEST_F(ManagerTest, AScriptIsShownByItselfWhileItRuns) {
  const auto r = ok(exec({"bash", "-lc", "sleep 30"}, 250));
  ASSERT_TRUE(r.process_id);
  const auto waiting = sink_->of_kind<ordano::BackgroundEventEvent>();
  ASSERT_EQ(waiting.size(), 1u);
  // Only the script is named, without the "bash -lc" around it.
  EXPECT_EQ(waiting[0].message, "Waiting for `sleep 30`");
}

TEST_F(ManagerTest, TerminatingSessionsKillsTheirBackgroundJobsAndFreesTheirIds) {
  // `$$` is the shell's pid and `$!` that of the background job. The `wait` keeps the shell alive,
  // so both run when the sessions are terminated.
  const auto r = ok(exec({"bash", "-c", "echo leader=$$; sleep 1000 & echo job=$!; wait"}, 500));
  ASSERT_TRUE(r.process_id);
  const int leader = number_after(r.output, "leader=");
  const int job = number_after(r.output, "job=");
  // A missing label gives -1, which must not be used as a pid below.
  ASSERT_GT(leader, 0) << r.output;
  ASSERT_GT(job, 0) << r.output;
  loop_.run(manager_->terminate_all_sessions());
  EXPECT_TRUE(unified_test::process_gone(leader));
  EXPECT_TRUE(unified_test::process_gone(job));
  EXPECT_EQ(counts(), std::make_pair(std::size_t{0}, std::size_t{0}));
  // The exit watcher still reports the end of the terminated command.
  ASSERT_TRUE(sink_->wait_for<ordano::ExecCommandEndEvent>(1));
  // A death by signal is reported as 128 plus the signal's number, here 128 + 9 = 137.
  EXPECT_EQ(sink_->of_kind<ordano::ExecCommandEndEvent>()[0].exit_code, 128 + SIGKILL);
  EXPECT_EQ(error_of(write(*r.process_id, "x")), "Unknown session id " + *r.process_id);
}

TEST_F(ManagerTest, ACommandInItsFirstCallEndsWhenTheSessionsAreTerminated) {
  auto* m = manager_.get();
  // The test's own pid in the name keeps test processes running side by side off each other's
  // file.
  const auto pid_file = std::filesystem::temp_directory_path() / ("unified-exec-leader-" + std::to_string(::getpid()));
  // A file left by an earlier run would end the wait below at once and give a stale pid.
  std::filesystem::remove(pid_file);
  // The lambda object is gone after this statement while the coroutine runs on, so everything is
  // passed as a parameter. The script writes a temporary file and renames it, so the pid file
  // appears complete; `exec` then lets sleep keep the shell's pid.
  auto call = boost::asio::co_spawn(
      loop_.strand(),
      [](ordano::UnifiedExecSessionManager* m, ordano::UnifiedExecContext ctx,
         std::string script) -> awaitable<UnifiedExecResult> {
        TerminalCommandRequest request{.command = {"bash", "-c", std::move(script)}, .yield_time_ms = 20'000};
        request.process_id = co_await m->allocate_process_id();
        co_return co_await m->exec_command(std::move(request), std::move(ctx));
      }(m, context("call-1"),
                             "echo $$ > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() + ".tmp' '" +
                                 pid_file.string() + "'; exec sleep 1000"),
      boost::asio::use_future);
  // The command runs and its first call is still collecting.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // A missing or empty file leaves -1, which the assertion below catches.
  int leader = -1;
  std::ifstream(pid_file) >> leader;
  std::filesystem::remove(pid_file);
  ASSERT_GT(leader, 0);
  loop_.run(manager_->terminate_all_sessions());
  // The call ends long before its yield time, and leaves nothing behind.
  EXPECT_EQ(call.wait_for(10s), std::future_status::ready);
  const auto r = ok(call.get());
  // Answered as a finished command: with an id here, the caller would go on to use a session that
  // is gone.
  EXPECT_EQ(r.process_id, std::nullopt);
  EXPECT_TRUE(unified_test::process_gone(leader));
  EXPECT_EQ(counts(), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_TRUE(sink_->of_kind<ordano::BackgroundEventEvent>().empty());
  ASSERT_TRUE(sink_->wait_for<ordano::ExecCommandEndEvent>(1));
}

// A tool call aborted before its first call answers (the turn was
// interrupted), while the command is still opening or while it collects:
// the command ends with everything it started, its end is reported once,
// and its id is free again.
TEST_F(ManagerTest, AnAbandonedFirstCallEndsItsCommandAndFreesItsId) {
  auto* m = manager_.get();
  const auto pid_file =
      std::filesystem::temp_directory_path() / ("unified-exec-abandoned-" + std::to_string(::getpid()));
  // 0 ms aborts as soon as the pid file is seen, which may be while the command is still opening;
  // 400 ms aborts once the call is collecting.
  const std::chrono::milliseconds abort_after[] = {0ms, 400ms};
  for (std::size_t i = 0; i < std::size(abort_after); ++i) {
    SCOPED_TRACE("aborted after " + std::to_string(abort_after[i].count()) + " ms");
    const std::string call_id = "call-" + std::to_string(i);
    std::filesystem::remove(pid_file);
    // Declared before the call bound to its slot, and alive until the call has ended.
    boost::asio::cancellation_signal abort;
    auto call = boost::asio::co_spawn(
        loop_.strand(),
        [](ordano::UnifiedExecSessionManager* m, ordano::UnifiedExecContext ctx,
           std::string script) -> awaitable<UnifiedExecResult> {
          TerminalCommandRequest request{.command = {"bash", "-c", std::move(script)}, .yield_time_ms = 20'000};
          request.process_id = co_await m->allocate_process_id();
          co_return co_await m->exec_command(std::move(request), std::move(ctx));
        }(m, context(call_id),
                               "sleep 1000 & echo $$ $! > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() +
                                   ".tmp' '" + pid_file.string() + "'; wait"),
        boost::asio::bind_cancellation_slot(abort.slot(), boost::asio::use_future));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    int leader = -1, job = -1;
    // In the order the script echoes them: the shell's pid, then the background job's.
    std::ifstream(pid_file) >> leader >> job;
    std::filesystem::remove(pid_file);
    ASSERT_GT(leader, 0);
    ASSERT_GT(job, 0);
    std::this_thread::sleep_for(abort_after[i]);
    // Emitting must not run alongside the coroutine, since a cancellation signal is not
    // thread-safe; the strand keeps them apart. `all` includes terminal cancellation, the only
    // kind a spawned coroutine reacts to by default.
    loop_.on_strand([&] { abort.emit(boost::asio::cancellation_type::all); });
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    // An aborted call has no result; the cancellation comes out of the future as an exception.
    EXPECT_THROW(call.get(), boost::system::system_error);
    EXPECT_TRUE(unified_test::process_gone(leader));
    EXPECT_TRUE(unified_test::process_gone(job));
    EXPECT_EQ(counts(), std::make_pair(std::size_t{0}, std::size_t{0}));
    // The sink is shared by both rounds, so round `i` waits for `i + 1` ends in total and looks at
    // its own, the one at index `i`.
    ASSERT_TRUE(sink_->wait_for<ordano::ExecCommandEndEvent>(i + 1));
    EXPECT_EQ(sink_->of_kind<ordano::ExecCommandEndEvent>()[i].call_id, call_id);
  }
  EXPECT_TRUE(sink_->of_kind<ordano::BackgroundEventEvent>().empty());
}

TEST_F(ManagerTest, SessionsDoNotOutliveTheirManager) {
  const auto r = ok(exec({"bash", "-c", "echo leader=$$; exec sleep 1000"}, 300));
  ASSERT_TRUE(r.process_id);
  const int leader = number_after(r.output, "leader=");
  ASSERT_GT(leader, 0) << r.output;
  // No session is terminated first: destroying the manager has to do it. The fixture's destructor
  // then finds nothing left to drop.
  drop_manager();
  EXPECT_TRUE(unified_test::process_gone(leader));
}

TEST_F(ManagerTest, StoringTheSixtiethSessionWarnsTheModel) {
  auto* m = manager_.get();
  std::vector<std::future<UnifiedExecResult>> calls;
  // Started together so that the yields overlap: one after the other they would take 60 * 250 ms =
  // 15 s, half the life of the first sleep.
  for (int i = 0; i < 60; ++i) {
    calls.push_back(boost::asio::co_spawn(
        loop_.strand(),
        start_sleeping(m, context("call-" + std::to_string(i))),
        boost::asio::use_future));
  }
  for (auto& c : calls) EXPECT_TRUE(ok(c.get()).process_id);
  const auto warnings = sink_->warnings();
  // Exactly one: storing the first 59 sessions says nothing.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "The maximum number of unified exec sessions you can keep open is 60 and you currently have 60 sessions "
            "open. Reuse older sessions or close them to prevent automatic pruning of old session");
}

// The same fixture with a read-only policy and the Linux sandbox. The manager already exists when
// this constructor runs, but the settings still count because each call brings the turn along in
// its context.
class SandboxedManagerTest : public ManagerTest {
 protected:
  SandboxedManagerTest() {
    turn_->sandbox_policy = ordano::SandboxPolicy{ordano::SandboxPolicy::ReadOnly{}};
    turn_->sandbox_kind = ordano::SandboxKind::LinuxSandbox;
    turn_->linux_sandbox_exe = ORDANO_TOOL;
  }
};

TEST_F(SandboxedManagerTest, ASilentExitOf140IsADenial) {
  // Past the spawn-time window: the call itself finds the denial.
  EXPECT_EQ(error_of(exec({"bash", "-c", "sleep 0.4; exit 140"}, 3000)),
            "Command denied by sandbox: Session exited with code 140");
  // Checked before the second command, which may add an end event of its own.
  EXPECT_EQ(sink_->of_kind<ordano::ExecCommandEndEvent>().size(), 1u);
  // Within it the opening fails (SessionTest covers that path exactly; a
  // loaded machine may start the sandbox too slowly to stay inside it).
  EXPECT_THAT(error_of(exec({"bash", "-c", "exit 140"}, 3000)),
              HasSubstr("Command denied by sandbox: Session exited with code 140"));
  EXPECT_EQ(counts(), std::make_pair(std::size_t{0}, std::size_t{0}));
}

// Whether a process whose command line holds `marker` runs now.
bool runs_holding(const std::string& marker) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Only the entries of /proc whose names are all digits are processes.
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    // If the process ends during the scan, nothing is read and the empty line matches no marker.
    std::ifstream in(entry.path() / "cmdline");
    std::string line(std::istreambuf_iterator<char>(in), {});
    // The arguments are separated by NUL bytes; with spaces instead, "sleep" and its duration
    // match a marker written as one string.
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(marker) != std::string::npos) return true;
  }
  return false;
}

// A sandboxed terminal command's processes keep the session's lifetime:
// one it started in a session of its own runs on between calls, and ends
// when the session is terminated.
TEST_F(SandboxedManagerTest, WhatACommandStartedEndsWithItsSession) {
  // The pid in the fraction makes the command line this run's own: pid 123 gives "sleep 45.1237",
  // a duration sleep accepts.
  const std::string marker = "sleep 45." + std::to_string(::getpid()) + "7";
  // setsid also puts the process in a group of its own, so a signal to the shell's group does not
  // reach it.
  const auto r = ok(exec({"bash", "-c", "setsid " + marker + " & echo started; sleep 100"}, 500));
  ASSERT_TRUE(r.process_id) << r.output;
  EXPECT_THAT(r.output, HasSubstr("started"));
  EXPECT_TRUE(runs_holding(marker));
  loop_.run(manager_->terminate_all_sessions());
  ASSERT_TRUE(sink_->wait_for<ordano::ExecCommandEndEvent>(1));
  bool gone = false;
  // Polls for about a second, as the processes may take a moment to go. The shell's command line
  // holds the marker too, so this needs both the shell and what it started to be gone.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !runs_holding(marker);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(SandboxedManagerTest, ConfinedCommandsRunAndCannotWrite) {
  const auto target = std::filesystem::temp_directory_path() / ("unified-exec-denied-" + std::to_string(::getpid()));
  const auto r = ok(exec({"bash", "-c", "echo inside; touch '" + target.string() + "'; echo rc=$?"}, 3000));
  EXPECT_THAT(r.output, HasSubstr("inside"));
  EXPECT_THAT(r.output, ::testing::Not(HasSubstr("rc=0")));
  // The file itself is looked for, so the test does not rest on the exit code the script prints.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(SandboxedManagerTest, WithoutTheSandboxProgramNothingRuns) {
  // The policy still asks for the sandbox, so the call must be refused rather than run unconfined;
  // the marker file would show that the command ran.
  turn_->linux_sandbox_exe.reset();
  const auto marker = std::filesystem::temp_directory_path() / ("unified-exec-ran-" + std::to_string(::getpid()));
  EXPECT_EQ(error_of(exec({"bash", "-c", "touch '" + marker.string() + "'"})),
            "Failed to create unified exec session: Rejected(\"ordano-linux-sandbox was required but not provided\")");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(counts(), std::make_pair(std::size_t{0}, std::size_t{0}));
}

// One request is refused for its empty command line, the other fails when the program is spawned.
// exec took an id for each beforehand, so the zero counts show that both ways out give it back.
TEST_F(ManagerTest, OpeningFailuresFreeTheId) {
  EXPECT_EQ(error_of(exec({})),
            "Failed to create unified exec session: Rejected(\"missing command line for unified exec request\")");
  EXPECT_THAT(error_of(exec({"no-such-program-anywhere"})),
              StartsWith("Failed to create unified exec session: Rejected(\"Failed to create unified exec session: "
                         "spawn no-such-program-anywhere"));
  EXPECT_EQ(counts(), std::make_pair(std::size_t{0}, std::size_t{0}));
}

}  // namespace
