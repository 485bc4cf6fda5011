/*
 * Takes a git snapshot of a turn's folder in the background and, on undo, puts the folder back to
 * the newest one. Starting a snapshot first takes a token from the turn's gate and only then
 * spawns a detached job, so the gate is already subscribed to when the caller goes on. The job
 * runs git on the blocking pool, records the commit as a history item and marks the gate ready
 * last, after success, failure and cancellation alike. That history item is the sole link to undo,
 * which searches for it from the end, restores its commit on the pool and writes the history back
 * without it.
 */
#include "ordano/session/tasks/snapshot_tasks.h"

#include <atomic>
#include <chrono>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/blocking_pool.h"
#include "common/log/log.h"
#include "ordano/git/ghost_commit.h"
#include "ordano/git/git_error.h"
#include "ordano/git/snapshot_warnings.h"
#include "ordano/session/session.h"

namespace ordano {

namespace asio = boost::asio;

namespace {

// Four minutes until the user is told the snapshot is slow. Passing this point stops nothing; the
// snapshot goes on.
constexpr std::chrono::seconds kSlowSnapshotAfter{240};

// What the snapshot work ended with, caught on the pool thread.
struct SnapshotOutcome {
  // The pool function sets one of these four fields per run, and the job tests them in the order
  // they stand here. Cancellation has no field: the job keeps it in a flag of its own.
  std::optional<std::pair<GhostCommit, git::GhostSnapshotReport>> taken;
  bool not_a_repository = false;
  std::optional<std::string> git_failure;
  std::optional<std::string> crashed;
};

// Hands the token back to the gate. The answer is either an error or a bool, where false is logged
// as a gate that was ready before; each case ends in a log line, so the job has nothing to handle.
asio::awaitable<void> mark_gate_ready(const TurnContext& turn, Token token) {
  auto marking = turn.tool_call_gate->mark_ready(token);
  const auto marked = co_await std::move(marking);
  if (const auto* error = std::get_if<ReadinessError>(&marked)) {
    quenlor::log::warn("failed to mark ghost snapshot ready: " + std::string(error->display()));
  } else if (std::get<bool>(marked)) {
    quenlor::log::info("ghost snapshot gate marked ready");
  } else {
    quenlor::log::warn("ghost snapshot gate already ready");
  }
}

// Runs detached beside the job, so it shares ownership of the session, turn, timer and flag
// instead of referring to the job's frame.
asio::awaitable<void> slow_snapshot_watch(std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> turn,
                                          std::shared_ptr<asio::steady_timer> timer,
                                          std::shared_ptr<std::atomic<bool>> finished) {
  boost::system::error_code ec;
  auto waiting = timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(waiting);
  // Both checks are needed. Cancelling the timer normally shows up as an error in ec, but a timer
  // that has already expired, with its completion queued, can no longer be cancelled and reports
  // success; the flag then keeps the warning from following a finished snapshot.
  if (!ec && !finished->load()) session->send_event(*turn, EventMsg{WarningEvent{kSlowSnapshotWarning}});
}

// The body of the background snapshot: start the slow watch, run git on the pool against the
// cancellation, report the outcome, then stop the watch and release the gate.
asio::awaitable<void> ghost_snapshot_job(std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> turn,
                                         Token token, quenlor::async::CancellationToken cancellation) {
  const GhostSnapshotConfig settings = session->config().ghost_snapshot;
  const bool warnings = !settings.disable_warnings;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto timer = std::make_shared<asio::steady_timer>(session->runtime().executor, kSlowSnapshotAfter);
  if (warnings) asio::co_spawn(session->runtime().executor, slow_snapshot_watch(session, turn, timer, finished), asio::detached);

  const std::filesystem::path cwd = turn->cwd;
  // Captures by value, so the pool thread works on its own settings and path and touches nothing
  // in this coroutine's frame.
  auto work = [settings, cwd]() {
    SnapshotOutcome outcome;
    try {
      outcome.taken = git::create_ghost_commit_with_report({.ghost_snapshot = settings, .repo_path = cwd});
    } catch (const git::GitToolingError& e) {
      // Kept apart from other git errors because a folder outside git is an ordinary case: it is
      // logged as info, not as a warning.
      if (e.kind() == git::GitErrorKind::NotAGitRepository) {
        outcome.not_a_repository = true;
      } else {
        outcome.git_failure = e.what();
      }
    } catch (const std::exception& e) {
      outcome.crashed = e.what();
    }
    return outcome;
  };
  SnapshotOutcome outcome;
  bool cancelled = false;
  try {
    auto running = session->runtime().blocking->run(std::move(work));
    auto raced = quenlor::async::or_cancel(std::move(running), cancellation);
    outcome = co_await std::move(raced);
  } catch (const quenlor::async::CancelErr&) {
    // A cancelled job reports no outcome and records no item, but it still runs the closing steps
    // below.
    cancelled = true;
  } catch (const std::exception& e) {
    // Reached when running the work fails outside the closure's own handlers; it is reported the
    // same way as a crash inside them.
    outcome.crashed = e.what();
  }
  if (!cancelled) {
    if (outcome.taken) {
      quenlor::log::info("ghost snapshot blocking task finished");
      auto& [commit, report] = *outcome.taken;
      if (warnings) {
        for (auto& text : git::format_snapshot_warnings(settings.ignore_large_untracked_files,
                                                        settings.ignore_large_untracked_dirs, report)) {
          session->send_event(*turn, EventMsg{WarningEvent{std::move(text)}});
        }
      }
      // Copied before the commit is moved into the history item, since the log line after that
      // still needs the id.
      const std::string id = commit.id;
      session->record_conversation_items(*turn, {ResponseItem{ResponseItem::GhostSnapshot{std::move(commit)}}});
      quenlor::log::info("ghost commit captured: " + id);
    } else if (outcome.not_a_repository) {
      quenlor::log::info("skipping ghost snapshot because current directory is not a Git repository",
                         {{"sub_id", turn->sub_id}});
    } else if (outcome.git_failure) {
      quenlor::log::warn("failed to capture ghost snapshot: " + *outcome.git_failure, {{"sub_id", turn->sub_id}});
    } else if (outcome.crashed) {
      quenlor::log::warn("ghost snapshot task panicked: " + *outcome.crashed, {{"sub_id", turn->sub_id}});
      // Of the failures, this is the one also sent as an event; a missing repository and a git
      // error stay in the log.
      session->send_event(*turn, EventMsg{BackgroundEventEvent{"Snapshots disabled after ghost snapshot panic: " +
                                                               *outcome.crashed + "."}});
    }
  } else {
    quenlor::log::info("ghost snapshot task cancelled");
  }
  // Set before the timer is cancelled, so the watch finds the flag raised whichever way it wakes.
  finished->store(true);
  timer->cancel();
  // Comes after the item is recorded, so calls held back by the gate start with the snapshot
  // already in the history. A cancelled or failed job must get here too, or its token would stay
  // outstanding.
  auto marking = mark_gate_ready(*turn, token);
  co_await std::move(marking);
}

}  // namespace

asio::awaitable<void> start_ghost_snapshot(std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> turn,
                                           quenlor::async::CancellationToken cancellation) {
  if (!session->features().enabled(Feature::GhostCommit) || !turn->tool_call_gate) co_return;
  // Awaited here and not inside the job: the token must exist before the caller sends its model
  // request, or a tool call could find a gate nobody has subscribed to.
  auto subscribing = turn->tool_call_gate->subscribe();
  const auto subscribed = co_await std::move(subscribing);
  const auto* token = std::get_if<Token>(&subscribed);
  // Without a token there is no gate to release later, so no job is started and the turn goes on
  // without a snapshot.
  if (token == nullptr) {
    quenlor::log::warn("failed to subscribe to the ghost snapshot gate: " +
                       std::string(std::get<ReadinessError>(subscribed).display()));
    co_return;
  }
  asio::co_spawn(session->runtime().executor, ghost_snapshot_job(session, turn, *token, std::move(cancellation)),
                 asio::detached);
}

asio::awaitable<std::optional<std::string>> run_undo_task(std::shared_ptr<Session> session,
                                                          std::shared_ptr<const TurnContext> turn,
                                                          std::vector<UserInput> /*input*/,
                                                          quenlor::async::CancellationToken cancellation) {
  session->send_event(*turn, EventMsg{UndoStartedEvent{std::string("Undo in progress...")}});
  // A cancellation seen this early is still answered with a completion event; one that arrives
  // during the restore is only logged.
  if (cancellation.is_cancelled()) {
    session->send_event(*turn, EventMsg{UndoCompletedEvent{false, std::string("Undo cancelled.")}});
    co_return std::nullopt;
  }
  std::vector<ResponseItem> items = session->clone_history().get_history();
  std::optional<std::size_t> found;
  // Counts down from the end without the unsigned index wrapping: three items are visited as 2, 1,
  // 0, and an empty history skips the loop. The first hit is the newest snapshot.
  for (std::size_t i = items.size(); i-- > 0;) {
    if (std::holds_alternative<ResponseItem::GhostSnapshot>(items[i].value)) {
      found = i;
      break;
    }
  }
  if (!found) {
    session->send_event(*turn, EventMsg{UndoCompletedEvent{false, std::string("No ghost snapshot available to undo.")}});
    co_return std::nullopt;
  }
  // A copy, because both the pool closure and the messages below use the commit, while the item
  // itself is erased from the list.
  const GhostCommit commit = std::get<ResponseItem::GhostSnapshot>(items[*found].value).ghost_commit;
  const GhostSnapshotConfig settings = session->config().ghost_snapshot;
  const std::filesystem::path cwd = turn->cwd;
  auto restoring = [settings, cwd, commit, cancellation]() -> std::optional<std::string> {
    // Nothing is touched when cancelled while it waited for a pool thread.
    if (cancellation.is_cancelled()) return std::string("cancelled");
    try {
      git::restore_ghost_commit_with_options({.ghost_snapshot = settings, .repo_path = cwd}, commit);
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  // Empty means the restore succeeded; text from the closure or from the pool call itself means it
  // failed.
  std::optional<std::string> failure;
  try {
    auto running = session->runtime().blocking->run(std::move(restoring));
    failure = co_await std::move(running);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The restore cannot be called off; once the undo was, `items` may no
  // longer be the history (the next turn's may have begun), so it stays as
  // it is and nothing more is said.
  if (cancellation.is_cancelled()) {
    quenlor::log::info("undo cancelled while restoring", {{"commit_id", commit.id}});
    co_return std::nullopt;
  }
  UndoCompletedEvent done;
  if (!failure) {
    // Removes just the snapshot item and leaves the conversation around it. With snapshots at 2
    // and 5, this undo restores and erases 5, and the next one finds 2. A failed restore skips
    // this step, so the same snapshot can be tried again.
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(*found));
    // When the session does not take the new history, the task ends here without a completion
    // event.
    if (!session->replace_history(*turn, std::move(items))) co_return std::nullopt;
    quenlor::log::info("Undo restored ghost snapshot", {{"commit_id", commit.id}});
    done.success = true;
    done.message = "Undo restored snapshot " + commit.id.substr(0, 7) + ".";
  } else {
    done.message = "Failed to restore snapshot " + commit.id + ": " + *failure;
    quenlor::log::warn(*done.message);
  }
  session->send_event(*turn, EventMsg{std::move(done)});
  co_return std::nullopt;
}

}  // namespace ordano
