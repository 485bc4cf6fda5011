#pragma once
// RecallMemory: the application's reading of the agent sessions that the
// recorder writes into the session store "sessions.db", and the binding of
// chat sessions to the workspace and project they were started in
// (collection "session_scopes", documents.h).
//
//   open_db                        the store's handle, shared with the
//                                  recorder (ordano::open_sessions_db: one
//                                  per folder per process); the instance's
//                                  first success starts the raw-reasoning
//                                  purge after `purge_delay` (20 s)
//   set_session_scope              binds a session to (W, P), moving it
//                                  when it was bound elsewhere; only an
//                                  opening failure is reported
//   list_scoped_workspace_ids      the workspaces with a scope, ascending
//   delete_workspace_conversations the scopes, items and session documents
//                                  of every session scoped to W; how many
//                                  sessions that was
//   list_conversations             one page of (W, P)'s conversations,
//                                  newest first, and the cursor of the next
//                                  ("<updated time, RFC 3339 +00:00>|<id>")
//   latest_nonempty_session_id     the most recently updated recorded one
//   get_last_n_messages            the last n messages of a session (or of
//                                  the latest one), or those before a
//                                  message cursor, read in windows of the
//                                  newest 512 (or 64 n) items doubling up to
//                                  32768, then the whole session
//
// A page's next cursor compares in the stored form of its time (UTC, three
// fraction digits, "Z"), so pages follow the listing's order exactly, two
// conversations updated in one millisecond included.
//
// Errors: VeskoError DatabaseError, "Failed to open Kevro: <why>" and
// "Kevro query failed: <why>", "Kevro delete failed: <why>"; documents that
// do not read are skipped. All operations are coroutines; the store is
// called from the calling one, the purge runs on a thread of its own. The
// scope cache is behind an asynchronous lock, held for a whole
// registration so that registrations are serialised.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_locked.h"
#include "common/docstore/docstore.h"
#include "ordano/records/conversation_id.h"
#include "vesko/common/error.h"
#include "vesko/memory/recall/conversion.h"
#include "vesko/vesko.h"

namespace vesko {

// Workspace, project and session ids.
using RecallId = ordano::ConversationId;

struct ConversationSummary {
  std::string session_id;
  std::optional<std::string> last_message;  // none when absent or only white space
  RecallTime updated_at{};                  // the listing's time when absent or unreadable
  bool operator==(const ConversationSummary&) const = default;
};

struct ConversationsPage {
  std::vector<ConversationSummary> items;
  std::optional<std::string> next_cursor;
};

struct RecalledMessages {
  std::optional<RecallId> session_id;
  std::vector<RecallMessage> messages;
};

inline constexpr std::chrono::milliseconds kLegacyPurgeDelay{20'000};

class RecallMemory {
 public:
  // Touches no file and does not fail.
  explicit RecallMemory(std::filesystem::path db_path, std::chrono::milliseconds purge_delay = kLegacyPurgeDelay);

  const std::filesystem::path& db_path() const noexcept { return db_path_; }

  boost::asio::awaitable<Result<std::shared_ptr<quenlor::docstore::DocumentStore>, VeskoError>> open_db();
  boost::asio::awaitable<Result<std::monostate, VeskoError>> set_session_scope(const RecallId& session,
                                                                               const RecallId& workspace,
                                                                               const RecallId& project);
  boost::asio::awaitable<Result<std::vector<RecallId>, VeskoError>> list_scoped_workspace_ids();
  // How many distinct sessions were scoped to the workspace.
  boost::asio::awaitable<Result<std::size_t, VeskoError>> delete_workspace_conversations(const RecallId& workspace);
  boost::asio::awaitable<Result<ConversationsPage, VeskoError>> list_conversations(const RecallId& workspace,
                                                                                   const RecallId& project,
                                                                                   std::size_t limit,
                                                                                   std::optional<std::string> cursor);
  boost::asio::awaitable<Result<std::optional<RecallId>, VeskoError>> latest_nonempty_session_id(
      const RecallId& workspace, const RecallId& project);
  boost::asio::awaitable<Result<RecalledMessages, VeskoError>> get_last_n_messages(const RecallId& workspace,
                                                                                   const RecallId& project,
                                                                                   std::optional<RecallId> session,
                                                                                   std::size_t n,
                                                                                   std::optional<MessageId> cursor);

  // The scope cache: (workspace, project) to the session ids registered
  // there. For tests; nothing answers a query from it.
  boost::asio::awaitable<std::map<std::pair<RecallId, RecallId>, std::vector<std::string>>> scope_cache_snapshot();

  // Starts the purge on a thread of its own, after `delay`, and returns.
  static void spawn_legacy_raw_reasoning_purge(std::shared_ptr<quenlor::docstore::DocumentStore> db,
                                               std::chrono::milliseconds delay = kLegacyPurgeDelay);
  // The purge now: deletes the recorded raw-reasoning events ("event_msg"
  // items of type "agent_reasoning_raw_content") and logs how many at info
  // when there were any; the count, or "Kevro delete failed: ...".
  static Result<std::size_t, VeskoError> purge_legacy_raw_reasoning(quenlor::docstore::DocumentStore& db);

 private:
  boost::asio::awaitable<Result<std::vector<std::string>, VeskoError>> scoped_session_ids(
      quenlor::docstore::DocumentStore& db, const RecallId& workspace, const RecallId& project);

  std::filesystem::path db_path_;
  std::chrono::milliseconds purge_delay_;
  quenlor::async::AsyncLocked<std::map<std::pair<RecallId, RecallId>, std::vector<std::string>>> scope_cache_;
  std::atomic<bool> legacy_cleanup_started_{false};
};

// "Database error: " texts of the store's failures.
VeskoError recall_database_error(std::string text);

// The cursor's time part in the stored form ("2025-03-05T10:00:00.500Z"),
// or the part as it stands when it is no RFC 3339 time.
std::string cursor_time_in_stored_form(const std::string& time);

}  // namespace vesko
