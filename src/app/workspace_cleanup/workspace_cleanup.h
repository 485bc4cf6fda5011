#pragma once
// The workspace clean-up: when the view deletes workspaces it sends the
// complete list of those that still exist, and every native record of a
// workspace outside that list goes, store by store. The sweep never needs
// to know which workspace was deleted.
//
//   cleanup_workspaces {liveWorkspaceIds, evolutionSessionIds}
//     -> {"watchlists","dashboards","dashboardHistories","allocations",
//         "strategyReports","agentDirs","conversationSessions","cronTasks",
//         "liveSessions","zirCaches"}   (unsigned counts, in this order)
//
// Steps, in order (pruning.h has the keep rules):
//   1. an empty liveWorkspaceIds: "refusing to sweep with an empty
//      workspace list", before anything else;
//   2. the signed-in user (AppState::require_user_context);
//   3. the encrypted stores (sweep_encrypted_stores): watchlists (under the
//      store's lock), dashboards and then their history (both skipped when
//      the user has no dashboard document; the history keeps only the
//      dashboards that survived), allocations, saved strategy reports.
//      Each document is written back only when something was removed;
//   4. the formula tool server's watchlist snapshots in the user's snapshot
//      folder (watchlists/snapshots.h): "watchlists.zir.<id>.json" of each
//      evolution session id (every character but ASCII letters and digits
//      made "_") and "watchlists.zir.json" are deleted, and the registered
//      snapshots rewritten from the pruned store. The snapshot of an
//      evolution session that runs in this process is rewritten in place
//      from the pruned store instead: its backtests read that file;
//   5. agent folders (sweep_agent_dirs): under ~/.quenlor/users/<user>/agents
//      every real folder whose name parses as a UUID and is not live,
//      exactly as written; a link is never followed nor deleted, nor are
//      the links inside a deleted folder followed;
//   6. agent conversations (sweep_conversations): the live ones outside
//      the live set are stopped, then the recorded ones of every scoped
//      workspace outside it deleted (counted per session);
//   7. live strategy sessions (session_registry.h): a paper-live or replay
//      session of a missing workspace gets the disarm with cancel and
//      flatten, or is removed when its loop has ended, and is counted; a
//      Live one is only paused, once, and left to the user (not counted);
//      a session without a workspace is never touched;
//   8. cloud tasks (schedule/commands.h): this install's tasks whose owner
//      is gone are deleted. Any failure of this step is the warning
//      "orphan cron task sweep failed; retrying next sweep" {error}, the
//      count stays 0 and the sweep goes on;
//   9. INFO "workspace cleanup complete" {report} with the debug form
//      "WorkspaceCleanupReport { watchlists: N, ..., zir_caches: N }".
// A failing step ends the command with its text; what earlier steps did
// stays done. Counts are of what this call removed; a missing store, file
// or folder counts 0 and is no error. One clean-up runs at a time in the
// process; a second waits for the first.
//
// Errors: AppError, with the texts above and
//   "not authenticated", "master key not loaded"     (the state's)
//   "failed to delete <path>: <system text>"         (a file or folder)
//   "Home directory unavailable"
//   "Recall memory not initialized"                  (conversations stopped already)
//   "Failed to list conversation workspaces: <error>"
//   "Failed to delete workspace conversation history: <error>"
// and those of the stores and of the folder listing, unchanged.
//
// This header brings in Boost.Asio.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/workspace_cleanup/pruning.h"
#include "common/codec/record.h"

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppState;

struct WorkspaceCleanupReport {
  std::uint64_t watchlists = 0;
  std::uint64_t dashboards = 0;
  std::uint64_t dashboard_histories = 0;
  std::uint64_t allocations = 0;
  std::uint64_t strategy_reports = 0;
  std::uint64_t agent_dirs = 0;
  std::uint64_t conversation_sessions = 0;
  std::uint64_t cron_tasks = 0;
  std::uint64_t live_sessions = 0;
  std::uint64_t zir_caches = 0;
  QUENLOR_RECORD(WorkspaceCleanupReport, QUENLOR_FIELD(watchlists, "watchlists"),
                 QUENLOR_FIELD(dashboards, "dashboards"), QUENLOR_FIELD(dashboard_histories, "dashboardHistories"),
                 QUENLOR_FIELD(allocations, "allocations"), QUENLOR_FIELD(strategy_reports, "strategyReports"),
                 QUENLOR_FIELD(agent_dirs, "agentDirs"), QUENLOR_FIELD(conversation_sessions, "conversationSessions"),
                 QUENLOR_FIELD(cron_tasks, "cronTasks"), QUENLOR_FIELD(live_sessions, "liveSessions"),
                 QUENLOR_FIELD(zir_caches, "zirCaches"))
  bool operator==(const WorkspaceCleanupReport&) const = default;
};

// "WorkspaceCleanupReport { watchlists: 1, dashboards: 0, ... }"
std::string debug_form(const WorkspaceCleanupReport& report);

boost::asio::awaitable<WorkspaceCleanupReport> cleanup_workspaces(App& app, AppState& state,
                                                                  std::vector<std::string> live_workspace_ids,
                                                                  std::vector<std::string> evolution_session_ids);

// The steps, for the sweep and its tests. The first three block.
void sweep_encrypted_stores(const App& app, AppState& state, const workspace_cleanup::LiveSet& live,
                            WorkspaceCleanupReport& report);
std::uint64_t sweep_agent_dirs(const std::filesystem::path& root, const workspace_cleanup::LiveSet& live);
// True when the file was deleted, false when nothing was there.
bool remove_file_if_present(const std::filesystem::path& path);
boost::asio::awaitable<std::uint64_t> sweep_conversations(AppState& state, workspace_cleanup::LiveSet live);

// The command row.
void install_workspace_cleanup(CommandRegistry& commands);

}  // namespace quenlor::app
