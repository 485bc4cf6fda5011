#pragma once
// The sidecar kit: how the application runs one of the system's own bridge
// programs (twslink, futulink, or a fake of one in tests) and hears from it.
//
//   SpawnedSidecar s = spawn_sidecar({.program = twslink, .args = {...}, .launch_token = token});
//   std::vector<SidecarEvent> batch;
//   while (co_await s.events.next_batch(batch)) { ... }   // the end: after Terminated
//   stop_sidecar(std::move(s.child));
//
// The child: its own process group; the parent-death signal SIGTERM (it is
// told when the application goes, however it goes; the child is started
// from a thread that lives as long as the process, since that signal
// follows the starting thread); standard input from the null device;
// standard output and error to pipes; the launch token, when given, as one
// line on a pipe that is the child's descriptor 3 (never its environment
// or command line: other local users can read those); no other descriptor;
// the application's environment; signals at their defaults.
//
// Events, from a reader thread of the sidecar's own: each standard-output
// and standard-error line (without its line end; a line longer than
// kSidecarLineBytes is cut there and the rest of it skipped), in the order
// the child wrote them per stream; then, once the child has ended and its
// output is read (at most kSidecarDrainAfterExit after the end, for output
// a grandchild keeps open), one Terminated event with its exit code or
// signal. At most kSidecarEventQueue line events wait unread: lines beyond
// are dropped and counted (dropped_lines); the termination always gets in.
// The exit status is read without reaping (the Child keeps that part).
//
// stop_sidecar: SIGTERM to the child's group now, SIGKILL to it
// kSidecarKillGrace later unless the child has ended; the call does not
// wait. The child is reaped in the background once it has gone.
//
// Errors: spawn_sidecar throws std::runtime_error with the system's text
// ("spawn /path/twslink: No such file or directory"). The events never
// fail; the Error kind carries a reader's own failure (a read error), after
// which only the termination follows.
//
// This header brings in Boost.Asio (the events' wait).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/process/process.h"

namespace quenlor::app {

inline constexpr std::size_t kSidecarLineBytes = 262144;
inline constexpr std::size_t kSidecarEventQueue = 4096;
inline constexpr std::chrono::milliseconds kSidecarDrainAfterExit{500};
inline constexpr std::chrono::milliseconds kSidecarKillGrace{3000};

struct SidecarLaunch {
  std::filesystem::path program;  // a path to the program itself, not a name to look up
  std::vector<std::string> args;
  std::optional<std::string> launch_token;
};

struct SidecarTermination {
  std::optional<int> code;
  std::optional<int> signal;
};

// "TerminatedPayload { code: Some(0), signal: None }".
std::string terminated_payload_text(const SidecarTermination& termination);

struct SidecarEvent {
  enum class Kind : std::uint8_t { Stdout, Stderr, Error, Terminated };
  Kind kind = Kind::Stdout;
  std::string text;  // the line's bytes as written (Stdout, Stderr), the error (Error)
  SidecarTermination termination;
};

// The receiving end of one sidecar's events; one consumer at a time.
class SidecarEvents {
 public:
  struct Stream;
  SidecarEvents() = default;
  explicit SidecarEvents(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

  // Waits until events are queued and moves up to `most` of them into
  // `out` (cleared first); false, with `out` empty, once the Terminated
  // event has been handed out or there is no stream.
  boost::asio::awaitable<bool> next_batch(std::vector<SidecarEvent>& out, std::size_t most = 256);
  // Lines dropped so far because the queue was full.
  std::uint64_t dropped_lines() const;
  // Lets go of a consumer still waiting (the application's runtime is
  // stopping): its wait ends as cancelled, and no later event wakes anyone.
  // Once it has returned, the reader thread posts nothing more to the
  // consumer's executor, which may then go.
  void release_waiters() const;

  const std::shared_ptr<Stream>& stream() const noexcept { return stream_; }

 private:
  std::shared_ptr<Stream> stream_;
};

struct SpawnedSidecar {
  process::Child child;
  SidecarEvents events;
};

SpawnedSidecar spawn_sidecar(const SidecarLaunch& launch);

void stop_sidecar(process::Child child);

// ---- for tests: events fed by hand, as the reader thread feeds them.
class SidecarFeed {
 public:
  SidecarFeed();
  SidecarEvents events() const;
  // False when the line was dropped (the queue is full).
  bool line(SidecarEvent::Kind kind, std::string text);
  void terminate(SidecarTermination termination);

 private:
  std::shared_ptr<SidecarEvents::Stream> stream_;
};

}  // namespace quenlor::app
