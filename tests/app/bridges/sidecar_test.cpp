// The sidecar kit: a bridge program's lines and end, its launch token on
// descriptor 3 and nowhere else, its process group, the bounds of its
// lines and event queue, and its stop.
#include "app/bridges/sidecar.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bridges/launch_token.h"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace {

using namespace std::chrono_literals;
using quenlor::app::SidecarEvent;
using quenlor::app::SidecarEvents;
using quenlor::app::SidecarLaunch;
using Kind = SidecarEvent::Kind;

// Starts real shell children and checks the events they give rise to: lines of either stream, and
// the end with its code or signal. This helper drains an event queue on a context of its own and
// blocks the calling thread until next_batch reports that nothing more will come. Tests that need
// a live child, or a queue nobody reads, must therefore do that part before they call it. A child
// that would stay is killed or stopped first.
std::vector<SidecarEvent> all_events(SidecarEvents& events) {
  std::vector<SidecarEvent> out;
  auto collect = [&]() -> boost::asio::awaitable<void> {
    std::vector<SidecarEvent> batch;
    while (co_await events.next_batch(batch)) {
      for (auto& e : batch) out.push_back(std::move(e));
    }
  };
  boost::asio::io_context context;
  boost::asio::co_spawn(context, collect(), boost::asio::detached);
  context.run();
  // As the application's runtime does before its context goes.
  events.release_waiters();
  return out;
}

// Without a token the child gets no descriptor 3 at all, which the token test checks with a second
// shell.
SidecarLaunch shell(const std::string& script, std::optional<std::string> token = std::nullopt) {
  return SidecarLaunch{"/bin/sh", {"-c", script}, std::move(token)};
}

// The entries in these files are separated by zero bytes. The whole content is kept in a string,
// so a search runs past them; a file that cannot be opened gives an empty string.
std::string proc_file(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Sidecar, LinesOfBothStreamsThenTheEndWithItsCode) {
  // The last piece has no newline and still arrives as a line. The streams are compared separately
  // because the order between them is not fixed.
  auto spawned = quenlor::app::spawn_sidecar(shell("echo one; echo two >&2; printf 'three'; exit 3"));
  const auto events = all_events(spawned.events);
  std::vector<std::string> out, err;
  for (const auto& e : events) {
    if (e.kind == Kind::Stdout) out.push_back(e.text);
    if (e.kind == Kind::Stderr) err.push_back(e.text);
  }
  EXPECT_EQ(out, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(err, (std::vector<std::string>{"two"}));
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().kind, Kind::Terminated);
  EXPECT_EQ(quenlor::app::terminated_payload_text(events.back().termination),
            "TerminatedPayload { code: Some(3), signal: None }");
}

TEST(Sidecar, AChildKilledBySignalReportsTheSignal) {
  // The shell signals itself, $$ being its own pid. SIGTERM is 15, and a death by signal has no
  // exit code.
  auto spawned = quenlor::app::spawn_sidecar(shell("kill -TERM $$"));
  const auto events = all_events(spawned.events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(quenlor::app::terminated_payload_text(events.back().termination),
            "TerminatedPayload { code: None, signal: Some(15) }");
}

TEST(Sidecar, TheTokenComesOnDescriptorThreeAndNowhereElse) {
  const std::string token = quenlor::app::make_launch_token();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(quenlor::app::make_launch_token(), token);

  // The shell echoes the token to prove that it arrived, then sleeps so that its /proc files can
  // still be read.
  auto spawned = quenlor::app::spawn_sidecar(shell("read t <&3; echo \"$t\"; sleep 5", token));
  // What other local users can read of the child.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(proc_file(spawned.child.id(), "environ").find(token), std::string::npos);
  EXPECT_EQ(proc_file(spawned.child.id(), "cmdline").find(token), std::string::npos);
  // The child leads a process group of its own, so a signal to the group reaches its children and
  // not the test.
  EXPECT_EQ(::getpgid(spawned.child.id()), spawned.child.id());
  // Killed before the events are drained, since draining would otherwise last as long as the
  // sleep. The sleep is in the group too and holds the output pipes open.
  spawned.child.kill_group(SIGKILL);
  const auto events = all_events(spawned.events);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().text, token);

  // The error redirection comes first, so the shell's complaint about the
  // missing descriptor goes nowhere and "closed" is the only line.
  auto without = quenlor::app::spawn_sidecar(shell("if read t 2>/dev/null <&3; then echo open; else echo closed; fi"));
  EXPECT_EQ(all_events(without.events).front().text, "closed");
}

TEST(Sidecar, ALongLineIsCutAndTheRestOfItSkipped) {
  // 300,000 letters, ended by the first echo. The part past the limit is thrown away and not
  // passed on as a second line, so exactly three events come.
  auto spawned = quenlor::app::spawn_sidecar(shell("head -c 300000 /dev/zero | tr '\\0' a; echo; echo after"));
  const auto events = all_events(spawned.events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].text, std::string(quenlor::app::kSidecarLineBytes, 'a'));
  EXPECT_EQ(events[1].text, "after");
  EXPECT_EQ(events[2].kind, Kind::Terminated);
}

TEST(Sidecar, LinesBeyondTheQueueAreDroppedButTheEndAlwaysComes) {
  // Nobody reads during the run, so the first 4096 lines, 0 to 4095, fill the queue and the other
  // 904 of the 5000 are dropped.
  auto spawned = quenlor::app::spawn_sidecar(shell("i=0; while [ $i -lt 5000 ]; do echo $i; i=$((i+1)); done"));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Draining has to wait for the full count: reading earlier would make room in the queue and
  // fewer lines would be dropped.
  while (spawned.events.dropped_lines() < 904 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(spawned.events.dropped_lines(), 904u);
  const auto events = all_events(spawned.events);
  // The end is held in addition to a full queue, hence the one more.
  ASSERT_EQ(events.size(), quenlor::app::kSidecarEventQueue + 1);
  EXPECT_EQ(events.front().text, "0");
  EXPECT_EQ(events[quenlor::app::kSidecarEventQueue - 1].text, "4095");
  EXPECT_EQ(events.back().kind, Kind::Terminated);
}

TEST(Sidecar, StopAsksFirstThenKillsAChildThatStays) {
  {
    // A shell runs its trap only after the current command has ended, so the sleeps are short.
    auto spawned = quenlor::app::spawn_sidecar(shell("trap 'exit 0' TERM; while :; do sleep 0.05; done"));
    // Time for the trap to be set. A SIGTERM before that would end the shell with signal 15 and
    // not with code 0.
    std::this_thread::sleep_for(200ms);
    quenlor::app::stop_sidecar(std::move(spawned.child));
    const auto events = all_events(spawned.events);
    EXPECT_EQ(quenlor::app::terminated_payload_text(events.back().termination),
              "TerminatedPayload { code: Some(0), signal: None }");
  }
  {
    // This shell ignores SIGTERM, so only the SIGKILL after the grace period, signal 9, can end
    // it.
    auto spawned = quenlor::app::spawn_sidecar(shell("trap '' TERM; while :; do sleep 0.05; done"));
    std::this_thread::sleep_for(200ms);
    const auto started = std::chrono::steady_clock::now();
    quenlor::app::stop_sidecar(std::move(spawned.child));
    const auto events = all_events(spawned.events);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 8s);
    EXPECT_EQ(quenlor::app::terminated_payload_text(events.back().termination),
              "TerminatedPayload { code: None, signal: Some(9) }");
  }
}

TEST(Sidecar, AProgramThatCannotRunIsAnError) {
  try {
    (void)quenlor::app::spawn_sidecar(SidecarLaunch{"/nonexistent/twslink", {}, std::nullopt});
    FAIL() << "spawned";
  } catch (const std::runtime_error& e) {
    // The failure is thrown by the spawn call itself, with the system's text, and does not come
    // later as an event.
    EXPECT_EQ(std::string(e.what()), "spawn /nonexistent/twslink: No such file or directory");
  }
}

TEST(Sidecar, AConsumerLetGoStopsWaiting) {
  // A feed without a process: no line and no end will come, so only release_waiters can finish the
  // drain.
  quenlor::app::SidecarFeed feed;
  SidecarEvents events = feed.events();
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    events.release_waiters();
  });
  EXPECT_TRUE(all_events(events).empty());
  later.join();
}

}  // namespace
