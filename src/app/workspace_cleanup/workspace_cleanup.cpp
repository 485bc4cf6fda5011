/*
 * Removes what deleted workspaces left behind, in local stores, files, conversations, live
 * sessions and cloud tasks, and reports a count for each. cleanup_workspaces is the driver: it
 * turns the given ids into one live set and takes the steps one after another, each judging by
 * that same set. File and store work is packed into small callable structs that run on the
 * blocking pool, while the other steps are awaited directly. The encrypted stores come first
 * because the snapshot step writes files from the already pruned watchlists. Except for the cloud
 * tasks, a step that throws ends the run, and the steps after it do not happen.
 */
#include "app/workspace_cleanup/workspace_cleanup.h"

#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/agent/conversation.h"
#include "app/commands/binder.h"
#include "app/dashboard_store/dashboard_history.h"
#include "app/dashboard_store/dashboard_store.h"
#include "app/dashboard_store/store_files.h"
#include "app/dashboard_store/strategy_reports.h"
#include "app/evolution/evaluation_config.h"
#include "app/evolution/sessions.h"
#include "app/live/allocation/allocation.h"
#include "app/live/supervisor/session_registry.h"
#include "app/schedule/commands.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/snapshots.h"
#include "app/watchlists/store.h"
#include "common/async/async_mutex.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "ordano/records/conversation_id.h"
#include "vesko/memory/recall/recall_memory.h"

namespace quenlor::app {

// The blocking steps as named types: coroutine frames that hold a callable
// want a type with linkage.
namespace workspace_cleanup_detail {

namespace fs = std::filesystem;
using workspace_cleanup::IdSet;
using workspace_cleanup::JsonValue;
using workspace_cleanup::LiveSet;

// One clean-up at a time in the process.
async::AsyncMutex& cleanup_lock() {
  // A function-local static is built once, at first use and thread-safely, so callers share the
  // same lock.
  static async::AsyncMutex lock;
  return lock;
}

std::string failed_to_delete(const fs::path& path, const std::error_code& error) {
  return "failed to delete " + path.string() + ": " + error.message();
}

// The user's snapshot folder is resolved only after the user's data folder
// is known to be there (its failure is the command's).
struct Snapshots {
  // Borrowed, not owned: the App has to outlive the blocking call, which holds because
  // cleanup_workspaces awaits it.
  const App* app;
  std::string user_id;
  std::vector<std::string> evolution_ids;
  // The snapshot files of the evolution sessions running in this process.
  std::set<fs::path> in_use;

  // Returns how many files were deleted; those written again, here or by restore_zir_snapshots, do
  // not count. With two session ids, one of them running, and the shared file present, the result
  // is at most 2.
  std::uint64_t operator()() const {
    (void)store_files::secure([&] { return user_home_dir(app->folders().data, user_id); });
    const std::optional<fs::path> dir = watchlists::zir_snapshot_dir(*app);
    if (!dir) return 0;
    std::uint64_t deleted = 0;
    for (const std::string& id : evolution_ids) {
      const fs::path path = *dir / evolution::session_snapshot_name(id);
      // Paths compare by their text, not by the file they reach, so a running session is
      // recognised only when its registered path is spelled as the one built here.
      if (in_use.contains(path)) {
        rewrite(path);
      } else if (remove_file_if_present(path)) {
        ++deleted;
      }
    }
    if (remove_file_if_present(*dir / "watchlists.zir.json")) ++deleted;
    // Comes after the deletes, so that a file it writes is not removed again by this same step.
    watchlists::restore_zir_snapshots(*app);
    return deleted;
  }

  // A running session's backtests read its file: it is written again from
  // the pruned store, in place, as the session's start wrote it.
  void rewrite(const fs::path& path) const {
    // Held across the read and the write, so that no store update made under this lock falls
    // between them and leaves the snapshot behind the store. read_unlocked does not take the lock
    // itself.
    std::lock_guard held(watchlists::store_lock());
    watchlists::Document document;
    try {
      document = watchlists::read_unlocked(*app);
    } catch (const std::exception& e) {
      log::warn("evolution watchlist snapshot not rewritten: the store is unreadable",
                {{"path", path.string()}, {"error", std::string_view(e.what())}});
      // The session keeps the file it has, and the remaining ids are still handled.
      return;
    }
    // A store with no document gives an empty list, so the old watchlists do not linger in the
    // file.
    watchlists::write_zir_snapshot(path, document ? *document : watchlists::empty_watchlists());
  }
};

struct AgentDirs {
  std::string user_id;
  LiveSet live;
  std::uint64_t operator()() const {
    const std::optional<fs::path> home = files::home_directory();
    if (!home) throw AppError("Home directory unavailable");
    const fs::path root = store_files::secure([&] { return user_home_dir(*home / ".quenlor", user_id); });
    return sweep_agent_dirs(root, live);
  }
};

struct EncryptedStores {
  const App* app;
  AppState* state;
  LiveSet live;
  // Fills a report of its own, which cleanup_workspaces then takes as the base for the counts of
  // the later steps.
  WorkspaceCleanupReport operator()() const {
    WorkspaceCleanupReport report;
    sweep_encrypted_stores(*app, *state, live, report);
    return report;
  }
};

// Uses the parser's exception as the answer; an exception of another type than
// std::invalid_argument passes through.
bool parses_as_uuid(const std::string& name) {
  try {
    (void)ordano::ConversationId::from_string(name);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

boost::asio::awaitable<std::uint64_t> sweep_cron_tasks(App& app, AppState& state, const LiveSet& live) {
  try {
    // Thrown inside the try on purpose: a missing sign-in becomes the logged warning and a count
    // of 0, like other failures of this step.
    if (!state.auth) throw AppError("not authenticated");
    co_return co_await reclaim_orphan_cron_tasks(app, *state.auth, schedule::IdSet(live.begin(), live.end()));
  } catch (const std::exception& e) {
    log::warn("orphan cron task sweep failed; retrying next sweep", {{"error", std::string_view(e.what())}});
  }
  co_return 0;
}

}  // namespace workspace_cleanup_detail

namespace wcd = workspace_cleanup_detail;

std::string debug_form(const WorkspaceCleanupReport& r) {
  // Listed by hand, in the order printed. A count added to the report has to be added here as
  // well, or the log line will lack it.
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"watchlists", r.watchlists},
      {"dashboards", r.dashboards},
      {"dashboard_histories", r.dashboard_histories},
      {"allocations", r.allocations},
      {"strategy_reports", r.strategy_reports},
      {"agent_dirs", r.agent_dirs},
      {"conversation_sessions", r.conversation_sessions},
      {"cron_tasks", r.cron_tasks},
      {"live_sessions", r.live_sessions},
      {"zir_caches", r.zir_caches},
  };
  std::string out = "WorkspaceCleanupReport {";
  const char* separator = " ";
  for (const auto& [name, value] : fields) {
    out += separator;
    out += name;
    out += ": ";
    out += std::to_string(value);
    separator = ", ";
  }
  return out + " }";
}

// The counts are assigned, not added, so each call overwrites these fields of the report. `kept`
// is the one value passed between the stores, from the dashboards to their history.
void sweep_encrypted_stores(const App& app, AppState& state, const workspace_cleanup::LiveSet& live,
                            WorkspaceCleanupReport& report) {
  using workspace_cleanup::JsonValue;
  // Watchlists, under the store's lock from the read to the write.
  watchlists::update_watchlists_json(app, [&](const watchlists::Document& stored) -> std::optional<JsonValue> {
    if (!stored || !stored->is_object()) return std::nullopt;
    const auto found = stored->find("watchlists");
    if (found == stored->end() || !found->is_array()) return std::nullopt;
    // The stored document is const, so the pruning works on a copy, and that copy is returned only
    // when something was removed.
    JsonValue document = *stored;
    report.watchlists = workspace_cleanup::prune_watchlists(document["watchlists"], live);
    if (report.watchlists == 0) return std::nullopt;
    return document;
  });
  // Dashboards, then the history of those that survived; neither without a
  // dashboard document.
  workspace_cleanup::IdSet kept;
  const std::optional<bool> dashboards = update_stored_dashboards_json(app, [&](JsonValue& document) {
    if (!document.is_object()) return false;
    const auto collections = document.find("collections");
    if (collections == document.end() || !collections->is_object()) return false;
    report.dashboards = workspace_cleanup::prune_dashboards(*collections, live, kept);
    // `kept` is filled even when nothing is removed here, so the history step can still drop
    // entries whose dashboards went earlier.
    return report.dashboards > 0;
  });
  // Without a dashboard document `kept` would be empty, and prune_dashboard_history would then
  // drop the whole history.
  if (dashboards) {
    report.dashboard_histories = edit_history_dashboards(
        app, [&](JsonValue& history) { return workspace_cleanup::prune_dashboard_history(history, kept); });
  }
  // Allocations.
  if (std::optional<JsonValue> document = read_allocations_json(app); document && document->is_object()) {
    if (const auto map = document->find("allocations"); map != document->end() && map->is_object()) {
      report.allocations = workspace_cleanup::prune_context_map(*map, live);
      if (report.allocations > 0) write_allocations_json(app, *document);
    }
  }
  // Saved strategy reports.
  report.strategy_reports = purge_strategy_reports_outside_workspaces(state, live);
}

// A missing path is no error for std::filesystem::remove, which returns false; failures such as a
// denied permission set the code and are thrown.
bool remove_file_if_present(const std::filesystem::path& path) {
  std::error_code error;
  const bool removed = std::filesystem::remove(path, error);
  if (error) throw AppError(wcd::failed_to_delete(path, error));
  return removed;
}

std::uint64_t sweep_agent_dirs(const std::filesystem::path& root, const workspace_cleanup::LiveSet& live) {
  namespace fs = std::filesystem;
  const fs::path agents = root / "agents";
  std::error_code error;
  // symlink_status does not follow links, so an "agents" that is itself a link is not a directory
  // here and ends the sweep with 0.
  if (fs::symlink_status(agents, error).type() != fs::file_type::directory || error) return 0;
  // The candidates first: nothing is deleted while the folder is read.
  std::vector<fs::path> doomed;
  fs::directory_iterator it(agents, error);
  if (error) throw AppError(error.message());
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) throw AppError(error.message());
    const fs::file_status status = it->symlink_status(error);
    if (error) throw AppError(error.message());
    if (status.type() != fs::file_type::directory) continue;
    const std::string name = it->path().filename().string();
    // Requiring a UUID spares folders with other names: one called "shared" stays although it is
    // not in the live set.
    if (!codec::is_valid_utf8(name) || !wcd::parses_as_uuid(name) || live.contains(name)) continue;
    doomed.push_back(it->path());
  }
  // A failing increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run. Without this test a listing cut short would pass for a complete one.
  if (error) throw AppError(error.message());
  std::uint64_t deleted = 0;
  for (const fs::path& folder : doomed) {
    // remove_all takes links inside as links: what they point at stays.
    fs::remove_all(folder, error);
    if (error) throw AppError(wcd::failed_to_delete(folder, error));
    // Counts agent folders, not the files in them. If a later folder fails, the exception replaces
    // the count, but the folders deleted so far stay deleted.
    ++deleted;
  }
  return deleted;
}

// The live set is taken by value, so the coroutine's frame owns it across its suspensions.
boost::asio::awaitable<std::uint64_t> sweep_conversations(AppState& state, workspace_cleanup::LiveSet live) {
  co_await stop_conversation_outside_workspaces(std::set<std::string>(live.begin(), live.end()));
  std::shared_ptr<vesko::RecallMemory> memory;
  {
    // The lock is held just long enough to copy the shared pointer; the copy keeps the memory
    // object alive during the longer awaits below.
    auto held = co_await state.recall_memory.lock();
    memory = *held;
  }
  if (!memory) throw AppError("Recall memory not initialized");
  auto listed = co_await memory->list_scoped_workspace_ids();
  if (!listed.ok()) throw AppError("Failed to list conversation workspaces: " + listed.error().display());
  std::uint64_t deleted = 0;
  for (const vesko::RecallId& workspace : listed.value()) {
    if (live.contains(workspace.to_string())) continue;
    auto removed = co_await memory->delete_workspace_conversations(workspace);
    if (!removed.ok()) {
      throw AppError("Failed to delete workspace conversation history: " + removed.error().display());
    }
    deleted += removed.value();
  }
  co_return deleted;
}

boost::asio::awaitable<WorkspaceCleanupReport> cleanup_workspaces(App& app, AppState& state,
                                                                  std::vector<std::string> live_workspace_ids,
                                                                  std::vector<std::string> evolution_session_ids) {
  // With an empty live set, records that name a workspace would count as dead and be deleted, so
  // an empty list is taken as a mistake and not as "none left".
  if (live_workspace_ids.empty()) throw AppError("refusing to sweep with an empty workspace list");
  const workspace_cleanup::LiveSet live(live_workspace_ids.begin(), live_workspace_ids.end());
  // The guard lives in the coroutine's frame and is held to the end of the sweep, through its
  // suspensions. The user is looked up after it and before the first store is touched, so a
  // missing user changes nothing.
  auto one_at_a_time = co_await wcd::cleanup_lock().lock();
  const std::string user_id = state.require_user_context().user_id;

  wcd::EncryptedStores stores{&app, &state, live};
  WorkspaceCleanupReport report = co_await app.runtime().blocking().run(std::move(stores));
  {
    // The sessions' registry is held so that none of them ends (and drops
    // its file) while its snapshot is written again.
    auto sessions = co_await evolution::read_sessions();
    // The session ids are copied, not moved, because the loop below still reads them to fill
    // `in_use`.
    wcd::Snapshots snapshots{&app, user_id, evolution_session_ids, {}};
    for (const std::string& id : evolution_session_ids) {
      if (const evolution::VazozIzuvirSession* session = sessions.find(id)) {
        if (!session->watchlist_snapshot_path.empty()) snapshots.in_use.insert(session->watchlist_snapshot_path);
      }
    }
    // Awaited inside the block, so the registry stays held until the snapshots are done and is
    // released before the slower steps that follow.
    report.zir_caches = co_await app.runtime().blocking().run(std::move(snapshots));
  }
  wcd::AgentDirs agents{user_id, live};
  report.agent_dirs = co_await app.runtime().blocking().run(std::move(agents));
  report.conversation_sessions = co_await sweep_conversations(state, live);
  // The call returns the sessions it dealt with, and the size of that collection is the count.
  report.live_sessions =
      (co_await cleanup_sessions_outside_workspaces(app, std::set<std::string>(live.begin(), live.end()))).size();
  report.cron_tasks = co_await wcd::sweep_cron_tasks(app, state, live);
  log::info("workspace cleanup complete", {{"report", debug_form(report)}});
  co_return report;
}

void install_workspace_cleanup(CommandRegistry& commands) {
  // Both lists have the same type, so swapping the two arguments would still compile and would
  // make the evolution ids the live set. The order of the arg entries has to match the lambda's
  // parameters.
  bind_async(
      commands, "cleanup_workspaces",
      [](CommandContext& call, std::shared_ptr<AppState> state, std::vector<std::string> live,
         std::vector<std::string> evolution) -> boost::asio::awaitable<WorkspaceCleanupReport> {
        // The shared pointer is a parameter of this coroutine, so the state stays alive until the
        // awaited clean-up ends.
        co_return co_await cleanup_workspaces(call.app(), *state, std::move(live), std::move(evolution));
      },
      managed<AppState>("state"), arg<std::vector<std::string>>("liveWorkspaceIds"),
      arg<std::vector<std::string>>("evolutionSessionIds"));
}

}  // namespace quenlor::app
