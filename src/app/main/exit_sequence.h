#pragma once
// The exit of the application: what runs once when the process really ends
// (the end of `quenlor ipc`'s input, an exit request with a code).
//
// run_exit_sequence, on the main thread, each step finished before the
// next:
//   1. logs "App is exiting";
//   2. the exit participants of the timed jobs (they are told to stop);
//   3. the exit clean-up on the runtime, awaited (app_exit_cleanup);
//   4. the current user's formula watchlist cache deleted, then the
//      participants that come after it;
//   5. every log writer flushed within `flush_timeout` (2 s); when that
//      fails, "App log shutdown flush timed out or a writer disconnected"
//      on standard error.
// It returns whether the flush completed.
//
// app_exit_cleanup, in this order:
//   1. the live-session registry emptied; with sessions in it, the warning
//      "Shutting down live strategy sessions on app exit" (field `count`);
//   2. the participants of the realtime streams and the evolution sessions;
//   3. the sessions registered meanwhile and still running each sent the
//      shutdown control; a send that waits longer than `control_limit`
//      (2 s) for room gives up with the warning "live session {run_id} did
//      not take the shutdown control", so a full channel never holds the
//      kills that follow;
//   4. twslink: when its process slot holds a child, the TWS health reset
//      to stopped (for the epoch read just before), the bridge metadata
//      cleared, the child killed ("Failed to kill TWS child process: E" at
//      error level when it cannot be: it had ended already, say), and its
//      socket closed while the process slot is still held; futulink the
//      same ("Failed to kill Futu child process: E"); a bridge that never
//      ran leaves its slots and the health untouched;
//   5. the recall memory released; then the bridges' participants.
// A participant that fails is logged ("exit step {name} failed: E") and the
// sequence goes on; it always completes once its waits are over.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quenlor::process {
class Child;
}

namespace quenlor::app {

class App;
struct AppState;

struct ExitOptions {
  std::chrono::milliseconds flush_timeout{2000};
  std::chrono::milliseconds control_limit{2000};
};

bool run_exit_sequence(App& app, const ExitOptions& options = {});

boost::asio::awaitable<void> app_exit_cleanup(App& app, std::shared_ptr<AppState> state, ExitOptions options);

// Kills a bridge child and its process group: nothing when done, else why
// it could not be ("the process had already exited (exit status 0)").
std::optional<std::string> kill_bridge_child(process::Child& child);

}  // namespace quenlor::app
