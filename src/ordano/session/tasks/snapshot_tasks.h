#pragma once
// The session's git snapshots and undo:
//
//   start_ghost_snapshot   at the start of a regular turn (feature "undo"):
//                          takes a ghost commit of the working folder in
//                          the background and records it as a
//                          "ghost_snapshot" item; tool calls that change
//                          files wait on the turn's gate until it is done
//   run_undo_task          the body of the undo task: puts the folder back
//                          to the newest recorded snapshot and drops that
//                          snapshot from the history, so a second undo goes
//                          one turn further back
//
// Neither ever fails the turn: problems become warnings, a background
// event, the undo's "undo_completed" text, or log lines.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/cancel.h"
#include "ordano/records/user_input.h"

namespace ordano {

class Session;
struct TurnContext;

inline constexpr const char* kSlowSnapshotWarning =
    "Repository snapshot is taking longer than expected. Large untracked or ignored files can slow snapshots; "
    "consider adding large files or directories to .gitignore or disabling `undo` in your config.";

// Subscribes to the turn's tool-call gate and starts the snapshot job;
// returns at once. Nothing happens when the feature is off.
boost::asio::awaitable<void> start_ghost_snapshot(std::shared_ptr<Session> session,
                                                  std::shared_ptr<const TurnContext> turn,
                                                  quenlor::async::CancellationToken cancellation);

boost::asio::awaitable<std::optional<std::string>> run_undo_task(std::shared_ptr<Session> session,
                                                                 std::shared_ptr<const TurnContext> turn,
                                                                 std::vector<UserInput> input,
                                                                 quenlor::async::CancellationToken cancellation);

}  // namespace ordano
