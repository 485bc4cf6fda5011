// One-shot runs on real children: results, time-outs with the whole group
// killed, cancellation, interrupts, signals, denials, live chunks, the
// streams' order and the capture's cap.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordano/exec/exec.h"
#include "support/captured_log.h"
#include "support/process_probe.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using ordano::ExecEnv;
using ordano::ExecExpiration;
using ordano::ExecIoError;
using ordano::ExecResult;
using ordano::ExecToolCallOutput;
using ordano::SandboxErr;
using ordano::SandboxKind;
using ordano::SandboxPolicy;
using test_support::eventually;
using test_support::process_is_gone;
using TempDir = test_support::TempFolder;
using ::testing::HasSubstr;

// PATH is there so that the scripts find sleep, head, tr and the like. The environment test below
// spells out both entries in its expected text, so a change here has to be made there too.
std::map<std::string, std::string> plain_env() {
  return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", "/tmp"}};
}

// The sandbox kind goes into the ExecEnv while the policy is a separate argument of run(), so a
// test can vary one without the other.
ExecEnv shell_env(std::string script, ExecExpiration expiration = ExecExpiration::default_timeout(),
                  SandboxKind kind = SandboxKind::None) {
  ExecEnv env;
  env.params.command = {"/bin/sh", "-c", std::move(script)};
  env.params.cwd = "/";
  env.params.expiration = std::move(expiration);
  env.params.env = plain_env();
  env.sandbox = kind;
  return env;
}

SandboxPolicy full_access() { return SandboxPolicy{SandboxPolicy::DangerFullAccess{}}; }

ExecResult run(const ExecEnv& env, const SandboxPolicy& policy = full_access()) {
  return ordano::execute_exec_env(env, policy, nullptr);
}

// A wrong alternative is recorded as a failure and an empty output is returned, so the test runs
// on and its later checks may fail too. The fatal gtest macros can't be used here, since they need
// a function that returns void.
ExecToolCallOutput output_of(const ExecResult& r) {
  if (const auto* out = std::get_if<ExecToolCallOutput>(&r)) return *out;
  ADD_FAILURE() << "not an output: " << ordano::display(r);
  return {};
}

SandboxErr sandbox_error_of(const ExecResult& r) {
  if (const auto* err = std::get_if<SandboxErr>(&r)) return *err;
  ADD_FAILURE() << "not a sandbox error: " << ordano::display(r);
  return {};
}


// The shell creates the file before echo writes the number into it, so opening it is not enough:
// the read is repeated until a number parses. The result is 0 if none arrives in time.
pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  eventually([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid);
  });
  return pid;
}

// A non-zero exit without a sandbox is an ordinary output and not an error, so output_of accepts
// the run that ends with code 3.
TEST(Execute, ExitCodeStreamsAndCombinedOutput) {
  const auto r = run(shell_env("echo out; echo err >&2; exit 3"));
  const auto out = output_of(r);
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_EQ(out.stdout_output.text, "out\n");
  EXPECT_EQ(out.stderr_output.text, "err\n");
  EXPECT_EQ(out.aggregated_output.text, "out\nerr\n");
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.stdout_output.truncated_after_lines, std::nullopt);

  const auto quiet = output_of(run(shell_env("true")));
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.stdout_output.text, "");
  EXPECT_EQ(quiet.stderr_output.text, "");
  EXPECT_EQ(quiet.aggregated_output.text, "");
}

TEST(Execute, StartFailuresAreInputOutputErrors) {
  ExecEnv empty = shell_env("");
  empty.params.command.clear();
  const auto r = run(empty);
  ASSERT_TRUE(std::holds_alternative<ExecIoError>(r));
  EXPECT_EQ(std::get<ExecIoError>(r).kind, "invalid input");
  EXPECT_EQ(std::get<ExecIoError>(r).message, "command args are empty");

  ExecEnv missing = shell_env("");
  // The whole command is replaced, so no shell stands in between. Through sh a missing program
  // would be an exit code of the shell, and not the ENOENT expected here.
  missing.params.command = {"no-such-program-here"};
  const auto m = run(missing);
  ASSERT_TRUE(std::holds_alternative<ExecIoError>(m));
  EXPECT_EQ(std::get<ExecIoError>(m).code, ENOENT);
  EXPECT_THAT(std::get<ExecIoError>(m).message, HasSubstr("No such file or directory"));
}

TEST(Execute, TheChildGetsExactlyItsEnvironmentAndTheNetworkNote) {
  struct Case {
    SandboxPolicy policy;
    std::map<std::string, std::string> extra;
    std::string expected;
  };
  const Case cases[] = {
      {full_access(), {}, "HOME=/tmp\nPATH=/usr/local/bin:/usr/bin:/bin\n"},
      {SandboxPolicy{SandboxPolicy::ReadOnly{}},
       {},
       "HOME=/tmp\nORDANO_SANDBOX_NETWORK_DISABLED=1\nPATH=/usr/local/bin:/usr/bin:/bin\n"},
      // Only ever added: under full access a value of the caller's passes.
      {full_access(),
       {{"ORDANO_SANDBOX_NETWORK_DISABLED", "7"}},
       "HOME=/tmp\nORDANO_SANDBOX_NETWORK_DISABLED=7\nPATH=/usr/local/bin:/usr/bin:/bin\n"},
      {SandboxPolicy{SandboxPolicy::WorkspaceWrite{.network_access = true}}, {}, "HOME=/tmp\nPATH=/usr/local/bin:/usr/bin:/bin\n"},
  };
  // The listing is sorted because the order in which env prints is not fixed; the expected texts
  // are in sorted order as well.
  for (const auto& c : cases) {
    // sh adds PWD of its own.
    ExecEnv env = shell_env("env | sort | grep -v '^PWD='");
    // Inserting into a map leaves existing keys as they are, so an extra can add a variable but
    // can't replace PATH or HOME.
    env.params.env.insert(c.extra.begin(), c.extra.end());
    EXPECT_EQ(output_of(run(env, c.policy)).stdout_output.text, c.expected);
  }
}

// With sh -c and no further arguments, $0 is the shell's own argument zero, so echoing it shows
// what the child was given. Setting arg0 changes that name and not the program that runs.
TEST(Execute, ArgumentZeroIsTheProgramUnlessGiven) {
  ExecEnv env = shell_env("echo \"$0\"");
  EXPECT_EQ(output_of(run(env)).stdout_output.text, "/bin/sh\n");
  env.params.arg0 = "named";
  EXPECT_EQ(output_of(run(env)).stdout_output.text, "named\n");
}

TEST(Execute, ATimeOutKillsTheWholeGroupAndKeepsWhatWasPrinted) {
  CapturedLog log;
  TempDir dir;
  const auto pid_file = dir.path() / "bg.pid";
  const auto start = std::chrono::steady_clock::now();
  // The background sleep would last 30 seconds and the shell's own 5, both beyond the limit of one
  // second. "before" is printed ahead of the long wait, so it must be among the output kept.
  const auto r = run(shell_env("sleep 30 & echo $! > " + pid_file.string() + "; echo before; sleep 5",
                               ExecExpiration::timeout(1s)));
  // Four seconds is less than the shell's last sleep, so passing means the run was cut off and did
  // not end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_TRUE(log.has("exec error: command timed out"));
  const auto err = sandbox_error_of(r);
  EXPECT_EQ(err.kind, SandboxErr::Kind::Timeout);
  EXPECT_EQ(err.output.exit_code, 124);
  EXPECT_TRUE(err.output.timed_out);
  EXPECT_EQ(err.output.stdout_output.text, "before\n");
  EXPECT_EQ(err.display(), "command timed out");
  const pid_t background = read_pid(pid_file);
  ASSERT_GT(background, 0);
  // Checked with repeated tries, because a killed process can stay in the process table for a
  // moment until it is reaped.
  EXPECT_TRUE(eventually([&] { return process_is_gone(background); }));
}

TEST(Execute, WithoutATimeOutTheRunEndsAfterTenSeconds) {
  const auto start = std::chrono::steady_clock::now();
  // No value means the default limit and not an endless run. The bounds below fit that: at least
  // 10 seconds, and under 25, which is less than the 30 the script asks for.
  const auto r = run(shell_env("sleep 30", ExecExpiration::from_timeout_ms(std::nullopt)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(sandbox_error_of(r).kind, SandboxErr::Kind::Timeout);
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 25s);
}

TEST(Execute, CancellingARunKillsEverythingItStarted) {
  CapturedLog log;
  TempDir dir;
  const auto pid_file = dir.path() / "bg.pid";
  auto cancel = std::make_shared<quenlor::process::CancelSignal>();
  // The cancel waits for the pid file, so the background child surely exists when the signal comes
  // and its death can be checked. The script's wait keeps the shell alive until then, and the 20
  // second limit ends the run if the cancel has no effect.
  std::thread canceller([&] {
    read_pid(pid_file);
    cancel->cancel();
  });
  const auto r = run(shell_env("sleep 30 & echo $! > " + pid_file.string() + "; wait",
                               ExecExpiration::timeout(20s).or_cancelled_by(cancel)));
  // Joined before the checks, since destroying a thread that is still joinable ends the whole
  // process.
  canceller.join();
  EXPECT_EQ(sandbox_error_of(r).kind, SandboxErr::Kind::Timeout);
  // An interrupt is no time-out, whatever error the caller is handed.
  EXPECT_TRUE(log.has("exec: command cancelled"));
  // The error kind is Timeout for a cancel as well, so the log is what tells the two cases apart.
  EXPECT_FALSE(log.has("command timed out"));
  const pid_t background = read_pid(pid_file);
  EXPECT_TRUE(eventually([&] { return process_is_gone(background); }));
}

TEST(Execute, AnInterruptOfThisProcessKillsTheRun) {
  // With a null new action, sigaction reports the current handling of SIGINT and changes nothing.
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGINT is ignored here";
  TempDir dir;
  const auto pid_file = dir.path() / "bg.pid";
  // A watch of the test's own keeps an interrupt from ending the test
  // process, and the interrupt is sent again until the run has seen one:
  // the child may write its file before the run starts watching.
  const quenlor::process::InterruptWatch keeps_the_test_alive;
  // Shared between the two threads, hence atomic.
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    read_pid(pid_file);
    while (!done.load()) {
      ::kill(::getpid(), SIGINT);
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto r = run(shell_env("sleep 30 & echo $! > " + pid_file.string() + "; wait", ExecExpiration::timeout(20s)));
  // Set before the join, because the sender loops until it sees this flag and the join would
  // otherwise never return.
  done = true;
  interrupter.join();
  const auto err = sandbox_error_of(r);
  EXPECT_EQ(err.kind, SandboxErr::Kind::Signal);
  // The signal reported is 9, SIGKILL, and not the SIGINT that was sent: the interrupt makes the
  // run kill its child, and that death is what the result describes.
  EXPECT_EQ(err.signal, 9);
  EXPECT_TRUE(eventually([&] { return process_is_gone(read_pid(pid_file)); }));
}

TEST(Execute, DeathByASignalIsReportedWithItsNumber) {
  // $$ is the shell's own pid, so the direct child dies by the signal and no exit code of a
  // surviving shell hides it.
  const auto err = sandbox_error_of(run(shell_env("kill -11 $$")));
  EXPECT_EQ(err.kind, SandboxErr::Kind::Signal);
  EXPECT_EQ(err.signal, 11);
  EXPECT_EQ(err.display(), "command was killed by a signal");
}

TEST(Execute, RefusalsUnderASandboxAreDenials) {
  // The script prints the refusal text itself, so nothing has to be refused for real. The three
  // runs show that the sandbox kind and a failing exit code are both needed: without a sandbox the
  // same script is a plain output with code 1, and with exit code 0 the same words are harmless.
  const std::string script = "echo 'Operation not permitted' >&2; exit 1";
  const auto denied = sandbox_error_of(run(shell_env(script, ExecExpiration::default_timeout(), SandboxKind::LinuxSandbox)));
  EXPECT_EQ(denied.kind, SandboxErr::Kind::Denied);
  EXPECT_EQ(denied.output.exit_code, 1);
  EXPECT_EQ(denied.display(),
            "sandbox denied exec error, exit code: 1, stdout: , stderr: Operation not permitted\n");
  EXPECT_EQ(output_of(run(shell_env(script))).exit_code, 1);
  const auto fine = output_of(
      run(shell_env("echo 'Operation not permitted' >&2", ExecExpiration::default_timeout(), SandboxKind::LinuxSandbox)));
  EXPECT_EQ(fine.exit_code, 0);
}

TEST(DenialGuess, WordsExitCodesAndKinds) {
  struct Case {
    SandboxKind kind;
    int exit_code;
    std::string stderr_text, stdout_text;
    bool denied;
  };
  // Words count in either stream and in any letter case, but not with exit code 0 or without a
  // sandbox. Some codes are enough without words: 140 and 159 are denials under LinuxSandbox,
  // while 159 under Seatbelt is not. Codes 2, 126 and 127 with empty streams are ordinary
  // failures.
  const Case cases[] = {
      {SandboxKind::None, 1, "Operation not permitted", "", false},
      {SandboxKind::Seatbelt, 1, "OPERATION NOT PERMITTED", "", true},
      {SandboxKind::LinuxSandbox, 0, "permission denied", "", false},
      {SandboxKind::LinuxSandbox, 2, "", "touch: Read-only file system", true},
      {SandboxKind::LinuxSandbox, 1, "", "blocked by seccomp", true},
      {SandboxKind::LinuxSandbox, 1, "ordano-linux-sandbox: landlock: x", "", true},
      {SandboxKind::Seatbelt, 1, "Failed to write file", "", true},
      {SandboxKind::LinuxSandbox, 140, "", "", true},
      {SandboxKind::LinuxSandbox, 159, "", "", true},
      {SandboxKind::Seatbelt, 159, "", "", false},
      {SandboxKind::LinuxSandbox, 2, "", "", false},
      {SandboxKind::LinuxSandbox, 126, "", "", false},
      {SandboxKind::LinuxSandbox, 127, "", "", false},
  };
  for (const auto& c : cases) {
    // The output is built by hand, so the guess is tested without starting a child.
    ExecToolCallOutput out;
    out.exit_code = c.exit_code;
    out.stderr_output.text = c.stderr_text;
    out.stdout_output.text = c.stdout_text;
    EXPECT_EQ(ordano::is_likely_sandbox_denied(c.kind, out), c.denied)
        << ordano::sandbox_kind_name(c.kind) << " " << c.exit_code << " " << c.stderr_text << c.stdout_text;
  }
}

TEST(Execute, LiveChunksCarryTheStreamAndTheIds) {
  // Guards the two texts and the set of ids, so the callback may be called from more than one
  // thread.
  std::mutex lock;
  std::string seen_out, seen_err;
  std::set<std::string> ids;
  ordano::StdoutStream stream{"sub-1", "call-1", [&](const ordano::StdoutStream& s, bool is_stderr, std::span<const char> chunk) {
                                std::lock_guard guard(lock);
                                EXPECT_LE(chunk.size(), ordano::kOutputChunkBytes);
                                ids.insert(s.sub_id + "/" + s.call_id);
                                (is_stderr ? seen_err : seen_out).append(chunk.data(), chunk.size());
                              }};
  // The doubled backslash leaves \0 for tr, which turns the zero bytes into letters. The
  // callback's pieces, joined in order, must equal the captured text, so a lost, repeated or
  // reordered chunk shows up.
  const auto r = ordano::execute_exec_env(shell_env("head -c 50000 /dev/zero | tr '\\0' a; echo err >&2"), full_access(), &stream);
  const auto out = output_of(r);
  EXPECT_EQ(seen_out, out.stdout_output.text);
  EXPECT_EQ(seen_out.size(), 50000u);
  EXPECT_EQ(seen_err, "err\n");
  // A set with a single element shows that each call carried the same pair of ids.
  EXPECT_EQ(ids, (std::set<std::string>{"sub-1/call-1"}));
}

TEST(Execute, AtMostTenThousandChunksPerStreamAndTheCaptureCapped) {
  std::size_t chunks = 0;
  ordano::StdoutStream stream{"s", "c", [&](const ordano::StdoutStream&, bool, std::span<const char>) { ++chunks; }};
  // Large enough to pass both limits: the callback's count stops at its maximum while the capture
  // still accounts for the full total, so the bytes after the last live chunk are read and counted
  // too.
  const std::size_t total = 100'000'000;
  const auto r = ordano::execute_exec_env(
      shell_env("head -c " + std::to_string(total) + " /dev/zero | tr '\\0' x", ExecExpiration::timeout(60s)), full_access(),
      &stream);
  const auto out = output_of(r);
  EXPECT_EQ(chunks, ordano::kMaxDeltaEventsPerStream);
  const std::size_t kept = ordano::kCaptureHeadBytes + ordano::kCaptureTailBytes;
  // The marker stands between head and tail and counts the bytes left out. With a head and tail of
  // 4 and 10 bytes of input it would say 2. Its two ellipses are three bytes each in UTF-8, so the
  // sizes below use marker.size() and not a count of characters.
  const std::string marker = "\xE2\x80\xA6 " + std::to_string(total - kept) + " bytes dropped \xE2\x80\xA6";
  EXPECT_EQ(out.stdout_output.text.size(), kept + marker.size());
  EXPECT_EQ(out.stdout_output.text.substr(ordano::kCaptureHeadBytes, marker.size()), marker);
  EXPECT_EQ(out.aggregated_output.text.size(), kept + marker.size());
}

TEST(Execute, StreamsInterleaveInTheCombinedOutputAsTheyArrive) {
  // The pauses give each piece time to be read before the next is written. Without them, the order
  // in which data from two separate pipes is seen would not be certain.
  const auto out = output_of(run(shell_env("printf a; sleep 0.3; printf b >&2; sleep 0.3; printf c")));
  EXPECT_EQ(out.aggregated_output.text, "abc");
  EXPECT_EQ(out.stdout_output.text, "ac");
  EXPECT_EQ(out.stderr_output.text, "b");
}

TEST(Execute, ABackgroundChildHoldingThePipesDelaysTheEndByTheReadersLimits) {
  TempDir dir;
  const auto pid_file = dir.path() / "bg.pid";
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits both output pipes, so they reach no end of file when the shell
  // exits. The run's own limit of 30 seconds is set well above the readers' limits so that it
  // plays no part.
  const auto r = run(shell_env("echo early; sleep 20 & echo $! > " + pid_file.string() + "; exit 0",
                               ExecExpiration::timeout(30s)));
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(read_pid(pid_file), SIGKILL);
  const auto out = output_of(r);
  EXPECT_EQ(out.exit_code, 0);
  // Two thousand milliseconds for each stream, one after the other.
  EXPECT_GE(took, 4s);
  // Less than the 20 seconds of the background sleep, which shows that the run did not wait for it
  // to finish.
  EXPECT_LT(took, 15s);
  // What was read before the readers were let go is kept everywhere.
  EXPECT_EQ(out.stdout_output.text, "early\n");
  EXPECT_EQ(out.aggregated_output.text, "early\n");
}

TEST(Expiration, MillisecondsGiveATimeOutAndNothingTheDefault) {
  EXPECT_EQ(ExecExpiration::from_timeout_ms(250).duration(), 250ms);
  EXPECT_EQ(ExecExpiration::from_timeout_ms(std::nullopt).duration(), ordano::kDefaultExecTimeout);
  EXPECT_EQ(ordano::kDefaultExecTimeout, 10'000ms);
  // An expiration made from a cancel signal alone has no duration at all, unlike a missing number
  // of milliseconds, which becomes the default of ten seconds.
  EXPECT_EQ(ExecExpiration::cancellation(std::make_shared<quenlor::process::CancelSignal>()).duration(), std::nullopt);
}

}  // namespace
