#include "ordano/exec/unified/pty_process.h"

#include <signal.h>

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ordano/exec/unified/session.h"
#include "unified_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;
using ::testing::HasSubstr;
using ordano::SpawnedPty;

std::map<std::string, std::string> plain_env() { return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"TERM", "dumb"}}; }

SpawnedPty spawn(unified_test::Loop& loop, const std::string& program, std::vector<std::string> args,
                 std::optional<std::string> arg0 = std::nullopt) {
  auto spawned = ordano::spawn_pty_process(loop.strand(), program, args, "/", plain_env(), arg0);
  if (auto* failure = std::get_if<std::string>(&spawned)) ADD_FAILURE() << *failure;
  return std::get<SpawnedPty>(std::move(spawned));
}

// Everything the subscription gets until the output ends or `limit`.
awaitable<std::string> read_all(ordano::OutputSubscriber sub, std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto got = sub.try_recv();
    if (auto* chunk = std::get_if<std::string>(&got)) {
      out += *chunk;
      continue;
    }
    if (std::holds_alternative<quenlor::async::Closed>(got)) break;
    if (std::holds_alternative<quenlor::async::Lagged>(got)) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    co_await (sub.wait_ready() || ordano::sleep_for(deadline - now));
  }
  co_return out;
}

TEST(PtyProcess, OutputFromTheStartAndTheExitCode) {
  unified_test::Loop loop;
  auto pty = spawn(loop, "bash", {"-c", "stty size; echo out-$((6*7)); exit 3"});
  const std::string out = loop.run(read_all(std::move(pty.output), 5000ms));
  EXPECT_THAT(out, HasSubstr("24 80"));
  EXPECT_THAT(out, HasSubstr("out-42"));
  loop.run(pty.exited.wait());
  EXPECT_TRUE(pty.session->has_exited());
  EXPECT_EQ(pty.session->exit_code(), 3);
}

TEST(PtyProcess, AKilledCommandReportsItsSignal) {
  unified_test::Loop loop;
  auto pty = spawn(loop, "bash", {"-c", "kill -TERM $$"});
  loop.run(pty.exited.wait());
  EXPECT_EQ(pty.session->exit_code(), 128 + SIGTERM);
}

TEST(PtyProcess, InputReachesTheProgramAndALateSubscriberMissesEarlierOutput) {
  unified_test::Loop loop;
  auto pty = spawn(loop, "cat", {});
  EXPECT_TRUE(loop.run(pty.session->input_sender().send("first\n")));
  EXPECT_THAT(loop.run(read_all(std::move(pty.output), 500ms)), HasSubstr("first"));
  auto late = pty.session->output_receiver();
  EXPECT_TRUE(loop.run(pty.session->input_sender().send("second\n")));
  const std::string seen = loop.run(read_all(std::move(late), 500ms));
  EXPECT_THAT(seen, HasSubstr("second"));
  EXPECT_THAT(seen, ::testing::Not(HasSubstr("first")));
  // Ctrl-D at the start of a line ends cat.
  EXPECT_TRUE(loop.run(pty.session->input_sender().send("\x04")));
  loop.run(pty.exited.wait());
  EXPECT_EQ(pty.session->exit_code(), 0);
}

TEST(PtyProcess, ArgZeroNamesTheProgramButDoesNotChooseIt) {
  unified_test::Loop loop;
  // Were arg0 looked up as the program, nothing called this would be found.
  auto pty = spawn(loop, "/bin/sh", {"-c", "echo zero=$0"}, "no-such-program-anywhere");
  EXPECT_THAT(loop.run(read_all(std::move(pty.output), 5000ms)), HasSubstr("zero=no-such-program-anywhere"));
}

TEST(PtyProcess, TerminateKillsTheWholeSessionAndIsHarmlessTwice) {
  // A background job of the shell's own group, and one that job control
  // put in a process group of its own (as an interactive shell does).
  for (const std::string script : {"sleep 1000 & echo bg=$!; wait", "set -m; sleep 1000 & echo bg=$!; wait"}) {
    SCOPED_TRACE(script);
    unified_test::Loop loop;
    auto pty = spawn(loop, "bash", {"-c", script});
    const std::string out = loop.run(read_all(std::move(pty.output), 1000ms));
    const auto at = out.find("bg=");
    ASSERT_NE(at, std::string::npos) << out;
    const int background = std::stoi(out.substr(at + 3));
    pty.session->terminate();
    pty.session->terminate();
    loop.run(pty.exited.wait());
    EXPECT_EQ(pty.session->exit_code(), 128 + SIGKILL);
    const bool gone = unified_test::process_gone(background);
    EXPECT_TRUE(gone);
    if (!gone) ::kill(background, SIGKILL);
    EXPECT_FALSE(loop.run(pty.session->input_sender().send("x")));
  }
}

TEST(PtyProcess, DroppingTheHandleKillsTheProcess) {
  unified_test::Loop loop;
  auto pty = spawn(loop, "sleep", {"1000"});
  const int pid = pty.session->pid();
  pty.session.reset();
  EXPECT_TRUE(unified_test::process_gone(pid));
}

TEST(PtyProcess, StartFailuresSayWhy) {
  unified_test::Loop loop;
  const auto empty = ordano::spawn_pty_process(loop.strand(), "", {}, "/", plain_env(), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(empty));
  EXPECT_EQ(std::get<std::string>(empty), "missing program for PTY spawn");
  const auto missing = ordano::spawn_pty_process(loop.strand(), "no-such-program-anywhere", {}, "/", plain_env(),
                                                 std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_THAT(std::get<std::string>(missing), HasSubstr("No such file or directory"));
}

TEST(SessionTest, AnEarlyEndIsJudgedBeforeTheSessionIsHandedOut) {
  struct Case {
    const char* name;
    ordano::SandboxKind sandbox;
    const char* script;
    std::string error;  // empty: a session comes back
  };
  const Case cases[] = {
      {"silent 140 under the Linux sandbox", ordano::SandboxKind::LinuxSandbox, "exit 140",
       "Command denied by sandbox: Session exited with code 140"},
      {"a refusal in the output", ordano::SandboxKind::LinuxSandbox, "echo 'touch: Read-only file system'; exit 1",
       "Command denied by sandbox: touch: Read-only file system"},
      {"the same without a sandbox", ordano::SandboxKind::None, "echo 'Permission denied'; exit 1", ""},
      {"a plain failure", ordano::SandboxKind::LinuxSandbox, "exit 2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unified_test::Loop loop;
    auto pty = spawn(loop, "sh", {"-c", c.script});
    loop.run(pty.exited.wait());
    auto exited = pty.exited;
    auto result = loop.run(ordano::UnifiedExecSession::from_spawned(std::move(pty), c.sandbox, loop.strand()));
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::shared_ptr<ordano::UnifiedExecSession>>(result));
      EXPECT_TRUE(std::get<std::shared_ptr<ordano::UnifiedExecSession>>(result)->exit_token().is_set());
    } else {
      ASSERT_TRUE(std::holds_alternative<ordano::UnifiedExecError>(result));
      EXPECT_THAT(std::get<ordano::UnifiedExecError>(result).display(), HasSubstr(c.error));
    }
  }
}

TEST(SessionTest, ErrorsReadAsTheyShouldAndNameTheirVariant) {
  using E = ordano::UnifiedExecError;
  EXPECT_EQ((E{E::CreateSession{"boom"}}).display(), "Failed to create unified exec session: boom");
  EXPECT_EQ((E{E::CreateSession{"a \"q\""}}).debug(), "CreateSession { message: \"a \\\"q\\\"\" }");
  EXPECT_EQ((E{E::UnknownSessionId{"1234"}}).debug(), "UnknownSessionId { process_id: \"1234\" }");
  EXPECT_EQ((E{E::WriteToStdin{}}).display(), "failed to write to stdin");
  EXPECT_EQ((E{E::MissingCommandLine{}}).debug(), "MissingCommandLine");
  EXPECT_EQ((E{E::MissingCommandLine{}}).display(), "missing command line for unified exec request");
}

}  // namespace
